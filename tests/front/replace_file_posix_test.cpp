// vesk_replace_file on POSIX: permissions and links survive, a file its user may not write is
// left alone, and a write that fails half way (here a file-size limit, which holds for root
// too) leaves the old file as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "front/platform.h"
#include "host_tools.h"
#include "scratch.h"

namespace {

void put(const std::string &path, const std::string &text, mode_t mode) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

u32 entries(const std::string &dir) {
    u32 n = 0;
    vesk_list_dir(dir.c_str(), [](const char *, bool, bool, void *user) { ++*static_cast<u32 *>(user); }, &n);
    return n;
}

TEST(ReplaceFilePosix, KeepsThePermissions) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (mode_t mode : {mode_t(0640), mode_t(0755), mode_t(0600), mode_t(0444)}) {
        std::string path = dir / "a.vesk";
        put(path, "old\n", mode);
        ASSERT_TRUE(vesk_replace_file(path.c_str(), "new\n", 4));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(read_whole_file(path), "new\n");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        ASSERT_TRUE(vesk_remove(path.c_str()));
    }
}

TEST(ReplaceFilePosix, ANewFileTakesTheUmask) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    mode_t old = umask(027);
    std::string path = dir / "new.vesk";
    bool ok = vesk_replace_file(path.c_str(), "x", 1);
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
}

TEST(ReplaceFilePosix, ALinkStaysALink) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string target = dir / "real.vesk", link = dir / "link.vesk";
    put(target, "old\n", 0644);
    ASSERT_EQ(symlink("real.vesk", link.c_str()), 0);
    ASSERT_TRUE(vesk_replace_file(link.c_str(), "new\n", 4));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_whole_file(target), "new\n");
    EXPECT_EQ(entries(dir.path), 2u);
}

// A name that is taken by a link, even one to nothing, is taken: the new file does not go
// where the link points.
TEST(ReplaceFilePosix, ANewFileNeverFollowsALink) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string link = dir / "link.vesk";
    ASSERT_EQ(symlink("nowhere.vesk", link.c_str()), 0);
    EXPECT_FALSE(vesk_create_file(link.c_str(), "x", 1));
    EXPECT_FALSE(vesk_path_exists((dir / "nowhere.vesk").c_str()));
    EXPECT_EQ(entries(dir.path), 1u);
}

// The directory lets anyone make the new file, so only the file's own mode can refuse it. Root
// may write any file: the test drops to an unprivileged user in a child.
TEST(ReplaceFilePosix, AFileItsUserMayNotWriteIsLeftAlone) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    std::string locked = dir / "locked.vesk", open = dir / "open.vesk";
    put(locked, "old\n", 0444);
    put(open, "old\n", 0666);
    enum { kReplacedLocked = 1, kKeptOpen = 2, kNoAccess = 3 };
    auto attempt = [&]() -> int {
        if (access(dir.path.c_str(), W_OK | X_OK) != 0) return kNoAccess;
        if (vesk_replace_file(locked.c_str(), "new\n", 4)) return kReplacedLocked;
        if (!vesk_replace_file(open.c_str(), "new\n", 4)) return kKeptOpen;
        return 0;
    };
    int result;
    if (geteuid() == 0) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(kNoAccess);
            _exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
    } else {
        result = attempt();
    }
    if (result == kNoAccess) GTEST_SKIP() << "no unprivileged user can reach " << dir.path;
    EXPECT_NE(result, kReplacedLocked) << "a read-only file was replaced";
    EXPECT_NE(result, kKeptOpen) << "a writable file was not replaced";
    EXPECT_EQ(read_whole_file(locked), "old\n");
    EXPECT_EQ(read_whole_file(open), "new\n");
    EXPECT_EQ(entries(dir.path), 2u);
}

TEST(ReplaceFilePosix, AFailedWriteLeavesTheFileAsItWas) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir / "a.vesk";
    std::string old = "the user's source\n";
    put(path, old, 0644);
    // Writes past 4 KiB fail with EFBIG instead of ending the process.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 4096;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    std::string big(100000, 'x');
    bool ok = vesk_replace_file(path.c_str(), big.data(), big.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(read_whole_file(path), old);
    EXPECT_EQ(entries(dir.path), 1u);  // the partial new file is gone
}

}  // namespace

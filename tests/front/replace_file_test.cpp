// vesk_replace_file on every host: new contents in place, nothing left beside them, and the
// old file untouched when the replacement cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "front/platform.h"
#include "host_tools.h"
#include "scratch.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#endif

namespace {

// Lists a directory in sorted order, so tests can compare the whole content with a fixed list
// whatever order the host returns. Any stray file then shows up as an extra name.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    vesk_list_dir(
        dir.c_str(),
        [](const char *name, bool, bool, void *user) {
            // The callback captures nothing, so the vector reaches it through the user pointer.
            static_cast<std::vector<std::string> *>(user)->push_back(name);
        },
        &names);
    std::sort(names.begin(), names.end());
    return names;
}

bool put(const std::string &path, const std::string &text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may fail to reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
}

TEST(ReplaceFile, PutsTheNewTextInPlace) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir / "a.vesk";
    ASSERT_TRUE(put(path, "old text that is longer than the new one\n"));
    // Each text replaces the one before, so the file shrinks, grows to 300000 bytes and then
    // becomes empty. Old bytes left behind a shorter text would fail the comparison.
    const std::string texts[] = {"new\n", std::string(300000, 'x'), "", "a\r\nb\0c"};
    for (const std::string &text : texts) {
        ASSERT_TRUE(vesk_replace_file(path.c_str(), text.data(), text.size()));
        EXPECT_EQ(read_whole_file(path), text);
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.vesk"});
    }
}

TEST(ReplaceFile, CreatesAMissingFile) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir / "new.vesk";
    // The same call serves for a path with no file yet; a missing file is not an error, unlike the
    // missing directory tested below.
    ASSERT_TRUE(vesk_replace_file(path.c_str(), "x\n", 2));
    EXPECT_EQ(read_whole_file(path), "x\n");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"new.vesk"});
}

TEST(ReplaceFile, RefusesWhatItCannotReplace) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string sub = dir / "sub";
    ASSERT_TRUE(vesk_mkdir(sub.c_str()));
    EXPECT_FALSE(vesk_replace_file(sub.c_str(), "x", 1));  // a directory stays a directory
    EXPECT_TRUE(vesk_is_dir(sub.c_str()));
    // The parent directory does not exist. The listing at the end also shows that the failed call
    // did not create it.
    std::string lost = dir / "missing" + std::string(1, kScratchSep) + "a.vesk";
    EXPECT_FALSE(vesk_replace_file(lost.c_str(), "x", 1));
    EXPECT_FALSE(vesk_replace_file(nullptr, "x", 1));
    EXPECT_FALSE(vesk_replace_file("", "x", 1));
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"sub"});
    // Nothing may be written inside the directory that was named as the target either.
    EXPECT_TRUE(names_in(sub).empty());
}

// A file that must be new is made whole, and never takes the place of one that is there.
TEST(CreateFile, MakesANewFileAndLeavesAnExistingOneAlone) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir / "new.vesk";
    ASSERT_TRUE(vesk_create_file(path.c_str(), "first\n", 6));
    EXPECT_EQ(read_whole_file(path), "first\n");
    // The name is taken, so the call must fail and the six bytes of the first text must stay. This
    // is where vesk_create_file differs from vesk_replace_file.
    EXPECT_FALSE(vesk_create_file(path.c_str(), "second\n", 7));
    EXPECT_EQ(read_whole_file(path), "first\n");
    std::string sub = dir / "sub";
    ASSERT_TRUE(vesk_mkdir(sub.c_str()));
    // A directory takes up a name just as a file does.
    EXPECT_FALSE(vesk_create_file(sub.c_str(), "x", 1));
    std::string lost = dir / "missing" + std::string(1, kScratchSep) + "a.vesk";
    EXPECT_FALSE(vesk_create_file(lost.c_str(), "x", 1));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"new.vesk", "sub"}));
}

#if defined(_WIN32)
// The read-only flag holds for every user on Windows (POSIX: replace_file_posix_test.cpp).
TEST(ReplaceFile, LeavesAReadOnlyFileAlone) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir / "a.vesk";
    ASSERT_TRUE(put(path, "old\n"));
    ASSERT_EQ(_chmod(path.c_str(), _S_IREAD), 0);
    // The result is kept and checked only after the flag is cleared, so the file becomes writable
    // again whatever the call returned. Windows refuses to delete a file while it is read-only.
    bool replaced = vesk_replace_file(path.c_str(), "new\n", 4);
    ASSERT_EQ(_chmod(path.c_str(), _S_IREAD | _S_IWRITE), 0);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(read_whole_file(path), "old\n");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.vesk"});
}
#endif

}  // namespace

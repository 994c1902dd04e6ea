// The platform layer on POSIX: the system calls take UTF-8 bytes as they are.
#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utf8.h"

namespace {

// Wide text is UTF-32 here, so a wchar_t can hold numbers past the end of Unicode;
// vesk_wide_to_utf8 refuses anything above this.
const u32 kMaxCodePoint = 0x10FFFF;

// The path the system keeps for an open file: where it was found, every link resolved.
bool fd_path(int fd, char *buf, u64 cap) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (cap < 2) return false;
    ssize_t n = readlink(link, buf, size_t(cap - 1));
    // readlink adds no NUL and cuts a long answer silently, so a result that fills the whole space
    // offered counts as cut. With cap 10 it is offered 9 bytes: 8 returned are accepted, 9 are
    // refused. An answer without a leading '/' is no path, as for a pipe.
    if (n <= 0 || u64(n) >= cap - 1 || buf[0] != '/') return false;
    buf[n] = 0;
    return true;
}

// UTF-32 has no surrogate pairs, so even a matched pair of these is an error in wide text here.
bool is_surrogate(u32 c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Copies text with its NUL into buf when it fits in cap bytes.
bool copy_out(const char *text, char *buf, u64 cap) {
    u64 len = std::strlen(text);
    // A text of exactly cap bytes is refused too, since its NUL needs one more. The test precedes
    // the copy, so buf stays untouched on failure.
    if (len >= cap) return false;
    std::memcpy(buf, text, len + 1);
    return true;
}

const i64 kNsPerSecond = 1000000000;

// Clamps at both ends instead of overflowing. Times before 1970 give 0, so a negative result of
// vesk_file_stat_ns can only mean failure.
i64 stat_time_ns(const struct stat &st) {
    i64 sec = st.st_mtim.tv_sec;
    if (sec < 0) return 0;
    // One second is held back from the range so that adding tv_nsec cannot overflow: 9223372035
    // seconds is the last value multiplied, and later ones saturate.
    if (sec > (INT64_MAX - kNsPerSecond) / kNsPerSecond) return INT64_MAX;
    return sec * kNsPerSecond + st.st_mtim.tv_nsec;
}

// The whole of a file that stat cannot size (such as one under /proc), NUL-terminated.
char *read_whole(const char *path, u64 *out_len) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    u64 cap = 4096, len = 0;
    char *data = static_cast<char *>(std::malloc(cap));
    while (data) {
        len += std::fread(data + len, 1, cap - len - 1, f);
        // One byte is always kept for the NUL. The first round asks for 4095 bytes; fewer means
        // the end or an error, which ferror tells apart below. Exactly 4095 doubles the buffer and
        // reads again, even if nothing more follows.
        if (len + 1 < cap) break;
        cap *= 2;
        char *grown = static_cast<char *>(std::realloc(data, cap));
        // A failed realloc leaves the old block allocated, so it is freed here; the null then
        // stored in data ends the loop.
        if (!grown) std::free(data);
        data = grown;
    }
    bool failed = std::ferror(f);
    std::fclose(f);
    if (!data || failed) {
        std::free(data);
        return nullptr;
    }
    data[len] = '\0';
    *out_len = len;
    return data;
}

}  // namespace

wchar_t *vesk_utf8_to_wide(const char *text) {
    if (!text) return nullptr;
    u64 len = std::strlen(text);
    u64 count = 0;
    // The first pass both validates and counts, so the second can decode without checks and fill
    // exactly count elements. A zero length must return at once, because i would never advance. A
    // one-byte character followed by a two-byte one gives count 2 and room for 3 wide characters.
    for (u64 i = 0; i < len; count++) {
        u32 n = lsp_utf8_char(text + i, len - i, nullptr);
        if (!n) return nullptr;
        i += n;
    }
    wchar_t *wide = static_cast<wchar_t *>(std::malloc((count + 1) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    u64 w = 0;
    for (u64 i = 0; i < len;) {
        u32 c = 0;
        i += lsp_utf8_char(text + i, len - i, &c);
        wide[w++] = wchar_t(c);
    }
    wide[w] = 0;
    return wide;
}

char *vesk_wide_to_utf8(const wchar_t *wide) {
    if (!wide) return nullptr;
    u64 len = 0;
    for (const wchar_t *p = wide; *p; p++) {
        u32 c = u32(*p);
        if (c > kMaxCodePoint || is_surrogate(c)) return nullptr;
        // These sizes must agree with what vesk_utf8_put writes in the second pass, or the buffer
        // would be overrun. U+20AC, for example, lies below 0x10000 and takes 3 bytes.
        len += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    char *text = static_cast<char *>(std::malloc(len + 1));
    if (!text) return nullptr;
    u64 o = 0;
    for (const wchar_t *p = wide; *p; p++) o += vesk_utf8_put(text + o, u32(*p));
    text[o] = '\0';
    return text;
}

FILE *vesk_fopen(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    return std::fopen(path, mode);
}

VeskFileRead vesk_read_regular(const char *path, u64 limit, bool no_follow, char **out, u64 *out_len, char *final,
                               u64 final_cap) {
    *out = nullptr;
    *out_len = 0;
    struct stat before;
    // With no_follow, lstat describes the link itself, which then fails the regular-file test
    // below; stat would describe its target.
    if (!path || (no_follow ? lstat(path, &before) : stat(path, &before)) != 0) return VESK_READ_CANNOT_OPEN;
    if (!S_ISREG(before.st_mode)) return VESK_READ_NOT_REGULAR;
    // Without waiting: a FIFO put in the file's place meanwhile is refused below, not read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    // ELOOP is how O_NOFOLLOW reports a link that took the file's place after the check above, so
    // it gets the same answer as a link found earlier.
    if (fd < 0) return errno == ELOOP ? VESK_READ_NOT_REGULAR : VESK_READ_CANNOT_OPEN;
    struct stat st;
    // Device and inode must match the earlier examination: a different file swapped in between the
    // two calls is refused even when it is regular.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
        close(fd);
        return VESK_READ_NOT_REGULAR;
    }
    if (u64(st.st_size) > limit) {
        close(fd);
        return VESK_READ_TOO_LARGE;
    }
    // The path is written before any byte is read, so final may already be filled when a later
    // read error or the limit makes the call fail.
    if (final && !fd_path(fd, final, final_cap)) {
        close(fd);
        return VESK_READ_CANNOT_OPEN;
    }
    // The size is a hint (files of /proc tell 0): the bytes are read to the end, one past the
    // limit at most; a full buffer grows only when a byte is found beyond it.
    u64 cap = u64(st.st_size) + 1, len = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    if (buf && cap >= (u64(8) << 20)) vesk_advise_large_block(buf, cap);
    VeskFileRead result = buf ? VESK_READ_OK : VESK_READ_FAILED;
    while (result == VESK_READ_OK) {
        char extra;
        // The last byte of buf is reserved for the NUL, so a full buffer probes for the end with
        // one byte in extra. A 5-byte file has cap 6: one read takes 5 bytes, the probe gets 0 and
        // nothing is reallocated. A size of 0 gives cap 1, which is full at once; the first byte
        // found grows the buffer to 4096 and is stored at buf[0].
        bool full = len + 1 == cap;
        u64 room = cap - 1 - len, most = limit + 1 - len;
        ssize_t got = full ? read(fd, &extra, 1) : read(fd, buf + len, size_t(room < most ? room : most));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) result = VESK_READ_FAILED;
        if (got <= 0) break;
        if (full) {
            u64 grown_cap = cap < 4096 ? 4096 : cap * 2;
            // At len == limit the probed byte alone proves the file too large, so no memory is
            // asked for; below the limit a null here means memory ran out.
            char *grown = len < limit ? static_cast<char *>(std::realloc(buf, grown_cap)) : nullptr;
            if (!grown) {
                result = len < limit ? VESK_READ_FAILED : VESK_READ_TOO_LARGE;
                break;
            }
            buf = grown;
            cap = grown_cap;
            buf[len] = extra;
        }
        len += u64(got);
        if (len > limit) result = VESK_READ_TOO_LARGE;
    }
    close(fd);
    if (result != VESK_READ_OK) {
        std::free(buf);
        return result;
    }
    buf[len] = 0;
    *out = buf;
    *out_len = len;
    return VESK_READ_OK;
}

bool vesk_real_path(const char *path, char *buf, u64 cap) {
    if (!path || !cap) return false;
    char *full = realpath(path, nullptr);
    if (!full) return false;
    u64 n = std::strlen(full);
    bool fits = n < cap;
    if (fits) std::memcpy(buf, full, n + 1);
    std::free(full);
    return fits;
}

bool vesk_is_file(const char *path) {
    struct stat st;
    // Devices, FIFOs and sockets count as files here, although vesk_read_regular refuses them.
    return path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool vesk_file_identity(const char *path, u64 *out_device, u64 *out_file) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    *out_device = u64(st.st_dev);
    *out_file = u64(st.st_ino);
    return true;
}

bool vesk_is_dir(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool vesk_path_exists(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0;
}

bool vesk_is_link(const char *path) {
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

i64 vesk_file_stat(const char *path, u64 *out_size) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    if (out_size) *out_size = u64(st.st_size);
    return i64(st.st_mtime);
}

i64 vesk_file_mtime(const char *path) {
    return vesk_file_stat(path, nullptr);
}

i64 vesk_file_stat_ns(const char *path, u64 *out_size) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    if (out_size) *out_size = u64(st.st_size);
    return stat_time_ns(st);
}

bool vesk_remove(const char *path) {
    return path && unlink(path) == 0;
}

namespace {

// The bytes go to a new file beside the target, which then takes the target's place: renamed
// over it, or, with `keep`, put there only while no file has that name.
bool write_through_temp(const char *path, const char *bytes, u64 len, bool keep) {
    if (!path || !*path || (!bytes && len)) return false;
    struct stat st;
    // lstat makes a link with a missing target count as a taken name.
    if (keep && lstat(path, &st) == 0) return false;
    // A link stays a link: the file it names is the one replaced.
    char *real = keep ? nullptr : realpath(path, nullptr);
    // realpath gives null for a file that does not exist yet; the path is then used as given.
    const char *target = real ? real : path;
    bool exists = !keep && stat(target, &st) == 0;
    // A file its user may not write stays as it is, as it would when opened for writing.
    if (exists && (!S_ISREG(st.st_mode) || faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)) {
        std::free(real);
        return false;
    }
    const char *slash = std::strrchr(target, '/');
    // The temporary file must share the target's directory because rename cannot cross file
    // systems. "src/a.txt" gives dir_len 4 and the pattern "src/.vesk-XXXXXX"; without a slash the
    // length is 0 and the current directory is used.
    u64 dir_len = slash ? u64(slash - target) + 1 : 0;
    static const char kPattern[] = ".vesk-XXXXXX";
    char *temp = static_cast<char *>(std::malloc(dir_len + sizeof kPattern));
    int fd = -1;
    if (temp) {
        std::memcpy(temp, target, dir_len);
        std::memcpy(temp + dir_len, kPattern, sizeof kPattern);
        // mkstemp writes the chosen name over the X's in temp, which the later rename, link and
        // unlink calls rely on.
        fd = mkstemp(temp);
    }
    bool ok = fd >= 0;
    if (ok) {
        mode_t mode;
        if (exists) {
            mode = st.st_mode & 07777;
            // Root gives the file back to its owner; others keep what the system allows.
            int given = fchown(fd, st.st_uid, st.st_gid);
            (void)given;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            // fchmod does not apply the process mask, so it is applied by hand: a mask of 022
            // gives 0644.
            mode = 0666 & ~mask;
        }
        // This comes after fchown because changing the owner can clear the set-user-ID and
        // set-group-ID bits. It is needed for new files too, since mkstemp creates them with mode
        // 0600.
        ok = fchmod(fd, mode) == 0;
        for (u64 done = 0; ok && done < len;) {
            u64 chunk = len - done < (1u << 30) ? len - done : (1u << 30);
            ssize_t n = write(fd, bytes + done, chunk);
            if (n < 0 && errno == EINTR) continue;
            // A write that takes no bytes counts as failure; otherwise the loop could repeat
            // without progress.
            ok = n > 0;
            if (ok) done += u64(n);
        }
        // The data is flushed before the file gets its final name, so that a crash does not leave
        // that name on contents not yet on disk.
        ok = ok && fsync(fd) == 0;
        // close stands first so that the descriptor is released even when an earlier step failed.
        ok = close(fd) == 0 && ok;
        if (ok && keep) {
            // Where the file system cannot rename without replacing, a second name for the new
            // file does the same: it too fails when the name is taken.
            if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) != 0) {
                ok = (errno == EINVAL || errno == ENOSYS) && link(temp, target) == 0;
                // After a successful link the file has two names and only the temporary one goes;
                // after a failure this removes the file itself.
                unlink(temp);
            }
        } else if (ok) {
            ok = rename(temp, target) == 0;
        }
        if (!ok) unlink(temp);
    }
    std::free(temp);
    std::free(real);
    return ok;
}

}  // namespace

bool vesk_replace_file(const char *path, const char *bytes, u64 len) {
    return write_through_temp(path, bytes, len, false);
}

bool vesk_create_file(const char *path, const char *bytes, u64 len) {
    return write_through_temp(path, bytes, len, true);
}

bool vesk_mkdir(const char *path) {
    return path && mkdir(path, 0777) == 0;
}

bool vesk_rmdir(const char *path) {
    return path && rmdir(path) == 0;
}

bool vesk_list_dir(const char *dir, ListDirFn fn, void *user) {
    if (!dir) return false;
    DIR *d = opendir(dir);
    if (!d) return false;
    int fd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_link = e->d_type == DT_LNK;
        bool is_dir = e->d_type == DT_DIR;
        struct stat st;
        // Some file systems do not fill in d_type; only then is the entry examined separately,
        // without following a link.
        if (e->d_type == DT_UNKNOWN && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            is_link = S_ISLNK(st.st_mode);
            is_dir = S_ISDIR(st.st_mode);
        }
        // A link is listed as what it points to, like a Windows directory junction.
        if (is_link) is_dir = fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        if (fn) fn(name, is_dir, is_link, user);
    }
    closedir(d);
    return true;
}

bool vesk_getcwd(char *buf, u64 cap) {
    char dir[4096];
    // The local buffer keeps buf untouched when getcwd fails or the answer does not fit.
    return getcwd(dir, sizeof dir) && copy_out(dir, buf, cap);
}

bool vesk_exe_path(char *buf, u64 cap) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || u64(n) >= sizeof path) return false;  // a full buffer may be cut short
    path[n] = '\0';
    return copy_out(path, buf, cap);
}

bool vesk_temp_dir(char *buf, u64 cap) {
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also guarantees that dir[len - 1] below exists.
    if (!dir || !*dir) dir = "/tmp";
    u64 len = std::strlen(dir);
    bool add_sep = dir[len - 1] != '/';
    // Counts the separator to be added and leaves room for the NUL: "/tmp" becomes 5 bytes and
    // needs a cap of at least 6.
    if (len + add_sep >= cap) return false;
    std::memcpy(buf, dir, len);
    if (add_sep) buf[len++] = '/';
    buf[len] = '\0';
    return true;
}

// An ignored signal stays ignored across exec, so commands started later through vesk_system
// inherit this.
void vesk_ignore_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

int vesk_system(const char *command) {
    int status = std::system(command);
    // For a null command the value is the answer about the shell, not a wait status, and must not
    // be decoded as one.
    if (!command) return status;
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A command ended by SIGKILL (9) gives 137, the value shells report too.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

char **vesk_utf8_argv(int *out_argc) {
    // The arguments as the process was started with them, each ended by a NUL.
    u64 len = 0;
    char *line = read_whole("/proc/self/cmdline", &len);
    if (!line) return nullptr;
    u64 argc = 0;
    for (u64 i = 0; i < len; i++) argc += line[i] == '\0';
    // Counts a last argument that lacks its NUL; the one read_whole appends still ends it for
    // strlen below. Empty arguments count as well, since each has its own NUL.
    if (len && line[len - 1] != '\0') argc++;
    // The zeroed extra slot is the closing null, and the zeroed rest lets the cleanup below free
    // every slot even when copying stopped midway.
    char **argv = static_cast<char **>(std::calloc(argc + 1, sizeof(char *)));
    bool ok = argv != nullptr;
    for (u64 i = 0, at = 0; ok && i < argc; i++) {
        u64 n = std::strlen(line + at);
        argv[i] = static_cast<char *>(std::malloc(n + 1));
        ok = argv[i] != nullptr;
        if (ok) std::memcpy(argv[i], line + at, n + 1);
        at += n + 1;
    }
    std::free(line);
    if (!ok) {
        if (argv) {
            for (u64 i = 0; i < argc; i++) std::free(argv[i]);
        }
        std::free(argv);
        return nullptr;
    }
    if (out_argc) *out_argc = int(argc);
    return argv;
}

void *vesk_pages_alloc(u64 len) {
    // mmap refuses a zero length, so this case is answered without a system call.
    if (len == 0) return nullptr;
    void *p = mmap(nullptr, size_t(len), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void vesk_pages_free(void *block, u64 len) {
    if (block) munmap(block, size_t(len));
}

void vesk_advise_large_block(void *block, u64 len) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t page = 4096;
    // madvise needs a page-aligned start, and rounding inwards keeps the advice off memory outside
    // the block. A block at 0x1010 of 0x3000 bytes gives 0x2000 to 0x4000; a block that holds no
    // whole page gives an empty range and is skipped.
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + len) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)len;
#endif
}

// Feeds arbitrary bytes to the Linux runtime bridge (the libveskrt100.so vesk built, loaded as
// a C program loads it) as the paths and names its text conversion takes: the first byte picks
// the export, the rest is the text. Besides a crash, a hang or a leak, it fails when an export
// answers other than the conversion's rule says, judged by a UTF-8 check of its own: an empty
// text gives -1; a NUL byte anywhere, the last byte too, or bytes that are not well-formed
// UTF-8 (overlong forms, lone continuations, encoded surrogates, past U+10FFFF) give -7
// before any system call (getenv: -1 for any name that is not valid); a well-formed short path
// is never refused as invalid; a value setenv took reads back byte for byte, one it refused
// leaves the variable as it was; and a result buffer one byte short is left untouched. The
// exports it calls only read (status, links, a listing opened and closed at once), so a path
// that names a real file changes nothing.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Export2 = int64_t (*)(const void *, int64_t);
using Export3 = int64_t (*)(const void *, int64_t, void *);
using Export4 = int64_t (*)(const void *, int64_t, void *, int64_t);
using Setenv = int64_t (*)(const void *, int64_t, const void *, int64_t);

struct Bridge {
    Export3 stat, lstat;
    Export4 readlink, getenv;
    Setenv setenv;
    Export2 opendir;
    int64_t (*closedir)(int64_t);
} bridge;

// The length of the well-formed UTF-8 sequence at p (n bytes left), or 0.
size_t well_formed(const unsigned char *p, size_t n) {
    unsigned char b = p[0];
    if (b < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    else return 0;
    if (len > n || p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < len; k++)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return len;
}

// The refusal the conversion must give the text: 0, -1 or -7.
int64_t refusal(const unsigned char *p, size_t n) {
    if (n == 0) return -1;
    for (size_t i = 0; i < n;) {
        if (p[i] == 0) return -7;
        size_t run = well_formed(p + i, n - i);
        if (!run) return -7;
        i += run;
    }
    return 0;
}

// A path the system takes whole: short, every name in it short.
bool short_path(const unsigned char *p, size_t n) {
    if (n >= 4000) return false;
    size_t name = 0;
    for (size_t i = 0; i < n; i++) {
        name = p[i] == '/' ? 0 : name + 1;
        if (name > 255) return false;
    }
    return true;
}

void *need(void *lib, const char *name) {
    void *f = dlsym(lib, name);
    if (!f) std::abort();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    void *lib = dlopen(VESK_BRIDGE_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::abort();
    bridge.stat = reinterpret_cast<Export3>(need(lib, "__veskrt_stat"));
    bridge.lstat = reinterpret_cast<Export3>(need(lib, "__veskrt_lstat"));
    bridge.readlink = reinterpret_cast<Export4>(need(lib, "__veskrt_readlink"));
    bridge.getenv = reinterpret_cast<Export4>(need(lib, "__veskrt_getenv"));
    bridge.setenv = reinterpret_cast<Setenv>(need(lib, "__veskrt_setenv"));
    bridge.opendir = reinterpret_cast<Export2>(need(lib, "__veskrt_opendir"));
    bridge.closedir = reinterpret_cast<int64_t (*)(int64_t)>(need(lib, "__veskrt_closedir"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size == 0) return 0;
    const unsigned char *text = data + 1;
    const size_t n = size - 1;
    const int64_t want = refusal(text, n);
    int64_t st[6];
    unsigned char buf[64];
    int64_t got;
    switch (data[0] % 6) {
    case 0:
    case 1:
        got = (data[0] % 6 ? bridge.lstat : bridge.stat)(text, int64_t(n), st);
        if (want ? got != want : (got == -7 && short_path(text, n))) std::abort();
        break;
    case 2:
        got = bridge.readlink(text, int64_t(n), buf, sizeof buf);
        if (want && got != want) std::abort();
        break;
    case 3:
        got = bridge.opendir(text, int64_t(n));
        if (want ? got != want : (got == -7 && short_path(text, n))) std::abort();
        if (got > 0 && bridge.closedir(got) != 0) std::abort();
        break;
    case 4: {
        // A name is valid when it is not empty and holds no '=' or NUL, and it must convert.
        bool valid = want == 0 && !std::memchr(text, '=', n);
        std::memset(buf, 0xA5, sizeof buf);
        got = bridge.getenv(text, int64_t(n), buf, 0);
        if (!valid && got != -1) std::abort();
        if (got < -1 || buf[0] != 0xA5) std::abort();
        break;
    }
    default: {
        static const char kName[] = "VESK_FUZZ_VALUE";
        unsigned char before[256], after[256];
        int64_t had = bridge.getenv(kName, sizeof kName - 1, before, sizeof before);
        got = bridge.setenv(kName, sizeof kName - 1, text, int64_t(n));
        // An empty value is set empty; any other refusal is the conversion's.
        int64_t expect = n == 0 ? 0 : want;
        if (got != expect) std::abort();
        int64_t now = bridge.getenv(kName, sizeof kName - 1, after, sizeof after);
        if (got == 0) {
            if (now != int64_t(n) || (n <= sizeof after && n && std::memcmp(after, text, n) != 0)) std::abort();
            if (n > 0) {
                // One byte short: nothing written, the full length back.
                std::memset(after, 0x5A, sizeof after);
                if (bridge.getenv(kName, sizeof kName - 1, after, int64_t(n) - 1) != int64_t(n) || after[0] != 0x5A)
                    std::abort();
            }
        } else if (now != had || (had > 0 && had <= int64_t(sizeof before) && std::memcmp(before, after, size_t(had)) != 0)) {
            std::abort();
        }
        break;
    }
    }
    return 0;
}

// A small static AArch64 program that calls pieces of machine code under qemu-aarch64 and prints
// what each returned, for the tests that run code they made: the assembler's and the back end's.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/base.h"
#include "host_tools.h"
#include "scratch.h"

namespace a64_qemu {

// Reads records {u32 length, code, u32 entry, u32 pointer mask, u64 args[8]} and calls each
// code at its entry with the eight arguments; an argument whose mask bit is set is an offset
// into a scratch buffer refilled before every call. Prints the result and the buffer's first
// two words.
inline const char HARNESS[] = R"(
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

typedef uint64_t (*fn_t)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
static unsigned char scratch[4096] __attribute__((aligned(16)));

int main(int argc, char **argv) {
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 2;
    size_t cap = 1 << 22;
    unsigned char *mem = mmap(0, cap, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return 3;
    uint32_t len, entry, mask;
    uint64_t a[8];
    while (fread(&len, 4, 1, f) == 1) {
        if (len > cap || fread(mem, 1, len, f) != len) return 4;
        if (fread(&entry, 4, 1, f) != 1 || fread(&mask, 4, 1, f) != 1 || fread(a, 8, 8, f) != 8) return 5;
        for (int i = 0; i < 4096; i++) scratch[i] = (unsigned char)(i * 7 + 1);
        for (int i = 0; i < 8; i++)
            if (mask >> i & 1) a[i] += (uint64_t)(uintptr_t)scratch;
        __builtin___clear_cache((char *)mem, (char *)mem + len);
        uint64_t r = ((fn_t)(mem + entry))(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        uint64_t s0, s1;
        memcpy(&s0, scratch, 8);
        memcpy(&s1, scratch + 8, 8);
        printf("%016llx %016llx %016llx\n", (unsigned long long)r, (unsigned long long)s0, (unsigned long long)s1);
        fflush(stdout);
    }
    return 0;
}
)";

// The harness links statically, so the cross compiler needs its C library too.
inline bool have_tools() {
    return std::system("command -v aarch64-linux-gnu-gcc >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1 && "
                       "test -f \"$(aarch64-linux-gnu-gcc -print-file-name=libc.a)\"") == 0;
}

inline void put32(std::string &out, u32 v) { out.append(reinterpret_cast<const char *>(&v), 4); }
inline void put64(std::string &out, u64 v) { out.append(reinterpret_cast<const char *>(&v), 8); }

// Runs each code (with its entry, pointer mask and arguments) and returns the harness's lines.
struct Call {
    std::vector<u8> code;
    u32 entry;
    u32 pointers;
    std::vector<u64> args;
};

inline bool run_calls(const std::vector<Call> &calls, std::vector<std::string> *lines, std::string *failure) {
    ScratchDir dir;
    if (dir.path.empty()) return *failure = "cannot make a scratch directory", false;
    std::string c = dir / "harness.c", exe = dir / "harness", in = dir / "calls.bin", out = dir / "out.txt",
                cc_err = dir / "cc.txt";
    FILE *f = std::fopen(c.c_str(), "w");
    if (!f) return *failure = "cannot write the harness", false;
    std::fputs(HARNESS, f);
    std::fclose(f);
    std::string cc = "aarch64-linux-gnu-gcc -static -O1 -o " + shell_quote(exe) + " " + shell_quote(c) + " 2>" +
                     shell_quote(cc_err);
    if (std::system(cc.c_str()) != 0) {
        std::string why = read_whole_file(cc_err).substr(0, 2000);
        return *failure = "the harness does not build (is libc6-dev-arm64-cross installed?): " + why, false;
    }
    std::string data;
    for (const Call &k : calls) {
        put32(data, u32(k.code.size()));
        data.append(reinterpret_cast<const char *>(k.code.data()), k.code.size());
        put32(data, k.entry);
        put32(data, k.pointers);
        for (size_t i = 0; i < 8; i++) put64(data, i < k.args.size() ? k.args[i] : 0);
    }
    f = std::fopen(in.c_str(), "wb");
    if (!f) return *failure = "cannot write the calls", false;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::string run = "qemu-aarch64 " + shell_quote(exe) + " " + shell_quote(in) + " >" + shell_quote(out);
    int status = std::system(run.c_str());
    f = std::fopen(out.c_str(), "r");
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) lines->push_back(std::string(line, std::strcspn(line, "\n")));
    if (f) std::fclose(f);
    if (status != 0) *failure = "the harness stopped with status " + std::to_string(status);
    return true;
}

inline std::string line_of(u64 r, u64 s0, u64 s1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%016llx %016llx %016llx", (unsigned long long)r, (unsigned long long)s0,
                  (unsigned long long)s1);
    return buf;
}

// Whether qemu-aarch64 can be run.
inline bool have_qemu() { return std::system("qemu-aarch64 --version >/dev/null 2>&1") == 0; }

// A whole executable's exit status under qemu; -1 when it did not run or did not exit.
inline int run_executable(const u8 *bytes, u32 size, const char *dir_template) {
    std::string dir_text = dir_template;
    std::vector<char> dir(dir_text.begin(), dir_text.end());
    dir.push_back(0);
    if (!mkdtemp(dir.data())) return -1;
    std::string exe = std::string(dir.data()) + "/p";
    FILE *f = std::fopen(exe.c_str(), "wb");
    bool written = f && std::fwrite(bytes, 1, size, f) == size;
    if (f) std::fclose(f);
    int status = -1;
    if (written && chmod(exe.c_str(), 0755) == 0) {
        int rc = std::system(("qemu-aarch64 -cpu max -L /usr/aarch64-linux-gnu " + exe + " >/dev/null 2>&1").c_str());
        status = rc >= 0 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::remove(exe.c_str());
    rmdir(dir.data());
    return status;
}

}  // namespace a64_qemu

// The Linux executable writer over images made by hand: the start stub byte for byte (and as
// llvm-objdump decodes it), the tables a program without imports or with link-only libraries
// gets, strings and globals in place, and the refusals: unresolved relocations, too many
// libraries, a stack that cannot be mapped. Each file it writes is also judged by
// tests/tools/elf_check.py and run by the system's loader.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "front/targets.h"
#include "host_tools.h"
#include "writers/elf.h"
#include "writers/image.h"

namespace {

// The executable of the image, with the stack size the front door would give it.
EmitOutput &emit_exe(Image &im, u64 stack = 0) {
    return im.emit([stack](Arena *arena, NativeImage *img) {
        img->stack_size = stack;
        return elf64_emit_linux(arena, img);
    });
}

const std::vector<u8> kRet7 = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 7; ret

std::string temp_path(const std::string &name) { return ::testing::TempDir() + "/vesk_elf_" + std::to_string(getpid()) + "_" + name; }

// The file written as an executable, its path.
std::string write_exe(const EmitOutput &out, const std::string &name) {
    std::string path = temp_path(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f) return path;
    std::fwrite(out.bytes, 1, out.size, f);
    std::fclose(f);
    chmod(path.c_str(), 0755);
    return path;
}

int exit_status(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The start stub as its table gives it, written out here byte by byte.
std::vector<u8> stub_bytes(u32 k, u64 stack, u64 main_addr, const std::vector<u64> &inits) {
    std::vector<u8> s = {0x31, 0xED};
    auto le32 = [&](u32 v) {
        for (int i = 0; i < 4; i++) s.push_back(u8(v >> (8 * i)));
    };
    if (stack) {
        u32 v = u32((stack + 0x10000 + 4095) / 4096 * 4096);
        s.insert(s.end(), {0x31, 0xFF, 0xBE});
        le32(v);
        s.insert(s.end(), {0xBA, 0x03, 0x00, 0x00, 0x00, 0x41, 0xBA, 0x22, 0x40, 0x02, 0x00, 0x49, 0xC7, 0xC0, 0xFF, 0xFF,
                           0xFF, 0xFF, 0x45, 0x31, 0xC9, 0xB8, 0x09, 0x00, 0x00, 0x00, 0x0F, 0x05, 0x48, 0x85, 0xC0, 0x78,
                           0x1B, 0x48, 0x89, 0xC3, 0x48, 0x89, 0xC7, 0xBE, 0x00, 0x00, 0x01, 0x00, 0x31, 0xD2, 0xB8, 0x0A,
                           0x00, 0x00, 0x00, 0x0F, 0x05, 0x48, 0x8D, 0xA3});
        le32(v);
    }
    for (u32 i = 0; i <= k; i++) {
        u64 target = i < k ? inits[i] : main_addr;
        s.push_back(0xE8);
        le32(u32(target - (0x401000 + s.size() + 4)));
    }
    s.insert(s.end(), {0x89, 0xC7, 0xB8, 0xE7, 0x00, 0x00, 0x00, 0x0F, 0x05});
    u32 size = stack ? (5 * k + 143) & ~15u : (5 * k + 47) & ~15u;
    s.resize(size, 0xCC);
    return s;
}

bool have(const char *tool) { return std::system((std::string(tool) + " --version >/dev/null 2>&1").c_str()) == 0; }

// The stub's instructions as llvm-objdump decodes them, one mnemonic and operands per line.
std::string objdump_stub(const std::string &bytes, const std::string &name) {
    std::string bin = temp_path(name + ".bin"), obj = temp_path(name + ".o"), text = temp_path(name + ".txt");
    FILE *f = std::fopen(bin.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::string cmd = "llvm-objcopy -I binary -O elf64-x86-64 --rename-section .data=.text,alloc,load,readonly,code,contents "
                      "--strip-all " + shell_quote(bin) + " " + shell_quote(obj) +
                      " && llvm-objdump -d -M intel --no-show-raw-insn --no-leading-addr --print-imm-hex " + shell_quote(obj) +
                      " >" + shell_quote(text);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string out = read_whole_file(text);
    std::remove(bin.c_str());
    std::remove(obj.c_str());
    std::remove(text.c_str());
    // Only the instruction lines, squeezed.
    std::string lines, cur;
    for (char c : out + "\n") {
        if (c != '\n') {
            cur += c == '\t' ? ' ' : c;
            continue;
        }
        size_t b = cur.find_first_not_of(' ');
        if (b != std::string::npos && cur[0] == ' ') {
            std::string t = cur.substr(b), sq;
            // A branch target's "<.text+0x45>" says again what its number says.
            if (size_t lt = t.find(" <"); lt != std::string::npos) t.erase(lt);
            for (char ch : t)
                if (!(ch == ' ' && !sq.empty() && sq.back() == ' ')) sq += ch;
            lines += sq + "\n";
        }
        cur.clear();
    }
    return lines;
}

}  // namespace

TEST(ElfLinux, StartStubByTheTable) {
    struct Case {
        u32 k;
        u64 stack;
    } cases[] = {{0, 0}, {1, 0}, {3, 0}, {0, 1u << 20}, {1, 1u << 20}, {3, 1u << 20}, {1, 1048577}};
    bool objdump = have("llvm-objdump") && have("llvm-objcopy");
    for (const Case &c : cases) {
        SCOPED_TRACE("k " + std::to_string(c.k) + ", stack " + std::to_string(c.stack));
        Image im;
        // The initialisers return at once; main returns 7.
        std::vector<u32> init_fns;
        for (u32 i = 0; i < c.k; i++) init_fns.push_back(im.fn("__vesk_init", {0xC3}));
        u32 main_fn = im.fn("main", kRet7);
        EmitOutput &out = emit_exe(im, c.stack);
        ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
        u32 S = c.stack ? (5 * c.k + 143) & ~15u : (5 * c.k + 47) & ~15u;
        EXPECT_EQ(out.code_addr, 0x401000u + S);
        std::vector<u64> inits;
        for (u32 f : init_fns) inits.push_back(out.code_addr + im.fns[f].code_offset);
        std::vector<u8> want = stub_bytes(c.k, c.stack, out.code_addr + im.fns[main_fn].code_offset, inits);
        std::string got = im.bytes().substr(0x1000, S);
        EXPECT_EQ(got, std::string(want.begin(), want.end()));
        if (objdump) {
            std::string text = objdump_stub(got.substr(0, got.find_last_not_of('\xCC') + 1), "stub");
            std::string lines = "xor ebp, ebp\n";
            if (c.stack) {
                char v[24];
                std::snprintf(v, sizeof v, "0x%llx", (unsigned long long)((c.stack + 0x10000 + 4095) / 4096 * 4096));
                lines += std::string("xor edi, edi\nmov esi, ") + v +
                         "\nmov edx, 0x3\nmov r10d, 0x24022\nmov r8, -0x1\nxor r9d, r9d\nmov eax, 0x9\nsyscall\n"
                         "test rax, rax\njs 0x45\nmov rbx, rax\nmov rdi, rax\nmov esi, 0x10000\nxor edx, edx\n"
                         "mov eax, 0xa\nsyscall\nlea rsp, [rbx + " + v + "]\n";
            }
            for (u32 i = 0; i <= c.k; i++) {
                u64 target = i < c.k ? inits[i] : out.code_addr + im.fns[main_fn].code_offset;
                char call[48];
                std::snprintf(call, sizeof call, "call 0x%llx\n", (unsigned long long)(target - 0x401000));
                lines += call;
            }
            lines += "mov edi, eax\nmov eax, 0xe7\nsyscall\n";
            EXPECT_EQ(text, lines);
        }
        std::string path = write_exe(out, "stub");
        EXPECT_EQ(elf_check(path, "--inits " + std::to_string(c.k) + " --stack " + std::to_string(c.stack) + " --libs ''"),
                  "ok\n");
        EXPECT_EQ(exit_status(shell_quote(path)), 7);
        std::remove(path.c_str());
    }
}

TEST(ElfLinux, WithoutImportsTheTablesAreEmpty) {
    Image im;
    im.fn("main", kRet7);
    EmitOutput &out = emit_exe(im);
    ASSERT_NE(out.bytes, nullptr);
    std::string path = write_exe(out, "noimports");
    EXPECT_EQ(elf_check(path, "--libs ''"), "ok\n");
    // Neither reader finds anything to warn about, and the loader runs it.
    std::string said = path + ".readers";
    std::string readers = "{ readelf -a -W " + shell_quote(path) + "; llvm-readobj --file-headers --program-headers "
                          "--dyn-syms --dynamic-table --relocs " + shell_quote(path) + "; } >" + shell_quote(said) + " 2>&1";
    std::system(readers.c_str());
    std::string text = read_whole_file(said);
    std::remove(said.c_str());
    for (char &ch : text) ch = char(std::tolower(u8(ch)));
    EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    EXPECT_NE(text.find("program headers"), std::string::npos) << text;
    EXPECT_EQ(exit_status(shell_quote(path)), 7);
    std::remove(path.c_str());
}

TEST(ElfLinux, ImportsAndLinkOnlyLibrariesEachNeededOnce) {
    Image im;
    u32 getpid_fn = im.fn("getpid", {});
    // main: call [rip + getpid's slot]; mov eax, 7; ret
    std::vector<u8> body = {0xFF, 0x15, 0, 0, 0, 0};
    body.insert(body.end(), kRet7.begin(), kRet7.end());
    u32 main_fn = im.fn("main", body);
    im.imports.push_back(NativeImport{"getpid", 6, "libc.so.6", 9, getpid_fn, nullptr, 0});
    im.link_libs.push_back(NativeImport{nullptr, 0, "libm.so.6", 9, 0, nullptr, 0});
    im.link_libs.push_back(NativeImport{nullptr, 0, "libc.so.6", 9, 0, nullptr, 0});
    im.relocs.push_back(NativeReloc{NREL_IMPORT, im.fns[main_fn].code_offset + 2, getpid_fn});
    EmitOutput &out = emit_exe(im);
    ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
    std::string path = write_exe(out, "imports");
    EXPECT_EQ(elf_check(path, "--libs libc.so.6,libm.so.6"), "ok\n");
    EXPECT_EQ(exit_status(shell_quote(path)), 7);
    std::remove(path.c_str());
}

TEST(ElfLinux, StringsAndGlobalsInPlace) {
    Image im;
    // main: lea rax, [rip + string 2]; movzx eax, byte [rax + 1]; add eax, [rip + global 1]; ret
    std::vector<u8> body = {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x0F, 0xB6, 0x40, 0x01, 0x03, 0x05, 0, 0, 0, 0, 0xC3};
    u32 main_fn = im.fn("main", body);
    static const u8 a[] = "ab", b[] = "c", c[] = "xyz";
    im.strings = {{a, 2, 0}, {b, 1, 1}, {c, 3, 16}};
    im.globals = {{5, 16, 0, 0, 8}, {30, 8, 0, 0, 8}, {0, 4096, 4096, 0, 64}};
    im.relocs.push_back(NativeReloc{NREL_STRING, im.fns[main_fn].code_offset + 3, 2});
    im.relocs.push_back(NativeReloc{NREL_GLOBAL, im.fns[main_fn].code_offset + 13, 1});
    EmitOutput &out = emit_exe(im);
    ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
    // A string of alignment 0 or 1 follows the NUL before it; one of 16 starts on 16.
    std::string file = im.bytes();
    size_t at = file.find(std::string("ab\0c\0", 5));
    ASSERT_NE(at, std::string::npos);
    size_t xyz = file.find("xyz", at);
    EXPECT_EQ(xyz % 16, 0u);
    EXPECT_LT(xyz - at, 5u + 16u);
    // The plain globals come first, in order, their values in the file; the zeroed block after
    // them occupies memory only.
    EXPECT_EQ(im.globals[0].data_offset, 0u);
    EXPECT_EQ(im.globals[1].data_offset, 16u);
    EXPECT_EQ(im.globals[2].data_offset, 64u);
    std::string path = write_exe(out, "data");
    EXPECT_EQ(elf_check(path, ""), "ok\n");
    EXPECT_EQ(exit_status(shell_quote(path)), 'y' + 30);
    std::remove(path.c_str());
}

TEST(ElfLinux, TheFirstMainWithCodeIsCalled) {
    Image im;
    im.fn("main", {});
    im.fn("main", kRet7);
    im.fn("main", {0xB8, 0x09, 0x00, 0x00, 0x00, 0xC3});
    EmitOutput &out = emit_exe(im);
    ASSERT_NE(out.bytes, nullptr);
    std::string path = write_exe(out, "mains");
    EXPECT_EQ(exit_status(shell_quote(path)), 7);
    std::remove(path.c_str());
}

TEST(ElfLinux, Refusals) {
    struct Case {
        const char *what;
        void (*setup)(Image &);
        u64 stack;
        const char *error;  // null: no text (no main)
    } cases[] = {
        {"no main", [](Image &im) { im.fn("start", kRet7); }, 0, nullptr},
        {"an import slot nothing imports",
         [](Image &im) {
             u32 m = im.fn("main", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
             im.fn("missing", {});
             im.relocs.push_back(NativeReloc{NREL_IMPORT, im.fns[m].code_offset + 2, 1});
         },
         0, "unresolved reference in 'main' to import 'missing'\n"},
        {"a string that is not there",
         [](Image &im) {
             u32 m = im.fn("main", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3});
             im.relocs.push_back(NativeReloc{NREL_STRING, im.fns[m].code_offset + 3, 4});
         },
         0, "unresolved reference in 'main' to string #4\n"},
        {"a global that is not there",
         [](Image &im) {
             u32 m = im.fn("main", {0x8B, 0x05, 0, 0, 0, 0, 0xC3});
             im.relocs.push_back(NativeReloc{NREL_GLOBAL, im.fns[m].code_offset + 2, 0});
         },
         0, "unresolved reference in 'main' to global #0\n"},
        {"a string's pointer to a function without code",
         [](Image &im) {
             im.fn("main", kRet7);
             im.fn("gone", {});
             static const u8 eight[] = "12345678";
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 0, 1, TAC_RELOC_FN});
         },
         0, "unresolved reference in string #0 to function 'gone'\n"},
        {"a string's pointer to a string that is not there",
         [](Image &im) {
             im.fn("main", kRet7);
             static const u8 eight[] = "12345678";
             im.strings = {{eight, 8, 8}};
             im.str_relocs.push_back(TacStrReloc{0, 0, 3, TAC_RELOC_STR});
         },
         0, "unresolved reference in string #0 to string #3\n"},
        {"65 libraries",
         [](Image &im) {
             im.fn("main", kRet7);
             static char names[65][16];
             for (int i = 0; i < 65; i++) {
                 std::snprintf(names[i], sizeof names[i], "lib%d.so", i);
                 im.link_libs.push_back(NativeImport{nullptr, 0, names[i], u32(std::strlen(names[i])), 0, nullptr, 0});
             }
         },
         0, "the program imports from more than 64 libraries\n"},
        {"a stack the start cannot map", [](Image &im) { im.fn("main", kRet7); }, kElfStackMax + 1,
         "@stack_size 2147414017 is more than a linux program can map at start-up (2147414016 bytes at most)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image im;
        c.setup(im);
        EmitOutput &out = emit_exe(im, c.stack);
        EXPECT_EQ(out.bytes, nullptr);
        EXPECT_EQ(out.size, 0u);
        if (c.error) {
            ASSERT_NE(out.error, nullptr);
            EXPECT_STREQ(out.error, c.error);
        } else {
            EXPECT_EQ(out.error, nullptr);
        }
    }
    // The largest stack it maps is still whole pages below 2 GiB.
    Image im;
    im.fn("main", kRet7);
    EmitOutput &out = emit_exe(im, kElfStackMax);
    ASSERT_NE(out.bytes, nullptr);
    std::string path = write_exe(out, "bigstack");
    EXPECT_EQ(elf_check(path, "--stack " + std::to_string(kElfStackMax)), "ok\n");
    EXPECT_EQ(exit_status(shell_quote(path)), 7);
    std::remove(path.c_str());
    // On AArch64 the stack and its guard are at most 32 bits (the stub's two MOV halves): one
    // byte more is refused with the limit, the limit itself maps and runs.
    Image arm(TARGET_LINUX_ARM64);
    arm.fn("main", {0xE0, 0x00, 0x80, 0xD2, 0xC0, 0x03, 0x5F, 0xD6});  // mov x0, #7; ret
    EmitOutput &over = emit_exe(arm, kElfStackMaxArm64 + 1);
    EXPECT_EQ(over.bytes, nullptr);
    ASSERT_NE(over.error, nullptr);
    EXPECT_STREQ(over.error, "@stack_size 4294897665 is more than a linux program can map at start-up (4294897664 bytes at "
                             "most)\n");
    Image arm_max(TARGET_LINUX_ARM64);
    arm_max.fn("main", {0xE0, 0x00, 0x80, 0xD2, 0xC0, 0x03, 0x5F, 0xD6});
    EmitOutput &fits = emit_exe(arm_max, kElfStackMaxArm64);
    ASSERT_NE(fits.bytes, nullptr) << (fits.error ? fits.error : "");
    std::string arm_path = write_exe(fits, "bigstack_arm64");
    EXPECT_EQ(elf_check(arm_path, "--stack " + std::to_string(kElfStackMaxArm64)), "ok\n");
    std::remove(arm_path.c_str());
    // AArch64 references that cannot be resolved or patched: no file, the same texts.
    static const std::vector<u8> kAdrpAdd = {0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x91,
                                             0xC0, 0x03, 0x5F, 0xD6};  // adrp x0; add x0, x0, #0; ret
    static const std::vector<u8> kMovRet = {0xE0, 0x00, 0x80, 0xD2, 0xC0, 0x03, 0x5F, 0xD6};
    struct ArmCase {
        const char *what;
        const std::vector<u8> *code;
        u32 kind, target;
        const char *error;
    } arm_cases[] = {
        {"a string that is not there", &kAdrpAdd, NREL_STRING, 4, "unresolved reference in 'main' to string #4\n"},
        {"a global that is not there", &kAdrpAdd, NREL_GLOBAL, 0, "unresolved reference in 'main' to global #0\n"},
        {"an import slot nothing imports", &kAdrpAdd, NREL_IMPORT, 0, "unresolved reference in 'main' to import 'main'\n"},
        {"a string reached from a word that is no ADRP", &kMovRet, NREL_STRING, 0, nullptr},
    };
    for (const ArmCase &c : arm_cases) {
        SCOPED_TRACE(c.what);
        Image im(TARGET_LINUX_ARM64);
        u32 m = im.fn("main", *c.code);
        static const u8 text[] = "far";
        im.strings = {{text, 3, 1}};
        im.relocs.push_back(NativeReloc{c.kind, im.fns[m].code_offset, c.target});
        EmitOutput &out = emit_exe(im);
        EXPECT_EQ(out.bytes, nullptr);
        ASSERT_NE(out.error, nullptr);
        if (c.error) EXPECT_STREQ(out.error, c.error);
        else EXPECT_EQ(std::string(out.error).find("the relocation at code offset 0 in 'main' does not stand on"), 0u) << out.error;
    }
}

namespace {

// A shared object of one function, "foo", defined at version "V_1": its string tables, symbols,
// version numbers and definitions, and a last section that holds no bytes (a .bss far beyond
// the file). names_in and defs_in pick the sections the symbols' and the definitions' names
// are read from: 1 is the string table, 5 the section without bytes.
std::string versioned_library(u32 names_in, u32 defs_in) {
    std::string f(192 + 6 * 64, '\0');
    auto put16 = [&](u64 at, u16 v) { std::memcpy(&f[at], &v, 2); };
    auto put32 = [&](u64 at, u32 v) { std::memcpy(&f[at], &v, 4); };
    auto put64 = [&](u64 at, u64 v) { std::memcpy(&f[at], &v, 8); };
    std::memcpy(&f[0], "\x7F" "ELF\x02\x01\x01", 7);
    put16(16, 3);
    put16(18, 62);
    put32(20, 1);
    put64(40, 192);
    put16(52, 64);
    put16(58, 64);
    put16(60, 6);
    std::memcpy(&f[64], "\0foo\0V_1\0lib", 13);  // foo at 1, V_1 at 5, lib at 9
    put32(80 + 24, 1);                             // symbol 1: foo, global function, defined
    f[80 + 24 + 4] = 0x12;
    put16(80 + 24 + 6, 1);
    put16(128 + 2, 2);  // foo's version: 2
    // The base definition (the library's own name), then V_1 as number 2.
    put16(136, 1), put16(136 + 2, 1), put16(136 + 4, 1), put16(136 + 6, 1), put32(136 + 12, 20), put32(136 + 16, 28);
    put32(156, 9);
    put16(164, 1), put16(164 + 4, 2), put16(164 + 6, 1), put32(164 + 12, 20);
    put32(184, 5);
    struct {
        u32 type;
        u64 offset, size;
        u32 link, info;
    } sections[6] = {{0, 0, 0, 0, 0},          {3, 64, 13, 0, 0},          {11, 80, 48, names_in, 0},
                     {0x6FFFFFFF, 128, 4, 2, 0}, {0x6FFFFFFD, 136, 56, defs_in, 2}, {8, 1ull << 30, 1ull << 30, 0, 0}};
    for (u32 i = 0; i < 6; i++) {
        u64 at = 192 + 64ull * i;
        put32(at + 4, sections[i].type);
        put64(at + 24, sections[i].offset);
        put64(at + 32, sections[i].size);
        put32(at + 40, sections[i].link);
        put32(at + 44, sections[i].info);
    }
    return f;
}

}  // namespace

// An import takes the version its library defines for it; a library whose names would be read
// from a section without bytes gives none, and is read no further than its file.
TEST(ElfLinux, ImportVersionsReadFromTheLibraryFile) {
    struct Case {
        const char *what;
        u32 names_in, defs_in;
        const char *version;  // null: none
    } cases[] = {{"a sound library", 1, 1, "V_1"},
                 {"symbol names in a section without bytes", 5, 1, nullptr},
                 {"version names in a section without bytes", 1, 5, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = writer_temp("versions");
        mkdir(dir.c_str(), 0755);
        write_text(dir + "/libodd.so", versioned_library(c.names_in, c.defs_in));
        Image im;
        im.import("foo", "libodd.so");
        elf_read_import_versions(im.arena, im.finish(), (dir + "/out").c_str());
        const NativeImport &foo = im.imports[0];
        EXPECT_EQ(foo.version ? std::string(foo.version, foo.version_len) : "(none)", c.version ? c.version : "(none)");
        std::remove((dir + "/libodd.so").c_str());
        rmdir(dir.c_str());
    }
}

// The relocatable object writer over images made by hand: its section headers, string table,
// symbols and relocations field by field; the code patches at import calls; the names it
// merges; its refusals; and the object linked by gcc (PIE and not) and ld.lld, and for AArch64
// by the cross gcc and run under qemu-aarch64, printing what the fixture's C caller expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_tools.h"
#include "writers/elf.h"
#include "writers/image.h"

using namespace std::string_literals;

namespace {

EmitOutput &emit_obj(Image &im) { return im.emit(elf64_emit_obj); }

const std::vector<u8> kRet = {0xC3};

struct Shdr {
    const char *name;
    u32 type;
    u64 flags, offset, size;
    u32 link, info;
    u64 align, entsize;
};

void expect_sections(const ElfRead &r, const std::vector<Shdr> &want) {
    ASSERT_EQ(r.sections.size(), want.size() + 1);
    const ElfSectionRead &null = r.sections[0];
    EXPECT_EQ(null.type + null.flags + null.offset + null.size + null.link + null.info + null.align + null.entsize, 0u);
    for (size_t i = 0; i < want.size(); i++) {
        const ElfSectionRead &s = r.sections[i + 1];
        const Shdr &w = want[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(s.name, w.name);
        EXPECT_EQ(s.type, w.type);
        EXPECT_EQ(s.flags, w.flags);
        EXPECT_EQ(s.addr, 0u);
        EXPECT_EQ(s.offset, w.offset);
        EXPECT_EQ(s.size, w.size);
        EXPECT_EQ(s.link, w.link);
        EXPECT_EQ(s.info, w.info);
        EXPECT_EQ(s.align, w.align);
        EXPECT_EQ(s.entsize, w.entsize);
    }
}

struct Sym {
    std::string name;
    u8 info;
    u16 shndx;
    u64 value, size;
    bool operator==(const ElfSymRead &s) const {
        return name == s.name && info == s.info && shndx == s.shndx && value == s.value && size == s.size;
    }
};

void expect_symbols(const ElfRead &r, const std::vector<Sym> &want) {
    std::vector<ElfSymRead> got = r.symbols(".symtab", ".strtab");
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_TRUE(want[i] == got[i]) << "symbol " << i << ": " << got[i].name << " info " << int(got[i].info) << " shndx "
                                       << got[i].shndx << " value " << got[i].value << " size " << got[i].size;
}

void expect_relas(const ElfRead &r, const std::string &section, const std::vector<ElfRelaRead> &want) {
    std::vector<ElfRelaRead> got = r.relas(section);
    ASSERT_EQ(got.size(), want.size()) << section;
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(section + " entry " + std::to_string(i));
        EXPECT_EQ(got[i].offset, want[i].offset);
        EXPECT_EQ(got[i].sym, want[i].sym);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].addend, want[i].addend);
    }
}

const char kNames15[] = "\0.text\0.rodata\0.rela.data.rel.ro\0.rela.text\0.symtab\0.strtab\0.note.GNU-stack\0.data";
const char kNames20[] = "\0.text\0.data.rel.ro\0.rela.data.rel.ro\0.rela.text\0.symtab\0.strtab\0.note.GNU-stack\0.data";

}  // namespace

// Without string relocations: eight sections, section 2 ".rodata", the names from offset 15.
// Local functions come before the exports, exports take their symbol, imports come last.
TEST(ElfObject, EightSectionsAndTheSymbolOrder) {
    Image im;
    im.fn("first", {0x90, 0xC3});
    im.exported("second", kRet, "sym2");
    im.fn("gone", {});  // no code: no symbol
    im.fn("third", kRet);
    u32 last = im.exported("last", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
    u32 ext = im.import("ext", "libx.so");
    im.reloc(NREL_IMPORT, last, 2, ext);
    static const u8 s[] = "abc";
    im.strings = {{s, 3, 0}};
    EmitOutput &out = emit_obj(im);
    ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
    ElfRead r = elf_read(im.bytes());
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.machine, 62);
    EXPECT_EQ(r.shstrndx, 5);
    // code 11 bytes at 64; strings 4 bytes at 80; one relocation at 88; 9 symbols at 112.
    std::string names(kNames15, sizeof kNames15);
    std::string strtab = names + "sym2\0last\0first\0third\0ext\0"s;
    u64 strtab_at = 112 + 9 * 24, data_at = (strtab_at + strtab.size() + 7) / 8 * 8;
    expect_sections(r, {{".text", 1, 6, 64, 11, 0, 0, 16, 0},
                        {".rodata", 1, 2, 80, 4, 0, 0, 16, 0},
                        {".rela.text", 4, 0x40, 88, 24, 4, 1, 8, 24},
                        {".symtab", 2, 0, 112, 9 * 24, 5, 6, 8, 24},
                        {".strtab", 3, 0, strtab_at, strtab.size(), 0, 0, 1, 0},
                        {".note.GNU-stack", 1, 0, strtab_at, 0, 0, 0, 1, 0},
                        {".data", 1, 3, data_at, 0, 0, 0, 8, 0}});
    EXPECT_EQ(r.contents(".strtab"), strtab);
    EXPECT_EQ(r.contents(".rodata"), std::string("abc\0", 4));
    expect_symbols(r, {{"", 0, 0, 0, 0},
                       {".text", 3, 1, 0, 0},
                       {".rodata", 3, 2, 0, 0},
                       {".data", 3, 7, 0, 0},
                       {"first", 2, 1, 0, 2},
                       {"third", 2, 1, 3, 1},
                       {"sym2", 0x12, 1, 2, 1},
                       {"last", 0x12, 1, 4, 7},
                       {"ext", 0x10, 0, 0, 0}});
    // The indirect call became call rel32 and a nop, its PLT32 at the rel32.
    EXPECT_EQ(im.bytes().substr(64 + 4, 7), std::string("\xE8\xFC\xFF\xFF\xFF\x90\xC3", 7));
    expect_relas(r, ".rela.text", {{5, 8, 4, -4}});
    EXPECT_EQ(r.shoff, data_at);
    EXPECT_EQ(r.bytes.size(), data_at + 8 * 64);
    std::string path = write_output(out, "eight.o");
    EXPECT_EQ(elf_check(path, "--object --exports sym2,last"), "ok\n");
    EXPECT_EQ(readers_complain(path, "-W -S -s -r", "--sections --symbols --relocs"), "");
    std::remove(path.c_str());
}

// A string that holds addresses makes section 2 ".data.rel.ro" (write and alloc), moves the
// names after it by five, and adds section 8, whose entries carry the words stored in place.
TEST(ElfObject, NineSectionsWithStringRelocations) {
    Image im;
    u32 g = im.exported("g", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3});
    u32 f = im.fn("f", {0x90, 0x90, 0xC3});
    static const u8 text[] = "xy", table[16] = {};
    im.strings = {{text, 2, 0}, {table, 16, 8}};
    im.str_relocs = {{1, 0, f, TAC_RELOC_FN}, {1, 8, 1, TAC_RELOC_STR}};
    im.reloc(NREL_STRING, g, 3, 1);
    EmitOutput &out = emit_obj(im);
    ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
    ElfRead r = elf_read(im.bytes());
    ASSERT_EQ(r.shnum, 9);
    std::string names(kNames20, sizeof kNames20);
    EXPECT_EQ(r.contents(".strtab"), names + "g\0f\0"s);
    // code 11 bytes at 64; the strings at 80: "xy" and its NUL, the table at offset 8.
    const ElfSectionRead *ro = r.section(".data.rel.ro");
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->flags, 3u);
    EXPECT_EQ(ro->offset, 80u);
    EXPECT_EQ(ro->size, 25u);
    const ElfSectionRead &rela = r.sections[8];
    EXPECT_EQ(rela.name, ".rela.data.rel.ro");
    EXPECT_EQ(rela.type, 4u);
    EXPECT_EQ(rela.flags, 0x40u);
    EXPECT_EQ(rela.link, 4u);
    EXPECT_EQ(rela.info, 2u);
    EXPECT_EQ(rela.offset, r.section(".rela.text")->offset + 24);
    // The function's offset against .text, the table's own against its section, each word
    // holding its addend.
    expect_relas(r, ".rela.data.rel.ro", {{8, 1, 1, 8}, {16, 2, 1, 8}});
    EXPECT_EQ(r.u64_at(80 + 8), 8u);
    EXPECT_EQ(r.u64_at(80 + 16), 8u);
    // The string's displacement field holds its place, as the addend does.
    expect_relas(r, ".rela.text", {{3, 2, 2, 8 - 4}});
    EXPECT_EQ(r.u32_at(64 + 3), u32(8 - 3 - 4));
    std::string path = write_output(out, "nine.o");
    EXPECT_EQ(elf_check(path, "--object --exports g"), "ok\n");
    EXPECT_EQ(readers_complain(path, "-W -S -s -r", "--sections --symbols --relocs"), "");
    std::remove(path.c_str());
}

// Each relocation kind on each processor, and the code the writer changes: an x86-64 import
// call made direct, an import's slot loaded through the GOT, an AArch64 import call whose ADD
// becomes a nop and whose two entries name the ADRP and the load.
TEST(ElfObject, RelocationEntriesOnBothProcessors) {
    {
        Image im;
        u32 ext = im.import("ext", "libx.so");
        // call [rip + ext]; mov rax, [rip + ext]; lea rax, [rip + s]; mov rax, [rip + g]; ret
        u32 f = im.exported("f", {0xFF, 0x15, 0, 0, 0, 0, 0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x48,
                                  0x8B, 0x05, 0, 0, 0, 0, 0xC3});
        im.reloc(NREL_IMPORT, f, 2, ext);
        im.reloc(NREL_IMPORT, f, 9, ext);
        im.reloc(NREL_STRING, f, 16, 1);
        im.reloc(NREL_GLOBAL, f, 23, 1);
        static const u8 a[] = "a", b[] = "bb";
        im.strings = {{a, 1, 0}, {b, 2, 4}};
        im.globals = {{1, 8, 0, 0, 8}, {2, 8, 0, 0, 8}};
        EmitOutput &out = emit_obj(im);
        ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
        ElfRead r = elf_read(im.bytes());
        EXPECT_EQ(r.machine, 62);
        // ext is symbol 5: after the three section symbols and the export f.
        expect_relas(r, ".rela.text", {{1, 5, 4, -4}, {9, 5, 42, -4}, {16, 2, 2, 4 - 4}, {23, 3, 2, 8 - 4}});
        EXPECT_EQ(im.bytes().substr(64, 13), std::string("\xE8\xFC\xFF\xFF\xFF\x90\x48\x8B\x05\0\0\0\0", 13));
        EXPECT_EQ(r.contents(".data"), std::string("\1\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0", 16));
    }
    {
        Image im(TARGET_LINUX_ARM64);
        u32 ext = im.import("ext", "libx.so");
        std::vector<u32> words = {0x90000010u, 0x91000210u, 0xF9400210u, 0xD63F0200u,  // the import call
                                  0x90000000u, 0x91000000u,                            // a string's address
                                  0x90000001u, 0x91000021u, 0xD65F03C0u};              // a global's address; ret
        u32 f = im.exported("f", words_le(words));
        im.reloc(NREL_IMPORT, f, 0, ext);
        im.reloc(NREL_STRING, f, 16, 1);
        im.reloc(NREL_GLOBAL, f, 24, 1);
        static const u8 a[] = "a", b[] = "bb";
        im.strings = {{a, 1, 0}, {b, 2, 4}};
        im.globals = {{1, 8, 0, 0, 8}, {0, 32, 32, 0, 16}};
        EmitOutput &out = emit_obj(im);
        ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
        ElfRead r = elf_read(im.bytes());
        EXPECT_EQ(r.machine, 183);
        expect_relas(r, ".rela.text", {{0, 5, 311, 0}, {8, 5, 312, 0}, {16, 2, 275, 4}, {20, 2, 277, 4}, {24, 3, 275, 16},
                                       {28, 3, 277, 16}});
        std::vector<u32> got;
        for (u32 i = 0; i < words.size(); i++) got.push_back(r.u32_at(64 + 4 * i));
        words[1] = 0xD503201Fu;  // the ADD of the import call is a nop
        EXPECT_EQ(got, words);
        // The aggregate stays zero, after the plain global at its own alignment.
        EXPECT_EQ(r.contents(".data"), std::string("\1\0\0\0\0\0\0\0", 8) + std::string(40, '\0'));
        EXPECT_EQ(r.section(".data")->align, 16u);
    }
}

// A program of aggregate globals only: .data holds their zeros, at the largest alignment.
TEST(ElfObject, AggregatesAloneAreZeroFilledData) {
    Image im;
    im.exported("f", kRet);
    im.globals = {{99, 24, 24, 0, 8}, {99, 100, 100, 0, 32}};
    EmitOutput &out = emit_obj(im);
    ASSERT_NE(out.bytes, nullptr);
    ElfRead r = elf_read(im.bytes());
    const ElfSectionRead *data = r.section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->size, 132u);
    EXPECT_EQ(data->align, 32u);
    EXPECT_EQ(data->offset % 32, 0u);
    EXPECT_EQ(r.contents(".data"), std::string(132, '\0'));
    EXPECT_EQ(im.globals[0].data_offset, 0u);
    EXPECT_EQ(im.globals[1].data_offset, 32u);
}

// One name, one symbol: a second import of a name takes the first one's symbol, a second export
// of a name takes the first export's, and an import of an exported name is that export.
TEST(ElfObject, NamesAreMerged) {
    Image im;
    u32 a1 = im.import("twice", "libx.so");
    u32 a2 = im.import("twice", "liby.so");
    u32 self = im.import("mine", "libz.so");
    u32 f = im.exported("mine", {0xFF, 0x15, 0, 0, 0, 0, 0xFF, 0x15, 0, 0, 0, 0, 0xFF, 0x15, 0, 0, 0, 0, 0xC3});
    im.exported("mine", kRet);
    im.exported("other", kRet, "mine");
    im.reloc(NREL_IMPORT, f, 2, a1);
    im.reloc(NREL_IMPORT, f, 8, a2);
    im.reloc(NREL_IMPORT, f, 14, self);
    EmitOutput &out = emit_obj(im);
    ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
    ElfRead r = elf_read(im.bytes());
    expect_symbols(r, {{"", 0, 0, 0, 0},
                       {".text", 3, 1, 0, 0},
                       {".rodata", 3, 2, 0, 0},
                       {".data", 3, 7, 0, 0},
                       {"mine", 0x12, 1, 0, 19},
                       {"twice", 0x10, 0, 0, 0}});
    expect_relas(r, ".rela.text", {{1, 5, 4, -4}, {7, 5, 4, -4}, {13, 4, 4, -4}});
    std::string path = write_output(out, "merged.o");
    EXPECT_EQ(elf_check(path, "--object --exports mine"), "ok\n");
    std::remove(path.c_str());
}

// What the writer refuses, with its text and no bytes.
TEST(ElfObject, Refusals) {
    struct Case {
        const char *what;
        i32 target;
        void (*setup)(Image &);
        const char *error;
    } cases[] = {
        {"an import call at code offset 0", TARGET_LINUX,
         [](Image &im) {
             u32 e = im.import("e", "libe.so");
             im.exported("f", {0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, 1, 0, e);
         },
         "the relocation at code offset 0 in 'f' does not stand on an indirect call or a load through an import's slot\n"},
        {"an import call at code offset 1", TARGET_LINUX,
         [](Image &im) {
             u32 e = im.import("e", "libe.so");
             im.exported("f", {0x15, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, 1, 1, e);
         },
         "the relocation at code offset 1 in 'f' does not stand on an indirect call or a load through an import's slot\n"},
        {"an import reached by another instruction", TARGET_LINUX,
         [](Image &im) {
             u32 e = im.import("e", "libe.so");
             im.exported("f", {0x90, 0x90, 0x90, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, 1, 3, e);
         },
         "the relocation at code offset 3 in 'f' does not stand on an indirect call or a load through an import's slot\n"},
        {"an import slot nothing imports", TARGET_LINUX,
         [](Image &im) {
             im.fn("missing", {});
             im.exported("f", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, 1, 2, 0);
         },
         "unresolved reference in 'f' to import 'missing'\n"},
        {"a string that is not there", TARGET_LINUX,
         [](Image &im) {
             im.exported("f", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_STRING, 0, 3, 2);
         },
         "unresolved reference in 'f' to string #2\n"},
        {"a global that is not there", TARGET_LINUX,
         [](Image &im) {
             im.exported("f", {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_GLOBAL, 0, 3, 0);
         },
         "unresolved reference in 'f' to global #0\n"},
        {"a field past the code", TARGET_LINUX,
         [](Image &im) {
             static const u8 s[] = "s";
             im.strings = {{s, 1, 0}};
             im.exported("f", {0x48, 0x8D, 0x05, 0});
             im.reloc(NREL_STRING, 0, 3, 0);
         },
         "the relocation at code offset 3 in 'f' does not stand on a 32-bit field inside the code\n"},
        {"a string's pointer to a function without code", TARGET_LINUX,
         [](Image &im) {
             im.exported("f", kRet);
             im.fn("gone", {});
             static const u8 eight[8] = {};
             im.strings = {{eight, 8, 8}};
             im.str_relocs = {{0, 0, 1, TAC_RELOC_FN}};
         },
         "unresolved reference in string #0 to function 'gone'\n"},
        {"an AArch64 import call that is not one", TARGET_LINUX_ARM64,
         [](Image &im) {
             u32 e = im.import("e", "libe.so");
             im.exported("f", words_le({0x90000010u, 0x91000210u, 0xD503201Fu, 0xD65F03C0u}));
             im.reloc(NREL_IMPORT, 1, 0, e);
         },
         "the relocation at code offset 0 in 'f' does not stand on an ADRP, an ADD and a load of one register\n"},
        {"an AArch64 address without its ADD", TARGET_LINUX_ARM64,
         [](Image &im) {
             static const u8 s[] = "s";
             im.strings = {{s, 1, 0}};
             im.exported("f", words_le({0x90000000u, 0xD65F03C0u}));
             im.reloc(NREL_STRING, 0, 0, 0);
         },
         "the relocation at code offset 0 in 'f' does not stand on an ADRP and an ADD of one register\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image im(c.target);
        c.setup(im);
        EmitOutput &out = emit_obj(im);
        EXPECT_EQ(out.bytes, nullptr);
        EXPECT_EQ(out.size, 0u);
        ASSERT_NE(out.error, nullptr);
        EXPECT_STREQ(out.error, c.error);
    }
}

// The fixture program linked with a C main: by gcc as Debian's default PIE and with -no-pie,
// and by ld.lld, none of them warning; for AArch64 by the cross gcc and run under qemu. The
// initialiser runs from the object's init array.
TEST(ElfObject, LinkedWithC) {
    struct Link {
        i32 target;
        const char *cc;
        const char *options;
        const char *run;  // prefix of the run
    } links[] = {
        {TARGET_LINUX, "gcc", "", ""},
        {TARGET_LINUX, "gcc", "-no-pie", ""},
        {TARGET_LINUX, "gcc", "-fuse-ld=lld", ""},
        {TARGET_LINUX_ARM64, "aarch64-linux-gnu-gcc", "", "qemu-aarch64 -L /usr/aarch64-linux-gnu "},
    };
    std::string main_c = writer_temp("obj_main.c");
    write_text(main_c, std::string(kProgramDecls) + "int main(void) { hello(); fflush(stdout); " + kProgramLine + " return 0; }\n");
    for (const Link &l : links) {
        SCOPED_TRACE(std::string(l.cc) + " " + l.options);
        if (!have_tool(l.cc) || (*l.run && !have_tool("qemu-aarch64"))) {
            ADD_FAILURE() << l.cc << " or qemu-aarch64 is missing";
            continue;
        }
        Image im(l.target);
        program_fixture(im);
        EmitOutput &out = emit_obj(im);
        ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
        std::string obj = write_output(out, "fixture.o"), exe = writer_temp("fixture");
        EXPECT_EQ(elf_check(obj, "--object --exports hello,answer,counter,apply,pick"), "ok\n");
        int status = 0;
        std::string said = run_command(std::string(l.cc) + " " + l.options + " -o " + shell_quote(exe) + " " +
                                       shell_quote(main_c) + " " + shell_quote(obj), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(said, "");  // no warning, an executable stack's among them
        EXPECT_EQ(run_command(l.run + shell_quote(exe), &status), kProgramOutput);
        EXPECT_EQ(status, 0);
        std::remove(obj.c_str());
        std::remove(exe.c_str());
    }
    std::remove(main_c.c_str());
}

// Every ELF writer under an arena that refuses memory after any number of bytes: the file of a
// run with room enough, or "out of memory" and no bytes.
TEST(ElfWriters, AnArenaThatRefusesMemory) {
    for (i32 target : {TARGET_LINUX, TARGET_LINUX_ARM64}) {
        SCOPED_TRACE(target == TARGET_LINUX ? "linux" : "linux-arm64");
        auto make = [target](Image &im) {
            im.target = target;
            program_fixture(im);
            im.fn("main", target == TARGET_LINUX ? std::vector<u8>{0x31, 0xC0, 0xC3} : words_le(a64_code("mov(x0, 0); ret();")));
        };
        EXPECT_EQ(arena_refusals(make, elf64_emit_linux), "");
        EXPECT_EQ(arena_refusals(make, [](Arena *a, NativeImage *img) { return elf64_emit_linux_shared(a, img, "libt.so"); }),
                  "");
        EXPECT_EQ(arena_refusals(make, elf64_emit_obj), "");
    }
    // The orvo writers over a program without imports (its externs are link thunks).
    auto orvo = [](Image &im) {
        im.target = TARGET_ORVO;
        static const u8 text[] = "orvo";
        im.strings = {{text, 4, 1}};
        im.globals = {{3, 8, 0, 0, 8}, {0, 40, 40, 0, 16}};
        u32 m = im.exported("main", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3});
        im.reloc(NREL_STRING, m, 3, 0);
        im.reloc(NREL_GLOBAL, m, 10, 1);
        im.fn("__vesk_init", {0xC3});
    };
    EXPECT_EQ(arena_refusals(orvo, elf64_emit_orvo), "");
    EXPECT_EQ(arena_refusals(orvo, [](Arena *a, NativeImage *img) { return elf64_emit_svo(a, img, "t_exports_v1"); }), "");
}

// The shared object writer over images made by hand: the sections, dynamic entries and symbols
// each shape of library gets, judged by tests/tools/elf_check.py (the System V hash table walked
// for every export, relative relocations against the words in place, RELRO) and by readelf and
// llvm-readobj; its refusals; and the fixture program loaded with dlopen by a C host, natively
// and for AArch64 by a cross-built host under qemu-aarch64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_tools.h"
#include "writers/elf.h"
#include "writers/image.h"

namespace {

// Returns a reference to im.out, which the next emit on the same image overwrites. A null soname
// is passed on as it is.
EmitOutput &emit_so(Image &im, const char *soname = "libt.so") {
    return im.emit([soname](Arena *arena, NativeImage *img) { return elf64_emit_linux_shared(arena, img, soname); });
}

const std::vector<u8> kRet7 = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 7; ret

std::vector<std::string> section_names(const ElfRead &r) {
    std::vector<std::string> names;
    for (const auto &s : r.sections) names.push_back(s.name);
    return names;
}

// The dynamic entries' tags, in order.
std::vector<u64> dynamic_tags(const ElfRead &r) {
    // An entry is 16 bytes, the tag and then its value, so each step reads the first word only.
    // The closing null entry is kept, which lets a test check where the list ends as well as its
    // order.
    std::vector<u64> tags;
    std::string d = r.contents(".dynamic");
    for (size_t at = 0; at + 16 <= d.size(); at += 16) tags.push_back(r.u64_at(r.section(".dynamic")->offset + at));
    return tags;
}

// The DT_ numbers of the ELF dynamic section, spelled out here so that a wrong number in the
// writer shows up as a mismatch.
constexpr u64 kNeeded = 1, kSoname = 14, kRunpath = 29, kHash = 4, kStrtab = 5, kSymtab = 6, kStrsz = 10, kSyment = 11,
              kRela = 7, kRelasz = 8, kRelaent = 9, kRelacount = 0x6FFFFFF9, kInitArray = 25, kInitArraySz = 27,
              kFlags = 30, kFlags1 = 0x6FFFFFFB, kNull = 0;

}  // namespace

// Each shape of library: what sections and dynamic entries it gets, and that the checker and
// both readers find it sound.
TEST(ElfShared, ShapesOfLibraries) {
    // The section and tag lists are compared whole and in order, so an extra entry fails as much
    // as a missing one. The first section name is empty because ELF reserves section header 0.
    struct Case {
        const char *what;
        void (*setup)(Image &);
        std::vector<std::string> sections;
        std::vector<u64> tags;
        const char *check;  // options of the checker
    } cases[] = {
        {"no exports, no imports: one symbol, one empty bucket",
         [](Image &im) { im.fn("inner", kRet7); },
         {"", ".text", ".dynsym", ".dynstr", ".hash", ".dynamic", ".shstrtab"},
         {kSoname, kRunpath, kHash, kStrtab, kSymtab, kStrsz, kSyment, kFlags, kFlags1, kNull},
         "--exports '' --libs ''"},
        {"strings without addresses are read-only in the text segment",
         [](Image &im) {
             // Static because the image keeps only a pointer to the bytes, and the writer reads
             // them after this lambda has returned.
             static const u8 s[] = "text";
             im.strings = {{s, 4, 0}};
             u32 f = im.exported("f", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_STRING, f, 3, 0);
         },
         {"", ".text", ".rodata", ".dynsym", ".dynstr", ".hash", ".dynamic", ".shstrtab"},
         {kSoname, kRunpath, kHash, kStrtab, kSymtab, kStrsz, kSyment, kFlags, kFlags1, kNull},
         "--exports f"},
        {"strings that hold addresses are relocated data under RELRO",
         [](Image &im) {
             static const u8 s[] = "text", table[16] = {};
             im.strings = {{s, 4, 0}, {table, 16, 8}};
             u32 f = im.exported("f", kRet7);
             // The first word of the table takes the address of f, the word at 8 that of string 0.
             // The loader has to add the load address to both, so the strings leave .rodata for a
             // section that is writable until relocation is done, and the four kRela entries
             // appear.
             im.str_relocs = {{1, 0, f, TAC_RELOC_FN}, {1, 8, 0, TAC_RELOC_STR}};
         },
         {"", ".text", ".dynsym", ".dynstr", ".hash", ".rela.dyn", ".data.rel.ro", ".dynamic", ".shstrtab"},
         {kSoname, kRunpath, kHash, kStrtab, kSymtab, kStrsz, kSyment, kRela, kRelasz, kRelaent, kRelacount, kFlags, kFlags1,
          kNull},
         "--exports f"},
        {"imports, initialisers and plain globals",
         [](Image &im) {
             u32 e = im.import("getpid", "libc.so.6");
             // A library with no imported symbol still gets a DT_NEEDED entry. Together with
             // libc.so.6 from the import that makes the two kNeeded tags expected below.
             im.link_libs.push_back(NativeImport{nullptr, 0, "libm.so.6", 9, 0, nullptr, 0});
             u32 f = im.exported("f", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, f, 2, e);
             // Two functions may share this name, and each gets its own slot in .init_array; the
             // checker is told to expect two.
             im.fn("__vesk_init", {0xC3});
             im.fn("__vesk_init", {0xC3});
             im.globals = {{5, 8, 0, 0, 8}};
         },
         {"", ".text", ".dynsym", ".dynstr", ".hash", ".rela.dyn", ".init_array", ".dynamic", ".got", ".data", ".shstrtab"},
         {kNeeded, kNeeded, kSoname, kRunpath, kHash, kStrtab, kSymtab, kStrsz, kSyment, kRela, kRelasz, kRelaent, kRelacount,
          kInitArray, kInitArraySz, kFlags, kFlags1, kNull},
         "--exports f --libs libc.so.6,libm.so.6 --inits 2"},
        {"raw globals alone: no .data, memory past the file",
         [](Image &im) {
             im.exported("f", kRet7);
             // Zeroed storage of 4096 bytes and no initial value to store, so the library gets
             // .bss and no .data.
             im.globals = {{0, 4096, 4096, 0, 64}};
         },
         {"", ".text", ".dynsym", ".dynstr", ".hash", ".dynamic", ".bss", ".shstrtab"},
         {kSoname, kRunpath, kHash, kStrtab, kSymtab, kStrsz, kSyment, kFlags, kFlags1, kNull},
         "--exports f"},
        {"two exports of one name: the first",
         [](Image &im) {
             im.exported("f", kRet7);
             // g is exported under the symbol f, which is already taken by an earlier function. It
             // gets no symbol of its own, and h after it is still exported.
             im.exported("g", {0xC3}, "f");
             im.exported("h", {0xC3});
         },
         {"", ".text", ".dynsym", ".dynstr", ".hash", ".dynamic", ".shstrtab"},
         {kSoname, kRunpath, kHash, kStrtab, kSymtab, kStrsz, kSyment, kFlags, kFlags1, kNull},
         "--exports f,h"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image im;
        c.setup(im);
        EmitOutput &out = emit_so(im);
        ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
        // The code starts at the same address in every shape, whatever sections follow it.
        // TablesInDetail counts on this when it expects a function at 352 + 2.
        EXPECT_EQ(out.code_addr, 352u);
        ElfRead r = elf_read(im.bytes());
        // ET_DYN, the type of a shared object.
        EXPECT_EQ(r.type, 3);
        EXPECT_EQ(section_names(r), c.sections);
        EXPECT_EQ(dynamic_tags(r), c.tags);
        std::string path = write_output(out, "shape.so");
        EXPECT_EQ(elf_check(path, std::string("--shared --soname libt.so ") + c.check), "ok\n");
        EXPECT_EQ(readers_complain(path, "-W -h -l -S -d --dyn-syms -r -V",
                                   "--file-headers --sections --dyn-syms --dynamic-table --relocs"),
                  "");
        // The whole output is compared, so the library must carry no symbol version sections at
        // all.
        EXPECT_EQ(run_command("readelf -V " + shell_quote(path)), "\nNo version information found in this file.\n");
        std::remove(path.c_str());
    }
}

// The details the shapes rest on: one empty bucket for the null symbol alone, the empty soname,
// the relocated strings' words and addends, the raw globals' segment.
TEST(ElfShared, TablesInDetail) {
    {
        Image im;
        im.fn("inner", kRet7);
        EmitOutput &out = emit_so(im, nullptr);
        ASSERT_NE(out.bytes, nullptr);
        ElfRead r = elf_read(im.bytes());
        const ElfSectionRead *hash = r.section(".hash");
        ASSERT_NE(hash, nullptr);
        // Four little-endian words: one bucket, one chain entry, the bucket holding 0 and the
        // chain holding 0. A lookup meets the null symbol at once and stops. The length is given
        // explicitly because the string would otherwise end at its first zero byte.
        EXPECT_EQ(r.contents(".hash"), std::string("\1\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0", 16));
        // Offset 0 is the empty string every ELF string table begins with, and the second zero is
        // the empty soname. The run path takes 21 characters and its terminator, 24 bytes in all.
        EXPECT_EQ(r.contents(".dynstr"), std::string("\0\0$ORIGIN:/usr/lib/vesk\0", 24));
        EXPECT_EQ(r.contents(".dynsym"), std::string(24, '\0'));
    }
    {
        Image im;
        static const u8 s[] = "text", table[16] = {};
        im.strings = {{s, 4, 0}, {table, 16, 8}};
        // Two bytes of code in front of f, so that its address is 352 + 2. Were f first, a writer
        // that left out the function's offset would still pass.
        im.fn("pad", {0x90, 0x90});
        u32 f = im.exported("f", kRet7);
        im.str_relocs = {{1, 0, f, TAC_RELOC_FN}, {1, 8, 0, TAC_RELOC_STR}};
        EmitOutput &out = emit_so(im);
        ASSERT_NE(out.bytes, nullptr);
        ElfRead r = elf_read(im.bytes());
        const ElfSectionRead *ro = r.section(".data.rel.ro");
        ASSERT_NE(ro, nullptr);
        // Memory protection works on whole pages, so data made read-only after relocation has to
        // begin on a page of its own.
        EXPECT_EQ(ro->offset % 4096, 0u);
        std::vector<ElfRelaRead> rel = r.relas(".rela.dyn");
        ASSERT_EQ(rel.size(), 2u);
        // The text takes four bytes from the section's start and the table is placed at 8. Its two
        // words are therefore at 8 and 16, and the relocations follow that order.
        EXPECT_EQ(rel[0].offset, ro->addr + 8);
        // R_X86_64_RELATIVE: the loader stores the load address plus the addend and looks up no
        // symbol.
        EXPECT_EQ(rel[0].type, 8u);
        EXPECT_EQ(rel[0].addend, i64(352 + 2));
        EXPECT_EQ(rel[1].offset, ro->addr + 16);
        EXPECT_EQ(rel[1].addend, i64(ro->addr));
        // The words in the file already hold the same values as the addends. These reads go by
        // file offset, while the relocations above are checked by address.
        EXPECT_EQ(r.u64_at(ro->offset + 8), 352u + 2);
        EXPECT_EQ(r.u64_at(ro->offset + 16), ro->addr);
    }
    {
        Image im;
        im.exported("f", kRet7);
        im.globals = {{0, 4096, 4096, 0, 64}};
        EmitOutput &out = emit_so(im);
        ASSERT_NE(out.bytes, nullptr);
        ElfRead r = elf_read(im.bytes());
        // The second PT_LOAD: its file part ends with the dynamic section, its memory reaches
        // past the zeroed block on the next page.
        u64 ph = 64 + 56;
        u64 offset = r.u64_at(ph + 8), filesz = r.u64_at(ph + 32), memsz = r.u64_at(ph + 40);
        const ElfSectionRead *dyn = r.section(".dynamic"), *bss = r.section(".bss");
        EXPECT_EQ(offset + filesz, dyn->offset + dyn->size);
        EXPECT_EQ(bss->addr % 4096, 0u);
        // This compares a file offset plus a size with an address, so it also expects the segment
        // to be mapped at the address equal to its file offset. The block is 4096 bytes, which
        // gives the end of memory.
        EXPECT_EQ(offset + memsz, bss->addr + 4096);
    }
}

TEST(ElfShared, Refusals) {
    struct Case {
        const char *what;
        i32 target;
        void (*setup)(Image &);
        const char *error;
    } cases[] = {
        {"an import slot nothing imports", TARGET_LINUX,
         [](Image &im) {
             // fn() adds the function but no entry to im.imports, unlike import(), so the slot has
             // no library behind it. It takes index 0, which makes f index 1.
             im.fn("missing", {});
             im.exported("f", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_IMPORT, 1, 2, 0);
         },
         "unresolved reference in 'f' to import 'missing'\n"},
        {"a string that is not there", TARGET_LINUX,
         [](Image &im) {
             im.exported("f", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_STRING, 0, 3, 0);
         },
         "unresolved reference in 'f' to string #0\n"},
        {"a global that is not there", TARGET_LINUX,
         [](Image &im) {
             im.exported("f", {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3});
             im.reloc(NREL_GLOBAL, 0, 3, 2);
         },
         "unresolved reference in 'f' to global #2\n"},
        {"a string's pointer into no string", TARGET_LINUX,
         [](Image &im) {
             // Here the holder is what is missing: the image has no string 0 to write the pointer
             // into, although the function it points to exists.
             im.exported("f", kRet7);
             im.str_relocs = {{0, 0, 0, TAC_RELOC_FN}};
         },
         "unresolved reference in string #0 to function 'f'\n"},
        {"a string's pointer to a string that is not there", TARGET_LINUX,
         [](Image &im) {
             im.exported("f", kRet7);
             static const u8 eight[8] = {};
             im.strings = {{eight, 8, 8}};
             im.str_relocs = {{0, 0, 5, TAC_RELOC_STR}};
         },
         "unresolved reference in string #0 to string #5\n"},
        {"65 libraries", TARGET_LINUX,
         [](Image &im) {
             im.exported("f", kRet7);
             // One library more than the limit. The names differ, so they cannot be merged into
             // fewer entries, and the array is static because the image keeps pointers into it.
             static char names[65][16];
             for (int i = 0; i < 65; i++) {
                 std::snprintf(names[i], sizeof names[i], "lib%d.so", i);
                 im.link_libs.push_back(NativeImport{nullptr, 0, names[i], u32(std::strlen(names[i])), 0, nullptr, 0});
             }
         },
         "the program imports from more than 64 libraries\n"},
        {"an AArch64 site without its ADD", TARGET_LINUX_ARM64,
         [](Image &im) {
             im.globals = {{1, 8, 0, 0, 8}};
             // An ADRP, then a load where the ADD should be, then a return. The address is patched
             // in two parts, its page in the ADRP and the rest in the ADD, so a site without that
             // pair is refused rather than half patched.
             im.exported("f", words_le({0x90000000u, 0xF9400000u, 0xD65F03C0u}));
             im.reloc(NREL_GLOBAL, 0, 0, 0);
         },
         "the relocation at code offset 0 in 'f' does not stand on an ADRP and an ADD of one register\n"},
        {"another target", TARGET_WIN64, [](Image &im) { im.exported("f", kRet7); },
         "the linux shared object writer makes linux and linux-arm64 files only\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The target has to be given at construction, since finish() copies it into the image the
        // writer sees.
        Image im(c.target);
        c.setup(im);
        EmitOutput &out = emit_so(im);
        EXPECT_EQ(out.bytes, nullptr);
        ASSERT_NE(out.error, nullptr);
        EXPECT_STREQ(out.error, c.error);
    }
}

// The fixture program as a library: a C host opens it with dlopen(RTLD_NOW), calls every export,
// closes it and opens it again; natively, and for AArch64 a cross-built host under qemu. The
// import binds, the initialiser runs from the init array, the function table's addresses are
// relocated.
TEST(ElfShared, LoadedByACHost) {
    std::string host_c = writer_temp("host.c");
    // The exit status tells the failures apart: 1 when the library does not open, 2 when an export
    // is missing or the local function one can be found, 3 when it does not close. The first round
    // calls everything; the second only answer(), which shows that the library still works after
    // being closed and opened again. hello() is flushed so that its line comes out ahead of the
    // printf line.
    write_text(host_c, std::string(kProgramDecls) +
                           "#include <dlfcn.h>\n"
                           "int main(int argc, char **argv) {\n"
                           "  for (int round = 0; round < 2; round++) {\n"
                           "    void *lib = dlopen(argv[1], RTLD_NOW);\n"
                           "    if (!lib) { printf(\"%s\\n\", dlerror()); return 1; }\n"
                           "    int (*hello)(void) = dlsym(lib, \"hello\");\n"
                           "    long (*answer)(void) = dlsym(lib, \"answer\"), (*counter)(void) = dlsym(lib, \"counter\");\n"
                           "    long (*apply)(long (*)(long), long) = dlsym(lib, \"apply\"), (*pick)(long) = dlsym(lib, \"pick\");\n"
                           "    if (!hello || !answer || !counter || !apply || !pick || dlsym(lib, \"one\")) return 2;\n"
                           "    if (round == 0) { hello(); fflush(stdout); " + kProgramLine + " }\n"
                           "    else printf(\"again %ld\\n\", answer());\n"
                           "    if (dlclose(lib)) return 3;\n"
                           "  }\n"
                           "  return 0;\n"
                           "}\n");
    // An empty run string means the host is started directly. Otherwise it is a prefix ending in a
    // space, and -L tells qemu where to find the AArch64 loader and libc.
    struct Host {
        i32 target;
        const char *cc;
        const char *run;
    } hosts[] = {{TARGET_LINUX, "gcc", ""}, {TARGET_LINUX_ARM64, "aarch64-linux-gnu-gcc", "qemu-aarch64 -L /usr/aarch64-linux-gnu "}};
    for (const Host &h : hosts) {
        SCOPED_TRACE(h.cc);
        if (!have_tool(h.cc) || (*h.run && !have_tool("qemu-aarch64"))) {
            // A missing tool counts as a failure and not as a skip, but the loop goes on, so the
            // other host is still tried.
            ADD_FAILURE() << h.cc << " or qemu-aarch64 is missing";
            continue;
        }
        Image im(h.target);
        // Generates code for im.target, so the image must already have been made for the host's
        // machine.
        program_fixture(im);
        EmitOutput &out = emit_so(im, "libfixture.so");
        ASSERT_NE(out.bytes, nullptr) << (out.error ? out.error : "");
        std::string lib = write_output(out, "libfixture.so"), exe = writer_temp("host");
        EXPECT_EQ(elf_check(lib, "--shared --soname libfixture.so --libs libc.so.6 --inits 1 "
                                 "--exports hello,answer,counter,apply,pick"),
                  "ok\n");
        EXPECT_EQ(readers_complain(lib, "-W -h -l -S -d --dyn-syms -r -V",
                                   "--file-headers --sections --dyn-syms --dynamic-table --relocs"),
                  "");
        int status = 0;
        // The compiler's output is expected to be empty, so a warning fails the test too. -ldl
        // stands after the source because the linker takes its inputs in order.
        EXPECT_EQ(run_command(std::string(h.cc) + " -o " + shell_quote(exe) + " " + shell_quote(host_c) + " -ldl", &status), "");
        // In the expected line, 7 shows that the initialiser ran, 81 that the callback into the
        // host returned 9 * 9, and 1 2 that both addresses in the function table were relocated.
        // status is overwritten by this run, so the check after it is on the host's own exit.
        EXPECT_EQ(run_command(h.run + shell_quote(exe) + " " + shell_quote(lib), &status),
                  std::string(kProgramOutput) + "again 42\n");
        EXPECT_EQ(status, 0);
        std::remove(lib.c_str());
        std::remove(exe.c_str());
    }
    std::remove(host_c.c_str());
}

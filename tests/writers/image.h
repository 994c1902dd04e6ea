// Native images made by hand for the writer tests, and what the tests do with the files the
// writers make: write them, run the system's tools and programs on them, and read their
// section headers, symbols and relocations back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/targets.h"
#include "tac/native_image.h"

// An image under construction; its tables live in the vectors, its code on the heap.
struct Image {
    Arena *arena = vesk_arena_create(0);
    std::vector<NativeFn> fns;
    std::vector<u8> code;
    std::vector<NativeImport> imports, link_libs;
    std::vector<NativeString> strings;
    std::vector<NativeGlobal> globals;
    std::vector<NativeReloc> relocs;
    std::vector<TacStrReloc> str_relocs;
    NativeImage img{};
    EmitOutput out{};
    i32 target = TARGET_LINUX;

    Image() = default;
    explicit Image(i32 t) : target(t) {}
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() {
        std::free(img.code);
        std::free(out.bytes);
        vesk_arena_destroy(arena);
    }
    // A function whose code is the bytes (an extern when there are none), its index.
    u32 fn(const char *name, const std::vector<u8> &bytes) {
        NativeFn f{};
        f.name = name;
        f.name_len = u32(std::strlen(name));
        f.code_offset = u32(code.size());
        f.code_size = u32(bytes.size());
        code.insert(code.end(), bytes.begin(), bytes.end());
        fns.push_back(f);
        return u32(fns.size() - 1);
    }
    // The same, exported under symbol (null: under its name).
    u32 exported(const char *name, const std::vector<u8> &bytes, const char *symbol = nullptr) {
        u32 i = fn(name, bytes);
        fns[i].export_ = 1;
        if (symbol) {
            fns[i].symbol = symbol;
            fns[i].symbol_len = u32(std::strlen(symbol));
        }
        return i;
    }
    // An extern imported from the library, its index.
    u32 import(const char *name, const char *library) {
        u32 i = fn(name, {});
        imports.push_back(NativeImport{name, u32(std::strlen(name)), library, u32(std::strlen(library)), i, nullptr, 0});
        return i;
    }
    // Code padded with its filler up to a multiple of 16, as the generators align functions.
    void align16() {
        while (code.size() % 16) code.push_back(target == TARGET_LINUX_ARM64 || target == TARGET_MACOS_ARM64 ? 0 : 0xCC);
    }
    void reloc(u32 kind, u32 fn_index, u32 at, u32 target_index) {
        relocs.push_back(NativeReloc{kind, fns[fn_index].code_offset + at, target_index});
    }
    // The image as a writer reads it; the code copied to the heap.
    NativeImage *finish() {
        std::free(img.code);
        img = NativeImage{};
        img.code = static_cast<u8 *>(std::malloc(code.size() + 1));
        if (!code.empty()) std::memcpy(img.code, code.data(), code.size());
        img.code_len = img.code_cap = u32(code.size());
        img.functions = fns.data();
        img.function_count = img.function_cap = u32(fns.size());
        img.target = u32(target);
        img.imports = imports.data();
        img.import_count = u32(imports.size());
        img.link_libs = link_libs.data();
        img.link_lib_count = u32(link_libs.size());
        img.strings = strings.data();
        img.string_count = u32(strings.size());
        img.globals = globals.data();
        img.global_count = u32(globals.size());
        img.relocs = relocs.data();
        img.reloc_count = img.reloc_cap = u32(relocs.size());
        img.str_relocs = str_relocs.data();
        img.str_reloc_count = u32(str_relocs.size());
        return &img;
    }
    // Runs a writer on the image and keeps its result.
    template <typename Writer> EmitOutput &emit(Writer writer) {
        std::free(out.bytes);
        out = writer(arena, finish());
        return out;
    }
    std::string bytes() const { return std::string(reinterpret_cast<const char *>(out.bytes), out.size); }
};

// Runs the writer on images that make builds (make sets the target first) with an arena that
// gives the writer only so many more bytes and then refuses, for every room from none up to
// more than the writer takes: each run must write what the run with room enough writes, or
// fail with "out of memory\n" and no bytes. The problems found, "" when there are none.
using ImageWriter = std::function<EmitOutput(Arena *, NativeImage *)>;
std::string arena_refusals(const std::function<void(Image &)> &make, const ImageWriter &writer);

// Little-endian words as code bytes.
std::vector<u8> words_le(const std::vector<u32> &words);
// An AArch64 body assembled by our own assembler (mnemonic(operands); ...), without the ret it
// adds when the body does not end in a jump; empty, with a failed expectation, when it does
// not assemble.
std::vector<u32> a64_code(const char *body);
// Pieces of code one after the other.
std::vector<u8> join(std::initializer_list<std::vector<u8>> pieces);

// A file of the test's own under the test's temporary directory.
std::string writer_temp(const std::string &name);
// The writer's file written out, its path.
std::string write_output(const EmitOutput &out, const std::string &name);
void write_text(const std::string &path, const std::string &text);
// Whether the tool answers --version.
bool have_tool(const char *tool);
// Runs a shell command; its standard output and standard error together, and its status.
std::string run_command(const std::string &command, int *status = nullptr);
// What the ELF checker says of the file ("ok\n" and nothing else when it holds).
std::string elf_check(const std::string &path, const std::string &options);
// readelf and llvm-readobj over the file with the options: their lines that warn or err, "" when
// there are none (or "cannot run" when a reader failed).
std::string readers_complain(const std::string &path, const std::string &readelf, const std::string &readobj);

// What a test reads back of an ELF file.
struct ElfSectionRead {
    std::string name;
    u32 type;
    u64 flags, addr, offset, size;
    u32 link, info;
    u64 align, entsize;
};
struct ElfSymRead {
    std::string name;
    u8 info;
    u16 shndx;
    u64 value, size;
};
struct ElfRelaRead {
    u64 offset;
    u32 sym, type;
    i64 addend;
};
struct ElfRead {
    std::string bytes;
    u16 type = 0, machine = 0, shnum = 0, shstrndx = 0;
    u64 shoff = 0;
    std::vector<ElfSectionRead> sections;
    u64 u64_at(u64 at) const;
    u32 u32_at(u64 at) const;
    const ElfSectionRead *section(const std::string &name) const;
    std::string contents(const std::string &name) const;
    std::vector<ElfSymRead> symbols(const std::string &table, const std::string &strings) const;
    std::vector<ElfRelaRead> relas(const std::string &name) const;
};
// The header and the section headers of the bytes; an empty record when they do not read.
ElfRead elf_read(const std::string &bytes);

// The program both ELF writer tests link and load, for x86-64 or AArch64 as the image's target:
//   hello()       puts("hello from the object") through an import, 0
//   answer()      a plain global (40) + 2
//   counter()     a global the initialiser sets to 7
//   apply(cb, x)  cb(x), a C callback
//   pick(i)       the i-th of the local functions one() and two(), through a table of function
//                 addresses in string data (string relocations)
// A C program calling them prints kProgramOutput.
void program_fixture(Image &im);
inline constexpr char kProgramOutput[] = "hello from the object\n42 7 81 1 2\n";
// The C declarations of the fixture's exports and the line they print.
inline constexpr char kProgramDecls[] =
    "#include <stdio.h>\n"
    "int hello(void); long answer(void); long counter(void); long apply(long (*)(long), long); long pick(long);\n"
    "static long square(long x) { return x * x; }\n";
inline constexpr char kProgramLine[] =
    "printf(\"%ld %ld %ld %ld %ld\\n\", answer(), counter(), apply(square, 9), pick(0), pick(1));\n";

// The PE32+ writer over small images whose code our own assembler writes: the worked layout of
// a small executable field by field, the start stubs of the executable, the DLL and the UEFI
// application byte for byte with the UEFI stub's unwind block, the import area, the default
// unwind blocks, base relocation blocks, zeroed globals, and the refusals: relocations that
// name nothing and imports left without a slot. Each file it writes is also read by
// llvm-readobj, which must not warn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/targets.h"
#include "asm/x64_run.h"
#include "host_tools.h"
#include "writers/image.h"
#include "writers/pe.h"

namespace {

EmitOutput &emit_exe(Image &im, const PeResources *res = nullptr) {
    return im.emit([res](Arena *arena, NativeImage *img) { return pe64_emit_image(arena, img, res, 0); });
}
EmitOutput &emit_efi(Image &im) { return im.emit(pe64_emit_efi); }

u32 u32_at(const EmitOutput &o, u32 at) {
    return u32(o.bytes[at]) | u32(o.bytes[at + 1]) << 8 | u32(o.bytes[at + 2]) << 16 | u32(o.bytes[at + 3]) << 24;
}
u32 u16_at(const EmitOutput &o, u32 at) { return u32(o.bytes[at]) | u32(o.bytes[at + 1]) << 8; }
std::vector<u8> bytes_at(const EmitOutput &o, u32 at, u32 n) { return std::vector<u8>(o.bytes + at, o.bytes + at + n); }

// A section header read back: virtual size, RVA, raw size, raw offset.
struct Sec {
    std::string name;
    u32 vsize, rva, raw_size, raw_off, flags;
};
std::vector<Sec> sections(const EmitOutput &o) {
    std::vector<Sec> out;
    for (u32 i = 0; i < u16_at(o, 0x86); i++) {
        u32 h = 0x188 + 40 * i;
        out.push_back(Sec{std::string(reinterpret_cast<const char *>(o.bytes + h), strnlen(reinterpret_cast<const char *>(o.bytes + h), 8)),
                          u32_at(o, h + 8), u32_at(o, h + 12), u32_at(o, h + 16), u32_at(o, h + 20), u32_at(o, h + 36)});
    }
    return out;
}
u32 dir_rva(const EmitOutput &o, u32 i) { return u32_at(o, 0x108 + 8 * i); }
u32 dir_size(const EmitOutput &o, u32 i) { return u32_at(o, 0x10C + 8 * i); }

// Code from our own assembler (the body and the ret it is given), int3 filler up to n bytes.
std::vector<u8> asm_code(const char *body, u32 n = 0) {
    X64Result r = x64_assemble(body);
    EXPECT_TRUE(r.ok) << body << (r.errors.empty() ? r.parse_error : r.errors[0]);
    std::vector<u8> c = r.bytes;
    if (c.size() < n) c.resize(n, 0xCC);
    return c;
}
// mov eax, 7; ret, then int3 filler up to n bytes.
std::vector<u8> ret7(u32 n) { return asm_code("mov(eax, 7);", n); }

// llvm-readobj over the file: its lines that warn or err ("" when none). llvm-readobj 14
// crashes on a base relocation block without entries (which firmware and pefile read as they
// should), so an image whose only block is that one is read without --coff-basereloc.
std::string readobj_complaints(const EmitOutput &o, const std::string &name, bool empty_block = false) {
    if (!have_tool("llvm-readobj")) return "";
    std::string path = write_output(o, name);
    std::string command = std::string("llvm-readobj --file-headers --sections --coff-imports --coff-exports ") +
                          (empty_block ? "" : "--coff-basereloc ") + "--unwind '" + path + "'";
    int status = 0;
    run_command(command, &status);
    std::string text = run_command(command + " 2>&1 | grep -i -E 'warning|error' || true");
    return status ? "status " + std::to_string(status) + ": " + text : text;
}

TEST(PeImage, WorkedLayoutOfASmallExecutable) {
    Image im(TARGET_WIN64);
    im.fn("main", ret7(0x180));
    im.fn("__vesk_init", std::vector<u8>(0x180, 0xC3));
    EmitOutput &o = emit_exe(im);
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    EXPECT_EQ(o.size, 0xA00u);
    EXPECT_EQ(o.code_addr, 0x140001050ull);
    EXPECT_EQ(bytes_at(o, 0, 2), (std::vector<u8>{'M', 'Z'}));
    EXPECT_EQ(u32_at(o, 0x3C), 0x80u);
    EXPECT_EQ(u16_at(o, 0x84), 0x8664u);
    EXPECT_EQ(u16_at(o, 0x96), 0x22u);
    EXPECT_EQ(u16_at(o, 0x98), 0x20Bu);
    EXPECT_EQ(u32_at(o, 0xA8), 0x1000u);
    EXPECT_EQ(u32_at(o, 0xD0), 0x4000u);  // SizeOfImage
    EXPECT_EQ(u32_at(o, 0xD4), 0x200u);   // three sections: headers of 0x200
    EXPECT_EQ(u16_at(o, 0xDC), 3u);
    EXPECT_EQ(u16_at(o, 0xDE), 0x8160u);
    EXPECT_EQ(u32_at(o, 0xE0), 0x800000u);
    std::vector<Sec> s = sections(o);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].name, ".text");
    EXPECT_EQ(s[0].vsize, 0x350u);
    EXPECT_EQ(s[0].raw_size, 0x400u);
    EXPECT_EQ(s[0].raw_off, 0x200u);
    EXPECT_EQ(s[0].flags, 0x60000020u);
    EXPECT_EQ(s[1].name, ".rdata");
    EXPECT_EQ(s[1].rva, 0x2000u);
    EXPECT_EQ(s[1].raw_off, 0x600u);
    EXPECT_EQ(s[1].vsize, 144u);
    EXPECT_EQ(s[1].raw_size, 0x200u);
    EXPECT_EQ(s[2].name, ".pdata");
    EXPECT_EQ(s[2].rva, 0x3000u);
    EXPECT_EQ(s[2].raw_off, 0x800u);
    EXPECT_EQ(s[2].vsize, 36u);
    EXPECT_EQ(dir_rva(o, 1), 0x2000u);
    EXPECT_EQ(dir_size(o, 1), 40u);
    EXPECT_EQ(dir_rva(o, 12), 0x2038u);
    EXPECT_EQ(dir_size(o, 12), 16u);
    EXPECT_EQ(dir_rva(o, 3), 0x3000u);
    EXPECT_EQ(dir_size(o, 3), 36u);
    EXPECT_EQ(dir_size(o, 5), 0u);
    // The import area: descriptor, lookup table at 40, IAT at 56, ExitProcess at 72, the name at 86.
    const u32 rd = 0x600;
    EXPECT_EQ(u32_at(o, rd), 0x2028u);
    EXPECT_EQ(u32_at(o, rd + 12), 0x2056u);
    EXPECT_EQ(u32_at(o, rd + 16), 0x2038u);
    EXPECT_EQ(u32_at(o, rd + 40), 0x2048u);
    EXPECT_EQ(u32_at(o, rd + 56), 0x2048u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + rd + 74)), "ExitProcess");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + rd + 86)), "kernel32.dll");
    // The unwind area at 112: the stub's block, then two default blocks.
    EXPECT_EQ(bytes_at(o, rd + 112, 8), (std::vector<u8>(kPeStubUnwind, kPeStubUnwind + 8)));
    // .pdata: the stub, main, the initialiser.
    const u32 pd = 0x800;
    EXPECT_EQ(u32_at(o, pd), 0x1000u);
    EXPECT_EQ(u32_at(o, pd + 4), 0x1050u);
    EXPECT_EQ(u32_at(o, pd + 8), 0x2070u);
    EXPECT_EQ(u32_at(o, pd + 12), 0x1050u);
    EXPECT_EQ(u32_at(o, pd + 16), 0x11D0u);
    EXPECT_EQ(u32_at(o, pd + 20), 0x2078u);
    EXPECT_EQ(u32_at(o, pd + 24), 0x11D0u);
    EXPECT_EQ(u32_at(o, pd + 32), 0x2084u);
    // The stub: the initialiser first, then main, then ExitProcess through its slot.
    std::vector<u8> stub = {0x48, 0x83, 0xEC, 0x28, 0xE8, 0xC7, 0x01, 0x00, 0x00, 0xE8, 0x42, 0x00, 0x00, 0x00,
                            0x89, 0xC1, 0xFF, 0x15, 0x22, 0x10, 0x00, 0x00, 0xCC};
    stub.resize(0x50, 0xCC);
    EXPECT_EQ(bytes_at(o, 0x200, 0x50), stub);
    EXPECT_EQ(readobj_complaints(o, "worked.exe"), "");
}

TEST(PeImage, StubWithoutInitialisersIs64Bytes) {
    Image im(TARGET_WIN64);
    im.fn("main", ret7(16));
    EmitOutput &o = emit_exe(im);
    ASSERT_NE(o.bytes, nullptr);
    EXPECT_EQ(o.code_addr, 0x140001040ull);
    std::vector<u8> stub = {0x48, 0x83, 0xEC, 0x28, 0xE8, 0x37, 0x00, 0x00, 0x00, 0x89, 0xC1, 0xFF, 0x15};
    u32 disp = 0x2038 - (0x1000 + 4 + 13);
    for (int i = 0; i < 4; i++) stub.push_back(u8(disp >> (8 * i)));
    stub.push_back(0xCC);
    stub.resize(64, 0xCC);
    EXPECT_EQ(bytes_at(o, 0x200, 64), stub);
    // The section table ends at 0x200 with three sections.
    EXPECT_EQ(u16_at(o, 0x86), 3u);
    EXPECT_EQ(0x188u + 40 * 3, 0x200u);
}

TEST(PeImage, DefaultUnwindBlocks) {
    struct Case {
        u32 frame;
        std::vector<u8> want;
    };
    const Case cases[] = {
        {40, {0x01, 0x0B, 0x03, 0x05, 0x0B, 0x42, 0x04, 0x03, 0x01, 0x50, 0x00, 0x00}},
        {8, {0x01, 0x0B, 0x03, 0x05, 0x0B, 0x02, 0x04, 0x03, 0x01, 0x50, 0x00, 0x00}},
        {128, {0x01, 0x0B, 0x03, 0x05, 0x0B, 0xF2, 0x04, 0x03, 0x01, 0x50, 0x00, 0x00}},
        {136, {0x01, 0x0B, 0x04, 0x05, 0x0B, 0x01, 0x11, 0x00, 0x04, 0x03, 0x01, 0x50}},
        {4096, {0x01, 0x0B, 0x04, 0x05, 0x0B, 0x01, 0x00, 0x02, 0x04, 0x03, 0x01, 0x50}},
    };
    for (const Case &c : cases) {
        u8 got[12];
        pe_default_unwind(got, c.frame);
        EXPECT_EQ(std::vector<u8>(got, got + 12), c.want) << "frame " << c.frame;
    }
}

TEST(PeImage, ImportsByDllInFirstUseOrder) {
    Image im(TARGET_WIN64);
    u32 write = im.import("WriteFile", "kernel32.dll");
    u32 box = im.import("MessageBoxA", "user32.dll");
    u32 handle = im.import("GetStdHandle", "kernel32.dll");
    u32 exit_again = im.import("ExitProcess", "kernel32.dll");
    u32 write_again = im.import("WriteFile", "kernel32.dll");  // a second extern of one import
    u32 upper = im.import("WriteFile", "KERNEL32.dll");        // another DLL name: another entry
    // main: six call [rip + slot]; xor eax, eax; ret.
    std::vector<u8> code;
    for (int i = 0; i < 6; i++) code.insert(code.end(), {0xFF, 0x15, 0, 0, 0, 0});
    std::vector<u8> tail = asm_code("xor(eax, eax);");
    code.insert(code.end(), tail.begin(), tail.end());
    u32 main = im.fn("main", code);
    const u32 targets[] = {write, box, handle, exit_again, write_again, upper};
    for (u32 i = 0; i < 6; i++) im.reloc(NREL_IMPORT, main, 6 * i + 2, targets[i]);
    EmitOutput &o = emit_exe(im);
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    std::vector<Sec> s = sections(o);
    const u32 rd = s[1].raw_off, R = s[1].rva;
    EXPECT_EQ(dir_size(o, 1), 20u * 4);
    auto name_at = [&](u32 rva) { return std::string(reinterpret_cast<const char *>(o.bytes + rd + (rva - R))); };
    EXPECT_EQ(name_at(u32_at(o, rd + 12)), "kernel32.dll");
    EXPECT_EQ(name_at(u32_at(o, rd + 32)), "user32.dll");
    EXPECT_EQ(name_at(u32_at(o, rd + 52)), "KERNEL32.dll");
    // kernel32's lookup list: ExitProcess, WriteFile, GetStdHandle, then 0.
    u32 list = rd + (u32_at(o, rd) - R);
    const char *want[] = {"ExitProcess", "WriteFile", "GetStdHandle"};
    for (u32 j = 0; j < 3; j++) EXPECT_EQ(name_at(u32_at(o, list + 8 * j) + 2), want[j]);
    EXPECT_EQ(u32_at(o, list + 24), 0u);
    // Hint/name entries of even length: 14, 12 and 16 bytes.
    EXPECT_EQ(u32_at(o, list + 8) - u32_at(o, list), 14u);
    EXPECT_EQ(u32_at(o, list + 16) - u32_at(o, list + 8), 12u);
    // Each call reaches its slot; both WriteFile externs and the stub's ExitProcess share theirs.
    u32 iat = u32_at(o, rd + 16);
    u32 code_rva = 0x1000 + 64, code_off = s[0].raw_off + 64;
    auto slot_of_call = [&](u32 i) { return code_rva + 6 * i + 6 + u32_at(o, code_off + 6 * i + 2); };
    EXPECT_EQ(slot_of_call(0), iat + 8);
    EXPECT_EQ(slot_of_call(2), iat + 16);
    EXPECT_EQ(slot_of_call(3), iat);
    EXPECT_EQ(slot_of_call(4), iat + 8);
    EXPECT_EQ(slot_of_call(1), u32_at(o, rd + 36));
    EXPECT_EQ(slot_of_call(5), u32_at(o, rd + 56));
    EXPECT_EQ(0x1000 + 13 + 4 + u32_at(o, s[0].raw_off + 13), iat);
    EXPECT_EQ(readobj_complaints(o, "imports.exe"), "");
}

TEST(PeImage, StringRelocationsGetBaseRelocationBlocksByPage) {
    Image im(TARGET_WIN64);
    // Three pointer words: two in the first page of .rdata, one past it.
    static u8 table[16];
    static u8 big[0x1000];
    static const u8 text[] = "hi";
    im.strings = {{text, 2, 1}, {table, 16, 1}, {big, 0x1000, 1}};
    im.str_relocs = {{1, 0, 0, 0}, {1, 8, 0, 0}, {2, 0xFF0, 0, 0}};
    im.fn("main", ret7(16));
    EmitOutput &o = emit_exe(im);
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    std::vector<Sec> s = sections(o);
    const u32 rd = s[1].raw_off, R = s[1].rva;
    ASSERT_EQ(dir_size(o, 5), 24u);
    u32 blocks = rd + (dir_rva(o, 5) - R);
    EXPECT_EQ(u32_at(o, blocks), R);
    EXPECT_EQ(u32_at(o, blocks + 4), 12u);
    EXPECT_EQ(u32_at(o, blocks + 12), R + 0x1000);
    EXPECT_EQ(u32_at(o, blocks + 16), 12u);
    EXPECT_EQ(u16_at(o, blocks + 22), 0u);  // the odd run's zero entry
    // The strings start at 16-byte alignment after the import area (99 bytes): at 112, and
    // each word holds the absolute address of "hi".
    const u32 hi = 112;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + rd + hi)), "hi");
    u64 want = kPeImageBase + R + hi;
    EXPECT_EQ(u32_at(o, rd + hi + 3), u32(want));
    EXPECT_EQ(u32_at(o, rd + hi + 7), u32(want >> 32));
    EXPECT_EQ(u16_at(o, blocks + 8), 0xA000u | ((R + hi + 3) & 0xFFF));
    EXPECT_EQ(u16_at(o, blocks + 10), 0xA000u | ((R + hi + 11) & 0xFFF));
    EXPECT_EQ(readobj_complaints(o, "relocs.exe"), "");
}

TEST(PeImage, GlobalsThatAreAllZeroedBlocksTakeNoFileBytes) {
    Image im(TARGET_WIN64);
    im.globals = {{0, 64, 64, 0, 16}, {0, 100, 100, 0, 8}};
    im.fn("main", ret7(16));
    EmitOutput &o = emit_exe(im);
    ASSERT_NE(o.bytes, nullptr);
    std::vector<Sec> s = sections(o);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(u32_at(o, 0xD4), 0x400u);
    EXPECT_EQ(s[3].name, ".data");
    EXPECT_EQ(s[3].raw_size, 0u);
    EXPECT_EQ(s[3].vsize, 164u);
    EXPECT_EQ(u32_at(o, 0xA4), 164u);
    EXPECT_EQ(s[3].flags, 0xC0000040u);
}

TEST(PeImage, StackSizeAndWindowedSubsystem) {
    Image im(TARGET_WIN64);
    im.fn("main", ret7(16));
    u32 windowed = im.fn("__vesk_windowed_init", asm_code("ret();"));
    im.fn("__vesk_init", asm_code("ret();"));
    PeResources res{};
    res.windowed = 1;
    EmitOutput &o = im.emit([&](Arena *arena, NativeImage *img) {
        img->stack_size = 0x200000;
        return pe64_emit_image(arena, img, &res, 0);
    });
    ASSERT_NE(o.bytes, nullptr);
    EXPECT_EQ(u16_at(o, 0xDC), 2u);
    EXPECT_EQ(u32_at(o, 0xE0), 0x200000u);
    EXPECT_EQ(u32_at(o, 0xE8), 0x1000u);
    // The first call of the stub is the windowed start-up.
    u32 code_rva = 0x1000 + pe_stub_size(2, false);
    EXPECT_EQ(0x1000 + 9 + u32_at(o, 0x200 + 5), code_rva + im.fns[windowed].code_offset);
}

TEST(PeImage, RefusesWhatItCannotResolve) {
    struct Case {
        u32 kind, target;
        const char *want;
    };
    const Case cases[] = {
        {NREL_STRING, 5, "unresolved reference in 'main' to string #5\n"},
        {NREL_GLOBAL, 2, "unresolved reference in 'main' to global #2\n"},
        {NREL_IMPORT, 1, "unresolved reference in 'main' to import 'helper'\n"},
    };
    for (const Case &c : cases) {
        Image im(TARGET_WIN64);
        im.fn("main", {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3});
        im.fn("helper", {});  // an extern no import names
        im.reloc(c.kind, 0, 3, c.target);
        EmitOutput &o = emit_exe(im);
        EXPECT_EQ(o.bytes, nullptr);
        EXPECT_STREQ(o.error ? o.error : "", c.want);
    }
    // An extern without an import of its own is not bound to a same-named import's slot.
    Image im(TARGET_WIN64);
    im.import("Beep", "kernel32.dll");
    u32 other = im.fn("Beep", {});
    im.fn("main", {0xFF, 0x15, 0, 0, 0, 0, 0xC3});
    im.reloc(NREL_IMPORT, 2, 2, other);
    EmitOutput &o = emit_exe(im);
    EXPECT_EQ(o.bytes, nullptr);
    EXPECT_STREQ(o.error ? o.error : "", "unresolved reference in 'main' to import 'Beep'\n");
    // No main: no image and no reason beyond it.
    Image none(TARGET_WIN64);
    none.fn("start", ret7(8));
    EXPECT_EQ(emit_exe(none).bytes, nullptr);
    EXPECT_EQ(none.out.error, nullptr);
}

EmitOutput &emit_dll(Image &im, const char *name) {
    return im.emit([name](Arena *arena, NativeImage *img) { return pe64_emit_dll(arena, img, name, nullptr); });
}

TEST(PeImage, DllStubExportsAndLayout) {
    Image im(TARGET_WIN64);
    im.exported("b", ret7(16));
    im.exported("a", ret7(16));
    im.exported("ab", ret7(16));
    u32 init = im.fn("__vesk_init", asm_code("ret();"));
    EmitOutput &o = im.emit([](Arena *arena, NativeImage *img) {
        img->stack_size = 0x400000;
        return pe64_emit_dll(arena, img, "dir/sub\\lib.dll", nullptr);
    });
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    EXPECT_EQ(u16_at(o, 0x96), 0x2022u);
    EXPECT_EQ(u16_at(o, 0xDC), 3u);
    EXPECT_EQ(u32_at(o, 0xE0), 0x100000u);
    EXPECT_EQ(o.code_addr, 0x140001030ull);
    // One initialiser: a 48-byte stub area that calls it on the process attach only.
    std::vector<u8> stub = {0x48, 0x83, 0xEC, 0x28, 0x83, 0xFA, 0x01, 0x0F, 0x85, 0x05, 0x00, 0x00, 0x00, 0xE8};
    u32 disp = 0x1030 + im.fns[init].code_offset - (0x1000 + 18);
    for (int i = 0; i < 4; i++) stub.push_back(u8(disp >> (8 * i)));
    stub.insert(stub.end(), {0xB8, 0x01, 0x00, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3});
    stub.resize(48, 0xCC);
    EXPECT_EQ(bytes_at(o, 0x200, 48), stub);
    std::vector<Sec> s = sections(o);
    ASSERT_EQ(s.size(), 3u);
    const u32 rd = s[1].raw_off, R = s[1].rva;
    // The export directory at the start of .rdata; no imports, so no import directories.
    EXPECT_EQ(dir_rva(o, 0), R);
    const u32 size = 40 + 30 + 8 + 2 + 3 + 2;
    EXPECT_EQ(dir_size(o, 0), size);
    EXPECT_EQ(dir_size(o, 1), 0u);
    EXPECT_EQ(dir_size(o, 12), 0u);
    EXPECT_EQ(u32_at(o, rd + 12), R + 70);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + rd + 70)), "lib.dll");
    EXPECT_EQ(u32_at(o, rd + 16), 1u);
    EXPECT_EQ(u32_at(o, rd + 20), 3u);
    EXPECT_EQ(u32_at(o, rd + 28), R + 40);
    EXPECT_EQ(u32_at(o, rd + 32), R + 52);
    EXPECT_EQ(u32_at(o, rd + 36), R + 64);
    // Exports by name: a, ab, b, with ordinals 0, 1, 2 and their functions' addresses.
    const char *want[] = {"a", "ab", "b"};
    const u32 fn_of[] = {1, 2, 0};
    for (u32 k = 0; k < 3; k++) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + rd + (u32_at(o, rd + 52 + 4 * k) - R))), want[k]);
        EXPECT_EQ(u16_at(o, rd + 64 + 2 * k), k);
        EXPECT_EQ(u32_at(o, rd + 40 + 4 * k), 0x1030 + im.fns[fn_of[k]].code_offset);
    }
    // The unwind area follows the export data at 4- and then 16-byte alignment (no strings).
    EXPECT_EQ(u32_at(o, s[2].raw_off + 8), R + ((size + 3) / 4 * 4 + 15) / 16 * 16);
    EXPECT_EQ(readobj_complaints(o, "lib.dll"), "");
}

TEST(PeImage, DllNamesAndEightExports) {
    Image im(TARGET_WIN64);
    const char *names[] = {"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"};
    for (const char *n : names) im.exported(n, ret7(16));
    EmitOutput &o = emit_dll(im, "gamepad100.dll");
    ASSERT_NE(o.bytes, nullptr);
    const u32 rd = sections(o)[1].raw_off, R = sections(o)[1].rva;
    EXPECT_EQ(u32_at(o, rd + 12), R + 120);
    EXPECT_EQ(u32_at(o, rd + 28), R + 40);
    EXPECT_EQ(u32_at(o, rd + 32), R + 72);
    EXPECT_EQ(u32_at(o, rd + 36), R + 104);
    Image empty(TARGET_WIN64);
    empty.exported("f", ret7(16));
    EmitOutput &e = emit_dll(empty, "");
    ASSERT_NE(e.bytes, nullptr);
    const u32 erd = sections(e)[1].raw_off;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.bytes + erd + 50)), "vesk.dll");
}

TEST(PeImage, UefiApplication) {
    Image im(TARGET_UEFI);
    static const u8 text[] = "abc";
    im.strings = {{text, 3, 1}};
    im.fn("efi_main", ret7(16));
    EmitOutput &o = emit_efi(im);
    ASSERT_NE(o.bytes, nullptr) << (o.error ? o.error : "");
    EXPECT_EQ(o.code_addr, 0x140001110ull);
    EXPECT_EQ(u16_at(o, 0xDC), 10u);
    EXPECT_EQ(u16_at(o, 0xDE), 0x140u);
    EXPECT_EQ(dir_rva(o, 1), 0u);
    EXPECT_EQ(dir_size(o, 1), 0u);
    EXPECT_EQ(dir_size(o, 12), 0u);
    std::vector<Sec> s = sections(o);
    const u32 rd = s[1].raw_off, R = s[1].rva;
    EXPECT_EQ(bytes_at(o, rd, 20), std::vector<u8>(20, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.bytes + rd + 32)), "abc");
    ASSERT_EQ(dir_size(o, 5), 8u);
    EXPECT_EQ(bytes_at(o, rd + (dir_rva(o, 5) - R), 8), (std::vector<u8>{0x00, 0x10, 0, 0, 0x08, 0, 0, 0}));
    // The stub fills its 272 bytes: the saves, the call of efi_main with both arguments, the
    // restores and ret as its last byte.
    const u32 t = s[0].raw_off;
    std::vector<u8> stub = {0x53, 0x55, 0x57, 0x56, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57,
                            0x48, 0x81, 0xEC, 0xD8, 0x00, 0x00, 0x00};
    // movdqu [rsp + 0x30 + 16k], xmm(6 + k) to save, and the same loads to restore.
    auto xmm_moves = [&](u8 op) {
        for (u8 k = 0; k < 10; k++) {
            if (k < 2) stub.insert(stub.end(), {0xF3, 0x0F, op, u8(0xB4 + 8 * k), 0x24});
            else stub.insert(stub.end(), {0xF3, 0x44, 0x0F, op, u8(0x84 + 8 * (k - 2)), 0x24});
            stub.insert(stub.end(), {u8(0x30 + 16 * k), 0, 0, 0});
        }
    };
    xmm_moves(0x7F);
    stub.insert(stub.end(), {0x48, 0x89, 0x8C, 0x24, 0x20, 0, 0, 0, 0x48, 0x89, 0x94, 0x24, 0x28, 0, 0, 0});
    stub.insert(stub.end(), {0x48, 0x8B, 0x8C, 0x24, 0x20, 0, 0, 0, 0x48, 0x8B, 0x94, 0x24, 0x28, 0, 0, 0});
    stub.insert(stub.end(), {0xE8, 0x76, 0x00, 0x00, 0x00});  // efi_main at 0x1110, from 0x109A
    xmm_moves(0x6F);
    stub.insert(stub.end(), {0x48, 0x81, 0xC4, 0xD8, 0x00, 0x00, 0x00, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C,
                             0x5E, 0x5F, 0x5D, 0x5B, 0xC3});
    ASSERT_EQ(stub.size(), 272u);
    EXPECT_EQ(bytes_at(o, t, 272), stub);
    // The stub's 64-byte unwind block at the start of the unwind area.
    u32 uw = u32_at(o, s[2].raw_off + 8);
    std::vector<u8> unwind = {0x01, 0x75, 0x1E, 0x00, 0x75, 0xF8, 0x0C, 0x00, 0x6B, 0xE8, 0x0B, 0x00, 0x61, 0xD8, 0x0A,
                              0x00, 0x57, 0xC8, 0x09, 0x00, 0x4D, 0xB8, 0x08, 0x00, 0x43, 0xA8, 0x07, 0x00, 0x39, 0x98,
                              0x06, 0x00, 0x2F, 0x88, 0x05, 0x00, 0x25, 0x78, 0x04, 0x00, 0x1C, 0x68, 0x03, 0x00, 0x13,
                              0x01, 0x1B, 0x00, 0x0C, 0xF0, 0x0A, 0xE0, 0x08, 0xD0, 0x06, 0xC0, 0x04, 0x60, 0x03, 0x70,
                              0x02, 0x50, 0x01, 0x30};
    EXPECT_EQ(bytes_at(o, rd + (uw - R), 64), unwind);
    EXPECT_EQ(u32_at(o, s[2].raw_off + 20), uw + 64);
    EXPECT_EQ(readobj_complaints(o, "app.efi", true), "");
    // Imports are refused.
    Image bad(TARGET_UEFI);
    bad.import("Beep", "kernel32.dll");
    bad.fn("efi_main", ret7(16));
    EXPECT_EQ(emit_efi(bad).bytes, nullptr);
    EXPECT_STREQ(bad.out.error, "a UEFI application cannot import libraries: 'Beep' from 'kernel32.dll'\n");
}

}  // namespace

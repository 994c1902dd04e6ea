// The PE32+ image writer, for Windows executables and DLLs and UEFI applications. The image is
// laid out once, then written into one zeroed buffer of its final size:
//   headers (0x200, or 0x400 with more than three sections)
//   .text   start stub (T bytes), code                        RVA 0x1000
//   .rdata  a DLL's export data, import area, strings, unwind blocks, base relocation blocks
//   .pdata  one entry for the stub and one per function with code
//   .data   plain globals, then zeroed blocks                  (only with globals; a DLL's
//           comes before its .pdata)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"
#include "writers/pe.h"
#include "writers/unresolved.h"

namespace {

// Lays out and writes a whole PE32+ image, with the start stub at the head of .text as the entry
// point. pe64_emit_image first finds the entry function and initialisers, gathers imports and
// exports, and fixes every RVA and size; only then does it allocate the file and fill it. Imports
// are written before the stub and the code are patched, because both need slot RVAs. The three
// stub builders assume that their first byte lies at RVA 0x1000. Sizes computed in the layout half
// must match what the writing half puts down.
constexpr u32 kSectionAlign = 0x1000;
constexpr u32 kFileAlign = 0x200;
constexpr u32 kText = 0x1000;
constexpr char kOutOfMemory[] = "out of memory\n";

u64 align(u64 v, u64 a) { return wr_align(v, a); }

// A function without code does not count, so a mere declaration of main or of an initialiser is
// passed over.
bool named(const NativeFn &f, const char *name) {
    u32 len = u32(std::strlen(name));
    return f.code_size && f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0;
}

// vsize is the exact size in memory, raw_size the size in the file rounded to 0x200; raw_off is 0
// when the file holds nothing of the section.
struct Section {
    const char *name;
    u32 vsize, rva, raw_size, raw_off, flags;
};

}  // namespace

// Emits 5n + 18 bytes, within what pe_stub_size reserves.
void build_entry_stub(u8 *stub, u32 main_rva, const u32 *init_rvas, u32 n, u32 exit_slot_rva) {
    u32 at = 0;
    auto put = [&](std::initializer_list<u8> bytes) {
        for (u8 v : bytes) stub[at++] = v;
    };
    auto rel = [&](u32 target) {
        // Calls are relative to the end of their 4-byte field. With n = 0 the field is at 5, so
        // main at 0x1050 gives 0x1050 - 0x1009 = 0x47.
        wr_put32(stub + at, target - (kText + at + 4));
        at += 4;
    };
    // 32 bytes of shadow space for the callees and 8 to bring the stack back to a multiple of 16.
    // The fixed unwind block describes this 4-byte prologue, so the two must change together.
    put({0x48, 0x83, 0xEC, 0x28});  // sub rsp, 0x28
    // The extra round, k == n, calls main last.
    for (u32 k = 0; k <= n; k++) {
        put({0xE8});
        rel(k < n ? init_rvas[k] : main_rva);
    }
    put({0x89, 0xC1});  // mov ecx, eax
    put({0xFF, 0x15});  // call [ExitProcess]
    rel(exit_slot_rva);
    // Not reached, as ExitProcess does not return.
    put({0xCC});
}

// Emits exactly 5n + 272 bytes, so any added instruction needs a larger figure in pe_stub_size; a
// changed prologue also needs a matching unwind block.
void build_efi_stub(u8 *stub, u32 main_rva, const u32 *init_rvas, u32 n) {
    u32 at = 0;
    auto put = [&](std::initializer_list<u8> bytes) {
        for (u8 v : bytes) stub[at++] = v;
    };
    auto u32_at = [&](u32 v) {
        wr_put32(stub + at, v);
        at += 4;
    };
    auto rel = [&](u32 target) { u32_at(target - (kText + at + 4)); };
    put({0x53, 0x55, 0x57, 0x56, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57});  // push the callee-saved
    // The return address, 8 pushes and 0xD8 bytes make 288, a multiple of 16. The frame holds
    // shadow space up to 0x20, the two arguments at 0x20 and 0x28, and xmm6 to xmm15 from 0x30 to
    // 0xD0.
    put({0x48, 0x81, 0xEC, 0xD8, 0x00, 0x00, 0x00});                              // sub rsp, 0xD8
    // movdqu [rsp + 0x30 + 16 i], xmm(6 + i); 0x7F stores, 0x6F loads.
    auto xmms = [&](u8 op) {
        put({0xF3, 0x0F, op, 0xB4, 0x24});
        u32_at(0x30);
        put({0xF3, 0x0F, op, 0xBC, 0x24});
        u32_at(0x40);
        // xmm8 to xmm15 need the 0x44 prefix, and m picks the register in the ModRM byte: m = 2 is
        // xmm10, with byte 0x94 and offset 0x70.
        for (u32 m = 0; m < 8; m++) {
            put({0xF3, 0x44, 0x0F, op, u8(0x84 + 8 * m), 0x24});
            u32_at(0x50 + 16 * m);
        }
    };
    xmms(0x7F);
    // The initialisers may overwrite rcx and rdx, so both are kept in the frame and reloaded for
    // efi_main.
    put({0x48, 0x89, 0x8C, 0x24, 0x20, 0x00, 0x00, 0x00});  // mov [rsp + 0x20], rcx: the image handle
    put({0x48, 0x89, 0x94, 0x24, 0x28, 0x00, 0x00, 0x00});  // mov [rsp + 0x28], rdx: the system table
    for (u32 k = 0; k < n; k++) {
        put({0xE8});
        rel(init_rvas[k]);
    }
    put({0x48, 0x8B, 0x8C, 0x24, 0x20, 0x00, 0x00, 0x00});  // mov rcx, [rsp + 0x20]
    put({0x48, 0x8B, 0x94, 0x24, 0x28, 0x00, 0x00, 0x00});  // mov rdx, [rsp + 0x28]
    put({0xE8});
    rel(main_rva);
    // Nothing from here to the return touches rax, so efi_main's result reaches the firmware.
    xmms(0x6F);
    put({0x48, 0x81, 0xC4, 0xD8, 0x00, 0x00, 0x00});                              // add rsp, 0xD8
    put({0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5E, 0x5F, 0x5D, 0x5B});  // pop them again
    put({0xC3});
}

// Emits 5n + 23 bytes; the caller reserves 5n + 32, rounded up to 16. It begins with the same sub
// rsp, 0x28 as the executable's stub and so shares its unwind block.
void build_dll_stub(u8 *stub, const u32 *init_rvas, u32 n) {
    u32 at = 0;
    auto put = [&](std::initializer_list<u8> bytes) {
        for (u8 v : bytes) stub[at++] = v;
    };
    auto u32_at = [&](u32 v) {
        wr_put32(stub + at, v);
        at += 4;
    };
    put({0x48, 0x83, 0xEC, 0x28});  // sub rsp, 0x28
    put({0x83, 0xFA, 0x01});        // cmp edx, 1: the process attaches
    put({0x0F, 0x85});              // jne past the initialisers
    // Each call takes 5 bytes, so the jump skips exactly the n calls; with none it is a jump of 0.
    u32_at(5 * n);
    for (u32 k = 0; k < n; k++) {
        put({0xE8});
        u32_at(init_rvas[k] - (kText + at + 4));
    }
    put({0xB8, 0x01, 0x00, 0x00, 0x00});  // mov eax, 1
    put({0x48, 0x83, 0xC4, 0x28});        // add rsp, 0x28
    put({0xC3});
}

EmitOutput pe64_emit_image(Arena *arena, NativeImage *img, const PeResources *resources, u8 mode, const char *dll_name) {
    EmitOutput out{};
    if (!img || !img->function_count) return out;
    const bool efi = mode == 1, dll = mode == 2;
    if (img->target != (efi ? TARGET_UEFI : TARGET_WIN64)) {
        out.error = efi ? "the UEFI writer makes uefi images only\n" : "the PE writer makes win64 images only\n";
        return out;
    }
    const char *entry_name = efi ? "efi_main" : "main";
    u32 entry = kTacNoIndex;
    // The first match wins. A DLL skips the search, so entry keeps kTacNoIndex and must not be
    // used as an index later.
    for (u32 i = 0; i < img->function_count && entry == kTacNoIndex && !dll; i++)
        if (named(img->functions[i], entry_name)) entry = i;
    if (entry == kTacNoIndex && !dll) return out;
    if (efi && img->import_count) {
        const NativeImport &im = img->imports[0];
        char *text = static_cast<char *>(vesk_arena_alloc(arena, 600, 1));
        if (text)
            std::snprintf(text, 600, "a UEFI application cannot import libraries: '%.*s' from '%.*s'\n",
                          int(im.name_len > 200 ? 200 : im.name_len), im.name ? im.name : "",
                          int(im.library_len > 200 ? 200 : im.library_len), im.library ? im.library : "");
        out.error = text ? text : kOutOfMemory;
        return out;
    }
    out.error = kOutOfMemory;  // every failure from here on is a refused allocation unless it says otherwise

    // The initialisers: a windowed program's own first, then the runtime bridge's start (what
    // only a compiled program does, such as marking the first thread), then every module's.
    const bool windowed = mode == 0 && resources && resources->windowed;
    u32 n = 0;
    // Counted with the same test that fills inits below, so the array holds them all.
    for (u32 i = 0; i < img->function_count; i++) n += named(img->functions[i], "__vesk_init");
    u32 windowed_init = kTacNoIndex, runtime_start = kTacNoIndex;
    for (u32 i = 0; windowed && i < img->function_count && windowed_init == kTacNoIndex; i++)
        if (named(img->functions[i], "__vesk_windowed_init")) windowed_init = i;
    for (u32 i = 0; i < img->function_count && runtime_start == kTacNoIndex; i++)
        if (named(img->functions[i], "__veskrt_start")) runtime_start = i;
    n += (windowed_init != kTacNoIndex) + (runtime_start != kTacNoIndex);
    u32 *inits = vesk_arena_new_array<u32>(arena, u64(n) + 1);
    if (!inits) return out;
    {
        u32 j = 0;
        if (windowed_init != kTacNoIndex) inits[j++] = windowed_init;
        if (runtime_start != kTacNoIndex) inits[j++] = runtime_start;
        for (u32 i = 0; i < img->function_count; i++)
            if (named(img->functions[i], "__vesk_init")) inits[j++] = i;
    }

    // The imports: ExitProcess first for the stub, then the program's.
    PeImportTable *imports = vesk_arena_new<PeImportTable>(arena);
    if (!imports) return out;
    imports->arena = arena;
    // Added first so that kernel32.dll is libs[0], where the stub's slot is looked up. The index
    // -1 marks it as no function of the program.
    if (mode == 0 && !it_add(imports, "kernel32.dll", 12, "ExitProcess", 11, -1)) return out;
    for (u32 i = 0; i < img->import_count; i++) {
        const NativeImport &im = img->imports[i];
        if (!it_add(imports, im.library, im.library_len, im.name, im.name_len, i32(im.function_index))) {
            if (imports->lib_count == kPeMaxLibraries) out.error = "the program imports from more than 64 DLLs\n";
            return out;
        }
    }

    // A DLL's exports, sorted by name (bytes over the shorter length, then the shorter first),
    // equal names in table order; and its own name after the last separator.
    u32 nx = 0;
    // An export without code has no address to publish and is left out; the fill below uses the
    // same condition.
    for (u32 i = 0; dll && i < img->function_count; i++) nx += img->functions[i].export_ && img->functions[i].code_size;
    u32 *exports = vesk_arena_new_array<u32>(arena, u64(nx) + 1);
    if (!exports) return out;
    auto export_name = [&](u32 fn, u32 *len) {
        const NativeFn &f = img->functions[fn];
        *len = f.symbol ? f.symbol_len : f.name_len;
        return f.symbol ? f.symbol : f.name;
    };
    u64 export_size = 0;
    const char *own = dll_name ? dll_name : "";
    // Both separators count, so "out/bin\a.dll" becomes "a.dll"; a path that ends in one leaves an
    // empty name and takes the default.
    for (const char *p = own; *p; p++)
        if (*p == '/' || *p == '\\') own = p + 1;
    if (!*own) own = "vesk.dll";
    if (dll) {
        u32 j = 0;
        for (u32 i = 0; i < img->function_count; i++)
            if (img->functions[i].export_ && img->functions[i].code_size) exports[j++] = i;
        // An insertion sort, because the Windows loader looks names up by binary search. Stopping
        // at plen <= len puts "ab" before "abc" and keeps equal names in table order.
        for (u32 a = 1; a < nx; a++) {
            u32 fn = exports[a], b = a;
            u32 len = 0;
            const char *name = export_name(fn, &len);
            while (b > 0) {
                u32 plen = 0;
                const char *prev = export_name(exports[b - 1], &plen);
                int c = std::memcmp(prev, name, plen < len ? plen : len);
                if (c < 0 || (c == 0 && plen <= len)) break;
                exports[b] = exports[b - 1];
                b--;
            }
            exports[b] = fn;
        }
        // A 40-byte directory, then per export 4 bytes of function RVA, 4 of name RVA and 2 of
        // ordinal, then the NUL-terminated names. The writing code at the end relies on this sum.
        export_size = 40 + 10ull * nx + std::strlen(own) + 1;
        for (u32 k = 0; k < nx; k++) {
            u32 len = 0;
            export_name(exports[k], &len);
            export_size += u64(len) + 1;
        }
    }

    // The layout.
    const u64 C = img->code_len;
    const u32 T = dll ? u32((5ull * n + 32 + 15) & ~15ull) : pe_stub_size(n, efi);
    u32 fns_with_code = 0;
    for (u32 i = 0; i < img->function_count; i++) fns_with_code += img->functions[i].code_size != 0;
    const u64 text_vsize = T + C;
    const u64 R = kText + align(text_vsize, kSectionAlign);
    // A DLL without imports has no import area at all, not even the zero descriptor.
    const u64 import_at = dll ? align(export_size, 4) : 0;
    const u32 import_size = dll && !imports->lib_count ? 0 : it_area_size(imports);
    const u64 str_base = align(import_at + import_size, 16);
    u32 *string_offs = vesk_arena_new_array<u32>(arena, u64(img->string_count) + 1);
    if (!string_offs) return out;
    u64 running = 0;
    for (u32 i = 0; i < img->string_count; i++) {
        // Offsets count from the start of .rdata, not of the strings. Strings are packed with one
        // NUL each, so only the first is sure to be 16-aligned.
        string_offs[i] = u32(str_base + running);
        running += u64(img->strings[i].len) + 1;
        if (str_base + running > 0x7FFFFFFFull) {
            out.error = "the image would be larger than 2 GiB\n";
            return out;
        }
    }
    const u64 unwind_at = align(str_base + running, 4);
    // The stub's own unwind block comes first: 64 bytes for UEFI, otherwise 8.
    u64 unwind_size = efi ? 64 : 8;
    for (u32 i = 0; i < img->function_count; i++)
        if (img->functions[i].code_size) unwind_size += pe_unwind_len(img->functions[i]);
    const u64 relocs_at = align(unwind_at + unwind_size, 4);
    const char *why = nullptr;
    u32 reloc_size = 0;
    // This call only measures, its output being null; the blocks are written by a second call once
    // the file exists.
    if (!pe_str_relocs(img, string_offs, u32(R), nullptr, &reloc_size, arena, &why)) {
        out.error = why;
        return out;
    }
    // A UEFI image without stored addresses still gets a relocation directory, made of one 8-byte
    // block header with no entries.
    const bool empty_block = efi && reloc_size == 0;
    const u64 rdata_vsize = relocs_at + (empty_block ? 8 : reloc_size);
    const u64 pdata_vsize = 12ull * (fns_with_code + 1);

    u64 plain = 0, total = 0;
    // Globals with an initial value go first so that the file can stop at plain and leave the rest
    // to the loader to zero. An 8-byte value and a 4096-byte block give plain = 8 and total =
    // 4104: 0x200 bytes in the file, 4104 in memory.
    for (int pass = 0; pass < 2; pass++)
        for (u32 i = 0; i < img->global_count; i++) {
            NativeGlobal &g = img->globals[i];
            if ((g.raw_size != 0) != (pass == 1)) continue;
            total = align(total, g.align < 8 ? 8 : g.align);
            g.data_offset = u32(total);
            total += g.size;
            if (total > 0x7FFFFFFFull) {
                out.error = "the image would be larger than 2 GiB\n";
                return out;
            }
            if (pass == 0) plain = total;
        }
    const bool has_data = img->global_count != 0;
    // A DLL puts .data before .pdata.
    const u64 after_rdata = R + align(rdata_vsize, kSectionAlign);
    // Sections must have ascending RVAs, so these two swap with the order in which they are added
    // to the table below.
    const u64 P = dll && has_data ? after_rdata + align(total, kSectionAlign) : after_rdata;
    const u64 Dv = dll ? after_rdata : P + align(pdata_vsize, kSectionAlign);

    // The resources go last, at the next page after the other sections; a DLL takes only the
    // version block, a UEFI application none.
    PeResources dll_res{};
    const PeResources *res = efi ? nullptr : resources;
    if (dll && resources) {
        dll_res.version = resources->version;
        dll_res.version_len = resources->version_len;
        dll_res.lcid = resources->lcid;
        res = &dll_res;
    }
    const u64 last_end = dll ? P + align(pdata_vsize, kSectionAlign) : has_data ? Dv + align(total, kSectionAlign)
                                                                             : P + align(pdata_vsize, kSectionAlign);
    u32 rsrc_size = 0;
    // The resource builder needs its final RVA, so it runs after the other sections are placed.
    // The range test comes before the cast to 32 bits.
    u8 *rsrc = last_end <= 0x7FFFFFFFull ? rsrc_build(res, u32(last_end), &rsrc_size) : nullptr;
    // Frees the resource bytes on each way out, including success, since they are copied into the
    // file; freeing null does nothing.
    struct Freed {
        u8 *p;
        ~Freed() { std::free(p); }
    } rsrc_owner{rsrc};

    Section sections[5];
    u32 nsec = 0;
    // The section table starts at 0x188 with 40 bytes per entry, so three entries end exactly at
    // 0x200 and a fourth needs the larger header.
    const u32 H = has_data || rsrc ? 0x400 : 0x200;
    u64 file_at = H;
    auto add = [&](const char *name, u64 vsize, u64 rva, u64 raw, u32 flags) {
        u64 raw_size = align(raw, kFileAlign);
        // With only zeroed globals raw is 0, so the section takes no file space and its offset is
        // 0.
        sections[nsec++] = Section{name, u32(vsize), u32(rva), u32(raw_size), raw_size ? u32(file_at) : 0, flags};
        file_at += raw_size;
    };
    add(".text", text_vsize, kText, text_vsize, 0x60000020);
    add(".rdata", rdata_vsize, R, rdata_vsize, 0x40000040);
    if (dll && has_data) add(".data", total, Dv, plain, 0xC0000040);
    add(".pdata", pdata_vsize, P, pdata_vsize, 0x40000040);
    if (!dll && has_data) add(".data", total, Dv, plain, 0xC0000040);
    if (rsrc) add(".rsrc", rsrc_size, last_end, rsrc_size, 0x40000040);
    // These two indexes repeat the order of the add calls above and must change with them.
    // data_sec is meaningful only when has_data is set.
    const Section &data_sec = sections[dll ? 2 : 3];
    const Section &pdata = sections[dll && has_data ? 3 : 2];
    const Section &last = sections[nsec - 1];
    const u64 image_size = align(u64(last.rva) + last.vsize, kSectionAlign);
    if (image_size > 0x7FFFFFFFull || file_at > 0x7FFFFFFFull) {
        out.error = "the image would be larger than 2 GiB\n";
        return out;
    }

    u8 *f = static_cast<u8 *>(std::calloc(file_at, 1));
    if (!f) return out;
    // From here on a failure must go through this, or the file buffer leaks.
    auto fail = [&](const char *error) {
        std::free(f);
        out = EmitOutput{};
        out.error = error;
        return out;
    };
    const Section &text = sections[0], &rdata = sections[1];
    u8 *rd = f + rdata.raw_off;

    // The import area first: every slot RVA is known from here on.
    u32 iat_off = 0, iat_size = 0;
    if (import_size) {
        // Also stores each slot's RVA in the table, which the stub and the import relocations read
        // later.
        it_write(imports, u32(R + import_at), rd + import_at, &iat_off, &iat_size);
        // it_write counts from the start of the import area; the directory needs the offset within
        // .rdata.
        iat_off += u32(import_at);
    }

    // Headers.
    f[0] = 'M';
    f[1] = 'Z';
    wr_put32(f + 0x3C, 0x80);
    std::memcpy(f + 0x80, "PE\0\0", 4);
    wr_put16(f + 0x84, 0x8664);
    wr_put16(f + 0x86, u16(nsec));
    wr_put16(f + 0x94, 0xF0);
    wr_put16(f + 0x96, dll ? 0x2022 : 0x22);
    wr_put16(f + 0x98, 0x20B);
    f[0x9A] = 1;
    wr_put32(f + 0x9C, text.raw_size);
    // The header's total of initialised data takes the file sizes, while the zeroed globals are
    // reported separately in the next field.
    u32 init_data = rdata.raw_size + pdata.raw_size + (has_data ? data_sec.raw_size : 0);
    wr_put32(f + 0xA0, init_data);
    wr_put32(f + 0xA4, has_data ? u32(total - plain) : 0);
    // The entry point is the stub, not main.
    wr_put32(f + 0xA8, kText);
    wr_put32(f + 0xAC, kText);
    wr_put64(f + 0xB0, kPeImageBase);
    wr_put32(f + 0xB8, kSectionAlign);
    wr_put32(f + 0xBC, kFileAlign);
    wr_put16(f + 0xC0, 6);
    wr_put16(f + 0xC8, 6);
    wr_put32(f + 0xD0, u32(image_size));
    wr_put32(f + 0xD4, H);
    // Subsystem 10 is a UEFI application, 2 a Windows GUI program and 3 a console program.
    wr_put16(f + 0xDC, efi ? 10 : windowed ? 2 : 3);
    wr_put16(f + 0xDE, efi ? 0x140 : 0x8160);
    // The stack reserve: 1 MiB for a DLL, the image's own figure for an executable that sets one,
    // otherwise 8 MiB.
    wr_put64(f + 0xE0, dll ? 0x100000 : mode == 0 && img->stack_size ? img->stack_size : 0x800000);
    wr_put64(f + 0xE8, 0x1000);
    wr_put64(f + 0xF0, 0x100000);
    wr_put64(f + 0xF8, 0x1000);
    wr_put32(f + 0x104, 16);
    auto directory = [&](u32 index, u64 rva, u64 size) {
        wr_put32(f + 0x108 + 8 * index, u32(rva));
        wr_put32(f + 0x10C + 8 * index, u32(size));
    };
    if (dll) directory(0, R, export_size);
    if (rsrc) directory(2, last_end, rsrc_size);
    // 20 bytes per descriptor, plus the zero one that ends the list.
    if (import_size && !efi) directory(1, R + import_at, 20ull * (imports->lib_count + 1));
    directory(3, P, pdata_vsize);
    if (reloc_size || empty_block) directory(5, R + relocs_at, empty_block ? 8 : reloc_size);
    if (import_size && !efi) directory(12, R + iat_off, iat_size);
    for (u32 i = 0; i < nsec; i++) {
        u8 *h = f + 0x188 + 40 * i;
        // The field has 8 bytes; the names used here are shorter and calloc pads them with zeros.
        std::memcpy(h, sections[i].name, std::strlen(sections[i].name));
        wr_put32(h + 8, sections[i].vsize);
        wr_put32(h + 12, sections[i].rva);
        wr_put32(h + 16, sections[i].raw_size);
        wr_put32(h + 20, sections[i].raw_off);
        wr_put32(h + 36, sections[i].flags);
    }

    // The stub and the code, its relocations patched.
    const u32 code_rva = kText + T;
    u32 *init_rvas = vesk_arena_new_array<u32>(arena, u64(n) + 1);
    if (!init_rvas) return fail(kOutOfMemory);
    for (u32 k = 0; k < n; k++) init_rvas[k] = code_rva + img->functions[inits[k]].code_offset;
    u8 *stub = f + text.raw_off;
    // The unused tail of the stub area is left as int3, so running into it traps.
    std::memset(stub, 0xCC, T);
    const u32 main_rva = dll ? 0 : code_rva + img->functions[entry].code_offset;
    if (dll) {
        build_dll_stub(stub, init_rvas, n);
    } else if (efi) {
        build_efi_stub(stub, main_rva, init_rvas, n);
    } else {
        u32 exit_slot = 0;
        // Slot RVAs were filled in by it_write, so this has to follow it.
        for (u32 j = 0; j < imports->libs[0].count; j++)
            if (imports->libs[0].fns[j].name_len == 11 && std::memcmp(imports->libs[0].fns[j].name, "ExitProcess", 11) == 0)
                exit_slot = imports->libs[0].fns[j].slot_rva;
        build_entry_stub(stub, main_rva, init_rvas, n, exit_slot);
    }
    u8 *code = stub + T;
    if (C) std::memcpy(code, img->code, C);
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &r = img->relocs[i];
        u64 target = 0;
        if (r.kind == NREL_IMPORT) target = it_slot_of(imports, img, r.target);
        else if (r.kind == NREL_STRING && r.target < img->string_count) target = R + string_offs[r.target];
        else if (r.kind == NREL_GLOBAL && r.target < img->global_count) target = Dv + img->globals[r.target].data_offset;
        // 0 can stand for "not found" because each real target lies at or beyond RVA 0x1000. An
        // import without a slot and an index out of range end here too.
        if (!target || u64(r.offset) + 4 > C) return fail(native_unresolved_code(arena, img, r.offset, r.kind, r.target));
        // The field is relative to its own end: with code_rva = 0x1050, offset 0x10 and target
        // 0x2040 it becomes 0x2040 - 0x1064 = 0xFDC.
        wr_put32(code + r.offset, u32(target - (code_rva + r.offset + 4)));
    }

    // Strings, the addresses stored in them and their base relocations.
    for (u32 i = 0; i < img->string_count; i++)
        if (img->strings[i].len) std::memcpy(rd + string_offs[i], img->strings[i].bytes, img->strings[i].len);
    if (img->string_count) {
        u32 *area_offs = vesk_arena_new_array<u32>(arena, img->string_count);
        if (!area_offs) return fail(kOutOfMemory);
        // The helper is given the string area itself, so the offsets are rebased from .rdata to
        // its start.
        for (u32 i = 0; i < img->string_count; i++) area_offs[i] = u32(string_offs[i] - str_base);
        // Runs after the string bytes are copied, which would otherwise overwrite the stored
        // addresses. These assume the preferred image base; the base relocation blocks let the
        // loader adjust them.
        if (!x64_write_str_relocs(img, rd + str_base, area_offs, kPeImageBase + R + str_base,
                                     kPeImageBase + code_rva, arena, &why))
            return fail(why);
    }
    // Takes the same string_offs and RVA as the measuring call, so the blocks fill the space
    // reserved for them.
    if (!pe_str_relocs(img, string_offs, u32(R), rd + relocs_at, &reloc_size, arena, &why)) return fail(why);
    if (empty_block) {
        wr_put32(rd + relocs_at, kText);
        wr_put32(rd + relocs_at + 4, 8);
    }

    // Unwind blocks and the .pdata entries.
    u8 *uw = rd + unwind_at;
    u8 *pd = f + pdata.raw_off;
    if (efi) pe_write_efi_stub_unwind(uw);
    else std::memcpy(uw, kPeStubUnwind, 8);
    // Each entry is a begin RVA, an end RVA and the RVA of an unwind block. The first covers the
    // whole stub area, padding included.
    wr_put32(pd, kText);
    wr_put32(pd + 4, kText + T);
    wr_put32(pd + 8, u32(R + unwind_at));
    u64 uw_at = efi ? 64 : 8;
    u32 entry_at = 12;
    // Windows searches .pdata by address, so the entries must ascend; that holds as long as the
    // function list is in code order.
    for (u32 i = 0; i < img->function_count; i++) {
        const NativeFn &fn = img->functions[i];
        if (!fn.code_size) continue;
        pe_write_unwind(uw + uw_at, fn);
        wr_put32(pd + entry_at, code_rva + fn.code_offset);
        wr_put32(pd + entry_at + 4, code_rva + fn.code_offset + fn.code_size);
        wr_put32(pd + entry_at + 8, u32(R + unwind_at + uw_at));
        // Must advance by the lengths summed in the layout, or the blocks run into the relocation
        // blocks behind them.
        uw_at += pe_unwind_len(fn);
        entry_at += 12;
    }

    // The plain globals' initial values.
    if (has_data)
        for (u32 i = 0; i < img->global_count; i++) {
            const NativeGlobal &g = img->globals[i];
            // Globals with a raw_size are skipped, as their place may lie beyond the section's
            // bytes in the file.
            if (!g.raw_size) wr_put64(f + data_sec.raw_off + g.data_offset, g.init);
        }

    if (rsrc) std::memcpy(f + sections[nsec - 1].raw_off, rsrc, rsrc_size);

    // The export data: the directory, the function, name and ordinal tables, then the names.
    if (dll) {
        // With two exports the functions are at 40, the name RVAs at 48, the ordinals at 56 and
        // the names start at 60.
        const u64 names_at = 40 + 10ull * nx;
        wr_put32(rd + 12, u32(R + names_at));
        wr_put32(rd + 16, 1);
        wr_put32(rd + 20, nx);
        wr_put32(rd + 24, nx);
        wr_put32(rd + 28, u32(R + 40));
        wr_put32(rd + 32, u32(R + 40 + 4ull * nx));
        wr_put32(rd + 36, u32(R + 40 + 8ull * nx));
        u64 at = names_at;
        std::memcpy(rd + at, own, std::strlen(own));
        at += std::strlen(own) + 1;
        for (u32 k = 0; k < nx; k++) {
            u32 len = 0;
            const char *name = export_name(exports[k], &len);
            wr_put32(rd + 40 + 4ull * k, code_rva + img->functions[exports[k]].code_offset);
            wr_put32(rd + 40 + 4ull * nx + 4ull * k, u32(R + at));
            // The function table is written in name order too, so entry k of each table belongs to
            // the same export. The stored value counts from 0, and with the base of 1 the first
            // export has ordinal 1.
            wr_put16(rd + 40 + 8ull * nx + 2ull * k, u16(k));
            std::memcpy(rd + at, name, len);
            at += u64(len) + 1;
        }
    }

    out.error = nullptr;
    out.bytes = f;
    out.size = u32(file_at);
    // The address of the program's code at the preferred base, past the stub.
    out.code_addr = kPeImageBase + code_rva;
    return out;
}

// The relocatable object writer (x86-64 and AArch64), for a system linker. Laid out once, then
// written into one zeroed buffer:
//   0   ELF header
//   64  .text, then the strings (.rodata, or .data.rel.ro when they hold addresses), the code's
//       relocations, the strings' relocations, the symbols, the string table (which also names
//       the sections), .data, the initialisers' array and its relocations, section headers
// Every import is an undefined symbol and every @export function a global one; a later import
// or export of a name already given takes that name's symbol.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"

namespace {

constexpr u64 kText = 64;
constexpr char kOutOfMemory[] = "out of memory\n";
constexpr char kSiteImportX64[] = "an indirect call or a load through an import's slot";

// Relocation types.
constexpr u32 kX64Abs64 = 1, kX64Pc32 = 2, kX64Plt32 = 4, kX64RexGotpcrelx = 42;
constexpr u32 kA64Abs64 = 257, kA64AdrPage = 275, kA64AddLo12 = 277, kA64GotPage = 311, kA64GotLo12 = 312;
constexpr u32 kA64Nop = 0xD503201F;

bool named(const NativeFn &f, const char *name, u32 len) {
    return f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0;
}

// A symbol of .symtab past the section symbols.
struct ObjSym {
    const char *name;
    u32 len;
    u32 name_off;
    u8 info;    // 2 local function, 0x12 global function, 0x10 undefined
    u32 fn;     // the function it defines, kTacNoIndex for an import
};

struct Rela {
    u64 offset;
    u64 info;
    i64 addend;
};

// The kind of an x86-64 import site: 1 the indirect call FF 15, 2 a load mov r64, [rip + slot],
// 0 neither.
u32 x64_import_site(const u8 *code, u32 len, u32 off) {
    if (u64(off) + 4 > len) return 0;
    if (off >= 2 && code[off - 2] == 0xFF && code[off - 1] == 0x15) return 1;
    if (off >= 3 && (code[off - 3] & 0xFB) == 0x48 && code[off - 2] == 0x8B && (code[off - 1] & 0xC7) == 0x05) return 2;
    return 0;
}

}  // namespace

EmitOutput elf64_emit_obj(Arena *arena, NativeImage *img) {
    EmitOutput out{};
    if (!img) return out;
    if (img->target != TARGET_LINUX && img->target != TARGET_LINUX_ARM64) {
        out.error = "the object writer makes linux and linux-arm64 objects only\n";
        return out;
    }
    const bool arm = elf_arm64(img);
    const char *why = kOutOfMemory;
    auto refuse = [&](const char *error) {
        out = EmitOutput{};
        out.error = error;
        return out;
    };
    const u32 nf = img->function_count, ni = img->import_count, r = img->str_reloc_count;

    // The symbols past the section symbols: local functions, exports, imports; a name a global
    // symbol already has gets that symbol.
    ObjSym *syms = vesk_arena_new_array<ObjSym>(arena, u64(nf) + ni + 1);
    u32 *fn_sym = vesk_arena_new_array<u32>(arena, u64(nf) + 1);  // TAC function -> its import's symbol
    u32 *inits = vesk_arena_new_array<u32>(arena, u64(nf) + 1);
    if (!syms || !fn_sym || !inits) return refuse(kOutOfMemory);
    for (u32 i = 0; i < nf; i++) fn_sym[i] = 0;
    u32 ns = 0, locals = 0, k = 0;
    for (u32 i = 0; i < nf; i++) {
        const NativeFn &f = img->functions[i];
        if (!f.code_size) continue;
        if (named(f, "__vesk_init", 11)) inits[k++] = i;
        if (!f.export_) syms[ns++] = ObjSym{f.name, f.name_len, 0, 2, i}, locals++;
    }
    auto global_named = [&](const char *name, u32 len) -> u32 {
        for (u32 s = locals; s < ns; s++)
            if (syms[s].len == len && std::memcmp(syms[s].name, name, len) == 0) return s;
        return kTacNoIndex;
    };
    for (u32 i = 0; i < nf; i++) {
        const NativeFn &f = img->functions[i];
        if (!f.code_size || !f.export_) continue;
        const char *name = f.symbol ? f.symbol : f.name;
        u32 len = f.symbol ? f.symbol_len : f.name_len;
        if (global_named(name, len) == kTacNoIndex) syms[ns++] = ObjSym{name, len, 0, 0x12, i};
    }
    for (u32 j = 0; j < ni; j++) {
        const NativeImport &im = img->imports[j];
        u32 s = global_named(im.name, im.name_len);
        if (s == kTacNoIndex) {
            s = ns;
            syms[ns++] = ObjSym{im.name, im.name_len, 0, 0x10, kTacNoIndex};
        }
        if (im.function_index < nf) fn_sym[im.function_index] = 4 + s;
    }
    const u32 nsyms = 4 + ns;

    // The string table: the section names at their fixed offsets, then the symbols' names
    // (exports, locals, imports), then the initialisers' section names when there are any.
    const bool strings_rel = r > 0;
    const u32 a = strings_rel ? 20 : 15;
    u64 strsz = a + 67;
    for (u32 s = 0; s < ns; s++) strsz += u64(syms[s].len) + 1;
    static const char kRelaInit[] = ".rela.init_array";
    const u64 rela_init_name = strsz;
    if (k) strsz += sizeof kRelaInit;
    if (strsz > 0x7FFFFFFFull) return refuse("the object's names would take more than 2 GiB\n");
    u8 *strtab = static_cast<u8 *>(vesk_arena_alloc(arena, strsz, 1));
    if (!strtab) return refuse(kOutOfMemory);
    std::memset(strtab, 0, strsz);
    auto put_name = [&](u64 at, const char *text) { std::memcpy(strtab + at, text, std::strlen(text)); };
    put_name(1, ".text");
    put_name(7, strings_rel ? ".data.rel.ro" : ".rodata");
    put_name(a, ".rela.data.rel.ro");
    put_name(a + 18, ".rela.text");
    put_name(a + 29, ".symtab");
    put_name(a + 37, ".strtab");
    put_name(a + 45, ".note.GNU-stack");
    put_name(a + 61, ".data");
    u64 at = a + 67;
    auto name_symbols = [&](bool exports, bool imports) {
        for (u32 s = 0; s < ns; s++) {
            bool is_import = syms[s].fn == kTacNoIndex, is_export = !is_import && syms[s].info == 0x12;
            if (is_import != imports || (!imports && is_export != exports)) continue;
            syms[s].name_off = u32(at);
            if (syms[s].len) std::memcpy(strtab + at, syms[s].name, syms[s].len);
            at += u64(syms[s].len) + 1;
        }
    };
    name_symbols(true, false);
    name_symbols(false, false);
    name_symbols(false, true);
    if (k) put_name(rela_init_name, kRelaInit);

    // Strings and globals.
    ElfData data;
    if (!elf_place_data(arena, img, &data, &why)) return refuse(why);
    // .data holds the aggregates too, as zeros in the file.
    const u64 S = data.strings_size, data_bytes = data.total_size, data_align = data.align;

    // The code's relocations, checked before anything is laid out.
    const u32 per = arm ? 2 : 1;
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &rel = img->relocs[i];
        bool ok = (rel.kind == NREL_IMPORT && rel.target < nf && fn_sym[rel.target]) ||
                  (rel.kind == NREL_STRING && rel.target < img->string_count) ||
                  (rel.kind == NREL_GLOBAL && rel.target < img->global_count);
        if (!ok) return refuse(elf_unresolved(arena, img, rel));
        bool site = rel.kind == NREL_IMPORT ? (arm ? arm64_import_site(img->code, img->code_len, rel.offset)
                                                   : x64_import_site(img->code, img->code_len, rel.offset) != 0)
                                            : (arm ? arm64_pair_site(img->code, img->code_len, rel.offset)
                                                   : u64(rel.offset) + 4 <= img->code_len);
        if (!site) {
            const char *what = rel.kind == NREL_IMPORT ? (arm ? kElfSiteImportArm64 : kSiteImportX64) : arm ? kElfSiteArm64 : kElfSiteX64;
            return refuse(elf_bad_site(arena, img, rel.offset, what));
        }
    }
    const u64 te = u64(img->reloc_count) * per;

    // The layout.
    const u64 C = img->code_len;
    const u64 R = wr_align(kText + C, 16);
    const u64 H = wr_align(R + S, 8);
    const u64 W = H + 24 * te;
    const u64 Y = W + 24ull * r;
    const u64 Cs = Y + 24ull * nsyms;
    const u64 D = wr_align(Cs + strsz, data_align);
    const u64 I = wr_align(D + data_bytes, 8);
    const u64 J = I + 8ull * k;
    const u64 SH = k ? wr_align(J + 24ull * k, 8) : I;
    const u32 shnum = 8 + (strings_rel ? 1 : 0) + (k ? 2 : 0);
    const u64 file_size = SH + 64ull * shnum;
    if (file_size > 0x7FFFFFFFull) return refuse("the object would be larger than 2 GiB\n");
    u8 *f = static_cast<u8 *>(std::calloc(file_size, 1));
    if (!f) return refuse(kOutOfMemory);
    auto fail = [&](const char *error) {
        std::free(f);
        return refuse(error);
    };

    // The code, with the import calls made direct (the linker's PLT or GOT takes them on).
    u8 *code = f + kText;
    if (C) std::memcpy(code, img->code, C);
    u8 *rela = f + H;
    auto put_rela = [&](u8 *&to, u64 offset, u32 symbol, u32 type, i64 addend) {
        wr_put64(to, offset);
        wr_put64(to + 8, u64(symbol) << 32 | type);
        wr_put64(to + 16, u64(addend));
        to += 24;
    };
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &rel = img->relocs[i];
        const u32 o = rel.offset;
        if (rel.kind == NREL_IMPORT) {
            u32 sym = fn_sym[rel.target];
            if (arm) {
                wr_put32(code + o + 4, kA64Nop);
                put_rela(rela, o, sym, kA64GotPage, 0);
                put_rela(rela, o + 8, sym, kA64GotLo12, 0);
            } else if (x64_import_site(code, u32(C), o) == 1) {
                // call [rip + slot] becomes call rel32 and a nop.
                code[o - 2] = 0xE8;
                wr_put32(code + o - 1, 0xFFFFFFFCu);
                code[o + 3] = 0x90;
                put_rela(rela, o - 1, sym, kX64Plt32, -4);
            } else {
                put_rela(rela, o, sym, kX64RexGotpcrelx, -4);
            }
            continue;
        }
        bool string = rel.kind == NREL_STRING;
        u64 place = string ? data.string_offs[rel.target] : img->globals[rel.target].data_offset;
        u32 sym = string ? 2 : 3;
        if (arm) {
            put_rela(rela, o, sym, kA64AdrPage, i64(place));
            put_rela(rela, o + 4, sym, kA64AddLo12, i64(place));
        } else {
            if (string) wr_put32(code + o, u32(place - o - 4));
            put_rela(rela, o, sym, kX64Pc32, i64(place) - 4);
        }
    }

    // The strings, with the addresses they hold relative to their sections.
    u8 *area = f + R;
    for (u32 i = 0; i < img->string_count; i++)
        if (img->strings[i].len) std::memcpy(area + data.string_offs[i], img->strings[i].bytes, img->strings[i].len);
    if (r && !x64_write_str_relocs(img, area, data.string_offs, 0, 0, arena, &why)) return fail(why);
    u8 *srela = f + W;
    for (u32 i = 0; i < r; i++) {
        const TacStrReloc &sr = img->str_relocs[i];
        u64 where = u64(data.string_offs[sr.str]) + sr.off;
        put_rela(srela, where, sr.kind == TAC_RELOC_FN ? 1 : 2, arm ? kA64Abs64 : kX64Abs64, i64(wr_get64(area + where)));
    }

    // Symbols: null, the three sections, then the functions and imports.
    auto put_sym = [&](u32 index, u32 name, u8 info, u16 shndx, u64 value, u64 size) {
        u8 *p = f + Y + 24ull * index;
        wr_put32(p, name);
        p[4] = info;
        wr_put16(p + 6, shndx);
        wr_put64(p + 8, value);
        wr_put64(p + 16, size);
    };
    put_sym(1, 1, 3, 1, 0, 0);
    put_sym(2, 7, 3, 2, 0, 0);
    put_sym(3, a + 61, 3, 7, 0, 0);
    for (u32 s = 0; s < ns; s++) {
        if (syms[s].fn == kTacNoIndex) {
            put_sym(4 + s, syms[s].name_off, 0x10, 0, 0, 0);
            continue;
        }
        const NativeFn &fn = img->functions[syms[s].fn];
        put_sym(4 + s, syms[s].name_off, syms[s].info, 1, fn.code_offset, fn.code_size);
    }
    std::memcpy(f + Cs, strtab, strsz);

    // The plain globals' values; the aggregates stay zero.
    for (u32 i = 0; i < img->global_count; i++) {
        const NativeGlobal &gl = img->globals[i];
        if (!gl.raw_size) wr_put64(f + D + gl.data_offset, gl.init);
    }

    // The initialisers, which the linker lists for the loader to run.
    u8 *irela = f + J;
    for (u32 j = 0; j < k; j++) {
        u64 value = img->functions[inits[j]].code_offset;
        wr_put64(f + I + 8ull * j, value);
        put_rela(irela, 8ull * j, 1, arm ? kA64Abs64 : kX64Abs64, i64(value));
    }

    // Header and section headers.
    elf_put_header(f, 1, arm, 0, SH, u16(shnum), 5);
    auto put_sec = [&](u32 index, u32 name, u32 type, u64 flags, u64 offset, u64 size, u32 link, u32 info, u64 align,
                       u64 entsize) {
        elf_put_section(f + SH + 64ull * index, ElfSection{nullptr, type, flags, 0, offset, size, link, info, align, entsize},
                        name);
    };
    put_sec(1, 1, 1, 6, kText, C, 0, 0, 16, 0);
    put_sec(2, 7, 1, strings_rel ? 3 : 2, R, S, 0, 0, 16, 0);
    put_sec(3, a + 18, 4, 0x40, H, 24 * te, 4, 1, 8, 24);
    put_sec(4, a + 29, 2, 0, Y, 24ull * nsyms, 5, 4 + locals, 8, 24);
    put_sec(5, a + 37, 3, 0, Cs, strsz, 0, 0, 1, 0);
    put_sec(6, a + 45, 1, 0, Cs, 0, 0, 0, 1, 0);
    put_sec(7, a + 61, 1, 3, D, data_bytes, 0, 0, data_align, 0);
    u32 next = 8;
    if (strings_rel) put_sec(next++, a, 4, 0x40, W, 24ull * r, 4, 2, 8, 24);
    if (k) {
        u32 init_ix = next;
        put_sec(next++, u32(rela_init_name + 5), 14, 3, I, 8ull * k, 0, 0, 8, 8);
        put_sec(next++, u32(rela_init_name), 4, 0x40, J, 24ull * k, 4, init_ix, 8, 24);
    }

    out.bytes = f;
    out.size = u32(file_size);
    return out;
}

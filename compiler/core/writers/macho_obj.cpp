// The Mach-O relocatable object writer (macos and macos-arm64) for the system linker: one
// unnamed segment at 0 holding __text, the strings (__const in __DATA when they hold pointers,
// else __cstring) and __data, then the section relocations, the symbols and their names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"
#include "writers/macho.h"
#include "writers/unresolved.h"

namespace {

// Builds a relocatable object from a NativeImage: places strings and globals, orders the symbols,
// patches a private copy of the code while collecting relocation words, then sizes the file and
// fills one zeroed buffer. Addresses start at 0 with the code, so address a lies at file offset F
// + a. Symbol indexes are settled before the code is patched, because the relocation words carry
// them. On x64, relocations for strings and globals name a section, while on arm64 they name a
// symbol, so the symbol table differs by target.
constexpr char kOutOfMemory[] = "out of memory\n";

// A symbol's index in the array is its index in the file, which relocations refer to. The type is
// 0x0E for a local definition, 0x0F for an exported one and 0x01 for an undefined import; sect
// counts sections from 1 and is 0 for an import.
struct ObjSym {
    const char *name;  // without the '_'; null for a nameless section symbol
    u32 len;
    u8 type, sect;
    u64 value;
};

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

}  // namespace

EmitOutput macho64_emit_obj(Arena *arena, NativeImage *img) {
    EmitOutput out{};
    if (!img) return out;
    if (img->target != TARGET_MACOS && img->target != TARGET_MACOS_ARM64) {
        out.error = "the Mach-O object writer makes macos and macos-arm64 objects only\n";
        return out;
    }
    const bool arm = img->target == TARGET_MACOS_ARM64;
    // The loops over str_relocs below index strings and functions without a range test of their
    // own, so this check has to come first.
    if (const char *bad = mo_check_str_relocs(arena, img)) {
        out.error = bad;
        return out;
    }
    // Set ahead of time so that a failed allocation can simply return out; it is cleared at the
    // very end.
    out.error = kOutOfMemory;
    const u32 fc = img->function_count, sc = img->string_count, gc = img->global_count;
    const bool pointers = img->str_reloc_count > 0;

    // Strings in list order (pointer strings on 8 bytes, so that each pointer field is
    // 8-aligned), then the globals as the ELF objects place them.
    // Every table below is sized for the most it can hold; all come from the arena but the
    // code copy.
    u64 max_syms = u64(fc) + u64(sc) + u64(gc) + u64(img->import_count) + 1;
    u64 *str_off = vesk_arena_new_array<u64>(arena, u64(sc) + 1);
    u8 *is_ptr = vesk_arena_new_array<u8>(arena, u64(sc) + 1);
    ObjSym *syms = vesk_arena_new_array<ObjSym>(arena, max_syms);
    u32 *fn_sym = vesk_arena_new_array<u32>(arena, u64(fc) + 1);
    u32 *import_sym = vesk_arena_new_array<u32>(arena, u64(img->import_count) + 1);
    u32 *relocs = vesk_arena_new_array<u32>(arena, 4 * u64(img->reloc_count) + 1);  // pairs of words
    u32 *strx = vesk_arena_new_array<u32>(arena, max_syms);
    if (!str_off || !is_ptr || !syms || !fn_sym || !import_sym || !relocs || !strx) return out;
    u32 nsyms = 0, nrel = 0;
    for (u32 i = 0; i < img->str_reloc_count; i++) is_ptr[img->str_relocs[i].str] = 1;
    u64 S = 0;
    for (u32 i = 0; i < sc; i++) {
        u64 a = img->strings[i].align > 1 ? img->strings[i].align : 1;
        if (is_ptr[i] && a < 8) a = 8;
        S = wr_align(S, a);
        str_off[i] = S;
        S += u64(img->strings[i].len) + 1;
    }
    u64 Mal = 8, dsize = 0;
    // Pass 0 places the globals that have an initial value, pass 1 those with a raw_size.
    for (u32 pass = 0; pass < 2; pass++)
        for (u32 i = 0; i < gc; i++) {
            NativeGlobal &gl = img->globals[i];
            if ((gl.raw_size != 0) != (pass == 1)) continue;
            u64 a = gl.align > 8 ? gl.align : 8;
            if (a > Mal) Mal = a;
            dsize = wr_align(dsize, a);
            // Stops before data_offset could be cut to 32 bits. dsize only grows, so it stays over
            // the limit and the size test below refuses the image.
            if (dsize > 0x7FFFFFFF) break;
            gl.data_offset = u32(dsize);
            dsize += gl.size;
        }
    bool has_str = S > 0, has_data = gc > 0 && dsize > 0;
    u32 k = 1 + has_str + has_data;
    // __data is the last section, so its ordinal equals the section count: 2 without strings, 3
    // with them.
    u32 data_ord = k;
    u64 C = img->code_len;
    // 32 bytes of header, 72 of segment command, 80 per section, 24 of LC_SYMTAB and 80 of
    // LC_DYSYMTAB.
    u64 F = 208 + 80ull * k;
    u64 A = has_str ? wr_align(C, 16) : C;
    // With C = 100, S = 20, Mal = 8 and dsize = 16, the strings start at A = 112 and end at 132,
    // the data starts at P = 136 and end is 152.
    u64 P = wr_align(A + (has_str ? S : 0), Mal);
    u64 end = has_data ? P + dsize : has_str ? A + S : C;
    if (F + end > 0x7FFFFFFFull) {
        out.error = "the Mach-O object would be larger than 2 GiB\n";
        return out;
    }

    // Symbols: local functions, [arm64: a nameless one per string and per global], exported
    // functions, imports; names merged within each group.
    auto fn_name = [&](const NativeFn &f, const char **name, u32 *len) {
        bool exp = f.export_ && f.symbol;
        *name = exp ? f.symbol : f.name;
        *len = exp ? f.symbol_len : f.name_len;
    };
    // LC_DYSYMTAB describes locals, exports and imports as three contiguous runs, so the symbols
    // must be created in that order.
    for (int group = 0; group < 2; group++) {
        u32 first = nsyms;
        if (group == 1 && arm) {
            if (has_str)
                for (u32 i = 0; i < sc; i++) syms[nsyms++] = ObjSym{nullptr, 0, 0x0E, 2, A + str_off[i]};
            if (has_data)
                for (u32 i = 0; i < gc; i++) syms[nsyms++] = ObjSym{nullptr, 0, 0x0E, u8(data_ord), P + img->globals[i].data_offset};
            // Moves the start of the name search past the nameless symbols, whose name is null.
            first = nsyms;
        }
        for (u32 i = 0; i < fc; i++) {
            const NativeFn &f = img->functions[i];
            if (!f.code_size || bool(f.export_) != (group == 1)) continue;
            const char *name;
            u32 len;
            fn_name(f, &name, &len);
            u32 s = first;
            while (s < nsyms && !same(syms[s].name, syms[s].len, name, len)) s++;
            // A function whose name is already in the group shares that symbol, which keeps the
            // first one's offset; the string pointers below make up the difference.
            if (s == nsyms) syms[nsyms++] = ObjSym{name, len, u8(group ? 0x0F : 0x0E), 1, f.code_offset};
            fn_sym[i] = s;
        }
    }
    u32 nlocal_fn = 0;
    for (u32 s = 0; s < nsyms; s++) nlocal_fn += syms[s].type == 0x0E && syms[s].name;
    // Used on arm64 only: with 3 local function symbols and 2 strings, the strings have symbols 3
    // and 4 and the globals start at 5.
    const u32 str_sym0 = nlocal_fn, glob_sym0 = nlocal_fn + (arm && has_str ? sc : 0);
    u32 nlocal = 0, nexport = 0;
    // Must run before the imports are appended, since whatever is not 0x0E counts as an export
    // here.
    for (u32 s = 0; s < nsyms; s++) (syms[s].type == 0x0E ? nlocal : nexport)++;
    u32 first_import = nsyms;
    for (u32 i = 0; i < img->import_count; i++) {
        const NativeImport &im = img->imports[i];
        u32 s = first_import;
        while (s < nsyms && !same(syms[s].name, syms[s].len, im.name, im.name_len)) s++;
        // Imports of one name share a single undefined symbol, whichever library each names,
        // because the entry holds no library.
        if (s == nsyms) syms[nsyms++] = ObjSym{im.name, im.name_len, 0x01, 0, 0};
        import_sym[i] = s;
    }
    u32 nimport = nsyms - first_import;
    auto import_of = [&](u32 fn) -> i64 {
        for (u32 i = 0; i < img->import_count; i++)
            if (img->imports[i].function_index == fn) return import_sym[i];
        return -1;
    };

    // The code, patched, and its relocations.
    u8 *code = static_cast<u8 *>(std::malloc(C + 1));
    if (!code) return out;
    if (C) std::memcpy(code, img->code, C);
    // For every failure while the code copy is alive. It frees that copy, so it must not be called
    // after the free further down.
    auto refuse = [&](const char *error) {
        std::free(code);
        out = EmitOutput{};
        out.error = error;
        return out;
    };
    auto site_fail = [&](const NativeReloc &r) { return refuse(native_unresolved_code(arena, img, r.offset, r.kind, r.target)); };
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &r = img->relocs[i];
        bool ok = r.kind == NREL_IMPORT ? import_of(r.target) >= 0
                  : r.kind == NREL_STRING ? has_str && r.target < sc
                  : r.kind == NREL_GLOBAL ? has_data && r.target < gc
                                          : false;
        // arm64 patches at least two instructions (8 bytes), x64 one 4-byte field; the sum is in
        // 64 bits so that a huge offset cannot wrap.
        if (!ok || u64(r.offset) + (arm ? 8 : 4) > C) return site_fail(r);
        u32 off = r.offset;
        if (!arm) {
            if (r.kind == NREL_IMPORT) {
                // call [rip + slot] becomes call rel32 and a nop.
                if (off < 2 || code[off - 2] != 0xFF || code[off - 1] != 0x15)
                    return refuse(elf_bad_site(arena, img, off, "an indirect call through a 32-bit field"));
                // The indirect call takes 6 bytes and the direct one 5. With off = 0x12, E8 goes
                // to 0x10, its field to 0x11 and the nop to 0x15, so the relocation sits at off -
                // 1.
                code[off - 2] = 0xE8;
                wr_put32(&code[off - 1], 0);
                code[off + 3] = 0x90;
                relocs[nrel++] = off - 1;
                // The second word packs the type in the top 4 bits, then extern, length and
                // pc-relative bits, then a 24-bit index: here a branch to an external symbol.
                relocs[nrel++] = 0x2D000000u | u32(import_of(r.target));
            } else if (r.kind == NREL_STRING) {
                // A section-based relocation keeps its addend in the field: the distance from the
                // field's end to the target within the object. With A = 112, string offset 8 and
                // off = 20 that is 96.
                wr_put32(&code[off], u32(A + str_off[r.target] - (u64(off) + 4)));
                relocs[nrel++] = off;
                relocs[nrel++] = 0x15000002u;
            } else {
                wr_put32(&code[off], u32(P + img->globals[r.target].data_offset - (u64(off) + 4)));
                relocs[nrel++] = off;
                relocs[nrel++] = 0x15000000u | data_ord;
            }
            continue;
        }
        // The linker patches the ADRP and the instruction after it (the load two on for an
        // import): each must be what it patches.
        if (r.kind == NREL_IMPORT ? !arm64_import_site(code, u32(C), off) : !arm64_pair_site(code, u32(C), off))
            return refuse(elf_bad_site(arena, img, off, r.kind == NREL_IMPORT ? kElfSiteImportArm64 : kElfSiteArm64));
        if (r.kind == NREL_IMPORT) {
            u32 s = u32(import_of(r.target));
            wr_put32(&code[off + 4], 0xD503201F);  // the ADD becomes a nop: the LDR takes the GOT entry
            // Two relocations on one symbol: the GOT entry's page for the ADRP, its offset within
            // the page for the LDR at off + 8.
            u32 pair[4] = {off, 0x5D000000u | s, off + 8, 0x6C000000u | s};
            for (u32 w : pair) relocs[nrel++] = w;
        } else {
            u32 s = r.kind == NREL_STRING ? str_sym0 + r.target : glob_sym0 + r.target;
            u32 pair[4] = {off, 0x3D000000u | s, off + 4, 0x4C000000u | s};
            for (u32 w : pair) relocs[nrel++] = w;
        }
    }
    u32 ntext = nrel / 2;
    u32 nstr = has_str && pointers ? img->str_reloc_count : 0;

    // The string table: a NUL, then "_" + name + NUL per named symbol.
    u64 strsize = 1;
    for (u32 s = 0; s < nsyms; s++) {
        if (!syms[s].name) continue;
        strx[s] = u32(strsize);
        // Two bytes more for the underscore and the NUL: "main" at offset 1 puts the next name at
        // 7.
        strsize += u64(syms[s].len) + 2;
    }
    // After the contents come the code's relocations, the strings' relocations (8 bytes each), the
    // 16-byte symbols and the names.
    u64 E = wr_align(F + end, 4);
    u64 sreloc = E + 8ull * ntext;
    u64 symoff = sreloc + 8ull * nstr;
    u64 stroff = symoff + 16ull * nsyms;
    u64 size = stroff + strsize;
    if (size > 0x7FFFFFFFull) return refuse("the Mach-O object would be larger than 2 GiB\n");
    u8 *f = static_cast<u8 *>(std::calloc(size, 1));
    if (!f) return refuse(kOutOfMemory);

    wr_put32(f, 0xFEEDFACF);
    wr_put32(f + 4, arm ? 0x0100000C : 0x01000007);
    wr_put32(f + 8, arm ? 0 : 3);
    wr_put32(f + 12, 1);  // MH_OBJECT
    wr_put32(f + 16, 3);
    wr_put32(f + 20, u32(176 + 80 * k));
    wr_put32(f + 24, 0x00200000);  // subsections via symbols
    u8 *p = mo_segment(f + 32, "", 0, end, F, end, 7, k, 0);
    p = mo_section(p, "__text", "__TEXT", 0, C, u32(F), 4, 0x80000400);
    // mo_section returns the place after the 80-byte header it wrote, so p - 80 is that header; 56
    // and 60 are its relocation offset and count.
    wr_put32(p - 80 + 56, u32(E));
    wr_put32(p - 80 + 60, ntext);
    if (has_str) {
        p = pointers ? mo_section(p, "__const", "__DATA", A, S, u32(F + A), 4, 0)
                     : mo_section(p, "__cstring", "__TEXT", A, S, u32(F + A), 4, 2);
        if (pointers) {
            wr_put32(p - 80 + 56, u32(sreloc));
            wr_put32(p - 80 + 60, nstr);
        }
    }
    if (has_data) {
        // Section alignment is stored as a power of two: Mal = 16 gives 4.
        u32 log2 = 0;
        while ((1ull << log2) < Mal) log2++;
        p = mo_section(p, "__data", "__DATA", P, dsize, u32(F + P), log2, 0);
    }
    u8 *c = mo_command(p, 0x02, 24);  // LC_SYMTAB
    wr_put32(c, u32(symoff));
    wr_put32(c + 4, nsyms);
    wr_put32(c + 8, u32(stroff));
    wr_put32(c + 12, u32(strsize));
    p += 24;
    c = mo_command(p, 0x0B, 80);  // LC_DYSYMTAB
    // Each pair is a first index and a count, the first local index staying 0. With 5 locals, 2
    // exports and 3 imports: 0 and 5, 5 and 2, 7 and 3.
    wr_put32(c + 4, nlocal);
    wr_put32(c + 8, nlocal);
    wr_put32(c + 12, nexport);
    wr_put32(c + 16, nlocal + nexport);
    wr_put32(c + 20, nimport);

    if (C) std::memcpy(f + F, code, C);
    std::free(code);
    for (u32 i = 0; i < sc && has_str; i++)
        if (img->strings[i].len) std::memcpy(f + F + A + str_off[i], img->strings[i].bytes, img->strings[i].len);
    for (u32 i = 0; i < img->str_reloc_count && nstr; i++) {
        const TacStrReloc &r = img->str_relocs[i];
        u64 field = F + A + str_off[r.str] + r.off;
        u32 info = 0;
        u64 value = 0;
        if (!arm) {
            // x64 names the section (1 code, 2 strings) and stores the target's address in the
            // field; arm64 names a symbol and stores only an addend.
            info = 0x06000000u | (r.kind == TAC_RELOC_FN ? 1 : 2);
            value = r.kind == TAC_RELOC_FN ? img->functions[r.target].code_offset : A + str_off[r.target];
        } else if (r.kind == TAC_RELOC_FN) {
            u32 s = fn_sym[r.target];
            info = 0x0E000000u | s;
            // Zero unless the function shares an earlier one's symbol: code at 0x80 under a symbol
            // at 0x40 gives 0x40.
            value = img->functions[r.target].code_offset - syms[s].value;
        } else {
            info = 0x0E000000u | (str_sym0 + r.target);
        }
        wr_put64(f + field, value);
        // Relocation addresses count from the start of their section, so A is left out here.
        wr_put32(f + sreloc + 8ull * i, u32(str_off[r.str] + r.off));
        wr_put32(f + sreloc + 8ull * i + 4, info);
    }
    // Globals with a raw_size keep the zeros of calloc.
    for (u32 i = 0; i < gc && has_data; i++)
        if (!img->globals[i].raw_size) wr_put64(f + F + P + img->globals[i].data_offset, img->globals[i].init);
    for (u32 i = 0; i < ntext; i++) {
        wr_put32(f + E + 8ull * i, relocs[2 * i]);
        wr_put32(f + E + 8ull * i + 4, relocs[2 * i + 1]);
    }
    for (u32 s = 0; s < nsyms; s++) {
        u8 *e = f + symoff + 16ull * s;
        wr_put32(e, strx[s]);
        e[4] = syms[s].type;
        e[5] = syms[s].sect;
        wr_put64(e + 8, syms[s].value);
        if (!syms[s].name) continue;
        f[stroff + strx[s]] = '_';
        std::memcpy(f + stroff + strx[s] + 1, syms[s].name, syms[s].len);
    }
    out.error = nullptr;
    // The heap buffer passes to the caller with out.
    out.bytes = f;
    out.size = u32(size);
    return out;
}

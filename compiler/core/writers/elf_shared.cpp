// The Linux shared object writer (x86-64 and AArch64). The file is linked at address 0, every
// file offset is its address, and it is laid out once, then written into one zeroed buffer:
//   0     ELF header, five program headers, 8 zeros
//   352   code, read-only strings, dynamic symbols and strings, hash table, relocations,
//         symbol versions (when an import binds to a version of its library)       (R X)
//   D     relocated strings, init array, dynamic section, GOT       (R W, then read-only)
//   Gs    globals, on a page of their own                           (R W)
//   E     section names and section headers (not loaded)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"

namespace {

constexpr u64 kCode = 352;  // after the header, five program headers and 8 zeros
constexpr char kRunpath[] = "$ORIGIN:/usr/lib/vesk";
constexpr char kOutOfMemory[] = "out of memory\n";

bool named(const NativeFn &f, const char *name, u32 len) {
    return f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0;
}

// A dynamic symbol: its name and, for an export, the function.
struct DynSym {
    const char *name;
    u32 len;
    u32 name_off;
    u32 fn;  // kTacNoIndex for an import
};

}  // namespace

EmitOutput elf64_emit_linux_shared(Arena *arena, NativeImage *img, const char *soname) {
    EmitOutput out{};
    if (!img) return out;
    if (img->target != TARGET_LINUX && img->target != TARGET_LINUX_ARM64) {
        out.error = "the linux shared object writer makes linux and linux-arm64 files only\n";
        return out;
    }
    const bool arm = elf_arm64(img);
    const u64 P = arm ? 65536 : 4096;
    const u32 glob_dat = arm ? 1025 : 6;   // R_AARCH64_GLOB_DAT, R_X86_64_GLOB_DAT
    const u32 relative = arm ? 1027 : 8;   // R_AARCH64_RELATIVE, R_X86_64_RELATIVE
    if (!soname) soname = "";
    const u64 soname_len = std::strlen(soname);
    const char *why = kOutOfMemory;
    auto refuse = [&](const char *error) {
        out = EmitOutput{};
        out.error = error;
        return out;
    };

    // The initialisers, in image order.
    u32 k = 0;
    for (u32 i = 0; i < img->function_count; i++) k += img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11);
    u32 *inits = vesk_arena_new_array<u32>(arena, u64(k) + 1);
    if (!inits) return refuse(kOutOfMemory);
    for (u32 i = 0, j = 0; i < img->function_count; i++)
        if (img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11)) inits[j++] = i;

    // The imports by library; slot g is import g, no slots reserved.
    LibImportTable *t = elf_import_table(arena, img, 0, &why);
    if (!t) return refuse(why);
    const u32 n = t->total, m = t->lib_count;
    if (!elf_number_versions(t, img)) return refuse(kOutOfMemory);
    const bool versioned = t->version_total != 0;

    // The symbols: null, the imports in table order, then the exports, each name once.
    DynSym *syms = vesk_arena_new_array<DynSym>(arena, 1ull + n + img->function_count);
    if (!syms) return refuse(kOutOfMemory);
    u32 nsym = 1;
    syms[0] = DynSym{"", 0, 0, kTacNoIndex};
    for (u32 li = 0; li < m; li++)
        for (u32 e = 0; e < t->libs[li].count; e++) {
            const NativeImport *im = elf_native_import(img, t->libs[li].entries[e].function_index);
            syms[nsym++] = DynSym{im->name, im->name_len, 0, kTacNoIndex};
        }
    for (u32 i = 0; i < img->function_count; i++) {
        const NativeFn &f = img->functions[i];
        if (!f.export_ || !f.code_size) continue;
        const char *name = f.symbol ? f.symbol : f.name;
        u32 len = f.symbol ? f.symbol_len : f.name_len;
        bool earlier = false;
        for (u32 s = n + 1; s < nsym && !earlier; s++) earlier = syms[s].len == len && std::memcmp(syms[s].name, name, len) == 0;
        if (!earlier) syms[nsym++] = DynSym{name, len, 0, i};
    }

    // The dynamic string table: libraries, soname, run path, then the symbols' names.
    u64 L = 1 + soname_len + 1 + sizeof kRunpath;
    for (u32 li = 0; li < m; li++) L += u64(t->libs[li].name_len) + 1;
    for (u32 s = 1; s < nsym; s++) L += u64(syms[s].len) + 1;
    for (u32 li = 0; li < m; li++)
        for (u32 v = 0; v < t->libs[li].version_count; v++) L += u64(t->libs[li].versions[v].name_len) + 1;
    if (L > 0x7FFFFFFFull) return refuse("the library's names would take more than 2 GiB\n");
    u8 *dynstr = static_cast<u8 *>(vesk_arena_alloc(arena, L, 1));
    if (!dynstr) return refuse(kOutOfMemory);
    std::memset(dynstr, 0, L);
    u32 at = 1, soname_off = 0, runpath_off = 0;
    auto add_text = [&](const char *text, u64 len) {
        u32 off = at;
        if (len) std::memcpy(dynstr + at, text, len);
        at += u32(len) + 1;
        return off;
    };
    for (u32 li = 0; li < m; li++) t->libs[li].name_off = add_text(t->libs[li].name, t->libs[li].name_len);
    soname_off = add_text(soname, soname_len);
    runpath_off = add_text(kRunpath, sizeof kRunpath - 1);
    for (u32 s = 1; s < nsym; s++) syms[s].name_off = add_text(syms[s].name, syms[s].len);
    for (u32 li = 0; li < m; li++)
        for (u32 v = 0; v < t->libs[li].version_count; v++) {
            ElfVersionNeed &need = t->libs[li].versions[v];
            need.name_off = add_text(need.name, need.name_len);
        }

    // The hash table: symbols 1 on inserted at the head of their bucket.
    const u32 nbucket = nsym / 2 + 1;
    u32 *hash = vesk_arena_new_array<u32>(arena, 2ull + nbucket + nsym);
    if (!hash) return refuse(kOutOfMemory);
    std::memset(hash, 0, sizeof(u32) * (2ull + nbucket + nsym));
    hash[0] = nbucket;
    hash[1] = nsym;
    u32 *bucket = hash + 2, *chain = hash + 2 + nbucket;
    for (u32 s = 1; s < nsym; s++) {
        u32 b = elf_hash(syms[s].name, syms[s].len) % nbucket;
        chain[s] = bucket[b];
        bucket[b] = s;
    }

    // Strings and globals; strings that hold addresses are relocated, so they are writable.
    ElfData data;
    if (!elf_place_data(arena, img, &data, &why)) return refuse(why);
    const u32 r = img->str_reloc_count;
    const bool strings_ro = img->string_count && !r, strings_rw = img->string_count && r;
    const u64 T = data.strings_size, A = data.align, plain = data.plain_size, total = data.total_size;
    const u32 nrela = r + k + n;
    const u32 ndyn = m + 10 + (nrela ? 4 : 0) + (k ? 2 : 0) + (versioned ? 3 : 0);

    // The layout.
    const u64 C = img->code_len;
    const u64 Ro = wr_align(kCode + C, 16);
    const u64 Y = wr_align(strings_ro ? Ro + T : kCode + C, 8);
    const u64 Z = Y + 24ull * nsym;
    const u64 H = wr_align(Z + L, 8);
    const u64 hash_size = 4ull * (2 + nbucket + nsym);
    const u64 Q = wr_align(H + hash_size, 8);
    const u64 V = wr_align(Q + 24ull * nrela, 2);   // .gnu.version
    const u64 W = wr_align(V + 2ull * nsym, 8);      // .gnu.version_r
    const u64 text_end = versioned ? W + elf_verneed_size(t) : Q + 24ull * nrela;
    const u64 D = wr_align(text_end, P);
    const u64 N = wr_align(strings_rw ? D + T : D, 8);
    const u64 Dy = N + 8ull * k;
    const u64 G = Dy + 16ull * ndyn;
    const u64 got_end = G + 8ull * n;
    const u64 Gs = total ? wr_align(wr_align(got_end, P), A) : got_end;
    const u64 E = plain ? Gs + plain : got_end;
    const u64 mem_end = total ? Gs + total : got_end;

    // The sections present, in order.
    ElfSection sec[17];
    u32 shnum = 0;
    auto section = [&](ElfSection s) {
        sec[shnum] = s;
        return shnum++;
    };
    section(ElfSection{});
    section({".text", 1, 6, kCode, kCode, C, 0, 0, 16, 0});
    if (strings_ro) section({".rodata", 1, 2, Ro, Ro, T, 0, 0, 16, 0});
    const u32 dynsym_ix = section({".dynsym", 11, 2, Y, Y, 24ull * nsym, 0, 1, 8, 24});
    const u32 dynstr_ix = section({".dynstr", 3, 2, Z, Z, L, 0, 0, 1, 0});
    sec[dynsym_ix].link = dynstr_ix;
    section({".hash", 5, 2, H, H, hash_size, dynsym_ix, 0, 8, 4});
    if (nrela) section({".rela.dyn", 4, 2, Q, Q, 24ull * nrela, dynsym_ix, 0, 8, 24});
    if (versioned) {
        section({".gnu.version", 0x6FFFFFFF, 2, V, V, 2ull * nsym, dynsym_ix, 0, 2, 2});
        section({".gnu.version_r", 0x6FFFFFFE, 2, W, W, elf_verneed_size(t), dynstr_ix, t->version_libs, 8, 0});
    }
    if (strings_rw) section({".data.rel.ro", 1, 3, D, D, T, 0, 0, 16, 0});
    if (k) section({".init_array", 14, 3, N, N, 8ull * k, 0, 0, 8, 8});
    section({".dynamic", 6, 3, Dy, Dy, 16ull * ndyn, dynstr_ix, 0, 8, 16});
    if (n) section({".got", 1, 3, G, G, 8ull * n, 0, 0, 8, 8});
    if (plain) section({".data", 1, 3, Gs, Gs, plain, 0, 0, A, 0});
    if (total > plain) section({".bss", 8, 3, Gs + plain, E, total - plain, 0, 0, 8, 0});
    u64 Sh = 1;
    for (u32 s = 1; s < shnum; s++) Sh += std::strlen(sec[s].name) + 1;
    Sh += sizeof ".shstrtab";
    const u32 shstr_ix = section({".shstrtab", 3, 0, 0, E, Sh, 0, 0, 1, 0});
    const u64 SH = wr_align(E + Sh, 8);
    const u64 file_size = SH + 64ull * shnum;
    if (file_size > 0x7FFFFFFFull || mem_end > 0x7FFFFFFFull) return refuse("the library would be larger than 2 GiB\n");

    u8 *f = static_cast<u8 *>(std::calloc(file_size, 1));
    if (!f) return refuse(kOutOfMemory);
    auto fail = [&](const char *error) {
        std::free(f);
        return refuse(error);
    };

    // Header and program headers.
    elf_put_header(f, 3, arm, 5, SH, u16(shnum), u16(shstr_ix));
    auto phdr = [&](u32 i, u32 type, u32 flags, u64 offset, u64 filesz, u64 memsz, u64 align) {
        u8 *p = f + 64 + 56 * i;
        wr_put32(p, type);
        wr_put32(p + 4, flags);
        wr_put64(p + 8, offset);
        wr_put64(p + 16, offset);
        wr_put64(p + 24, offset);
        wr_put64(p + 32, filesz);
        wr_put64(p + 40, memsz);
        wr_put64(p + 48, align);
    };
    phdr(0, 1, 5, 0, text_end, text_end, P);                  // PT_LOAD, R X
    phdr(1, 1, 6, D, E - D, mem_end - D, P);                  // PT_LOAD, R W
    phdr(2, 2, 6, Dy, 16ull * ndyn, 16ull * ndyn, 8);         // PT_DYNAMIC
    phdr(3, 0x6474E552, 4, D, got_end - D, got_end - D, 1);   // PT_GNU_RELRO
    phdr(4, 0x6474E551, 6, 0, 0, 0, 16);                      // PT_GNU_STACK

    // The code, its relocations pointed at the GOT, the strings and the globals.
    u8 *code = f + kCode;
    if (C) std::memcpy(code, img->code, C);
    const u64 string_base = strings_rw ? D : Ro;
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &rel = img->relocs[i];
        u64 target = 0;
        bool ok = false;
        if (rel.kind == NREL_IMPORT) {
            const LibImportEntry *e = elf_import_of(t, rel.target);
            ok = e != nullptr;
            if (ok) target = G + 8ull * e->got_slot;
        } else if (rel.kind == NREL_STRING) {
            ok = rel.target < img->string_count;
            if (ok) target = string_base + data.string_offs[rel.target];
        } else if (rel.kind == NREL_GLOBAL) {
            ok = rel.target < img->global_count;
            if (ok) target = Gs + img->globals[rel.target].data_offset;
        }
        if (!ok) return fail(elf_unresolved(arena, img, rel));
        if (!elf_patch_site(code, u32(C), rel.offset, kCode, target, arm))
            return fail(elf_bad_site(arena, img, rel.offset, arm ? kElfSiteArm64 : kElfSiteX64));
    }
    u8 *area = f + string_base;
    for (u32 i = 0; i < img->string_count; i++)
        if (img->strings[i].len) std::memcpy(area + data.string_offs[i], img->strings[i].bytes, img->strings[i].len);
    if (r && !x64_write_str_relocs(img, area, data.string_offs, string_base, kCode, arena, &why)) return fail(why);
    for (u32 i = 0; i < img->global_count; i++) {
        const NativeGlobal &gl = img->globals[i];
        if (!gl.raw_size) wr_put64(f + Gs + gl.data_offset, gl.init);
    }

    // Dynamic symbols, their names and the hash table.
    for (u32 s = 1; s < nsym; s++) {
        u8 *sym = f + Y + 24ull * s;
        wr_put32(sym, syms[s].name_off);
        sym[4] = 0x12;  // global function
        if (syms[s].fn == kTacNoIndex) continue;
        const NativeFn &fn = img->functions[syms[s].fn];
        wr_put16(sym + 6, 1);  // .text
        wr_put64(sym + 8, kCode + fn.code_offset);
        wr_put64(sym + 16, fn.code_size);
    }
    std::memcpy(f + Z, dynstr, L);
    for (u64 w = 0; w < 2ull + nbucket + nsym; w++) wr_put32(f + H + 4 * w, hash[w]);
    if (versioned) elf_put_versions(t, nsym, f + V, f + W);

    // Relocations: the relative ones (string addresses, initialisers), then the GOT slots.
    u8 *rela = f + Q;
    auto put_rela = [&](u64 offset, u64 info, u64 addend) {
        wr_put64(rela, offset);
        wr_put64(rela + 8, info);
        wr_put64(rela + 16, addend);
        rela += 24;
    };
    for (u32 i = 0; i < r; i++) {
        const TacStrReloc &sr = img->str_relocs[i];
        u64 where = string_base + data.string_offs[sr.str] + sr.off;
        put_rela(where, relative, wr_get64(f + where));
    }
    for (u32 j = 0; j < k; j++) {
        u64 value = kCode + img->functions[inits[j]].code_offset;
        wr_put64(f + N + 8ull * j, value);
        put_rela(N + 8ull * j, relative, value);
    }
    for (u32 li = 0; li < m; li++)
        for (u32 e = 0; e < t->libs[li].count; e++) {
            const LibImportEntry &en = t->libs[li].entries[e];
            put_rela(G + 8ull * en.got_slot, u64(en.symbol) << 32 | glob_dat, 0);
        }

    // The dynamic section.
    u8 *dyn = f + Dy;
    auto tag = [&](u64 key, u64 value) {
        wr_put64(dyn, key);
        wr_put64(dyn + 8, value);
        dyn += 16;
    };
    for (u32 li = 0; li < m; li++) tag(1, t->libs[li].name_off);  // DT_NEEDED
    tag(14, soname_off);                                           // DT_SONAME
    tag(29, runpath_off);                                          // DT_RUNPATH
    tag(4, H);                                                     // DT_HASH
    tag(5, Z);                                                     // DT_STRTAB
    tag(6, Y);                                                     // DT_SYMTAB
    tag(10, L);                                                    // DT_STRSZ
    tag(11, 24);                                                   // DT_SYMENT
    if (nrela) {
        tag(7, Q);                     // DT_RELA
        tag(8, 24ull * nrela);         // DT_RELASZ
        tag(9, 24);                    // DT_RELAENT
        tag(0x6FFFFFF9, u64(r) + k);   // DT_RELACOUNT
    }
    if (k) {
        tag(25, N);        // DT_INIT_ARRAY
        tag(27, 8ull * k); // DT_INIT_ARRAYSZ
    }
    if (versioned) {
        tag(0x6FFFFFF0, V);                // DT_VERSYM
        tag(0x6FFFFFFE, W);                // DT_VERNEED
        tag(0x6FFFFFFF, t->version_libs);  // DT_VERNEEDNUM
    }
    tag(30, 8);          // DT_FLAGS: DF_BIND_NOW
    tag(0x6FFFFFFB, 1);  // DT_FLAGS_1: DF_1_NOW
    tag(0, 0);           // DT_NULL

    // Section names and headers.
    u8 *names = f + E;
    u32 name_at = 1;
    for (u32 s = 1; s < shnum; s++) {
        u32 len = u32(std::strlen(sec[s].name));
        std::memcpy(names + name_at, sec[s].name, len);
        elf_put_section(f + SH + 64ull * s, sec[s], name_at);
        name_at += len + 1;
    }

    out.bytes = f;
    out.size = u32(file_size);
    out.code_addr = kCode;
    return out;
}

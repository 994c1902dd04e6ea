// The Mach-O executable writer (macos and macos-arm64). The file is laid out once and written
// into one zeroed buffer of its final size; every segment before __LINKEDIT is mapped at
// 0x100000000 plus its file offset:
//   0         Mach header, load commands, entry stub and code, __cstring     __TEXT (R X)
//   T         GOT, pointer strings                                         __DATA_CONST (R)
//   D         plain globals, then the zeroed ones                          __DATA (R W)
//   L         chained fixups, export trie, symbols, ad-hoc signature       __LINKEDIT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/macho.h"

namespace {

constexpr u64 kBase = 0x100000000ull;
constexpr char kOutOfMemory[] = "out of memory\n";
constexpr char kTooLarge[] = "the Mach-O file would be larger than 4 GiB\n";
constexpr const char *kRpaths[3] = {"@executable_path", "/usr/local/lib", "/usr/lib"};

bool named(const NativeFn &f, const char *name, u32 len) {
    return f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0;
}

}  // namespace

EmitOutput macho64_emit(Arena *arena, NativeImage *img, const char *output) {
    EmitOutput out{};
    if (!img || !img->function_count) return out;
    if (img->target != TARGET_MACOS && img->target != TARGET_MACOS_ARM64) {
        out.error = "the Mach-O executable writer makes macos and macos-arm64 files only\n";
        return out;
    }
    const bool arm = img->target == TARGET_MACOS_ARM64;
    const u64 P = arm ? 16384 : 4096;

    if (const char *bad = mo_check_str_relocs(arena, img)) {
        out.error = bad;
        return out;
    }

    // The identifier: the output's last path component.
    const char *ident = "a.out";
    if (output && *output) {
        ident = output;
        for (const char *p = output; *p; p++)
            if (*p == '/' || *p == '\\') ident = p + 1;
    }
    u32 ident_len = u32(std::strlen(ident));
    if (ident_len > 4096) ident_len = 4096;

    u32 main_fn = kTacNoIndex;
    for (u32 i = 0; i < img->function_count && main_fn == kTacNoIndex; i++)
        if (img->functions[i].code_size && named(img->functions[i], "main", 4)) main_fn = i;
    if (main_fn == kTacNoIndex) return out;
    out.error = kOutOfMemory;
    u32 k = 0;
    for (u32 i = 0; i < img->function_count; i++) k += img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11);
    u32 *inits = vesk_arena_new_array<u32>(arena, u64(k) + 1);
    if (!inits) return out;
    for (u32 i = 0, j = 0; i < img->function_count; i++)
        if (img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11)) inits[j++] = i;

    MachoImportTable *t = vesk_arena_new<MachoImportTable>(arena);
    if (!t) return out;
    const char *why = nullptr;
    if (!macho_it_build(arena, img, t, &why)) {
        out.error = why;
        return out;
    }
    u32 n = t->total, m = t->lib_count;
    u32 *fn_import = mo_fn_imports(arena, img, t);
    MachoData d{};
    if (!fn_import || !mo_place_data(arena, img, &d)) return out;
    u32 sc = img->string_count;
    const u64 *str_off = d.str_off;
    const u8 *is_ptr = d.is_ptr;
    u64 K = d.K, Q = d.Q, a = d.a, b = d.b;

    // The layout.
    u64 S = arm ? wr_align(12 + 4ull * k, 16) : wr_align(18 + 5ull * k, 16);
    bool has_dc = n > 0 || Q > 0, has_data = b > 0;
    u32 text_sects = K > 0 ? 2 : 1;
    u32 dc_sects = (n > 0) + (Q > 0);
    u32 data_sects = (a > 0) + (b > a);
    u64 W = 472 + 80ull * text_sects + (has_dc ? 72 + 80ull * dc_sects : 0) + (has_data ? 72 + 80ull * data_sects : 0) +
            (t->rewritten ? 88 : 0);
    for (u32 li = 0; li < m; li++) W += (t->libs[li].name_len & ~7u) + 32;
    u32 ncmds = 12 + has_dc + has_data + m + (t->rewritten ? 3 : 0);
    u64 C = img->code_len;
    u64 E = wr_align(32 + W + 32, 16);
    u64 B = kBase + E + S;
    u64 Y = wr_align(E + S + C, 16);
    u64 T = wr_align(Y + K, P);
    u64 G = wr_align(8ull * n, 16);
    u64 V = has_dc ? wr_align(G + Q, P) : 0;
    u64 D = T + V;
    u64 L = D + wr_align(a, P);
    u64 bss_end = D + wr_align(b, P);
    u64 M = E + S + img->functions[main_fn].code_offset;
    if (bss_end + 2 * P > 0xFFFFFFFFull || M > 0xFFFFFFFFull) {
        out.error = kTooLarge;
        return out;
    }

    // The chained fixups: a bind per GOT slot, a rebase per pointer in string data.
    u32 fixup_count = n + img->str_reloc_count;
    MachoFixup *fixups = static_cast<MachoFixup *>(std::calloc(u64(fixup_count) + 1, sizeof(MachoFixup)));
    if (!fixups) return out;
    for (u32 g = 0; g < n; g++) fixups[g] = MachoFixup{8 * g, true, g};
    auto string_at = [&](u32 s) { return is_ptr[s] ? T + G + str_off[s] : Y + str_off[s]; };
    for (u32 i = 0; i < img->str_reloc_count; i++) {
        const TacStrReloc &r = img->str_relocs[i];
        u64 target = r.kind == TAC_RELOC_FN ? E + S + img->functions[r.target].code_offset : string_at(r.target);
        fixups[n + i] = MachoFixup{u32(G + str_off[r.str] + r.off), false, target};
    }
    MachoChain chain{};
    if (!macho_chain_build(t, fixups, fixup_count, 3 + has_dc + has_data, has_dc ? 2 : -1, T, V, u32(P), false, &chain)) {
        std::free(fixups);
        return out;
    }
    u64 F = chain.size;
    // The export trie: _main alone.
    u8 trie[32] = {0x00, 0x01, '_', 0x00, 0x05, 0x00, 0x01, 'm', 'a', 'i', 'n', 0x00, 0x0D};
    u32 u = 0;
    for (u64 v = M; u == 0 || v; v >>= 7) {
        trie[15 + u] = u8(v & 0x7F) | (v >> 7 ? 0x80 : 0);
        u++;
    }
    trie[13] = u8(u + 1);
    u64 X = wr_align(16 + u, 4);
    u64 symoff = L + F + X;
    u64 O = wr_align(symoff + 16 + 8, 16);
    if (O > 0xFFFF0000ull) {
        std::free(fixups);
        std::free(chain.data);
        std::free(chain.values);
        out.error = kTooLarge;
        return out;
    }
    u64 Z = mo_codesig_size(u32(O), ident_len);
    u64 size = O + Z;
    u8 *f = size <= 0xFFFFFFFFull ? static_cast<u8 *>(std::calloc(size, 1)) : nullptr;
    auto fail = [&](const char *error) {
        std::free(fixups);
        std::free(chain.data);
        std::free(chain.values);
        std::free(f);
        out = EmitOutput{};
        out.error = error;
        return out;
    };
    if (!f) return fail(size > 0xFFFFFFFFull ? kTooLarge : kOutOfMemory);

    // The header and the load commands.
    wr_put32(f, 0xFEEDFACF);
    wr_put32(f + 4, arm ? 0x0100000C : 0x01000007);
    wr_put32(f + 8, arm ? 0 : 3);
    wr_put32(f + 12, 2);  // MH_EXECUTE
    wr_put32(f + 16, ncmds);
    wr_put32(f + 20, u32(W));
    wr_put32(f + 24, 0x00200085);  // no undefined symbols, dyld-linked, two-level, PIE
    u8 *p = f + 32;
    p = mo_segment(p, "__PAGEZERO", 0, kBase, 0, 0, 0, 0, 0);
    p = mo_segment(p, "__TEXT", kBase, T, 0, T, 5, text_sects, 0);
    p = mo_section(p, "__text", "__TEXT", kBase + E, S + C, u32(E), arm ? 2 : 4, 0x80000400);
    if (K) p = mo_section(p, "__cstring", "__TEXT", kBase + Y, K, u32(Y), 4, 2);
    if (has_dc) {
        p = mo_segment(p, "__DATA_CONST", kBase + T, V, T, V, 3, dc_sects, 0x10);
        if (n) p = mo_section(p, "__got", "__DATA_CONST", kBase + T, 8ull * n, u32(T), 3, 6);
        if (Q) p = mo_section(p, "__const", "__DATA_CONST", kBase + T + G, Q, u32(T + G), 4, 0);
    }
    if (has_data) {
        p = mo_segment(p, "__DATA", kBase + D, wr_align(b, P), D, wr_align(a, P), 3, data_sects, 0);
        if (a) p = mo_section(p, "__data", "__DATA", kBase + D, a, u32(D), 3, 0);
        if (b > a) p = mo_section(p, "__bss", "__DATA", kBase + D + a, b - a, 0, 3, 1);
    }
    p = mo_segment(p, "__LINKEDIT", kBase + bss_end, wr_align(size - L, P), L, size - L, 1, 0, 0);
    u8 *c = mo_command(p, 0x80000028, 24);  // LC_MAIN
    wr_put64(c, E);
    wr_put64(c + 8, img->stack_size);
    p += 24;
    c = mo_command(p, 0x0E, 32);  // LC_LOAD_DYLINKER
    wr_put32(c, 12);
    std::memcpy(p + 12, "/usr/lib/dyld", 13);
    p += 32;
    mo_command(p, 0x1B, 24);  // LC_UUID, filled last
    u8 *uuid = p + 8;
    p += 24;
    for (u32 li = 0; li < m; li++) {
        u32 cmdsize = (t->libs[li].name_len & ~7u) + 32;
        c = mo_command(p, 0x0C, cmdsize);  // LC_LOAD_DYLIB
        wr_put32(c, 24);
        wr_put32(c + 4, 2);
        wr_put32(c + 8, 0x10000);
        wr_put32(c + 12, 0x10000);
        std::memcpy(p + 24, t->libs[li].name, t->libs[li].name_len);
        p += cmdsize;
    }
    if (t->rewritten)
        for (const char *path : kRpaths) {
            u32 len = u32(std::strlen(path));
            u32 cmdsize = u32(wr_align(12 + len + 1, 8));
            c = mo_command(p, 0x8000001C, cmdsize);  // LC_RPATH
            wr_put32(c, 12);
            std::memcpy(p + 12, path, len);
            p += cmdsize;
        }
    c = mo_command(p, 0x02, 24);  // LC_SYMTAB
    wr_put32(c, u32(symoff));
    wr_put32(c + 4, 1);
    wr_put32(c + 8, u32(symoff + 16));
    wr_put32(c + 12, 8);
    p += 24;
    c = mo_command(p, 0x0B, 80);  // LC_DYSYMTAB: one defined external symbol
    wr_put32(c + 12, 1);
    wr_put32(c + 16, 1);
    p += 80;
    c = mo_command(p, 0x80000034, 16);  // LC_DYLD_CHAINED_FIXUPS
    wr_put32(c, u32(L));
    wr_put32(c + 4, u32(F));
    p += 16;
    c = mo_command(p, 0x80000033, 16);  // LC_DYLD_EXPORTS_TRIE
    wr_put32(c, u32(L + F));
    wr_put32(c + 4, u32(X));
    p += 16;
    c = mo_command(p, 0x32, 24);  // LC_BUILD_VERSION: macOS 11.0, SDK 14.0
    wr_put32(c, 1);
    wr_put32(c + 4, 0x000B0000);
    wr_put32(c + 8, 0x000E0000);
    p += 24;
    c = mo_command(p, 0x1D, 16);  // LC_CODE_SIGNATURE
    wr_put32(c, u32(O));
    wr_put32(c + 4, u32(Z));

    // The entry stub: every initialiser, main, and exit with main's result.
    u8 *stub = f + E;
    auto rel = [&](u32 fn, u64 at) { return u64(S + img->functions[fn].code_offset) - at; };
    if (arm) {
        for (u32 i = 0; i <= k; i++) {
            u32 fn = i < k ? inits[i] : main_fn;
            wr_put32(stub + 4 * i, 0x94000000 | (u32(rel(fn, 4ull * i) / 4) & 0x03FFFFFF));  // bl
        }
        wr_put32(stub + 4 * k + 4, 0xD2800030);  // movz x16, #1: exit
        wr_put32(stub + 4 * k + 8, 0xD4001001);  // svc #0x80
    } else {
        // int3 after the exit, so that a disassembler reading on finds the first function.
        std::memset(stub, 0xCC, S);
        static const u8 head[4] = {0x48, 0x83, 0xEC, 0x08};  // sub rsp, 8
        std::memcpy(stub, head, 4);
        for (u32 i = 0; i <= k; i++) {
            u32 fn = i < k ? inits[i] : main_fn;
            stub[4 + 5 * i] = 0xE8;  // call
            wr_put32(stub + 5 + 5 * i, u32(rel(fn, 9ull + 5 * i)));
        }
        static const u8 tail[9] = {0x89, 0xC7, 0xB8, 0x01, 0x00, 0x00, 0x02, 0x0F, 0x05};  // mov edi, eax; exit
        std::memcpy(stub + 9 + 5 * k, tail, 9);
    }

    // The code, every reference to an import slot, a string or a global patched.
    u8 *code = f + E + S;
    if (C) std::memcpy(code, img->code, C);
    if (const char *bad = mo_patch_code(arena, img, code, B, fn_import, d, kBase + T, kBase + Y, kBase + T + G, kBase + D))
        return fail(bad);

    // Strings, the fixups over the pointer strings and the GOT, the plain globals.
    for (u32 i = 0; i < sc; i++)
        if (img->strings[i].len) std::memcpy(f + string_at(i), img->strings[i].bytes, img->strings[i].len);
    for (u32 i = 0; i < fixup_count; i++) wr_put64(f + T + fixups[i].location, chain.values[i]);
    for (u32 i = 0; i < img->global_count; i++) {
        const NativeGlobal &gl = img->globals[i];
        if (!gl.raw_size) wr_put64(f + D + gl.data_offset, gl.init);
    }

    // __LINKEDIT: the fixups, the trie, _main's symbol and its name.
    std::memcpy(f + L, chain.data, F);
    std::memcpy(f + L + F, trie, 16 + u);
    u8 *sym = f + symoff;
    wr_put32(sym, 1);
    sym[4] = 0x0F;  // defined in a section, external
    sym[5] = 1;
    wr_put64(sym + 8, B + img->functions[main_fn].code_offset);
    std::memcpy(f + symoff + 17, "_main", 5);

    // The UUID from the file's own bytes, then the signature over everything before it.
    mo_seal(f, u32(O), uuid, ident, ident_len, u32(T), 1);

    std::free(fixups);
    std::free(chain.data);
    std::free(chain.values);
    out.error = nullptr;
    out.bytes = f;
    out.size = u32(size);
    out.code_addr = B;
    return out;
}

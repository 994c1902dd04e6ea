// The orvo writers (x86-64). Every byte of an orvo file lies at its load base plus its file
// offset, so each is laid out once and written into one zeroed buffer of its final size.
//   executable, at 0x100000000000:
//     0x000  ELF header, two program header slots
//     0x0B0  start stub (the entry point), code, strings          (R X)
//     W      plain globals, zeroed blocks in memory only          (R W)
//   .svo library, at 0:
//     0x000  ELF header, three program headers
//     0x0F0  code, initialiser stub, strings, .dynsym, .dynstr,
//            .rela.dyn                                            (R X)
//     B      export table, .dynamic, globals, .shstrtab, sections (R W)
// Externs are reached through link thunks inside the code, so neither file has imports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"
#include "writers/unresolved.h"
#include "x64/thunk.h"
#include "x64/x64.h"

namespace {

// Two entry points turn a compiled image into a finished ELF file in memory: elf64_emit_orvo for
// an executable fixed at one address, elf64_emit_svo for a library linked at 0 that carries
// relative relocations. Both work in the same order: refuse unsuitable images, collect the
// initialisers, let elf_place_data place strings and globals, compute the offsets, check the size,
// and only then allocate and fill the buffer. The order matters because patching code and strings
// needs the final offsets. Scratch arrays come from the arena, while the file itself is a calloc
// buffer handed to the caller on success and freed on failure.
constexpr u64 kOrvoBase = 0x100000000000ull;
// The 64-byte ELF header plus two 56-byte program headers give 176. The room for the second header
// is kept even when there are no globals, so the entry point does not move.
constexpr u32 kStubOff = 176;
constexpr u32 kPage = 4096;
// The .svo code starts 16-aligned, after the headers' 232 bytes and 8 of padding.
constexpr u32 kSvoCode = 240;
constexpr char kOutOfMemory[] = "out of memory\n";
constexpr char kTooLarge[] = "the file would be larger than 2 GiB\n";
constexpr char kNoExports[] =
    "a library exports its root module's pub functions and the @export functions of its modules, and this one has "
    "none\n";

// The collision text, one buffer per thread.
thread_local char g_svo_error[300];

// The lengths are compared before the bytes, so names need no terminator and a longer name with
// the same beginning does not match. A function without a name never matches.
bool named(const NativeFn &f, const char *name, u32 len) {
    return f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0;
}

// The initialisers ("__vesk_init" with code), in image order, into an arena array.
u32 *initialisers(Arena *arena, const NativeImage *img, u32 *count) {
    u32 k = 0;
    for (u32 i = 0; i < img->function_count; i++) k += img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11);
    // The extra element keeps the request above zero bytes, so an image without initialisers still
    // gets an array and a null result means that the allocation failed. count is written only on
    // success.
    u32 *list = vesk_arena_new_array<u32>(arena, u64(k) + 1);
    if (!list) return nullptr;
    for (u32 i = 0, j = 0; i < img->function_count; i++)
        if (img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11)) list[j++] = i;
    *count = k;
    return list;
}

// Patches every code relocation of kinds 3 and 4 in the copy at code (loaded at code_addr);
// any other kind, or one whose target is not there, fails with the writers' common text.
const char *patch_code(Arena *arena, const NativeImage *img, u8 *code, u64 code_addr, u64 strings_addr,
                       const u32 *string_offs, u64 data_addr, bool has_data) {
    // Only the copy in the output buffer is patched; img->code keeps its original bytes.
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &r = img->relocs[i];
        u64 target = 0;
        bool ok = false;
        if (r.kind == NREL_STRING) {
            ok = r.target < img->string_count;
            if (ok) target = strings_addr + string_offs[r.target];
        } else if (r.kind == NREL_GLOBAL) {
            // Without data the callers pass an address computed from a zero offset, so has_data
            // must be tested before data_addr is used.
            ok = has_data && r.target < img->global_count;
            if (ok) target = data_addr + img->globals[r.target].data_offset;
        }
        if (!ok || !elf_patch_site(code, img->code_len, r.offset, code_addr, target, false))
            return native_unresolved_code(arena, img, r.offset, r.kind, r.target);
    }
    return nullptr;
}

// The address is written twice, as virtual and as physical address. ELF wants a loadable segment's
// offset and address to agree modulo align, which holds here because addresses are the offset plus
// 0 or the page-aligned kOrvoBase.
void phdr(u8 *p, u32 type, u32 flags, u64 offset, u64 vaddr, u64 filesz, u64 memsz, u64 align) {
    wr_put32(p, type);
    wr_put32(p + 4, flags);
    wr_put64(p + 8, offset);
    wr_put64(p + 16, vaddr);
    wr_put64(p + 24, vaddr);
    wr_put64(p + 32, filesz);
    wr_put64(p + 40, memsz);
    wr_put64(p + 48, align);
}

// Whether function i of the image is exported by the library.
bool exported(const NativeImage *img, u32 i) {
    const NativeFn &f = img->functions[i];
    // A function without code has no address to export, whatever its flags say.
    if (!f.code_size) return false;
    if (img->named_library) return f.lib_export;
    // A root_fn_count of 0 makes the whole image count as root. Otherwise, with offset 10 and
    // count 5, functions 10 to 14 are root; the first comparison keeps 9 - 10 from wrapping
    // around, and the subtraction avoids an overflowing offset + count.
    bool root = img->root_fn_count == 0 || (i >= img->root_fn_offset && i - img->root_fn_offset < img->root_fn_count);
    return f.export_ || (root && f.pub);
}

}  // namespace

// On success out.bytes is a calloc buffer that passes to the caller. A null or empty image, or one
// without a "main" that has code, returns the blank output with no error text set here; other
// failures set out.error.
EmitOutput elf64_emit_orvo(Arena *arena, NativeImage *img) {
    EmitOutput out{};
    if (!img || !img->function_count) return out;
    if (img->target != TARGET_ORVO) {
        out.error = "the orvo writers make x86-64 files for --target orvo only\n";
        return out;
    }
    u32 main_fn = kTacNoIndex;
    for (u32 i = 0; i < img->function_count && main_fn == kTacNoIndex; i++)
        if (img->functions[i].code_size && named(img->functions[i], "main", 4)) main_fn = i;
    if (main_fn == kTacNoIndex) return out;
    // Set ahead of time so that the plain returns below report a failed allocation. It has to be
    // cleared again before the successful return.
    out.error = kOutOfMemory;
    u32 k = 0;
    u32 *inits = initialisers(arena, img, &k);
    if (!inits) return out;
    const char *why = nullptr;
    ElfData data;
    if (!elf_place_data(arena, img, &data, &why)) {
        out.error = why;
        return out;
    }
    // Rounds 5k + 32 up to 16: k + 1 calls of 5 bytes, 10 bytes of moves, and at least 17 bytes
    // for the trap. With k = 1 this gives 52 & ~15 = 48, so the code starts at 176 + 48 = 224,
    // still 16-aligned.
    u64 S = (5ull * k + 47) & ~15ull;
    u64 C = img->code_len, T = data.strings_size;
    u64 code_at = kStubOff + S;
    u64 R = wr_align(code_at + C, 16);
    u64 X = R + T;
    bool has_data = data.total_size != 0;
    // The writable segment starts on a new page because one page cannot be both executable-only
    // and writable in this layout. With k = 1, 100 code bytes and 10 string bytes, R is 336, X is
    // 346 and W is 4096.
    u64 W = has_data ? wr_align(X, kPage) : 0;
    u64 file_size = has_data ? W + data.plain_size : X;
    // The memory end is checked as well as the file size, since zeroed blocks take no file bytes.
    // Staying below 2 GiB also keeps distances within the image inside a signed 32-bit
    // displacement.
    if (file_size > 0x7FFFFFFFull || W + data.total_size > 0x7FFFFFFFull) {
        out.error = kTooLarge;
        return out;
    }
    u8 *f = static_cast<u8 *>(std::calloc(file_size, 1));
    if (!f) return out;
    auto fail = [&](const char *error) {
        std::free(f);
        EmitOutput failed{};
        failed.error = error;
        return failed;
    };

    static const u8 ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    std::memcpy(f, ident, 16);
    wr_put16(f + 16, 2);   // ET_EXEC
    wr_put16(f + 18, 62);  // EM_X86_64
    wr_put32(f + 20, 1);
    // Execution enters at the stub, not at main, so that the initialisers run first.
    wr_put64(f + 24, kOrvoBase + kStubOff);
    wr_put64(f + 32, 64);
    wr_put16(f + 52, 64);
    wr_put16(f + 54, 56);
    wr_put16(f + 56, has_data ? 2 : 1);
    phdr(f + 64, 1, 5, 0, kOrvoBase, X, X, kPage);
    if (has_data) phdr(f + 120, 1, 6, W, kOrvoBase + W, data.plain_size, data.total_size, kPage);

    // The stub: the initialisers, main, and kernel call 0 with main's result.
    u8 *stub = f + kStubOff;
    // Bytes of the stub that are not overwritten below stay int3 and stop execution if reached.
    std::memset(stub, 0xCC, S);
    for (u32 i = 0; i <= k; i++) {
        u64 target = code_at + img->functions[i < k ? inits[i] : main_fn].code_offset;
        stub[5 * i] = 0xE8;
        // A call displacement counts from the end of its 5-byte instruction. Both sides are file
        // offsets, so the load base cancels out: with k = 0 and main at code offset 0, it is 208 -
        // 181 = 27. The last round calls main, which leaves main's result in rax for the moves
        // that follow.
        wr_put32(stub + 5 * i + 1, u32(target - (kStubOff + 5 * i + 5)));
    }
    static const u8 tail[] = {0x48, 0x89, 0xC7, 0x48, 0xC7, 0xC0, 0x00, 0x00, 0x00, 0x00};  // mov rdi, rax; mov rax, 0
    std::memcpy(stub + 5 * k + 5, tail, sizeof tail);
    x64_orvo_trap_bytes(stub + 5 * k + 15);

    u8 *code = f + code_at;
    if (C) std::memcpy(code, img->code, C);
    if (const char *error = patch_code(arena, img, code, kOrvoBase + code_at, kOrvoBase + R, data.string_offs,
                                       kOrvoBase + W, has_data))
        return fail(error);
    u8 *area = f + R;
    // The string bytes must be in place before x64_write_str_relocs stores addresses into them;
    // the other order would overwrite those addresses.
    for (u32 i = 0; i < img->string_count; i++)
        if (img->strings[i].len) std::memcpy(area + data.string_offs[i], img->strings[i].bytes, img->strings[i].len);
    if (img->string_count &&
        !x64_write_str_relocs(img, area, data.string_offs, kOrvoBase + R, kOrvoBase + code_at, arena, &why))
        return fail(why);
    // Globals with a raw_size get no initial value here and start as zeros.
    for (u32 i = 0; i < img->global_count && has_data; i++)
        if (!img->globals[i].raw_size) wr_put64(f + W + img->globals[i].data_offset, img->globals[i].init);

    out.error = nullptr;
    out.bytes = f;
    out.size = u32(file_size);
    out.code_addr = kOrvoBase + code_at;
    return out;
}

// Builds the library in the same way, but first settles the exports, because their number fixes
// the size of the table and of the relocations. On success the caller receives the calloc buffer;
// a collision message lives in g_svo_error and lasts until the next collision on the same thread.
EmitOutput elf64_emit_svo(Arena *arena, NativeImage *img, const char *table_name) {
    EmitOutput out{};
    if (!img || !table_name) return out;
    if (img->target != TARGET_ORVO) {
        out.error = "the orvo writers make x86-64 files for --target orvo only\n";
        return out;
    }
    // The exports, in function order; two of one hash and length cannot both be found.
    u32 *exports = vesk_arena_new_array<u32>(arena, img->function_count ? img->function_count : 1);
    u64 *hashes = vesk_arena_new_array<u64>(arena, img->function_count ? img->function_count : 1);
    if (!exports || !hashes) {
        out.error = kOutOfMemory;
        return out;
    }
    // An explicit symbol takes precedence over the function's own name, for hashing, for the
    // stored length and in the collision text alike.
    auto name_of = [&](u32 i, u32 *len) {
        const NativeFn &f = img->functions[i];
        *len = f.symbol ? f.symbol_len : f.name_len;
        return f.symbol ? f.symbol : f.name;
    };
    u32 J = 0;
    for (u32 i = 0; i < img->function_count; i++) {
        if (!exported(img, i)) continue;
        u32 len = 0;
        const char *name = name_of(i, &len);
        u64 h = x_fnv1a64(name, len);
        for (u32 e = 0; e < J; e++) {
            u32 earlier_len = 0;
            const char *earlier = name_of(exports[e], &earlier_len);
            // The table stores only hash and length, not the name, so two exports that agree in
            // both are refused. This also catches two functions exported under the same name.
            if (hashes[e] != h || earlier_len != len) continue;
            // The limit of 299 leaves one byte free after truncation: at most 298 characters, then
            // the newline and the terminator fill the 300 bytes exactly.
            std::snprintf(g_svo_error, sizeof g_svo_error - 1, "exports '%.*s' and '%.*s' have the same name hash: rename one",
                          int(earlier_len), earlier, int(len), name);
            std::strcat(g_svo_error, "\n");
            out.error = g_svo_error;
            return out;
        }
        hashes[J] = h;
        exports[J++] = i;
    }
    if (!J) {
        out.error = kNoExports;
        return out;
    }
    out.error = kOutOfMemory;
    u32 n = 0;
    u32 *inits = initialisers(arena, img, &n);
    if (!inits) return out;
    const char *why = nullptr;
    ElfData data;
    if (!elf_place_data(arena, img, &data, &why)) {
        out.error = why;
        return out;
    }
    u64 m = std::strlen(table_name);
    u64 C = img->code_len;
    // The initialiser stub takes 4 bytes to lower the stack, 5 for each call, 4 to restore the
    // stack and 1 to return, hence 5n + 9. Without initialisers there is no stub.
    u64 text = C + (n ? 5ull * n + 9 : 0);
    u64 R = wr_align(kSvoCode + text, 16);
    u64 S = data.strings_size;
    u64 D = wr_align(R + S, 8);
    // Counts the relocations written later: one for the stub's address, one per export and one per
    // address inside a string. It must match the number of relative() calls, or the space at Q and
    // the DT_RELA sizes would be wrong.
    u64 K = (n ? 1 : 0) + u64(J) + img->str_reloc_count;
    u64 Q = wr_align(D + 48 + m + 2, 8);
    // Example with C = 100, n = 1, J = 2, a 5-byte table name and neither strings nor data: text
    // is 114, R and D are 368, Q is 424, and three relocations end at 496, so B is 4096. The table
    // takes 88 bytes, X is 4184, O is 4296 and SH is 4368.
    u64 B = wr_align(Q + 24 * K, kPage);
    u64 table_size = 40 + 24ull * J;
    u64 X = B + table_size;
    bool has_data = data.total_size != 0;
    u64 G = has_data ? wr_align(X + 112, data.align) : 0;
    u64 O = has_data ? G + data.plain_size : X + 112;
    u64 SH = wr_align(O + 66, 8);
    u64 file_size = SH + 9 * 64;
    u64 mem_end = has_data ? G + data.total_size : X + 112;
    if (file_size > 0x7FFFFFFFull || mem_end > 0x7FFFFFFFull || m > 0xFFFF) {
        out.error = kTooLarge;
        return out;
    }
    u8 *f = static_cast<u8 *>(std::calloc(file_size, 1));
    if (!f) return out;
    auto fail = [&](const char *error) {
        std::free(f);
        EmitOutput failed{};
        failed.error = error;
        return failed;
    };

    elf_put_header(f, 3, false, 3, SH, 9, 8);
    phdr(f + 64, 1, 5, 0, 0, B, B, kPage);
    // The file part ends at O, before the section names, and the memory part reaches mem_end, so
    // zeroed blocks exist only once loaded.
    phdr(f + 120, 1, 6, B, B, O - B, mem_end - B, kPage);
    phdr(f + 176, 2, 6, X, X, 112, 112, 8);

    u8 *code = f + kSvoCode;
    if (C) std::memcpy(code, img->code, C);
    if (const char *error = patch_code(arena, img, code, kSvoCode, R, data.string_offs, G, has_data)) return fail(error);
    u64 stub = kSvoCode + C;
    if (n) {
        u8 *s = f + stub;
        static const u8 sub8[] = {0x48, 0x83, 0xEC, 0x08}, add8[] = {0x48, 0x83, 0xC4, 0x08};
        // A call leaves the stack 8 bytes off a 16-byte boundary; subtracting 8 restores the
        // alignment that the x86-64 calling convention expects at the calls below.
        std::memcpy(s, sub8, 4);
        for (u32 i = 0; i < n; i++) {
            s[4 + 5 * i] = 0xE8;
            // Both offsets count from the start of the code, and the stub follows the code
            // directly. With C = 100, the first call ends at 109, so an initialiser at offset 0
            // gets -109, stored as its 32-bit two's complement.
            wr_put32(s + 5 + 5 * i, u32(u64(img->functions[inits[i]].code_offset) - (C + 9 + 5ull * i)));
        }
        std::memcpy(s + 4 + 5 * n, add8, 4);
        s[8 + 5 * n] = 0xC3;
    }
    u8 *area = f + R;
    for (u32 i = 0; i < img->string_count; i++)
        if (img->strings[i].len) std::memcpy(area + data.string_offs[i], img->strings[i].bytes, img->strings[i].len);
    if (img->string_count && !x64_write_str_relocs(img, area, data.string_offs, R, kSvoCode, arena, &why)) return fail(why);

    // .dynsym (symbol 1: the export table), .dynstr.
    u8 *sym = f + D + 24;
    wr_put32(sym, 1);
    sym[4] = 0x11;  // GLOBAL, OBJECT
    // Section 6 is .data, which covers the export table; reordering the sections below would
    // require changing this index.
    wr_put16(sym + 6, 6);
    wr_put64(sym + 8, B);
    wr_put64(sym + 16, table_size);
    // The copy starts one byte in because a string table begins with an empty name. The zeroed
    // buffer supplies that byte and the terminator, which makes m + 2 bytes in all.
    std::memcpy(f + D + 48 + 1, table_name, m);

    // .rela.dyn: every address the file holds, each already right for a load at 0.
    u8 *rela = f + Q;
    auto relative = [&](u64 at, u64 addend) {
        wr_put64(rela, at);
        wr_put64(rela + 8, 8);  // R_X86_64_RELATIVE
        wr_put64(rela + 16, addend);
        rela += 24;
    };
    u8 *table = f + B;
    wr_put64(table, 3);
    wr_put64(table + 8, J);
    // Without initialisers the word at 24 stays zero and gets no relocation, since a relocated
    // zero would turn into the load address. The word at 16 is left zero in both cases.
    if (n) {
        wr_put64(table + 24, stub);
        relative(B + 24, stub);
    }
    wr_put64(table + 32, img->named_library ? 1 : 0);
    // An entry is 24 bytes: name hash, name length and code address. The first starts at 40, so
    // the address of entry 1 lies at 56 + 24 = 80 and is the only word of that entry to be
    // relocated.
    for (u32 e = 0; e < J; e++) {
        u32 len = 0;
        name_of(exports[e], &len);
        u64 addr = kSvoCode + img->functions[exports[e]].code_offset;
        wr_put64(table + 40 + 24ull * e, hashes[e]);
        wr_put64(table + 48 + 24ull * e, len);
        wr_put64(table + 56 + 24ull * e, addr);
        relative(B + 56 + 24ull * e, addr);
    }
    for (u32 r = 0; r < img->str_reloc_count; r++) {
        const TacStrReloc &sr = img->str_relocs[r];
        u64 at = R + data.string_offs[sr.str] + sr.off;
        // The addend is read back from the string area, so this must run after
        // x64_write_str_relocs has stored the addresses there.
        relative(at, wr_get64(f + at));
    }

    // .dynamic
    u8 *dyn = f + X;
    auto tag = [&](u64 key, u64 value) {
        wr_put64(dyn, key);
        wr_put64(dyn + 8, value);
        dyn += 16;
    };
    // The seven 16-byte pairs fill exactly the 112 bytes reserved at X; another tag means changing
    // that size in the layout, the program header and the section.
    tag(7, Q);            // DT_RELA
    tag(8, 24 * K);       // DT_RELASZ
    tag(9, 24);           // DT_RELAENT
    // The count equals the full number of relocations, because the table holds relative ones only.
    tag(0x6ffffff9, K);   // DT_RELACOUNT
    tag(30, 8);           // DT_FLAGS: BIND_NOW
    tag(0x6ffffffb, 1);   // DT_FLAGS_1: NOW
    tag(0, 0);            // DT_NULL

    for (u32 i = 0; i < img->global_count && has_data; i++)
        if (!img->globals[i].raw_size) wr_put64(f + G + img->globals[i].data_offset, img->globals[i].init);

    static const char shstrtab[66] = "\0.text\0.rodata\0.dynsym\0.dynstr\0.rela.dyn\0.data\0.dynamic\0.shstrtab";
    std::memcpy(f + O, shstrtab, 66);
    // Entry i becomes section i + 1, as section 0 is the null section left zeroed. The link fields
    // depend on this numbering: 4 is .dynstr and 3 is .dynsym.
    const ElfSection sections[8] = {
        {".text", 1, 6, kSvoCode, kSvoCode, text, 0, 0, 16, 0},
        {".rodata", 1, 2, R, R, S, 0, 0, 16, 0},
        {".dynsym", 11, 2, D, D, 48, 4, 1, 8, 24},
        {".dynstr", 3, 2, D + 48, D + 48, m + 2, 0, 0, 1, 0},
        {".rela.dyn", 4, 2, Q, Q, 24 * K, 3, 0, 8, 24},
        {".data", 1, 3, B, B, table_size, 0, 0, 8, 0},
        {".dynamic", 6, 3, X, X, 112, 4, 0, 8, 16},
        {".shstrtab", 3, 0, 0, O, 66, 0, 0, 1, 0},
    };
    // Positions of the names in shstrtab: .text starts at 1 and takes 6 bytes with its terminator,
    // so .rodata starts at 7. A renamed or moved section needs new offsets here.
    static const u32 name_offs[8] = {1, 7, 15, 23, 31, 41, 47, 56};
    for (u32 i = 0; i < 8; i++) elf_put_section(f + SH + 64 * (i + 1), sections[i], name_offs[i]);

    out.error = nullptr;
    out.bytes = f;
    out.size = u32(file_size);
    // The library is linked at 0, so this is an offset from wherever it gets loaded, unlike the
    // absolute address the executable reports.
    out.code_addr = kSvoCode;
    return out;
}

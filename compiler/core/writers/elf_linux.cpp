// The Linux executable writer (x86-64 and AArch64). The file is laid out once, then written
// into one zeroed buffer of its final size:
//   0x000000  ELF header, six program headers
//   0x001000  start stub, code, strings, dynamic symbols and strings, relocations, hash,
//             interpreter path, symbol versions                    (R X)
//   D         GOT, dynamic section, globals                        (R W)
//             section names and section headers (not loaded)
// Symbol versions, and the section headers through which readers find them, are written only
// when some import binds to a version of its library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"
#include "writers/unresolved.h"

namespace {

constexpr u64 kBase = 0x400000;
constexpr u64 kText = 0x401000;  // the stub's address and the entry point
constexpr u32 kTextOff = 0x1000;
constexpr u32 kPage = 4096;
constexpr u32 kArm64Page = 65536;
constexpr u32 kGuard = 0x10000;
constexpr char kInterp[] = "/lib64/ld-linux-x86-64.so.2";       // 28 bytes with its NUL
constexpr char kInterpArm64[] = "/lib/ld-linux-aarch64.so.1";  // 27 bytes with its NUL
constexpr char kRunpath[] = "$ORIGIN:/usr/lib/vesk";
constexpr u32 kRunpathLen = sizeof kRunpath;
constexpr u32 kRJumpSlot = 7;          // R_X86_64_JUMP_SLOT
constexpr u32 kRJumpSlotArm64 = 1026;  // R_AARCH64_JUMP_SLOT
constexpr char kOutOfMemory[] = "out of memory\n";

u64 align_up(u64 v, u64 a) { return wr_align(v, a); }
void put16(u8 *p, u16 v) { wr_put16(p, v); }
void put32(u8 *p, u32 v) { wr_put32(p, v); }
void put64(u8 *p, u64 v) { wr_put64(p, v); }

bool named(const NativeFn &f, const char *name, u32 len) {
    return f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0;
}

// The start stub (x86-64): an optional fresh stack of stack bytes and a 64 KiB guard below it,
// a call of every initialiser and of main, and with main's result the C library's exit through
// its GOT slot exit_slot (when the program has one), else exit_group.
void write_stub(u8 *out, u32 size, u64 stack, const u64 *inits, u32 k, u64 main_addr, u64 exit_slot) {
    std::memset(out, 0xCC, size);
    u32 at = 0;
    auto put = [&](std::initializer_list<u8> bytes) {
        for (u8 v : bytes) out[at++] = v;
    };
    auto imm = [&](u32 v) {
        put32(out + at, v);
        at += 4;
    };
    put({0x31, 0xED});  // xor ebp, ebp
    if (stack) {
        u32 v = u32(align_up(stack + kGuard, kPage));
        put({0x31, 0xFF});  // xor edi, edi
        put({0xBE});        // mov esi, v
        imm(v);
        put({0xBA, 0x03, 0x00, 0x00, 0x00});              // mov edx, PROT_READ | PROT_WRITE
        put({0x41, 0xBA, 0x22, 0x40, 0x02, 0x00});        // mov r10d, private anonymous noreserve stack
        put({0x49, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF});  // mov r8, -1
        put({0x45, 0x31, 0xC9});                          // xor r9d, r9d
        put({0xB8, 0x09, 0x00, 0x00, 0x00, 0x0F, 0x05});  // mmap
        put({0x48, 0x85, 0xC0, 0x78, 0x1B});              // test rax, rax; js: stay on this stack
        put({0x48, 0x89, 0xC3, 0x48, 0x89, 0xC7});        // mov rbx, rax; mov rdi, rax
        put({0xBE, 0x00, 0x00, 0x01, 0x00, 0x31, 0xD2});  // mov esi, 0x10000; xor edx, edx
        put({0xB8, 0x0A, 0x00, 0x00, 0x00, 0x0F, 0x05});  // mprotect: the guard
        put({0x48, 0x8D, 0xA3});                          // lea rsp, [rbx + v]
        imm(v);
    }
    for (u32 i = 0; i <= k; i++) {
        u64 target = i < k ? inits[i] : main_addr;
        put({0xE8});
        imm(u32(target - (kText + at + 4)));
    }
    put({0x89, 0xC7});                          // mov edi, eax
    if (exit_slot) {
        put({0xFF, 0x15});  // call [rip + disp32]
        imm(u32(exit_slot - (kText + at + 4)));
    }
    put({0xB8, 0xE7, 0x00, 0x00, 0x00, 0x0F, 0x05});  // exit_group
}

// The start stub (AArch64): the same course in 32-bit words; the stack size and its guard, v, is
// at most 32 bits.
void write_stub_arm64(u8 *out, u32 size, u64 stack, const u64 *inits, u32 k, u64 main_addr, u64 exit_slot) {
    std::memset(out, 0, size);
    u32 at = 0;
    auto word = [&](u32 w) {
        put32(out + at, w);
        at += 4;
    };
    word(0xAA1F03FD);  // mov x29, xzr
    word(0xAA1F03FE);  // mov x30, xzr
    if (stack) {
        u32 v = u32(align_up(stack + kGuard, kPage));
        u32 lo = v & 0xFFFF, hi = v >> 16;
        word(0xD2800000);             // movz x0, #0
        word(0xD2800001 | lo << 5);   // movz x1, #lo
        word(0xF2A00001 | hi << 5);   // movk x1, #hi, lsl #16
        word(0xD2800062);             // movz x2, #3: read and write
        word(0xD2880443);             // movz x3, #0x4022
        word(0xF2A00043);             // movk x3, #2, lsl #16: private anonymous noreserve stack
        word(0x92800004);             // movn x4, #0
        word(0xD2800005);             // movz x5, #0
        word(0xD2801BC8);             // movz x8, #222: mmap
        word(0xD4000001);             // svc #0
        word(0xB7F80140);             // tbnz x0, #63: the mapping failed, stay on this stack
        word(0xAA0003F3);             // mov x19, x0
        word(0xD2800001);             // movz x1, #0
        word(0xF2A00021);             // movk x1, #1, lsl #16: the 64 KiB guard
        word(0xD2800002);             // movz x2, #0: no access
        word(0xD2801C48);             // movz x8, #226: mprotect
        word(0xD4000001);             // svc #0
        word(0xD2800009 | lo << 5);   // movz x9, #lo
        word(0xF2A00009 | hi << 5);   // movk x9, #hi, lsl #16
        word(0x8B29627F);             // add sp, x19, x9
    }
    for (u32 i = 0; i <= k; i++) {
        u64 target = i < k ? inits[i] : main_addr;
        word(0x94000000 | (u32((target - (kText + at)) / 4) & 0x03FFFFFF));  // bl
    }
    if (exit_slot) {
        // main's result stays in w0 for exit.
        u32 pages = u32(((exit_slot >> 12) - ((kText + at) >> 12)) & 0x1FFFFF);
        word(0x90000010 | (pages & 3) << 29 | (pages >> 2) << 5);  // adrp x16, slot
        word(0xF9400210 | u32((exit_slot & 0xFFF) / 8) << 10);      // ldr x16, [x16, :lo12:slot]
        word(0xD63F0200);                                           // blr x16
    }
    word(0xD2800BC8);  // movz x8, #94: exit_group
    word(0xD4000001);  // svc #0
}

}  // namespace

EmitOutput elf64_emit_linux(Arena *arena, NativeImage *img) {
    EmitOutput out{};
    if (!img || !img->function_count) return out;
    if (img->target != TARGET_LINUX && img->target != TARGET_LINUX_ARM64) {
        out.error = "the linux executable writer makes linux and linux-arm64 files only\n";
        return out;
    }
    const bool arm = elf_arm64(img);
    const u64 page = arm ? kArm64Page : kPage;
    const char *interp = arm ? kInterpArm64 : kInterp;
    const u32 interp_len = arm ? sizeof kInterpArm64 : sizeof kInterp;
    const u64 stack_max = arm ? kElfStackMaxArm64 : kElfStackMax;
    u32 main_fn = kTacNoIndex;
    for (u32 i = 0; i < img->function_count && main_fn == kTacNoIndex; i++)
        if (img->functions[i].code_size && named(img->functions[i], "main", 4)) main_fn = i;
    if (main_fn == kTacNoIndex) return out;
    if (img->stack_size > stack_max) {
        char *text = static_cast<char *>(vesk_arena_alloc(arena, 160, 1));
        if (text)
            std::snprintf(text, 160, "@stack_size %llu is more than a linux program can map at start-up (%llu bytes at most)\n",
                          (unsigned long long)img->stack_size, (unsigned long long)stack_max);
        out.error = text ? text : kOutOfMemory;
        return out;
    }
    // Every failure from here on is a refused allocation unless it says otherwise.
    out.error = kOutOfMemory;

    // The initialisers, in image order.
    u32 k = 0;
    for (u32 i = 0; i < img->function_count; i++) k += img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11);
    u32 *inits = vesk_arena_new_array<u32>(arena, u64(k) + 1);
    if (!inits) return out;
    for (u32 i = 0, j = 0; i < img->function_count; i++)
        if (img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11)) inits[j++] = i;
    u64 S = arm ? (img->stack_size ? (4ull * k + 131) & ~15ull : (4ull * k + 47) & ~15ull)
                : (img->stack_size ? (5ull * k + 143) & ~15ull : (5ull * k + 47) & ~15ull);

    // The imports by library, then the link-only libraries no import named.
    const char *why = nullptr;
    LibImportTable *t = elf_import_table(arena, img, 3, &why);
    if (!t) {
        out.error = why;
        return out;
    }
    u32 n = t->total, m = t->lib_count;
    if (!elf_number_versions(t, img)) return out;
    const bool versioned = t->version_total != 0;

    // The dynamic string table.
    auto import_named = [&](u32 fn) { return elf_native_import(img, fn); };
    u64 L = 1;
    for (u32 li = 0; li < m; li++) L += u64(t->libs[li].name_len) + 1;
    if (m) L += kRunpathLen;
    for (u32 li = 0; li < m; li++)
        for (u32 e = 0; e < t->libs[li].count; e++) L += u64(import_named(t->libs[li].entries[e].function_index)->name_len) + 1;
    for (u32 li = 0; li < m; li++)
        for (u32 v = 0; v < t->libs[li].version_count; v++) L += u64(t->libs[li].versions[v].name_len) + 1;
    u8 *dynstr = static_cast<u8 *>(std::calloc(L, 1));
    if (!dynstr) return out;
    u32 runpath_off = 0;
    {
        u32 at = 1;
        for (u32 li = 0; li < m; li++) {
            t->libs[li].name_off = at;
            std::memcpy(dynstr + at, t->libs[li].name, t->libs[li].name_len);
            at += t->libs[li].name_len + 1;
        }
        if (m) {
            runpath_off = at;
            std::memcpy(dynstr + at, kRunpath, kRunpathLen);
            at += kRunpathLen;
        }
        for (u32 li = 0; li < m; li++)
            for (u32 e = 0; e < t->libs[li].count; e++) {
                const NativeImport *im = import_named(t->libs[li].entries[e].function_index);
                t->libs[li].entries[e].name_off = at;
                std::memcpy(dynstr + at, im->name, im->name_len);
                at += im->name_len + 1;
            }
        for (u32 li = 0; li < m; li++)
            for (u32 v = 0; v < t->libs[li].version_count; v++) {
                ElfVersionNeed &need = t->libs[li].versions[v];
                need.name_off = at;
                std::memcpy(dynstr + at, need.name, need.name_len);
                at += need.name_len + 1;
            }
    }

    // Strings and globals.
    ElfData data;
    if (!elf_place_data(arena, img, &data, &why)) {
        std::free(dynstr);
        out.error = why;
        return out;
    }
    const u32 *string_offs = data.string_offs;
    u64 T = data.strings_size, A = data.align, plain = data.plain_size, total = data.total_size;

    u64 C = img->code_len;
    u64 R = align_up(S + C, 16);
    u64 Y = align_up(R + T, 8);
    u64 Z = Y + 24 * (u64(n) + 1);
    u64 Q = align_up(Z + L, 8);
    u64 H = Q + 24 * u64(n);
    u64 I = H + 16 + 4 * u64(n);
    u64 V = align_up(I + interp_len, 2);          // .gnu.version
    u64 W = align_up(V + 2 * (u64(n) + 1), 8);    // .gnu.version_r
    u64 text_end = versioned ? W + elf_verneed_size(t) : I + interp_len;
    u64 D = align_up(kTextOff + text_end, page);
    u64 got_size = 8 * (u64(n) + 3);
    u64 dyn_size = 16 * (u64(m) + (m ? 1 : 0) + 11 + (versioned ? 3 : 0));
    u64 G0 = align_up(got_size + dyn_size, A);
    u64 data_end = D + G0 + plain;

    // The sections, when there are versions to find.
    ElfSection sec[16];
    u32 shnum = 0, shstr_ix = 0;
    auto section = [&](ElfSection sh) {
        sec[shnum] = sh;
        return shnum++;
    };
    u64 Sh = 0, SH = data_end, file_size = data_end;
    if (versioned) {
        u64 T0 = kText, F0 = kTextOff;
        section(ElfSection{});
        section({".text", 1, 6, T0, F0, S + C, 0, 0, 16, 0});
        if (T) section({".rodata", 1, 2, T0 + R, F0 + R, T, 0, 0, 16, 0});
        const u32 dynsym_ix = section({".dynsym", 11, 2, T0 + Y, F0 + Y, 24 * (u64(n) + 1), 0, 1, 8, 24});
        const u32 dynstr_ix = section({".dynstr", 3, 2, T0 + Z, F0 + Z, L, 0, 0, 1, 0});
        sec[dynsym_ix].link = dynstr_ix;
        const u32 rela_ix = n ? section({".rela.plt", 4, 0x42, T0 + Q, F0 + Q, 24 * u64(n), dynsym_ix, 0, 8, 24}) : 0;
        section({".hash", 5, 2, T0 + H, F0 + H, 16 + 4 * u64(n), dynsym_ix, 0, 8, 4});
        section({".interp", 1, 2, T0 + I, F0 + I, interp_len, 0, 0, 1, 0});
        section({".gnu.version", 0x6FFFFFFF, 2, T0 + V, F0 + V, 2 * (u64(n) + 1), dynsym_ix, 0, 2, 2});
        section({".gnu.version_r", 0x6FFFFFFE, 2, T0 + W, F0 + W, elf_verneed_size(t), dynstr_ix, t->version_libs, 8, 0});
        const u32 got_ix = section({".got", 1, 3, kBase + D, D, got_size, 0, 0, 8, 8});
        if (rela_ix) sec[rela_ix].info = got_ix;
        section({".dynamic", 6, 3, kBase + D + got_size, D + got_size, dyn_size, dynstr_ix, 0, 8, 16});
        if (plain) section({".data", 1, 3, kBase + D + G0, D + G0, plain, 0, 0, A, 0});
        if (total > plain) section({".bss", 8, 3, kBase + D + G0 + plain, data_end, total - plain, 0, 0, 8, 0});
        Sh = 1 + sizeof ".shstrtab";
        for (u32 i = 1; i < shnum; i++) Sh += std::strlen(sec[i].name) + 1;
        shstr_ix = section({".shstrtab", 3, 0, 0, data_end, Sh, 0, 0, 1, 0});
        SH = align_up(data_end + Sh, 8);
        file_size = SH + 64ull * shnum;
    }
    if (file_size > 0xFFFFFFFFull || D + G0 + total > 0x7FFFFFFFull) {
        std::free(dynstr);
        out.error = "the executable would be larger than 2 GiB\n";
        return out;
    }
    u8 *f = static_cast<u8 *>(std::calloc(file_size, 1));
    if (!f) {
        std::free(dynstr);
        return out;
    }
    auto fail = [&](const char *error) {
        std::free(dynstr);
        std::free(f);
        out = EmitOutput{};
        out.error = error;
        return out;
    };

    // ELF header and program headers.
    static const u8 ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    std::memcpy(f, ident, 16);
    put16(f + 16, 2);   // ET_EXEC
    put16(f + 18, arm ? 183 : 62);  // EM_AARCH64, EM_X86_64
    put32(f + 20, 1);
    put64(f + 24, kText);
    put64(f + 32, 64);
    put16(f + 52, 64);
    put16(f + 54, 56);
    put16(f + 56, 6);
    if (shnum) {
        put64(f + 40, SH);
        put16(f + 58, 64);
        put16(f + 60, u16(shnum));
        put16(f + 62, u16(shstr_ix));
    }
    auto phdr = [&](u32 i, u32 type, u32 flags, u64 offset, u64 vaddr, u64 filesz, u64 memsz, u64 align) {
        u8 *p = f + 64 + 56 * i;
        put32(p, type);
        put32(p + 4, flags);
        put64(p + 8, offset);
        put64(p + 16, vaddr);
        put64(p + 24, vaddr);
        put64(p + 32, filesz);
        put64(p + 40, memsz);
        put64(p + 48, align);
    };
    u64 dyn_at = D + got_size;
    phdr(0, 6, 4, 64, kBase + 64, 336, 336, 8);                                       // PT_PHDR
    phdr(1, 3, 4, kTextOff + I, kText + I, interp_len, interp_len, 1);                // PT_INTERP
    phdr(2, 1, 5, 0, kBase, D, D, page);                                              // PT_LOAD, R X
    phdr(3, 1, 6, D, kBase + D, G0 + plain, G0 + total, page);                        // PT_LOAD, R W
    phdr(4, 2, 6, dyn_at, kBase + dyn_at, dyn_size, dyn_size, 8);                     // PT_DYNAMIC
    phdr(5, 0x6474E551, 6, 0, 0, 0, 0, 16);                                           // PT_GNU_STACK

    // The stub and the code, its relocations patched.
    u64 code_addr = kText + S;
    u64 *init_addrs = vesk_arena_new_array<u64>(arena, u64(k) + 1);
    if (!init_addrs) return fail(kOutOfMemory);
    for (u32 i = 0; i < k; i++) init_addrs[i] = code_addr + img->functions[inits[i]].code_offset;
    u64 exit_slot = 0;
    for (u32 li = 0; li < m && img->exit_call; li++)
        for (u32 e = 0; e < t->libs[li].count; e++)
            if (t->libs[li].entries[e].function_index == img->exit_call - 1) exit_slot = kBase + D + 8ull * t->libs[li].entries[e].got_slot;
    u64 main_addr = code_addr + img->functions[main_fn].code_offset;
    if (arm) write_stub_arm64(f + kTextOff, u32(S), img->stack_size, init_addrs, k, main_addr, exit_slot);
    else write_stub(f + kTextOff, u32(S), img->stack_size, init_addrs, k, main_addr, exit_slot);
    u8 *code = f + kTextOff + S;
    if (C) std::memcpy(code, img->code, C);
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &r = img->relocs[i];
        u64 target = 0;
        bool ok = false;
        if (r.kind == NREL_IMPORT) {
            for (u32 li = 0; li < m && !ok; li++)
                for (u32 e = 0; e < t->libs[li].count && !ok; e++)
                    if (t->libs[li].entries[e].function_index == r.target) {
                        target = kBase + D + 8ull * t->libs[li].entries[e].got_slot;
                        ok = true;
                    }
        } else if (r.kind == NREL_STRING) {
            ok = r.target < img->string_count;
            if (ok) target = kText + R + string_offs[r.target];
        } else if (r.kind == NREL_GLOBAL) {
            ok = r.target < img->global_count;
            if (ok) target = kBase + D + G0 + img->globals[r.target].data_offset;
        }
        if (!ok || u64(r.offset) + 4 > C) return fail(native_unresolved_code(arena, img, r.offset, r.kind, r.target));
        if (!elf_patch_site(code, u32(C), r.offset, code_addr, target, arm))
            return fail(elf_bad_site(arena, img, r.offset, arm ? kElfSiteArm64 : kElfSiteX64));
    }

    // Strings and the addresses stored in them.
    u8 *area = f + kTextOff + R;
    for (u32 i = 0; i < img->string_count; i++)
        if (img->strings[i].len) std::memcpy(area + string_offs[i], img->strings[i].bytes, img->strings[i].len);
    const char *error = nullptr;
    if (img->string_count && !x64_write_str_relocs(img, area, string_offs, kText + R, code_addr, arena, &error)) return fail(error);

    // Dynamic symbols, their names, the import relocations and the hash table.
    for (u32 li = 0; li < m; li++)
        for (u32 e = 0; e < t->libs[li].count; e++) {
            const LibImportEntry &en = t->libs[li].entries[e];
            u8 *sym = f + kTextOff + Y + 24ull * en.symbol;
            put32(sym, en.name_off);
            sym[4] = 0x12;  // global function
            u8 *rela = f + kTextOff + Q + 24ull * (en.symbol - 1);
            put64(rela, kBase + D + 8ull * en.got_slot);
            put64(rela + 8, u64(en.symbol) << 32 | (arm ? kRJumpSlotArm64 : kRJumpSlot));
        }
    std::memcpy(f + kTextOff + Z, dynstr, L);
    u8 *hash = f + kTextOff + H;
    put32(hash, 1);
    put32(hash + 4, n + 1);
    put32(hash + 8, n ? 1 : 0);
    for (u32 i = 1; i < n; i++) put32(hash + 12 + 4 * i, i + 1);
    std::memcpy(f + kTextOff + I, interp, interp_len);
    if (versioned) elf_put_versions(t, n + 1, f + kTextOff + V, f + kTextOff + W);

    // GOT, dynamic section and the plain globals' initial values.
    put64(f + D, kBase + dyn_at);
    u8 *dyn = f + dyn_at;
    auto tag = [&](u64 key, u64 value) {
        put64(dyn, key);
        put64(dyn + 8, value);
        dyn += 16;
    };
    for (u32 li = 0; li < m; li++) tag(1, t->libs[li].name_off);  // DT_NEEDED
    if (m) tag(29, runpath_off);                                   // DT_RUNPATH
    tag(4, kText + H);                                             // DT_HASH
    tag(5, kText + Z);                                             // DT_STRTAB
    tag(10, L);                                                    // DT_STRSZ
    tag(6, kText + Y);                                             // DT_SYMTAB
    tag(11, 24);                                                   // DT_SYMENT
    tag(3, kBase + D);                                             // DT_PLTGOT
    tag(2, 24ull * n);                                             // DT_PLTRELSZ
    tag(20, 7);                                                    // DT_PLTREL: DT_RELA
    tag(23, kText + Q);                                            // DT_JMPREL
    if (versioned) {
        tag(0x6FFFFFF0, kText + V);         // DT_VERSYM
        tag(0x6FFFFFFE, kText + W);         // DT_VERNEED
        tag(0x6FFFFFFF, t->version_libs);   // DT_VERNEEDNUM
    }
    tag(30, 8);                                                    // DT_FLAGS: DF_BIND_NOW
    tag(0, 0);                                                     // DT_NULL
    for (u32 i = 0; i < img->global_count; i++) {
        const NativeGlobal &gl = img->globals[i];
        if (!gl.raw_size) put64(f + D + G0 + gl.data_offset, gl.init);
    }

    // Section names and headers.
    for (u32 i = 1, at = 1; i < shnum; i++) {
        u32 len = u32(std::strlen(sec[i].name));
        std::memcpy(f + data_end + at, sec[i].name, len);
        elf_put_section(f + SH + 64ull * i, sec[i], at);
        at += len + 1;
    }

    std::free(dynstr);
    out.error = nullptr;
    out.bytes = f;
    out.size = u32(file_size);
    out.code_addr = code_addr;
    return out;
}

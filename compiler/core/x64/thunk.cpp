#include "x64/thunk.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "x64/encode.h"

namespace {

constexpr u32 kMessageMax = 511;

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

// The index of a string equal to the bytes, added (alignment 1) when the table has none and
// there is room; kTacNoIndex otherwise.
u32 intern(Arena *arena, NativeImage *img, u32 cap, const char *bytes, u32 len) {
    for (u32 i = 0; i < img->string_count; i++) {
        const NativeString &s = img->strings[i];
        if (s.len == len && (len == 0 || std::memcmp(s.bytes, bytes, len) == 0)) return i;
    }
    if (img->string_count >= cap) return kTacNoIndex;
    u8 *copy = static_cast<u8 *>(vesk_arena_alloc(arena, u64(len) + 1, 1));
    if (!copy) return kTacNoIndex;
    if (len) std::memcpy(copy, bytes, len);
    copy[len] = 0;
    img->strings[img->string_count] = NativeString{copy, len, 1};
    return img->string_count++;
}

// A failure message of the thunk: formatted into 512 bytes, stored empty when it does not fit.
u32 message(Arena *arena, NativeImage *img, u32 cap, const char *fmt, const char *path, u32 path_len, const char *name,
            u32 name_len) {
    char text[kMessageMax + 1];
    int n = name ? std::snprintf(text, sizeof text, fmt, int(path_len), path, int(name_len), name)
                 : std::snprintf(text, sizeof text, fmt, int(path_len), path, 1);
    u32 len = n >= 1 && n <= int(kMessageMax) ? u32(n) : 0;
    return intern(arena, img, cap, text, len);
}

struct Thunk {
    Arena *arena;
    NativeImage *img;
    XBuf *b;
    bool ok = true;

    void reloc(u32 kind, u32 target) {
        if (!x_add_image_reloc(arena, img, kind, b->len, target)) ok = false;
        emit32(b, 0);
    }
    // jmp rel32 (cc < 0) or jcc rel32 with a zero field: the field's offset.
    u32 jump(int cc) {
        if (cc < 0) emit8(b, 0xE9);
        else put(b, {0x0F, u8(0x80 + cc)});
        u32 at = b->len;
        emit32(b, 0);
        return at;
    }
    void land(u32 field, u32 target) {
        if (!b->failed) patch32(b, field, target - (field + 4));
    }
    // lea reg, [rip + string]
    void lea_string(u32 reg, u32 string) {
        put(b, {u8(reg >= 8 ? 0x4C : 0x48), 0x8D, u8(((reg & 7) << 3) | 5)});
        reloc(X_FIX_STRING, string);
    }
    // Writes the message on standard error and ends the process with status 101.
    void trap(u32 string) {
        u32 len = string < img->string_count ? img->strings[string].len : 0;
        put(b, {0x48, 0xC7, 0xC7, 0x02, 0x00, 0x00, 0x00});  // mov rdi, 2
        lea_string(RSI, string);
        put(b, {0x48, 0xC7, 0xC2});                          // mov rdx, len
        emit32(b, len);
        put(b, {0x48, 0xC7, 0xC0, 0x05, 0x00, 0x00, 0x00});  // mov rax, 5
        emit_orvo_trap(b);
        put(b, {0x48, 0xC7, 0xC7, 0x65, 0x00, 0x00, 0x00});  // mov rdi, 101
        put(b, {0x48, 0xC7, 0xC0, 0x00, 0x00, 0x00, 0x00});  // mov rax, 0
        emit_orvo_trap(b);
    }
};

}  // namespace

u64 x_fnv1a64(const char *bytes, u32 len) {
    u64 h = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < len; i++) {
        h ^= u8(bytes[i]);
        h *= 0x100000001b3ull;
    }
    return h;
}

bool x_add_image_reloc(Arena *arena, NativeImage *img, u32 kind, u32 offset, u32 target) {
    if (img->reloc_count == img->reloc_cap) {
        u64 cap = 2 * u64(img->reloc_cap) + 64;
        NativeReloc *grown = cap <= 0xFFFFFFFFu ? vesk_arena_new_array<NativeReloc>(arena, cap) : nullptr;
        if (!grown) return false;
        if (img->reloc_count) std::memcpy(grown, img->relocs, sizeof(NativeReloc) * img->reloc_count);
        img->relocs = grown;
        img->reloc_cap = u32(cap);
    }
    img->relocs[img->reloc_count++] = NativeReloc{kind, offset, target};
    return true;
}

// The slot is read into r11, never rax: rax holds the vector-register count of a variadic
// call (al), which the bound function must still see. The bind path saves rax with the
// argument registers and jumps through r11 as well.
u32 emit_link_thunk(Arena *arena, NativeImage *img, XBuf *code, u32 string_cap, u32 slot, const char *name,
                    u32 name_len, const char *path, u32 path_len, bool lib_import, bool *ok) {
    u32 path_s = intern(arena, img, string_cap, path, path_len);
    u32 load_s = message(arena, img, string_cap, "trap: cannot load the library %.*s\n", path, path_len, nullptr, 0);
    u32 none_s = message(arena, img, string_cap, "trap: the library %.*s has no function %.*s\n", path, path_len, name,
                         name_len);
    u32 abi_s = lib_import ? message(arena, img, string_cap,
                                     "trap: the library %.*s was built for another vesk ABI than this program (ABI %d): "
                                     "rebuild one of them\n",
                                     path, path_len, nullptr, 0)
                           : kTacNoIndex;
    Thunk t{arena, img, code};
    XBuf *b = code;
    u32 start = b->len;
    if (path_s == kTacNoIndex || load_s == kTacNoIndex || none_s == kTacNoIndex || (lib_import && abi_s == kTacNoIndex)) {
        *ok = false;
        return 0;
    }
    // The bound path: four instructions.
    put(b, {0x4C, 0x8B, 0x1D});  // mov r11, [rip + slot]
    t.reloc(X_FIX_GLOBAL, slot);
    put(b, {0x4D, 0x85, 0xDB});  // test r11, r11
    u32 to_bind = t.jump(CC_E);
    put(b, {0x41, 0xFF, 0xE3});  // jmp r11

    // BIND: the arguments and rax saved, a 72-byte answer area; rsp 16-aligned from here on.
    t.land(to_bind, b->len);
    put(b, {0x41, 0x51, 0x41, 0x50, 0x51, 0x52, 0x56, 0x57, 0x50});
    emit_sub_rsp_imm32(b, 80);
    t.lea_string(RDI, path_s);
    put(b, {0x48, 0x8D, 0x34, 0x24});                    // lea rsi, [rsp]
    put(b, {0x48, 0x31, 0xD2, 0x4D, 0x31, 0xD2});        // xor rdx, rdx; xor r10, r10
    put(b, {0x4D, 0x31, 0xC0, 0x4D, 0x31, 0xC9});        // xor r8, r8; xor r9, r9
    put(b, {0x48, 0xC7, 0xC0, 0x17, 0x00, 0x00, 0x00});  // mov rax, 23
    emit_orvo_trap(b);
    put(b, {0x48, 0x85, 0xC0});                          // test rax, rax
    u32 to_cannot_load = t.jump(CC_S);
    put(b, {0x4C, 0x8B, 0x5C, 0x24, 0x30});              // mov r11, [rsp + 48]: the export table

    // INIT: claim the initialisation (0 -> 1), run the initialiser, publish 2.
    u32 init = b->len;
    put(b, {0x49, 0x8B, 0x4B, 0x10});  // mov rcx, [r11 + 16]
    put(b, {0x48, 0x83, 0xF9, 0x02});  // cmp rcx, 2
    u32 to_ready = t.jump(CC_E);
    put(b, {0x48, 0x85, 0xC9});        // test rcx, rcx
    u32 to_wait = t.jump(CC_NE);
    put(b, {0x31, 0xC0, 0xB9, 0x01, 0x00, 0x00, 0x00});  // xor eax, eax; mov ecx, 1
    put(b, {0xF0, 0x49, 0x0F, 0xB1, 0x4B, 0x10});        // lock cmpxchg [r11 + 16], rcx
    t.land(t.jump(CC_NE), init);
    put(b, {0x49, 0x8B, 0x43, 0x18});  // mov rax, [r11 + 24]
    put(b, {0x48, 0x85, 0xC0});        // test rax, rax
    u32 to_mark = t.jump(CC_E);
    put(b, {0x41, 0x53, 0x41, 0x53});  // push r11; push r11
    emit_sub_rsp_imm32(b, 128);
    for (u32 i = 0; i < 8; i++) put(b, {0xF3, 0x0F, 0x7F, u8(0x44 | i << 3), 0x24, u8(16 * i)});  // movdqu [rsp + 16i], xmm i
    put(b, {0x48, 0xFF, 0xD0});  // call rax
    for (u32 i = 0; i < 8; i++) put(b, {0xF3, 0x0F, 0x6F, u8(0x44 | i << 3), 0x24, u8(16 * i)});  // movdqu xmm i, [rsp + 16i]
    emit_add_rsp_imm32(b, 128);
    put(b, {0x41, 0x5B, 0x41, 0x5B});  // pop r11; pop r11
    t.land(to_mark, b->len);
    put(b, {0x49, 0xC7, 0x43, 0x10, 0x02, 0x00, 0x00, 0x00});  // MARK: mov qword [r11 + 16], 2
    u32 mark_to_ready = t.jump(-1);
    t.land(to_wait, b->len);
    put(b, {0xF3, 0x90});  // WAIT: pause
    t.land(t.jump(-1), init);

    // READY: the ABI word of a library of this toolchain, then the lookup.
    t.land(to_ready, b->len);
    t.land(mark_to_ready, b->len);
    u32 to_bad_abi = 0;
    if (lib_import) {
        put(b, {0x49, 0x81, 0x7B, 0x20, 0x01, 0x00, 0x00, 0x00});  // cmp qword [r11 + 32], 1
        to_bad_abi = t.jump(CC_NE);
    }
    put(b, {0x49, 0x8B, 0x4B, 0x08});  // mov rcx, [r11 + 8]
    put(b, {0x49, 0x8D, 0x53, 0x28});  // lea rdx, [r11 + 40]
    put(b, {0x49, 0xB8});              // mov r8, hash
    emit64(b, x_fnv1a64(name, name_len));
    put(b, {0x49, 0xC7, 0xC1});        // mov r9, length
    emit32(b, name_len);
    u32 look = b->len;
    put(b, {0x48, 0x85, 0xC9});  // test rcx, rcx
    u32 to_none = t.jump(CC_E);
    put(b, {0x4C, 0x39, 0x02});  // cmp [rdx], r8
    u32 next1 = t.jump(CC_NE);
    put(b, {0x4C, 0x39, 0x4A, 0x08});  // cmp [rdx + 8], r9
    u32 next2 = t.jump(CC_NE);
    put(b, {0x4C, 0x8B, 0x5A, 0x10});  // mov r11, [rdx + 16]
    put(b, {0x4C, 0x89, 0x1D});        // mov [rip + slot], r11
    t.reloc(X_FIX_GLOBAL, slot);
    emit_add_rsp_imm32(b, 80);
    put(b, {0x58, 0x5F, 0x5E, 0x5A, 0x59, 0x41, 0x58, 0x41, 0x59});  // pop rax, rdi, rsi, rdx, rcx, r8, r9
    put(b, {0x41, 0xFF, 0xE3});                                      // jmp r11
    t.land(next1, b->len);
    t.land(next2, b->len);
    put(b, {0x48, 0x83, 0xC2, 0x18});  // NEXT: add rdx, 24
    put(b, {0x48, 0xFF, 0xC9});        // dec rcx
    t.land(t.jump(-1), look);

    t.land(to_none, b->len);
    t.trap(none_s);
    t.land(to_cannot_load, b->len);
    t.trap(load_s);
    if (lib_import) {
        t.land(to_bad_abi, b->len);
        t.trap(abi_s);
    }
    if (!t.ok || b->failed) *ok = false;
    return b->len - start;
}

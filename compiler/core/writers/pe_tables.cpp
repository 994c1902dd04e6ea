// What the PE32+ writers lay out the same way: the import area, the base relocation blocks and
// the unwind blocks.
#include <algorithm>
#include <cstring>

#include "writers/bytes.h"
#include "writers/pe.h"

namespace {

constexpr u32 kFirstFns = 32;
constexpr char kOutOfMemory[] = "out of memory\n";

bool same(const char *a, u32 a_len, const char *b, u32 b_len) { return a_len == b_len && std::memcmp(a, b, a_len) == 0; }

// A hint/name entry: the 16-bit hint, the name, its NUL, and one zero more for an even length.
u32 hint_name_size(u32 name_len) { return 2 + name_len + 1 + ((name_len + 1) & 1); }

}  // namespace

bool it_add(PeImportTable *t, const char *lib, u32 lib_len, const char *name, u32 name_len, i32 function_index) {
    PeImportLib *l = nullptr;
    for (u32 i = 0; i < t->lib_count && !l; i++)
        if (same(t->libs[i].name, t->libs[i].name_len, lib, lib_len)) l = &t->libs[i];
    if (!l) {
        if (t->lib_count == kPeMaxLibraries) return false;
        l = &t->libs[t->lib_count++];
        *l = PeImportLib{lib, lib_len, nullptr, 0, 0};
    }
    for (u32 i = 0; i < l->count; i++)
        if (same(l->fns[i].name, l->fns[i].name_len, name, name_len)) {
            if (function_index != -1 && l->fns[i].function_index == -1) l->fns[i].function_index = function_index;
            return true;
        }
    if (l->count == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : kFirstFns;
        PeImportFn *grown = cap > l->cap ? vesk_arena_new_array<PeImportFn>(t->arena, cap) : nullptr;
        if (!grown) return false;
        if (l->count) std::memcpy(grown, l->fns, sizeof(PeImportFn) * l->count);
        l->fns = grown;
        l->cap = cap;
    }
    l->fns[l->count++] = PeImportFn{name, name_len, function_index, 0};
    t->total++;
    return true;
}

u32 it_area_size(const PeImportTable *t) {
    u32 d = 20 * (t->lib_count + 1), lists = 0, hints = 0, names = 0;
    for (u32 i = 0; i < t->lib_count; i++) {
        lists += 8 * t->libs[i].count + 8;
        names += t->libs[i].name_len + 1;
        for (u32 j = 0; j < t->libs[i].count; j++) hints += hint_name_size(t->libs[i].fns[j].name_len);
    }
    return d + 2 * lists + hints + names;
}

void it_write(PeImportTable *t, u32 rva, u8 *out, u32 *iat_off, u32 *iat_size) {
    u32 d = 20 * (t->lib_count + 1), lists = 0, hints = 0;
    for (u32 i = 0; i < t->lib_count; i++) {
        lists += 8 * t->libs[i].count + 8;
        for (u32 j = 0; j < t->libs[i].count; j++) hints += hint_name_size(t->libs[i].fns[j].name_len);
    }
    *iat_off = d + lists;
    *iat_size = t->lib_count ? lists : 0;
    u32 list_at = d, hint_at = d + 2 * lists, name_at = d + 2 * lists + hints;
    for (u32 i = 0; i < t->lib_count; i++) {
        PeImportLib &l = t->libs[i];
        if (out) {
            u8 *desc = out + 20 * i;
            wr_put32(desc, rva + list_at);
            wr_put32(desc + 12, rva + name_at);
            wr_put32(desc + 16, rva + list_at + lists);
            std::memcpy(out + name_at, l.name, l.name_len);
        }
        for (u32 j = 0; j < l.count; j++) {
            l.fns[j].slot_rva = rva + list_at + lists + 8 * j;
            if (out) {
                wr_put64(out + list_at + 8 * j, rva + hint_at);
                wr_put64(out + list_at + lists + 8 * j, rva + hint_at);
                std::memcpy(out + hint_at + 2, l.fns[j].name, l.fns[j].name_len);
            }
            hint_at += hint_name_size(l.fns[j].name_len);
        }
        list_at += 8 * l.count + 8;
        name_at += l.name_len + 1;
    }
}

u32 it_slot_of(const PeImportTable *t, const NativeImage *img, u32 fn) {
    for (u32 i = 0; i < t->lib_count; i++)
        for (u32 j = 0; j < t->libs[i].count; j++)
            if (t->libs[i].fns[j].function_index == i32(fn)) return t->libs[i].fns[j].slot_rva;
    // A second extern of an import already listed: the slot of the same name in the same DLL.
    for (u32 k = 0; k < img->import_count; k++) {
        const NativeImport &im = img->imports[k];
        if (im.function_index != fn) continue;
        for (u32 i = 0; i < t->lib_count; i++) {
            if (!same(t->libs[i].name, t->libs[i].name_len, im.library, im.library_len)) continue;
            for (u32 j = 0; j < t->libs[i].count; j++)
                if (same(t->libs[i].fns[j].name, t->libs[i].fns[j].name_len, im.name, im.name_len))
                    return t->libs[i].fns[j].slot_rva;
        }
    }
    return 0;
}

bool pe_str_relocs(const NativeImage *img, const u32 *string_offs, u32 rdata_rva, u8 *out, u32 *size, Arena *arena,
                   const char **error) {
    *size = 0;
    if (!img->string_count || !img->str_reloc_count) return true;
    u32 *rvas = vesk_arena_new_array<u32>(arena, img->str_reloc_count);
    if (!rvas) {
        *error = kOutOfMemory;
        return false;
    }
    u32 n = 0;
    for (u32 k = 0; k < img->str_reloc_count; k++) {
        const TacStrReloc &r = img->str_relocs[k];
        // Relocations outside any string are refused by the address stores before any file is
        // written; they take no entry here.
        if (r.str < img->string_count) rvas[n++] = rdata_rva + string_offs[r.str] + r.off;
    }
    std::sort(rvas, rvas + n);
    u32 at = 0;
    for (u32 i = 0; i < n;) {
        u32 page = rvas[i] & ~0xFFFu, j = i;
        while (j < n && (rvas[j] & ~0xFFFu) == page) j++;
        u32 entries = j - i, block = (8 + 2 * entries + 3) & ~3u;
        if (out) {
            std::memset(out + at, 0, block);
            wr_put32(out + at, page);
            wr_put32(out + at + 4, block);
            for (u32 e = 0; e < entries; e++) wr_put16(out + at + 8 + 2 * e, u16(0xA000 | (rvas[i + e] & 0xFFF)));
        }
        at += block;
        i = j;
    }
    *size = at;
    return true;
}

void pe_default_unwind(u8 out[12], u32 frame_size) {
    u32 units = frame_size / 8;
    if (frame_size > 128) {
        const u8 b[12] = {0x01, 0x0B, 0x04, 0x05, 0x0B, 0x01, u8(units), u8(units >> 8), 0x04, 0x03, 0x01, 0x50};
        std::memcpy(out, b, 12);
    } else {
        const u8 b[12] = {0x01, 0x0B, 0x03, 0x05, 0x0B, u8((units - 1) * 16 + 2), 0x04, 0x03, 0x01, 0x50, 0x00, 0x00};
        std::memcpy(out, b, 12);
    }
}

u32 pe_unwind_len(const NativeFn &f) { return f.unwind && f.unwind_len ? f.unwind_len : 12; }

void pe_write_unwind(u8 *out, const NativeFn &f) {
    if (f.unwind && f.unwind_len) std::memcpy(out, f.unwind, f.unwind_len);
    else pe_default_unwind(out, f.frame_size);
}

void pe_write_efi_stub_unwind(u8 out[64]) {
    static const u8 block[64] = {
        0x01, 0x75, 0x1E, 0x00,                                                      // 117-byte prologue, 30 slots
        0x75, 0xF8, 0x0C, 0x00, 0x6B, 0xE8, 0x0B, 0x00, 0x61, 0xD8, 0x0A, 0x00,      // xmm15 .. xmm13
        0x57, 0xC8, 0x09, 0x00, 0x4D, 0xB8, 0x08, 0x00, 0x43, 0xA8, 0x07, 0x00,      // xmm12 .. xmm10
        0x39, 0x98, 0x06, 0x00, 0x2F, 0x88, 0x05, 0x00, 0x25, 0x78, 0x04, 0x00,      // xmm9 .. xmm7
        0x1C, 0x68, 0x03, 0x00,                                                      // xmm6
        0x13, 0x01, 0x1B, 0x00,                                                      // sub rsp, 216
        0x0C, 0xF0, 0x0A, 0xE0, 0x08, 0xD0, 0x06, 0xC0, 0x04, 0x60, 0x03, 0x70,      // r15, r14, r13, r12, rsi, rdi
        0x02, 0x50, 0x01, 0x30,                                                      // rbp, rbx
    };
    std::memcpy(out, block, 64);
}

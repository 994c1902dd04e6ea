// What the Mach-O executable and dylib writers share: the checks of pointers in string data,
// the placement of strings and globals, load-command records, the patching of code references
// and the seal (UUID and signature).
#include <cstdio>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"
#include "writers/macho.h"
#include "writers/unresolved.h"

namespace {
// Static, because it is returned just when the arena could not supply room for a message.
constexpr char kOutOfMemory[] = "out of memory\n";
}

const char *mo_check_str_relocs(Arena *arena, const NativeImage *img) {
    for (u32 i = 0; i < img->str_reloc_count; i++) {
        const TacStrReloc &r = img->str_relocs[i];
        // The pointer's 8 bytes may take in the string's closing NUL: with a length of 15, offset
        // 8 passes (16 <= 16) and offset 9 does not. The index test comes first so that
        // strings[r.str] is not read out of range.
        bool ok = r.str < img->string_count && u64(r.off) + 8 <= u64(img->strings[r.str].len) + 1;
        if (r.kind == TAC_RELOC_FN) ok = ok && r.target < img->function_count && img->functions[r.target].code_size;
        else ok = ok && r.target < img->string_count;
        if (!ok) return native_unresolved_string(arena, img, r.str, r.kind, r.target);
        // The offset counts from the string's start, which is enough because mo_place_data starts
        // strings holding pointers on at least 8 bytes.
        if (r.off % 8) {
            char *text = static_cast<char *>(vesk_arena_alloc(arena, 128, 1));
            if (text)
                std::snprintf(text, 128, "the pointer at byte %u of string #%u is not 8-aligned, as a chained fixup needs\n",
                              r.off, r.str);
            return text ? text : kOutOfMemory;
        }
    }
    return nullptr;
}

bool mo_place_data(Arena *arena, NativeImage *img, MachoData *d) {
    *d = MachoData{};
    u32 sc = img->string_count;
    d->str_off = vesk_arena_new_array<u64>(arena, u64(sc) + 1);
    d->is_ptr = vesk_arena_new_array<u8>(arena, u64(sc) + 1);
    if (!d->str_off || !d->is_ptr) return false;
    // The string index is used without a range test; mo_check_str_relocs is where it is tested.
    // Only ones are written, so the other entries rely on the arena's memory being zero.
    for (u32 i = 0; i < img->str_reloc_count; i++) d->is_ptr[img->str_relocs[i].str] = 1;
    for (u32 i = 0; i < sc; i++) {
        u64 a = img->strings[i].align > 1 ? img->strings[i].align : 1;
        // A reference to the running size of the string's group, so K and Q end up as the totals.
        // Two plain strings of lengths 5 and 3, the second aligned to 4, land at 0 and 8 and leave
        // K at 12.
        u64 &group = d->is_ptr[i] ? d->Q : d->K;
        if (d->is_ptr[i] && a < 8) a = 8;
        group = wr_align(group, a);
        d->str_off[i] = group;
        group += u64(img->strings[i].len) + 1;
    }
    // Pass 0 places globals without a raw_size, pass 1 those with one, so the blocks form one run
    // from a to b. Two 8-byte globals and a 100-byte block aligned to 16 give a = 16, the block at
    // 16 and b = 116.
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i < img->global_count; i++) {
            NativeGlobal &gl = img->globals[i];
            if ((gl.raw_size != 0) != (pass == 1)) continue;
            d->b = wr_align(d->b, gl.align > 8 ? gl.align : 8);
            // data_offset has 32 bits. Past that the remaining globals get no offset and the
            // result is still true; the oversized b is what tells the caller.
            if (d->b > 0xFFFFFFFFull) break;
            gl.data_offset = u32(d->b);
            d->b += gl.size;
        }
        if (pass == 0) d->a = d->b;
    }
    return true;
}

u32 *mo_fn_imports(Arena *arena, const NativeImage *img, const MachoImportTable *t) {
    u32 *fn_import = vesk_arena_new_array<u32>(arena, u64(img->function_count) + 1);
    if (!fn_import) return nullptr;
    // Walking backwards lets the first import win: if imports 0 and 3 name the same function,
    // entry 0 is written last. Functions never written must read as 0, which again relies on
    // zeroed arena memory.
    for (u32 i = img->import_count; i-- > 0;)
        if (img->imports[i].function_index < img->function_count) fn_import[img->imports[i].function_index] = t->map[i] + 1;
    return fn_import;
}

u8 *mo_segment(u8 *p, const char *name, u64 vmaddr, u64 vmsize, u64 fileoff, u64 filesize, u32 prot, u32 nsects,
               u32 flags) {
    wr_put32(p, 0x19);
    // The size covers the section records too, 232 bytes for two sections, so they must follow the
    // head directly. The name is copied without padding, so the buffer must be zero beforehand.
    wr_put32(p + 4, 72 + 80 * nsects);
    std::memcpy(p + 8, name, std::strlen(name));
    wr_put64(p + 24, vmaddr);
    wr_put64(p + 32, vmsize);
    wr_put64(p + 40, fileoff);
    wr_put64(p + 48, filesize);
    wr_put32(p + 56, prot);
    wr_put32(p + 60, prot);
    wr_put32(p + 64, nsects);
    wr_put32(p + 68, flags);
    return p + 72;
}

u8 *mo_section(u8 *p, const char *name, const char *seg, u64 addr, u64 size, u32 offset, u32 align, u32 flags) {
    std::memcpy(p, name, std::strlen(name));
    std::memcpy(p + 16, seg, std::strlen(seg));
    wr_put64(p + 32, addr);
    wr_put64(p + 40, size);
    wr_put32(p + 48, offset);
    // The alignment is stored as a power of two, 3 meaning 8 bytes. Fields not written here keep
    // what the buffer held.
    wr_put32(p + 52, align);
    wr_put32(p + 64, flags);
    return p + 80;
}

u8 *mo_command(u8 *p, u32 cmd, u32 size) {
    wr_put32(p, cmd);
    wr_put32(p + 4, size);
    return p + 8;
}

const char *mo_patch_code(Arena *arena, const NativeImage *img, u8 *code, u64 code_addr, const u32 *fn_import,
                          const MachoData &d, u64 got, u64 cstring, u64 cnst, u64 data) {
    const bool arm = img->target == TARGET_MACOS_ARM64;
    u64 C = img->code_len;
    for (u32 i = 0; i < img->reloc_count; i++) {
        const NativeReloc &r = img->relocs[i];
        u64 target = 0;
        bool ok = false;
        if (r.kind == NREL_IMPORT) {
            ok = r.target < img->function_count && fn_import[r.target];
            // fn_import counts from 1, so an entry of 3 means the third slot, at got + 16, and 0
            // means there is no slot to point at.
            if (ok) target = got + 8ull * (fn_import[r.target] - 1);
        } else if (r.kind == NREL_STRING) {
            ok = r.target < img->string_count;
            if (ok) target = (d.is_ptr[r.target] ? cnst : cstring) + d.str_off[r.target];
        } else if (r.kind == NREL_GLOBAL) {
            ok = r.target < img->global_count;
            if (ok) target = data + img->globals[r.target].data_offset;
        }
        // A kind not handled above leaves ok false and ends here too. The 4 bytes to patch must
        // lie inside the code; on an error, references earlier in the list have already been
        // patched.
        if (!ok || u64(r.offset) + 4 > C) return native_unresolved_code(arena, img, r.offset, r.kind, r.target);
        if (!elf_patch_site(code, u32(C), r.offset, code_addr, target, arm))
            return elf_bad_site(arena, img, r.offset, arm ? kElfSiteArm64 : kElfSiteX64);
    }
    return nullptr;
}

void mo_seal(u8 *f, u32 O, u8 *uuid, const char *ident, u32 ident_len, u32 text_size, u64 exec_flags) {
    u8 digest[32];
    macho64_sha256(f, O, digest);
    // Sets the UUID's version to 3 and its variant bits to binary 10: a byte 6 of 0xAB becomes
    // 0x3B, a byte 8 of 0xFF becomes 0xBF.
    digest[6] = (digest[6] & 0x0F) | 0x30;
    digest[8] = (digest[8] & 0x3F) | 0x80;
    std::memcpy(uuid, digest, 16);
    // Signing comes last because the page hashes cover the UUID; a later change to any of the
    // first O bytes would no longer match them.
    mo_codesig_write(f, O, ident, ident_len, text_size, exec_flags);
}

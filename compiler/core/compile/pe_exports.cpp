/*
 * Reads the export names of a PE image out of its raw bytes. The headers lead to the section
 * table, which must be known first because the export table and its names are given as rvas that
 * Image turns into file offsets. A failed bounds check returns false, and the callback is reached
 * only in the last loop, after a full pass over the names has succeeded.
 */
#include "compile/pe_exports.h"

namespace {

u32 get16(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 get32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

struct Image {
    const u8 *bytes;
    u64 len;
    u64 sections;  // file offset of the section table
    u32 section_count;

    // Written as a subtraction so that a huge n cannot wrap at + n past the check.
    bool has(u64 at, u64 n) const { return at <= len && n <= len - at; }
    // The file offset of n bytes at rva inside one section's file data; false when they are
    // not all there.
    bool at_rva(u32 rva, u64 n, u64 *out) const {
        for (u32 i = 0; i < section_count; i++) {
            const u8 *h = bytes + sections + 40ull * i;
            u64 va = get32(h + 12), raw_size = get32(h + 16), raw = get32(h + 20);
            // Only bytes stored in the file count: with va 0x1000 and raw_size 0x200, rva 0x11FF
            // maps to raw + 0x1FF, while 0x1200 moves on to the next section.
            if (rva < va || rva - va >= raw_size) continue;
            u64 off = raw + (rva - va);
            if (n > raw_size - (rva - va) || !has(off, n)) return false;
            *out = off;
            return true;
        }
        return false;
    }
};

}  // namespace

bool pe_export_names(const u8 *bytes, u64 len, PeExportFn each, void *user) {
    Image im{bytes, len, 0, 0};
    if (!bytes || !im.has(0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    u64 pe = get32(bytes + 0x3C);
    if (!im.has(pe, 24) || get32(bytes + pe) != 0x00004550u) return false;
    u32 section_count = get16(bytes + pe + 6), optional_size = get16(bytes + pe + 20);
    u64 opt = pe + 24;
    if (!im.has(opt, optional_size) || optional_size < 2) return false;
    u32 magic = get16(bytes + opt);
    u64 dirs = magic == 0x20B ? opt + 112 : magic == 0x10B ? opt + 96 : 0;
    // The directory count sits in the 4 bytes before dirs, so dirs must not pass the optional
    // header's end before it is read.
    if (!dirs || dirs > opt + optional_size) return false;
    u32 dir_count = get32(bytes + dirs - 4);
    im.sections = opt + optional_size;
    im.section_count = section_count;
    if (!im.has(im.sections, 40ull * section_count)) return false;
    if (dir_count == 0 || !im.has(dirs, 8) || dirs + 8 > opt + optional_size) return true;
    u32 export_rva = get32(bytes + dirs), export_size = get32(bytes + dirs + 4);
    if (!export_rva || !export_size) return true;
    u64 table = 0;
    if (!im.at_rva(export_rva, 40, &table)) return false;
    u32 count = get32(bytes + table + 24), names_rva = get32(bytes + table + 32);
    u64 names = 0;
    if (count && !im.at_rva(names_rva, 4ull * count, &names)) return false;
    // Every name is checked before the first is handed out.
    for (int pass = 0; pass < 2; pass++)
        for (u32 i = 0; i < count; i++) {
            u32 rva = get32(bytes + names + 4ull * i);
            u64 at = 0;
            if (!im.at_rva(rva, 1, &at)) return false;
            u64 end = at;
            while (end < len && bytes[end]) end++;
            if (end == len || end - at > 0xFFFF) return false;
            if (pass == 1) each(reinterpret_cast<const char *>(bytes + at), u32(end - at), user);
        }
    return true;
}

// What the ELF writers share: imports grouped by library, the placement of strings and globals,
// the addresses stored into string data, and the patching of code relocation sites.
#include <cstdio>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"
#include "writers/unresolved.h"

namespace {

// Gathers what an ELF output needs besides its instructions: imports grouped under their
// libraries, offsets for strings and globals, and the bytes of headers, version tables and patched
// addresses. The import table is built first; version numbering then fills in its entries, and the
// version sections are written from it once the caller has stored the name offsets. Data placement
// likewise comes before the string relocations, which use its offsets. Tables and formatted texts
// live in the caller's arena, while library and version names stay borrowed from the image.
// Failures come back as false or null, in several places with a text for the user.
constexpr u32 kFirstEntries = 64;
constexpr char kOutOfMemory[] = "out of memory\n";

bool same_library(const LibImportLib &lib, const char *name, u32 len) {
    return lib.name_len == len && std::memcmp(lib.name, name, len) == 0;
}

// The name of the function whose code holds the code offset, for the texts below.
void holder_of(const NativeImage *img, u32 offset, char *out, u32 cap) {
    // The fallback stays in place when no function with code covers the offset.
    std::snprintf(out, cap, "the code");
    for (u32 i = 0; i < img->function_count; i++) {
        const NativeFn &f = img->functions[i];
        // Subtracting after the lower-bound check avoids the overflow that adding offset and size
        // could cause. A function at 100 with size 20 holds offsets 100 to 119.
        if (f.code_size && offset >= f.code_offset && offset - f.code_offset < f.code_size) {
            std::snprintf(out, cap, "'%.*s'", int(f.name_len > 400 ? 400 : f.name_len), f.name);
            return;
        }
    }
}

}  // namespace

// Needs t->arena set beforehand. The new entry's slot, symbol and name offset are zero
// placeholders: elf_import_table numbers the first two after all imports are in, since a later
// import may still join an earlier library.
bool lit_add(LibImportTable *t, const NativeImport *import) {
    LibImportLib *lib = nullptr;
    for (u32 i = 0; i < t->lib_count && !lib; i++)
        if (same_library(t->libs[i], import->library, import->library_len)) lib = &t->libs[i];
    if (!lib) {
        if (t->lib_count == kElfMaxLibraries) return false;
        lib = &t->libs[t->lib_count++];
        *lib = LibImportLib{import->library, import->library_len, 0, nullptr, 0, 0, nullptr, 0};
    }
    if (lib->count == lib->cap) {
        u32 cap = lib->cap ? lib->cap * 2 : kFirstEntries;
        // Doubling a capacity of 0x80000000 wraps to 0, which the comparison turns into a refusal
        // instead of a list that is too small.
        LibImportEntry *grown = cap > lib->cap ? vesk_arena_new_array<LibImportEntry>(t->arena, cap) : nullptr;
        if (!grown) return false;
        if (lib->count) std::memcpy(grown, lib->entries, sizeof(LibImportEntry) * lib->count);
        lib->entries = grown;
        lib->cap = cap;
    }
    lib->entries[lib->count++] = LibImportEntry{import->function_index, 0, 0, 0, 1};
    t->total++;
    return true;
}

LibImportTable *elf_import_table(Arena *arena, const NativeImage *img, u32 first_slot, const char **error) {
    static const char kTooMany[] = "the program imports from more than 64 libraries\n";
    *error = kOutOfMemory;
    LibImportTable *t = vesk_arena_new<LibImportTable>(arena);
    if (!t) return nullptr;
    t->arena = arena;
    for (u32 i = 0; i < img->import_count; i++)
        if (!lit_add(t, &img->imports[i])) {
            if (t->lib_count == kElfMaxLibraries) *error = kTooMany;
            return nullptr;
        }
    // Link-only libraries get an empty entry list. The search runs over the growing table, so a
    // library listed twice here, or already named by an import, is added once.
    for (u32 i = 0; i < img->link_lib_count; i++) {
        const NativeImport &l = img->link_libs[i];
        bool known = false;
        for (u32 j = 0; j < t->lib_count && !known; j++) known = same_library(t->libs[j], l.library, l.library_len);
        if (known) continue;
        if (t->lib_count == kElfMaxLibraries) {
            *error = kTooMany;
            return nullptr;
        }
        t->libs[t->lib_count++] = LibImportLib{l.library, l.library_len, 0, nullptr, 0, 0, nullptr, 0};
    }
    // Numbering follows the table, not the image's import order. With two imports in the first
    // library, one in the second and first_slot 3, the symbols are 1, 2, 3 and the slots 3, 4, 5.
    // Symbol 0 is ELF's reserved null symbol.
    u32 g = 0;
    for (u32 li = 0; li < t->lib_count; li++)
        for (u32 e = 0; e < t->libs[li].count; e++, g++) {
            t->libs[li].entries[e].symbol = g + 1;
            t->libs[li].entries[e].got_slot = g + first_slot;
        }
    *error = nullptr;
    return t;
}

// The result points into the library's entry list, and a later lit_add that grows the list leaves
// it on the old copy.
const LibImportEntry *elf_import_of(const LibImportTable *t, u32 fn) {
    for (u32 li = 0; li < t->lib_count; li++)
        for (u32 e = 0; e < t->libs[li].count; e++)
            if (t->libs[li].entries[e].function_index == fn) return &t->libs[li].entries[e];
    return nullptr;
}

const NativeImport *elf_native_import(const NativeImage *img, u32 fn) {
    for (u32 i = 0; i < img->import_count; i++)
        if (img->imports[i].function_index == fn) return &img->imports[i];
    return nullptr;
}

u32 elf_hash(const char *s, u32 n) {
    u32 h = 0;
    for (u32 i = 0; i < n; i++) {
        // The hash stays within 28 bits: whatever reaches the top four is folded into bits 4 to 7
        // and then cleared. For "ab", 0x61 becomes 0x610 + 0x62 = 0x672.
        h = (h << 4) + u8(s[i]);
        u32 g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

bool elf_number_versions(LibImportTable *t, const NativeImage *img) {
    // Numbers 0 and 1 are reserved for local and unversioned global symbols, so real versions
    // start at 2.
    u16 next = 2;
    t->version_libs = t->version_total = 0;
    for (u32 li = 0; li < t->lib_count; li++) {
        LibImportLib &lib = t->libs[li];
        lib.versions = nullptr;
        lib.version_count = 0;
        for (u32 e = 0; e < lib.count; e++) {
            LibImportEntry &en = lib.entries[e];
            const NativeImport *im = elf_native_import(img, en.function_index);
            en.version = 1;
            if (!im || !im->version || !im->version_len) continue;
            u32 v = 0;
            // The search covers this library's versions alone, so one version name used by two
            // libraries gets two numbers, say 2 and 3.
            while (v < lib.version_count &&
                   !(lib.versions[v].name_len == im->version_len &&
                     std::memcmp(lib.versions[v].name, im->version, im->version_len) == 0))
                v++;
            if (v == lib.version_count) {
                // At most one version per import: the list never outgrows the library's imports.
                if (!lib.versions) lib.versions = vesk_arena_new_array<ElfVersionNeed>(t->arena, lib.count);
                // Bit 15 of a .gnu.version entry is the hidden flag, so a number has to stay
                // within the lower 15 bits.
                if (!lib.versions || next == 0x7FFF) return false;
                lib.versions[lib.version_count++] = ElfVersionNeed{im->version, im->version_len, 0, next++};
            }
            en.version = lib.versions[v].number;
        }
        if (lib.version_count) t->version_libs++;
        t->version_total += lib.version_count;
    }
    return true;
}

void elf_put_versions(const LibImportTable *t, u32 nsym, u8 *versym, u8 *verneed) {
    // All symbols start as unversioned, and the loop below overwrites those of the imports. This
    // relies on the symbol numbers from elf_import_table and the versions from
    // elf_number_versions.
    for (u32 s = 1; s < nsym; s++) wr_put16(versym + 2ull * s, 1);
    wr_put16(versym, 0);
    u8 *at = verneed;
    u32 left = t->version_libs;
    for (u32 li = 0; li < t->lib_count; li++) {
        const LibImportLib &lib = t->libs[li];
        for (u32 e = 0; e < lib.count; e++) wr_put16(versym + 2ull * lib.entries[e].symbol, lib.entries[e].version);
        if (!lib.version_count) continue;
        left--;
        wr_put16(at, 1);  // vn_version
        wr_put16(at + 2, u16(lib.version_count));
        wr_put32(at + 4, lib.name_off);
        wr_put32(at + 8, 16);  // vn_aux: the first Vernaux follows
        // vn_next is the distance to the next library's record, past this one's versions: 16 + 16
        // * 2 = 48 for two versions. The last record holds 0 to end the chain, which is why left
        // was lowered first.
        wr_put32(at + 12, left ? 16 + 16 * lib.version_count : 0);
        at += 16;
        for (u32 v = 0; v < lib.version_count; v++) {
            const ElfVersionNeed &need = lib.versions[v];
            wr_put32(at, elf_hash(need.name, need.name_len));
            wr_put16(at + 4, 0);  // vna_flags
            wr_put16(at + 6, need.number);
            wr_put32(at + 8, need.name_off);
            wr_put32(at + 12, v + 1 < lib.version_count ? 16 : 0);
            at += 16;
        }
    }
}

bool elf_place_data(Arena *arena, NativeImage *img, ElfData *data, const char **error) {
    *data = ElfData{};
    data->string_offs = vesk_arena_new_array<u32>(arena, img->string_count ? img->string_count : 1);
    if (!data->string_offs) {
        *error = kOutOfMemory;
        return false;
    }
    static const char kTooLarge[] = "the program's data would be larger than 2 GiB\n";
    constexpr u64 kMost = 0x7FFFFFFFull;
    u64 T = 0;
    for (u32 i = 0; i < img->string_count; i++) {
        u32 a = img->strings[i].align > 1 ? img->strings[i].align : 1;
        T = wr_align(T, a);
        // Stops before the offset is narrowed to 32 bits; the check after the loops reports the
        // error.
        if (T > kMost) break;
        data->string_offs[i] = u32(T);
        // The extra byte is the NUL. Strings of length 3 and 5, the second aligned to 8, land at 0
        // and 8 and give a size of 14.
        T += u64(img->strings[i].len) + 1;
    }
    u64 off = 0, A = 8, plain = 0;
    // Pass 0 takes globals without a raw size, pass 1 the zeroed blocks, so the part stored in the
    // file is contiguous. Two plain 8-byte globals and a 100-byte block aligned to 32 give offsets
    // 0, 8 and 32, a plain size of 16 and a total of 132.
    for (u32 pass = 0; pass < 2 && off <= kMost; pass++) {
        for (u32 i = 0; i < img->global_count && off <= kMost; i++) {
            NativeGlobal &gl = img->globals[i];
            if ((gl.raw_size != 0) != (pass == 1)) continue;
            u64 a = gl.align > 8 ? gl.align : 8;
            if (a > A) A = a;
            off = wr_align(off, a);
            gl.data_offset = u32(off);
            off += gl.size;
        }
        if (pass == 0) plain = off;
    }
    if (T > kMost || off > kMost || A > kMost) {
        *error = kTooLarge;
        return false;
    }
    data->strings_size = T;
    data->plain_size = plain;
    data->total_size = off;
    data->align = A;
    return true;
}

bool x64_write_str_relocs(const NativeImage *img, u8 *area, const u32 *string_offs, u64 area_addr, u64 code_addr,
                          Arena *arena, const char **error) {
    for (u32 k = 0; k < img->str_reloc_count; k++) {
        const TacStrReloc &r = img->str_relocs[k];
        // The eight address bytes may reach over the trailing NUL but no further: in a string of
        // length 8, offsets 0 and 1 are accepted and 2 is refused.
        bool in_string = r.str < img->string_count && u64(r.off) + 8 <= u64(img->strings[r.str].len) + 1;
        u64 value = 0;
        bool ok = in_string;
        if (r.kind == TAC_RELOC_FN) {
            ok = ok && r.target < img->function_count && img->functions[r.target].code_size;
            if (ok) value = code_addr + img->functions[r.target].code_offset;
        } else {
            ok = ok && r.target < img->string_count;
            if (ok) value = area_addr + string_offs[r.target];
        }
        // Relocations before the failing one have already been written to the area, so the caller
        // has to discard it.
        if (!ok) {
            *error = native_unresolved_string(arena, img, r.str, r.kind, r.target);
            return false;
        }
        wr_put64(area + string_offs[r.str] + r.off, value);
    }
    return true;
}

bool elf_arm64(const NativeImage *img) { return img->target == TARGET_LINUX_ARM64; }

bool elf_patch_site(u8 *code, u32 code_len, u32 offset, u64 code_addr, u64 target, bool arm64) {
    u64 site = code_addr + offset;
    if (!arm64) {
        if (u64(offset) + 4 > code_len) return false;
        // x86-64 counts from the end of the field. Code at 0x401000, offset 0x10 and target
        // 0x402000 store 0xFEC; a target behind the site wraps to the negative displacement. The
        // distance has to fit a signed 32-bit value.
        wr_put32(code + offset, u32(target - (site + 4)));
        return true;
    }
    if (!arm64_pair_site(code, code_len, offset)) return false;
    u32 adrp = wr_get32(code + offset), add = wr_get32(code + offset + 4);
    // ADRP counts 4 KiB pages from its own page. Site 0x401010 and target 0x412345 give d = 0x11,
    // stored as low bits 1 and high bits 4, and the ADD takes 0x345.
    u64 d = ((target & ~0xFFFull) - (site & ~0xFFFull)) >> 12;
    // The masks keep opcode and registers and clear the old immediates, so nothing of a previous
    // value is mixed in.
    adrp = (adrp & 0x9F00001Fu) | u32(d & 3) << 29 | u32(d >> 2 & 0x7FFFF) << 5;
    add = (add & 0xFFC003FFu) | u32(target & 0xFFF) << 10;
    wr_put32(code + offset, adrp);
    wr_put32(code + offset + 4, add);
    return true;
}

bool arm64_pair_site(const u8 *code, u32 len, u32 off) {
    if (off % 4 || u64(off) + 8 > len) return false;
    u32 adrp = wr_get32(code + off), add = wr_get32(code + off + 4);
    // The ADD must read the register the ADRP wrote, but may put its result in another one.
    return (adrp & 0x9F000000u) == 0x90000000u && (add & 0x7F800000u) == 0x11000000u && (add >> 5 & 31) == (adrp & 31);
}

// ADRP Rd; ADD Rd, Rd, #lo12; LDR Rt, [Rd, #lo12]: the way AArch64 code loads an import's slot.
bool arm64_import_site(const u8 *code, u32 len, u32 off) {
    if (off % 4 || u64(off) + 12 > len) return false;
    u32 adrp = wr_get32(code + off), add = wr_get32(code + off + 4), ldr = wr_get32(code + off + 8);
    u32 rd = adrp & 31;
    // Stricter than the pair check: the ADD is the 64-bit form and writes back to the same
    // register, which the 64-bit load then uses as its base. The load's own destination is free.
    return (adrp & 0x9F000000u) == 0x90000000u && (add & 0xFF800000u) == 0x91000000u && (add & 31) == rd &&
           (add >> 5 & 31) == rd && (ldr & 0xFFC00000u) == 0xF9400000u && (ldr >> 5 & 31) == rd;
}

const char *elf_unresolved(Arena *arena, const NativeImage *img, const NativeReloc &r) {
    return native_unresolved_code(arena, img, r.offset, r.kind, r.target);
}

const char *elf_bad_site(Arena *arena, const NativeImage *img, u32 offset, const char *what) {
    // Room for a name cut at 400 bytes, its two quotes and the NUL.
    char where[420];
    holder_of(img, offset, where, sizeof where);
    // The first call just measures, so the arena block fits the text exactly. If the arena
    // refuses, the fixed out-of-memory text is returned, so the result is not null.
    int n = std::snprintf(nullptr, 0, "the relocation at code offset %u in %s does not stand on %s\n", offset, where, what);
    char *text = n > 0 ? static_cast<char *>(vesk_arena_alloc(arena, u64(n) + 1, 1)) : nullptr;
    if (!text) return kOutOfMemory;
    std::snprintf(text, u64(n) + 1, "the relocation at code offset %u in %s does not stand on %s\n", offset, where, what);
    return text;
}

void elf_put_header(u8 *f, u16 type, bool arm64, u16 phnum, u64 shoff, u16 shnum, u16 shstrndx) {
    // 64-bit class, little-endian, ELF version 1. The entry point at byte 24 and the flags at byte
    // 48 are not written below, so the caller's buffer must already hold zeros there.
    static const u8 ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    std::memcpy(f, ident, 16);
    wr_put16(f + 16, type);
    wr_put16(f + 18, arm64 ? 183 : 62);
    wr_put32(f + 20, 1);
    wr_put64(f + 32, phnum ? 64 : 0);
    wr_put64(f + 40, shoff);
    wr_put16(f + 52, 64);
    wr_put16(f + 54, phnum ? 56 : 0);
    wr_put16(f + 56, phnum);
    wr_put16(f + 58, 64);
    wr_put16(f + 60, shnum);
    wr_put16(f + 62, shstrndx);
}

void elf_put_section(u8 *at, const ElfSection &s, u32 name_off) {
    wr_put32(at, name_off);
    wr_put32(at + 4, s.type);
    wr_put64(at + 8, s.flags);
    wr_put64(at + 16, s.addr);
    wr_put64(at + 24, s.offset);
    wr_put64(at + 32, s.size);
    wr_put32(at + 40, s.link);
    wr_put32(at + 44, s.info);
    wr_put64(at + 48, s.align);
    wr_put64(at + 56, s.entsize);
}

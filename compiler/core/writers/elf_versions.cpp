// Which version of its library each import of a Linux image binds to. The library's version
// definitions are read at build time, as a system linker reads them, so that the dynamic linker
// binds each import to the version a C program linked against the same library gets (the
// default, "@@" one) and not to the oldest one the library keeps for old programs: glibc's
// pthread_cond_wait@GLIBC_2.2.5, say, lays out a condition variable otherwise than the
// pthread_cond_clockwait the same program calls.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "front/platform.h"
#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/elf.h"

namespace {

constexpr u64 kLibraryMax = 512ull << 20;
constexpr u32 kShtNobits = 8, kShtDynsym = 11, kShtVerdef = 0x6FFFFFFD, kShtVersym = 0x6FFFFFFF;
constexpr u16 kVerFlagBase = 1;   // the definition that names the library itself
constexpr u16 kHidden = 0x8000;   // a version only programs that asked for it by name bind to
constexpr u32 kMaxVersions = 0x7FFF;

const char *const kX64Dirs[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib",
                                "/usr/lib"};
const char *const kArm64Dirs[] = {"/usr/aarch64-linux-gnu/lib", "/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                                  "/lib64", "/usr/lib64", "/lib", "/usr/lib"};

// A library file's bytes, every read inside them checked.
struct Bytes {
    const u8 *p;
    u64 n;
    bool has(u64 off, u64 len) const { return off <= n && len <= n - off; }
    u16 get16(u64 off) const { return u16(p[off] | p[off + 1] << 8); }
    u32 get32(u64 off) const { return wr_get32(p + off); }
    u64 get64(u64 off) const { return wr_get64(p + off); }
};

struct Section {
    u32 type;
    u64 offset, size;
    u32 link, info;
};

// The tables of a shared object that say which version each of its symbols has.
struct VersionTables {
    u64 syms, sym_count;       // .dynsym
    u64 names, names_size;     // its string table
    u64 versym;                // .gnu.version, one entry per symbol
    std::vector<std::string_view> by_number;  // version name by number (empty: none, or the base)
};

bool section_at(const Bytes &b, u64 shoff, u32 i, Section *s) {
    u64 at = shoff + 64ull * i;
    if (!b.has(at, 64)) return false;
    *s = Section{b.get32(at + 4), b.get64(at + 24), b.get64(at + 32), b.get32(at + 40), b.get32(at + 44)};
    return b.has(s->offset, s->size) || s->type == kShtNobits;  // which holds no bytes in the file
}

// The text at off of a string table, when it ends inside the table.
bool table_text(const Bytes &b, u64 table, u64 size, u64 off, const char **text, u32 *len) {
    if (off >= size) return false;
    const u8 *start = b.p + table + off;
    const void *end = std::memchr(start, 0, size - off);
    if (!end) return false;
    *text = reinterpret_cast<const char *>(start);
    *len = u32(static_cast<const u8 *>(end) - start);
    return true;
}

// The version tables of a shared object for the machine; false when the file is no such
// object or defines no versions.
bool read_tables(const Bytes &b, u16 machine, VersionTables *t) {
    static const u8 kIdent[6] = {0x7F, 'E', 'L', 'F', 2, 1};
    if (!b.has(0, 64) || std::memcmp(b.p, kIdent, 6) != 0 || b.get16(16) != 3 || b.get16(18) != machine) return false;
    u64 shoff = b.get64(40);
    u32 shnum = b.get16(60);
    if (b.get16(58) != 64 || !shnum) return false;
    Section dynsym{}, versym{}, verdef{}, strtab{}, defstr{};
    bool have_syms = false, have_versym = false, have_verdef = false;
    for (u32 i = 0; i < shnum; i++) {
        Section s;
        if (!section_at(b, shoff, i, &s)) return false;
        if (s.type == kShtDynsym && !have_syms) have_syms = true, dynsym = s;
        else if (s.type == kShtVersym && !have_versym) have_versym = true, versym = s;
        else if (s.type == kShtVerdef && !have_verdef) have_verdef = true, verdef = s;
    }
    // The names are read from the file: a string table that holds no bytes in it is no table.
    if (!have_syms || !have_versym || !have_verdef || dynsym.link >= shnum || verdef.link >= shnum ||
        !section_at(b, shoff, dynsym.link, &strtab) || !section_at(b, shoff, verdef.link, &defstr) ||
        strtab.type == kShtNobits || defstr.type == kShtNobits)
        return false;
    t->syms = dynsym.offset;
    t->sym_count = dynsym.size / 24;
    t->names = strtab.offset;
    t->names_size = strtab.size;
    t->versym = versym.offset;
    if (versym.size / 2 < t->sym_count) return false;
    t->by_number.clear();
    // Each Verdef: version, flags, number, aux count, hash, aux offset, next offset; its first
    // Verdaux names it.
    u64 at = verdef.offset, end = verdef.offset + verdef.size;
    for (u32 k = 0; k < verdef.info && k <= kMaxVersions; k++) {
        if (at > end || end - at < 20 || b.get16(at) != 1) return false;
        u16 flags = b.get16(at + 2), number = b.get16(at + 4) & 0x7FFF;
        u64 aux = at + b.get32(at + 12);
        if (aux > end || end - aux < 8) return false;
        const char *name;
        u32 len;
        if (!(flags & kVerFlagBase) && table_text(b, defstr.offset, defstr.size, b.get32(aux), &name, &len)) {
            if (t->by_number.size() <= number) t->by_number.resize(u64(number) + 1);
            t->by_number[number] = std::string_view(name, len);
        }
        u32 next = b.get32(at + 16);
        if (!next) break;
        at += next;
    }
    return true;
}

// The default versions the library gives the symbols named in `wanted`: a link binds an
// import to the default ("@@") definition, never to a hidden one; an unversioned default gives
// none, and a symbol not defined here stays out.
std::unordered_map<std::string_view, std::string_view> default_versions(
    const Bytes &b, const VersionTables &t, const std::unordered_map<std::string_view, std::string_view> &wanted) {
    std::unordered_map<std::string_view, std::string_view> found;
    for (u64 i = 1; i < t.sym_count && found.size() < wanted.size(); i++) {
        u64 sym = t.syms + 24 * i;
        u8 bind = b.p[sym + 4] >> 4;
        if (b.get16(sym + 6) == 0 || (bind != 1 && bind != 2 && bind != 10)) continue;  // undefined, local
        const char *text;
        u32 len;
        u16 v = b.get16(t.versym + 2 * i);
        if ((v & kHidden) || !table_text(b, t.names, t.names_size, b.get32(sym), &text, &len)) continue;
        std::string_view name(text, len);
        if (!wanted.count(name)) continue;
        found[name] = u64(v & 0x7FFF) < t.by_number.size() ? t.by_number[v & 0x7FFF] : std::string_view();
    }
    return found;
}

bool named_library(const NativeImport &im, const char *lib, u32 len) {
    return im.library && im.library_len == len && std::memcmp(im.library, lib, len) == 0;
}

// The candidates for a library file, in the order they are tried: the name itself when it is a
// path; else in the output's directory (the run path's $ORIGIN), then the system's.
std::vector<std::string> candidates(const NativeImage *img, const char *output, const char *lib, u32 len) {
    std::string name(lib, len);
    if (name.find('/') != std::string::npos) return {name};
    std::string dir = ".";
    const char *slash = output ? std::strrchr(output, '/') : nullptr;
    if (slash) dir = slash == output ? "/" : std::string(output, u64(slash - output));
    std::vector<std::string> out{dir + "/" + name};
    if (img->target == TARGET_LINUX_ARM64)
        for (const char *d : kArm64Dirs) out.push_back(std::string(d) + "/" + name);
    else
        for (const char *d : kX64Dirs) out.push_back(std::string(d) + "/" + name);
    return out;
}

}  // namespace

void elf_read_import_versions(Arena *arena, NativeImage *img, const char *output) {
    if (!img || (img->target != TARGET_LINUX && img->target != TARGET_LINUX_ARM64)) return;
    const u16 machine = img->target == TARGET_LINUX_ARM64 ? 183 : 62;
    VersionTables tables;
    for (u32 i = 0; i < img->import_count; i++) {
        const NativeImport &first = img->imports[i];
        bool seen = false;
        for (u32 j = 0; j < i && !seen; j++) seen = named_library(img->imports[j], first.library, first.library_len);
        if (seen || !first.library || !first.library_len) continue;
        for (const std::string &path : candidates(img, output, first.library, first.library_len)) {
            char *bytes = nullptr;
            u64 len = 0;
            if (vesk_read_regular(path.c_str(), kLibraryMax, false, &bytes, &len) != VESK_READ_OK) continue;
            Bytes b{reinterpret_cast<const u8 *>(bytes), len};
            // The first object of the machine by that name is the library, versioned or not;
            // a file of another machine or no object at all is passed over.
            bool ours = b.has(0, 64) && std::memcmp(b.p, "\x7F" "ELF", 4) == 0 && b.get16(18) == machine;
            if (read_tables(b, machine, &tables)) {
                std::unordered_map<std::string_view, std::string_view> wanted;
                for (u32 k = i; k < img->import_count; k++)
                    if (named_library(img->imports[k], first.library, first.library_len) && img->imports[k].name)
                        wanted[std::string_view(img->imports[k].name, img->imports[k].name_len)];
                auto versions = default_versions(b, tables, wanted);
                for (u32 k = i; k < img->import_count; k++) {
                    NativeImport &im = img->imports[k];
                    if (!named_library(im, first.library, first.library_len) || !im.name) continue;
                    auto v = versions.find(std::string_view(im.name, im.name_len));
                    if (v == versions.end() || v->second.empty()) continue;
                    char *copy = vesk_arena_new_array<char>(arena, v->second.size() + 1);
                    if (!copy) continue;
                    std::memcpy(copy, v->second.data(), v->second.size());
                    im.version = copy;
                    im.version_len = u32(v->second.size());
                }
            }
            std::free(bytes);
            if (ours) break;
        }
    }
}

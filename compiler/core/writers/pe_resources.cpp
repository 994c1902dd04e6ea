// The resources of a PE image: icon files checked, the version block made from the program
// information, and the ".rsrc" section's directory tree over the icon images, their group
// directory and the version block.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/ast.h"
#include "front/program_info.h"
#include "writers/bytes.h"
#include "writers/pe.h"

namespace {

constexpr u16 kEnglishUs = 1033;
constexpr u32 kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16;

u32 get16(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 get32(const u8 *p) { return get16(p) | get16(p + 2) << 16; }

// Whether icon image i of the file has its directory entry and its bytes inside the file.
bool icon_inside(const u8 *bytes, u32 len, u32 i) {
    u64 entry = 6 + 16ull * i;
    if (entry + 16 > len) return false;
    u64 size = get32(bytes + entry + 8), offset = get32(bytes + entry + 12);
    return size + offset <= len;
}

struct Block {
    std::vector<u8> b;

    void put16(u32 v) {
        b.push_back(u8(v));
        b.push_back(u8(v >> 8));
    }
    void put32(u32 v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    }
    void pad4() {
        while (b.size() % 4) b.push_back(0);
    }
    // UTF-8 as UTF-16LE, leniently: a stray continuation byte is U+FFFD, a sequence takes the
    // low six bits of each byte after its lead, a cut sequence what it has.
    void utf16(const char *text, u32 len) {
        const u8 *p = reinterpret_cast<const u8 *>(text);
        for (u32 i = 0; i < len;) {
            u32 c = p[i++], more = 0;
            if (c >= 0x80 && c < 0xC0) c = 0xFFFD;
            else if (c >= 0xC0 && c < 0xE0) c &= 0x1F, more = 1;
            else if (c >= 0xE0 && c < 0xF0) c &= 0x0F, more = 2;
            else if (c >= 0xF0) c &= 0x07, more = 3;
            for (; more && i < len; more--) c = c << 6 | (p[i++] & 0x3F);
            if (c > 0xFFFF) {
                c -= 0x10000;
                put16(0xD800 | (c >> 10));
                put16(0xDC00 | (c & 0x3FF));
            } else {
                put16(c);
            }
        }
    }
    // A node's header and key; its offset, for end().
    u32 begin(u32 value_len, u32 type, const char *key) {
        pad4();
        u32 at = u32(b.size());
        put16(0);
        put16(value_len);
        put16(type);
        utf16(key, u32(std::strlen(key)));
        put16(0);
        pad4();
        return at;
    }
    void end(u32 at) { wr_put16(b.data() + at, u16(b.size() - at)); }
    void string(const char *name, const char *value, u32 len) {
        u32 at = begin(0, 1, name);
        u32 start = u32(b.size());
        utf16(value, len);
        put16(0);
        wr_put16(b.data() + at + 2, u16((b.size() - start) / 2));
        end(at);
    }
};

struct Resource {
    u32 type, id, lang;
    const u8 *data;
    u32 len;
};

}  // namespace

u32 pe64_ico_images(const u8 *bytes, u32 len, u32 *listed) {
    *listed = 0;
    if (!bytes || len < 6) return 0;
    *listed = get16(bytes + 4);
    u32 held = 0;
    for (u32 i = 0; i < *listed; i++) held += icon_inside(bytes, len, i);
    return held;
}

u8 *pe64_version_resource(const ProgramInfo *info, const char *output, bool dll, u32 *len, u16 *lcid) {
    *len = 0;
    *lcid = kEnglishUs;
    const char *name = output ? output : "";
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    u32 name_len = u32(std::strlen(name));
    const char *dot = std::strrchr(name, '.');
    u32 stem_len = dot ? u32(dot - name) : name_len;
    enum { DESCRIPTION = 0, PRODUCT = 1, VERSION = 2, COMPANY = 3, COPYRIGHT = 4, LANGUAGE = 5 };
    auto has = [&](int field) { return info->present[field] && info->text[field]; };
    u16 numbers[4] = {0, 0, 0, 0};
    const char *version = has(VERSION) ? info->text[VERSION] : "0.0.0.0";
    u32 version_len = has(VERSION) ? info->len[VERSION] : 7;
    if (!has(VERSION) || !vesk_program_info_version(version, version_len, numbers))
        numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
    if (has(LANGUAGE)) {
        i32 mapped = vesk_program_info_lcid(info->text[LANGUAGE], info->len[LANGUAGE]);
        if (mapped >= 0) *lcid = u16(mapped);
    }
    Block v;
    u32 root = v.begin(52, 0, "VS_VERSION_INFO");
    const u32 fixed[13] = {0xFEEF04BDu, 0x10000u, u32(numbers[0]) << 16 | numbers[1], u32(numbers[2]) << 16 | numbers[3],
                           u32(numbers[0]) << 16 | numbers[1], u32(numbers[2]) << 16 | numbers[3], 0x3F, 0, 0x40004,
                           dll ? 2u : 1u, 0, 0, 0};
    for (u32 w : fixed) v.put32(w);
    u32 sfi = v.begin(0, 1, "StringFileInfo");
    static const char hex[] = "0123456789abcdef";
    char key[9] = {hex[*lcid >> 12 & 15], hex[*lcid >> 8 & 15], hex[*lcid >> 4 & 15], hex[*lcid & 15], '0', '4', 'b', '0', 0};
    u32 table = v.begin(0, 1, key);
    if (has(COMPANY)) v.string("CompanyName", info->text[COMPANY], info->len[COMPANY]);
    if (has(DESCRIPTION)) v.string("FileDescription", info->text[DESCRIPTION], info->len[DESCRIPTION]);
    else if (has(PRODUCT)) v.string("FileDescription", info->text[PRODUCT], info->len[PRODUCT]);
    else v.string("FileDescription", name, stem_len);
    v.string("FileVersion", version, version_len);
    v.string("InternalName", name, stem_len);
    if (has(COPYRIGHT)) v.string("LegalCopyright", info->text[COPYRIGHT], info->len[COPYRIGHT]);
    v.string("OriginalFilename", name, name_len);
    if (has(PRODUCT)) v.string("ProductName", info->text[PRODUCT], info->len[PRODUCT]);
    else v.string("ProductName", name, stem_len);
    v.string("ProductVersion", version, version_len);
    v.end(table);
    v.end(sfi);
    u32 vfi = v.begin(0, 1, "VarFileInfo");
    u32 var = v.begin(4, 0, "Translation");
    v.put16(*lcid);
    v.put16(1200);
    v.end(var);
    v.end(vfi);
    v.end(root);
    u8 *out = static_cast<u8 *>(std::malloc(v.b.size()));
    if (!out) return nullptr;
    std::memcpy(out, v.b.data(), v.b.size());
    *len = u32(v.b.size());
    return out;
}

u8 *rsrc_build(const PeResources *res, u32 rva, u32 *size) {
    *size = 0;
    if (!res) return nullptr;
    std::vector<Resource> list;
    std::vector<u8> group;
    if (res->icon_count && res->icons && res->icons[0].bytes && res->icons[0].len >= 6) {
        const u8 *ico = res->icons[0].bytes;
        u32 len = res->icons[0].len, listed = get16(ico + 4), n = listed < kPeIconImagesMax ? listed : kPeIconImagesMax;
        bool inside = n != 0;
        for (u32 i = 0; i < n && inside; i++) inside = icon_inside(ico, len, i);
        if (inside) {
            group = {0, 0, 1, 0, u8(n), u8(n >> 8)};
            for (u32 i = 0; i < n; i++) {
                const u8 *e = ico + 6 + 16 * i;
                list.push_back(Resource{kTypeIcon, i + 1, kEnglishUs, ico + get32(e + 12), get32(e + 8)});
                group.insert(group.end(), {e[0], e[1], e[2], 0, e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11],
                                           u8(i + 1), u8((i + 1) >> 8)});
            }
            list.push_back(Resource{kTypeGroupIcon, 1, kEnglishUs, group.data(), u32(group.size())});
        }
    }
    if (res->version && res->version_len) list.push_back(Resource{kTypeVersion, 1, res->lcid, res->version, res->version_len});
    if (list.empty()) return nullptr;
    std::vector<u32> types;
    for (const Resource &r : list)
        if (types.empty() || types.back() != r.type) types.push_back(r.type);
    const u64 t = types.size(), r = list.size();
    u64 type_dirs = 16 + 8 * t, langs = type_dirs + 16 * t + 8 * r, entries = langs + 24 * r, data = entries + 16 * r;
    std::vector<u64> data_at(r);
    u64 end = data;
    for (u64 i = 0; i < r; i++) {
        if (list[i].type == kTypeVersion) end = wr_align(end, 4);
        data_at[i] = end;
        end += list[i].len;
    }
    if (end > 0x7FFFFFFFull) return nullptr;
    u8 *out = static_cast<u8 *>(std::calloc(end, 1));
    if (!out) return nullptr;
    auto dir = [&](u64 at, u32 count) { wr_put16(out + at + 14, u16(count)); };
    dir(0, u32(t));
    u64 type_at = type_dirs, k = 0;
    for (u64 ti = 0; ti < t; ti++) {
        wr_put32(out + 16 + 8 * ti, types[ti]);
        wr_put32(out + 20 + 8 * ti, 0x80000000u | u32(type_at));
        u32 count = 0;
        for (const Resource &res_entry : list) count += res_entry.type == types[ti];
        dir(type_at, count);
        for (u32 j = 0; j < count; j++, k++) {
            wr_put32(out + type_at + 16 + 8 * j, list[k].id);
            wr_put32(out + type_at + 20 + 8 * j, 0x80000000u | u32(langs + 24 * k));
        }
        type_at += 16 + 8ull * count;
    }
    for (u64 i = 0; i < r; i++) {
        u64 l = langs + 24 * i, e = entries + 16 * i;
        dir(l, 1);
        wr_put32(out + l + 16, list[i].lang);
        wr_put32(out + l + 20, u32(e));
        wr_put32(out + e, rva + u32(data_at[i]));
        wr_put32(out + e + 4, list[i].len);
        std::memcpy(out + data_at[i], list[i].data, list[i].len);
    }
    *size = u32(end);
    return out;
}

// The PE resources byte for byte: the version block of a program that names only its product,
// the directory tree of two icon images and a version block, the cap of 16 icon images, a
// version block alone, and the icon checks that sum an image's size and offset in 64 bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/ast.h"
#include "writers/pe.h"

namespace {

u32 u16_at(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 u32_at(const u8 *p) { return u16_at(p) | u16_at(p + 2) << 16; }

// The UTF-16 key of the node at p, as ASCII.
std::string key_at(const u8 *p) {
    std::string s;
    for (const u8 *k = p + 6; k[0] || k[1]; k += 2) s += char(k[0]);
    return s;
}

// An .ico file of n images of `size` bytes each (byte i + 1 repeated), listed as `listed`.
std::vector<u8> ico(u32 n, u32 size, u32 listed) {
    std::vector<u8> f = {0, 0, 1, 0, u8(listed), u8(listed >> 8)};
    u32 off = 6 + 16 * n;
    for (u32 i = 0; i < n; i++) {
        u8 e[16] = {u8(16 + i), u8(16 + i), 0, 0, 1, 0, 32, 0};
        std::memcpy(e + 8, &size, 4);
        u32 at = off + i * size;
        std::memcpy(e + 12, &at, 4);
        f.insert(f.end(), e, e + 16);
    }
    for (u32 i = 0; i < n; i++) f.insert(f.end(), size, u8(i + 1));
    return f;
}

TEST(PeResources, VersionBlockOfAProductAlone) {
    ProgramInfo info{};
    info.present[1] = 1;
    info.text[1] = "Demo";
    info.len[1] = 4;
    u32 len = 0;
    u16 lcid = 0;
    u8 *v = pe64_version_resource(&info, "out\\demo.exe", false, &len, &lcid);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(len, 520u);
    EXPECT_EQ(lcid, 1033u);
    EXPECT_EQ(u16_at(v), 520u);
    EXPECT_EQ(key_at(v), "VS_VERSION_INFO");
    EXPECT_EQ(u32_at(v + 40), 0xFEEF04BDu);
    EXPECT_EQ(u32_at(v + 40 + 36), 1u);  // file type: an application
    const u8 *sfi = v + 92;
    EXPECT_EQ(key_at(sfi), "StringFileInfo");
    EXPECT_EQ(u16_at(sfi), 360u);
    const u8 *table = sfi + 36;
    EXPECT_EQ(key_at(table), "040904b0");
    EXPECT_EQ(u16_at(table), 324u);
    std::vector<std::string> names;
    for (const u8 *s = table + 24; s < table + 324; s += (u16_at(s) + 3) / 4 * 4) names.push_back(key_at(s));
    EXPECT_EQ(names, (std::vector<std::string>{"FileDescription", "FileVersion", "InternalName", "OriginalFilename",
                                                "ProductName", "ProductVersion"}));
    const u8 *vfi = v + 452;
    EXPECT_EQ(key_at(vfi), "VarFileInfo");
    EXPECT_EQ(u16_at(vfi), 68u);
    EXPECT_EQ(u16_at(v + 516), 1033u);
    EXPECT_EQ(u16_at(v + 518), 1200u);
    std::free(v);
    // A DLL's block has file type 2; a language without an LCID leaves 1033.
    info.present[5] = 1;
    info.text[5] = "xx-YY";
    info.len[5] = 5;
    v = pe64_version_resource(&info, "lib.dll", true, &len, &lcid);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(u32_at(v + 40 + 36), 2u);
    EXPECT_EQ(lcid, 1033u);
    std::free(v);
}

TEST(PeResources, TwoIconsAndAVersionBlock) {
    std::vector<u8> file = ico(2, 40, 2);
    PeIconFile icon{file.data(), u32(file.size())};
    static const u8 version[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    PeResources res{&icon, 1, 0, version, 10, 1031};
    u32 size = 0;
    u8 *r = rsrc_build(&res, 0x5000, &size);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(u16_at(r + 14), 3u);  // three types
    const u32 type_dirs[3] = {40, 72, 96}, types[3] = {3, 14, 16};
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(u32_at(r + 16 + 8 * i), types[i]);
        EXPECT_EQ(u32_at(r + 20 + 8 * i), 0x80000000u | type_dirs[i]);
    }
    EXPECT_EQ(u16_at(r + 40 + 14), 2u);
    EXPECT_EQ(u32_at(r + 40 + 20), 0x80000000u | 120);
    EXPECT_EQ(u32_at(r + 40 + 28), 0x80000000u | 144);
    // Language directories at 120, data entries at 216, the data at 280.
    EXPECT_EQ(u32_at(r + 120 + 16), 1033u);
    EXPECT_EQ(u32_at(r + 120 + 20), 216u);
    EXPECT_EQ(u32_at(r + 192 + 16), 1031u);
    EXPECT_EQ(u32_at(r + 216), 0x5000u + 280);
    EXPECT_EQ(u32_at(r + 220), 40u);
    EXPECT_EQ(r[280], 1);
    EXPECT_EQ(r[320], 2);
    // The group directory after the two images, 34 bytes; the version block at a multiple of 4.
    EXPECT_EQ(u32_at(r + 248), 0x5000u + 360);
    EXPECT_EQ(u32_at(r + 252), 34u);
    EXPECT_EQ(u16_at(r + 360 + 4), 2u);
    EXPECT_EQ(u16_at(r + 360 + 6 + 12), 1u);
    EXPECT_EQ(u32_at(r + 264), 0x5000u + 396);
    EXPECT_EQ(size, 406u);
    EXPECT_EQ(r[396], 1);
    std::free(r);
}

TEST(PeResources, AtMostSixteenIconImages) {
    std::vector<u8> file = ico(20, 8, 20);
    PeIconFile icon{file.data(), u32(file.size())};
    PeResources res{&icon, 1, 0, nullptr, 0, 0};
    u32 size = 0;
    u8 *r = rsrc_build(&res, 0x1000, &size);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(u16_at(r + 14), 2u);
    const u32 icons_dir = 16 + 16;
    EXPECT_EQ(u16_at(r + icons_dir + 14), 16u);
    // The group directory is the last data entry: 6 + 16 x 14 bytes.
    const u32 entries = icons_dir + 16 + 8 * 16 + 16 + 8 + 24 * 17;
    EXPECT_EQ(u32_at(r + entries + 16 * 16 + 4), 6u + 16 * 14);
    std::free(r);
}

TEST(PeResources, VersionAloneAndNothing) {
    static const u8 version[8] = {9};
    PeResources res{nullptr, 0, 0, version, 8, 1033};
    u32 size = 0;
    u8 *r = rsrc_build(&res, 0x1000, &size);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(u16_at(r + 14), 1u);
    EXPECT_EQ(u32_at(r + 16), 16u);
    EXPECT_EQ(u32_at(r + 72), 0x1000u + 88);  // the data entry after the language directory
    EXPECT_EQ(size, 96u);
    std::free(r);
    PeResources none{};
    EXPECT_EQ(rsrc_build(&none, 0x1000, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rsrc_build(nullptr, 0x1000, &size), nullptr);
}

TEST(PeResources, IconChecks) {
    u32 listed = 9;
    EXPECT_EQ(pe64_ico_images(nullptr, 0, &listed), 0u);
    EXPECT_EQ(listed, 0u);
    std::vector<u8> two = ico(2, 40, 2);
    EXPECT_EQ(pe64_ico_images(two.data(), u32(two.size()), &listed), 2u);
    EXPECT_EQ(listed, 2u);
    // Listed as three: the third has no entry inside the file.
    std::vector<u8> three = ico(2, 40, 3);
    EXPECT_EQ(pe64_ico_images(three.data(), u32(three.size()), &listed), 2u);
    EXPECT_EQ(listed, 3u);
    // Cut short: the second image runs past the end.
    std::vector<u8> cut(two.begin(), two.end() - 1);
    EXPECT_EQ(pe64_ico_images(cut.data(), u32(cut.size()), &listed), 1u);
    // A size and an offset whose 32-bit sum wraps to a small number are outside the file.
    std::vector<u8> wrap = ico(1, 40, 1);
    const u32 big = 0xFFFFFFF0u, at = 0x20;
    std::memcpy(wrap.data() + 6 + 8, &big, 4);
    std::memcpy(wrap.data() + 6 + 12, &at, 4);
    EXPECT_EQ(pe64_ico_images(wrap.data(), u32(wrap.size()), &listed), 0u);
    PeIconFile icon{wrap.data(), u32(wrap.size())};
    PeResources res{&icon, 1, 0, nullptr, 0, 0};
    u32 size = 1;
    EXPECT_EQ(rsrc_build(&res, 0x1000, &size), nullptr);
}

}  // namespace

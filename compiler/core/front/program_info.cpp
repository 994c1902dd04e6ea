// Program information: collecting the fields, judging them, and the version and language
// conversions.
#include "program_info.h"

#include <cstdio>
#include <cstring>

#include "docs.h"
#include "utf8.h"

namespace {

// The position of a name here is the field index used throughout: it selects the entry in
// ProgramInfo's present, pos, text and len arrays and is compared with PROGRAM_INFO_VERSION and
// PROGRAM_INFO_LANGUAGE, so moving a name means moving those with it.
const char *const kFieldNames[kProgramInfoFieldCount] = {"description", "product", "version",
                                                         "company",     "copyright", "language"};

struct Language {
    const char *code;
    // Windows language identifier: the low ten bits name the language and the bits above them the
    // region, so de-DE (0x0407) and de-AT (0x0C07) share 0x07.
    i32 lcid;
};

// Searched in this order; codes compare without regard to ASCII case.
const Language kLanguages[] = {
    {"ar-SA", 0x0401}, {"bg-BG", 0x0402}, {"cs-CZ", 0x0405}, {"da-DK", 0x0406}, {"de-AT", 0x0C07},
    {"de-CH", 0x0807}, {"de-DE", 0x0407}, {"el-GR", 0x0408}, {"en-AU", 0x0C09}, {"en-CA", 0x1009},
    {"en-GB", 0x0809}, {"en-IE", 0x1809}, {"en-IN", 0x4009}, {"en-NZ", 0x1409}, {"en-US", 0x0409},
    {"es-ES", 0x0C0A}, {"es-MX", 0x080A}, {"et-EE", 0x0425}, {"fi-FI", 0x040B}, {"fr-BE", 0x080C},
    {"fr-CA", 0x0C0C}, {"fr-CH", 0x100C}, {"fr-FR", 0x040C}, {"he-IL", 0x040D}, {"hi-IN", 0x0439},
    {"hr-HR", 0x041A}, {"hu-HU", 0x040E}, {"id-ID", 0x0421}, {"is-IS", 0x040F}, {"it-IT", 0x0410},
    {"ja-JP", 0x0411}, {"ko-KR", 0x0412}, {"lt-LT", 0x0427}, {"lv-LV", 0x0426}, {"ms-MY", 0x043E},
    {"nb-NO", 0x0414}, {"nl-BE", 0x0813}, {"nl-NL", 0x0413}, {"nn-NO", 0x0814}, {"pl-PL", 0x0415},
    {"pt-BR", 0x0416}, {"pt-PT", 0x0816}, {"ro-RO", 0x0418}, {"ru-RU", 0x0419}, {"sk-SK", 0x041B},
    {"sl-SI", 0x0424}, {"sr-Latn-RS", 0x241A}, {"sv-FI", 0x081D}, {"sv-SE", 0x041D}, {"th-TH", 0x041E},
    {"tr-TR", 0x041F}, {"uk-UA", 0x0422}, {"vi-VN", 0x042A}, {"zh-CN", 0x0804}, {"zh-HK", 0x0C04},
    {"zh-TW", 0x0404},
};

const char kPrefix[] = "__vesk_program_";
// sizeof counts the terminating zero, so 16 becomes the 15 characters that are compared.
constexpr u32 kPrefixLen = sizeof kPrefix - 1;

u8 lower(u8 c) { return c >= 'A' && c <= 'Z' ? u8(c + 32) : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Valid UTF-8 without control characters; U+0080 to U+009F pass.
bool is_text(const char *text, u32 len) {
    // Steps by whole characters, not bytes. Testing only the first byte for control codes is
    // enough, because the bytes of a longer sequence are all 0x80 or above.
    for (u32 i = 0; i < len;) {
        u8 c = u8(text[i]);
        u32 n = lsp_utf8_char(text + i, len - i, nullptr);
        // A length of 0 marks an invalid sequence; it must end the loop, since i would never move
        // on.
        if (c < 0x20 || c == 0x7F || !n) return false;
        i += n;
    }
    return true;
}

}  // namespace

i32 vesk_program_info_field_of(const char *name, u32 len) {
    if (!name) return -1;
    // The length is compared first, so memcmp stays within both names and the given one needs no
    // terminator.
    for (u32 i = 0; i < kProgramInfoFieldCount; i++)
        if (std::strlen(kFieldNames[i]) == len && std::memcmp(kFieldNames[i], name, len) == 0) return i32(i);
    return -1;
}

const char *vesk_program_info_field_name(u32 index) {
    return index < kProgramInfoFieldCount ? kFieldNames[index] : "";
}

bool vesk_module_program_info(const AstModule *module, ProgramInfo *out) {
    // Cleared before the null test, so a false return leaves every field absent.
    std::memset(out, 0, sizeof *out);
    if (!module || !module->program_info) return false;
    for (const AstConst *c = module->consts; c; c = c->next) {
        // A name no longer than the prefix is skipped, which keeps memcmp in bounds and leaves at
        // least one character for the field: "__vesk_program_version" leaves "version", index 2.
        if (!c->name || c->name_len <= kPrefixLen || std::memcmp(c->name, kPrefix, kPrefixLen) != 0) continue;
        i32 field = vesk_program_info_field_of(c->name + kPrefixLen, c->name_len - kPrefixLen);
        if (field < 0) continue;
        out->present[field] = 1;
        out->pos[field] = c->pos;
        // Present with a null text means the initializer is not a string literal.
        // vesk_program_info_problem tells this from an empty string, which is why a literal
        // without text becomes "" below.
        out->text[field] = nullptr;
        out->len[field] = 0;
        if (c->init && c->init->kind == EXPR_STRING) {
            out->text[field] = c->init->string_lit.text ? c->init->string_lit.text : "";
            out->len[field] = c->init->string_lit.text ? c->init->string_lit.text_len : 0;
        }
    }
    return true;
}

bool vesk_program_info_version(const char *text, u32 len, u16 out[4]) {
    // Numbers the text leaves out stay zero: "1.4" gives 1, 4, 0, 0.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!text || !len || !is_digit(text[0])) return false;
    u32 i = 0;
    for (u32 n = 0; n < 4; n++) {
        u32 value = 0;
        // Refuses a dot with no number after it, as in "1." or "1..2".
        if (i == len || !is_digit(text[i])) return false;
        while (i < len && is_digit(text[i])) {
            value = value * 10 + u32(text[i] - '0');
            // Tested after each digit, so value never exceeds 655359 and cannot wrap, however many
            // digits follow.
            if (value > 65535) return false;
            i++;
        }
        out[n] = u16(value);
        if (i == len) return true;
        // After the fourth number only the end of the text is accepted, so "1.2.3.4.5" fails here.
        if (text[i] != '.' || n == 3) return false;
        i++;
    }
    return false;
}

i32 vesk_program_info_lcid(const char *text, u32 len) {
    if (!text) return -1;
    for (const Language &l : kLanguages) {
        if (std::strlen(l.code) != len) continue;
        u32 i = 0;
        while (i < len && lower(u8(l.code[i])) == lower(u8(text[i]))) i++;
        // Reaching len means every byte matched, so "EN-us" finds en-US and returns 0x0409.
        if (i == len) return l.lcid;
    }
    return -1;
}

// The tests run in a fixed order: the length limit and is_text come before the messages that quote
// the text, so those print at most 1024 bytes of valid text. snprintf cuts a message that does not
// fit in size.
const char *vesk_program_info_problem(const ProgramInfo *info, u32 index, char *buf, u32 size) {
    if (!info || index >= kProgramInfoFieldCount || !info->present[index] || !buf || !size) return nullptr;
    const char *name = kFieldNames[index];
    const char *text = info->text[index];
    u32 len = info->len[index];
    u16 version[4];
    if (!text) {
        std::snprintf(buf, size, "@program_info's %s takes a compile-time string: a literal, a []const u8 const or "
                                 "@setting, or @program", name);
    } else if (len == 0) {
        std::snprintf(buf, size, "@program_info's %s is empty: give it text, or leave the field out", name);
    } else if (len > kProgramInfoMaxLen) {
        std::snprintf(buf, size, "@program_info's %s is %u bytes long: a field holds at most %u", name, len,
                      kProgramInfoMaxLen);
    } else if (!is_text(text, len)) {
        std::snprintf(buf, size, "@program_info's %s is not text: valid UTF-8 with no control characters (no line "
                                 "breaks or tabs)", name);
    } else if (index == PROGRAM_INFO_VERSION && !vesk_program_info_version(text, len, version)) {
        std::snprintf(buf, size, "@program_info's version '%.*s' is not a version: one to four numbers from 0 to "
                                 "65535 separated by dots, like \"1.4.0\"", int(len), text);
    } else if (index == PROGRAM_INFO_LANGUAGE && vesk_program_info_lcid(text, len) < 0) {
        std::snprintf(buf, size, "@program_info's language '%.*s' is not one vesk knows: write a language and its "
                                 "region, such as en-US, fi-FI or de-DE (the list is at %s/docs/regions/resource)",
                      int(len), text, VESK_DOCS_HOST);
    } else {
        return nullptr;
    }
    return buf;
}

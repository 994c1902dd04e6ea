// Literal values: floats from their whole text, colours, string escapes, and the character
// builtins @byte and @codepoint.
#include "literals.h"

#include <charconv>
#include <cstring>

#include "ast_make.h"
#include "parser.h"
#include "utf8.h"

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a byte that is no hex digit lets callers both test and convert with one function.
static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For a literal outside the double range: whether it is too large (rather than too small).
// The decimal exponent of its first significant digit decides; the range is far from 0.
static bool float_text_too_large(const char *s, u32 n) {
    // lead becomes the power of ten of the first nonzero digit: 123 gives 2, and 0.001 gives -3.
    // Leading zeros therefore don't make a number look large.
    u32 i = 0;
    i64 lead = 0;
    bool found = false;
    u32 int_digits = 0;
    while (i < n && is_digit(s[i])) i++, int_digits++;
    for (u32 k = 0; k < int_digits && !found; k++) {
        if (s[k] != '0') {
            lead = i64(int_digits - k) - 1;
            found = true;
        }
    }
    if (i < n && s[i] == '.') {
        i++;
        for (i64 j = 0; i < n && is_digit(s[i]); i++, j++) {
            if (!found && s[i] != '0') {
                lead = -(j + 1);
                found = true;
            }
        }
    }
    // With no nonzero digit the value is zero whatever its exponent, so it is not too large.
    if (!found) return false;
    i64 exp = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        bool neg = i < n && s[i] == '-';
        if (i < n && (s[i] == '-' || s[i] == '+')) i++;
        for (; i < n && is_digit(s[i]); i++) {
            // Once exp reaches 1000000000 further digits are consumed but not added, so a very
            // long exponent can't overflow the i64, and its sign and rough size still decide the
            // result.
            if (exp < 1000000000) exp = exp * 10 + (s[i] - '0');
        }
        if (neg) exp = -exp;
    }
    // 1e400 gives 0 + 400 and is too large; 0.001e-400 gives -3 - 400 and is too small.
    return lead + exp > 0;
}

bool vesk_float_literal_value(Arena *arena, const char *text, u32 len, f64 *out) {
    char *digits = static_cast<char *>(vesk_arena_alloc(arena, u64(len) + 1, 1));
    if (!digits) return false;
    u32 n = 0;
    for (u32 i = 0; i < len; i++) {
        if (text[i] != '_') digits[n++] = text[i];
    }
    double value = 0;
    std::from_chars_result r = std::from_chars(digits, digits + n, value, std::chars_format::general);
    // std::from_chars reports overflow and underflow with the same error and leaves value
    // unmodified, so the text itself is examined to choose between infinity and zero.
    if (r.ec == std::errc::result_out_of_range) {
        value = float_text_too_large(digits, n) ? __builtin_inf() : 0.0;
    } else if (r.ec != std::errc()) {
        // Text that doesn't begin with a number gives 0, and the function still returns true.
        value = 0;
    }
    *out = value;
    return true;
}

// #ff8000 has six digits and becomes 0xff8000ff, while #ff800080 has eight and is kept as
// 0xff800080. Reading stops at the first byte that is no hex digit, and text without digits gives
// 255.
u64 vesk_color_literal_value(const char *text, u32 len) {
    u32 start = len && text[0] == '#' ? 1 : 0;
    u64 v = 0;
    u32 digits = 0;
    // Fourteen digits take 56 bits, so the u64 can't overflow.
    for (u32 i = start; i < len && digits < 14; i++) {
        int d = hex_value(text[i]);
        if (d < 0) break;
        v = v * 16 + u64(d);
        digits++;
    }
    return digits <= 6 ? v * 256 + 255 : v;
}

// Escape errors are delivered once and silence what follows, without stopping the parse.
static void escape_error(Parser *p, const char *message) {
    keyword_error(p, message ? message : "unknown escape");
}

// The code point of "\u{...}" whose '{' is at s[0]; the length through '}' or 0 when malformed.
static u32 read_code_point(const char *s, u32 n, u32 *cp) {
    if (!n || s[0] != '{') return 0;
    u32 v = 0, digits = 0, i = 1;
    // The loop admits a seventh digit so that an overlong number is seen and rejected below,
    // rather than cut to six. Seven digits are 28 bits, which a u32 still holds.
    for (; i < n && digits <= 6; i++, digits++) {
        int d = hex_value(s[i]);
        if (d < 0) break;
        v = v * 16 + u32(d);
    }
    if (digits < 1 || digits > 6 || i >= n || s[i] != '}') return 0;
    // Surrogates and values above 10FFFF are not Unicode scalar values and have no valid UTF-8
    // form.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return i + 1;
}

// Decodes into a fresh arena buffer and returns the decoded length. No escape decodes to more
// bytes than it was written with, so len + 1 bytes hold the result and its closing NUL.
u32 process_escapes(Parser *p, const char *bytes, u32 len, const char **out) {
    char *buf = static_cast<char *>(vesk_arena_alloc(p->arena, u64(len) + 1, 1));
    // Without a buffer the caller gets the original bytes, escapes still undecoded.
    if (!buf) {
        *out = bytes;
        return len;
    }
    u32 o = 0;
    u32 i = 0;
    while (i < len) {
        char c = bytes[i];
        // A CR LF pair becomes a single LF, so a string's value doesn't depend on the source
        // file's line endings. A CR on its own is kept.
        if (c == '\r' && i + 1 < len && bytes[i + 1] == '\n') {
            buf[o++] = '\n';
            i += 2;
            continue;
        }
        // A backslash that is the very last byte has nothing to escape and is copied as it stands;
        // past this test bytes[i + 1] exists.
        if (c != '\\' || i + 1 == len) {
            buf[o++] = c;
            i++;
            continue;
        }
        char e = bytes[i + 1];
        switch (e) {
        case '"': case '\'': case '\\': case '{': case '}':
            buf[o++] = e;
            i += 2;
            continue;
        case '0': buf[o++] = 0; i += 2; continue;
        case 'n': buf[o++] = '\n'; i += 2; continue;
        case 'r': buf[o++] = '\r'; i += 2; continue;
        case 't': buf[o++] = '\t'; i += 2; continue;
        case 'x':
            if (i + 3 < len && hex_value(bytes[i + 2]) >= 0 && hex_value(bytes[i + 3]) >= 0) {
                // The byte is stored raw, so \xff puts a lone 0xFF in the result, which is not
                // valid UTF-8.
                buf[o++] = char(hex_value(bytes[i + 2]) * 16 + hex_value(bytes[i + 3]));
                i += 4;
                continue;
            }
            escape_error(p, "'\\x' takes two hex digits: \\x41");
            // Only the backslash and the x are dropped, and reading goes on after them: \xZZ
            // reports the error and leaves ZZ in the result.
            i += 2;
            continue;
        case 'u': {
            u32 cp = 0;
            // At least two bytes remain here, so len - i - 2 can't wrap below zero; it may be 0,
            // which read_code_point treats as malformed.
            u32 n = read_code_point(bytes + i + 2, len - i - 2, &cp);
            if (n) {
                o += vesk_utf8_put(buf + o, cp);
                i += 2 + n;
                continue;
            }
            escape_error(p, "'\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and "
                            "not a surrogate: \\u{2026}");
            i += 2;
            continue;
        }
        default:
            // The offending character is quoted only when it is visible ASCII; a space, a control
            // byte or part of a multi-byte character gets the general message.
            if (e >= '!' && e <= '~') {
                escape_error(p, parse_fmt(p,
                                          "unknown escape '\\%c': the escapes are \\n \\r \\t \\0 "
                                          "\\\\ \\\" \\' \\{ \\} \\xHH \\u{H..}",
                                          e));
            } else {
                escape_error(p, "unknown escape: a backslash is written '\\\\', or use a raw string "
                                "r\"\"\"...\"\"\"");
            }
            i += 2;
            continue;
        }
    }
    // The NUL is not counted in the returned length. As \0 can put a NUL inside the text, the
    // length and not the terminator marks its end.
    buf[o] = 0;
    *out = buf;
    return o;
}

void char_value(Parser *p, AstExpr *node) {
    bool is_byte = node->builtin.name_len == 4 && std::memcmp(node->builtin.name, "byte", 4) == 0;
    const char *which = is_byte ? "@byte" : "@codepoint";
    // Any argument count but one leaves arg null, so it gets the same message as an argument of
    // the wrong kind.
    const AstExpr *arg = node->builtin.args && node->builtin.arg_count == 1 ? node->builtin.args[0] : nullptr;
    if (!arg || arg->kind != EXPR_STRING) {
        soft_error_at(p, node->pos, parse_fmt(p, "%s takes a string literal", which));
        return;
    }
    const char *text = arg->string_lit.text ? arg->string_lit.text : "";
    u32 n = arg->string_lit.text ? arg->string_lit.text_len : 0;
    u32 cp = 0;
    u32 first = lsp_utf8_char(text, n, &cp);
    i64 value;
    if (is_byte) {
        if (n != 1) {
            // The hint appears when the whole string is one multi-byte character: é is two bytes
            // and first is also 2.
            const char *suffix = first == n && n >= 2 ? " (a code point is @codepoint)" : "";
            soft_error_at(p, node->pos,
                          parse_fmt(p, "@byte takes a one-byte string; \"%.*s\" is %u bytes%s", int(n), text,
                                    n, suffix));
            return;
        }
        value = u8(text[0]);
    } else {
        if (!first || first != n) {
            u32 count = 0, at = 0, step = 0;
            // Counts code points to choose the message: ab gives at == n and count 2, so the
            // number is reported. An empty string or one that stops decoding midway gets the other
            // wording.
            while (at < n && (step = lsp_utf8_char(text + at, n - at, nullptr)) != 0) {
                at += step;
                count++;
            }
            const char *m = at == n && count >= 2
                                ? parse_fmt(p, "@codepoint takes one code point; \"%.*s\" is %u", int(n), text, count)
                                : parse_fmt(p, "@codepoint takes one code point; \"%.*s\" is not one code point",
                                            int(n), text);
            soft_error_at(p, node->pos, m);
            return;
        }
        value = cp;
    }
    // The node changes kind only after value is known, so on each error return it is still the
    // builtin call.
    ast_expr_become(node, EXPR_INT);
    node->int_lit.value = value;
}

// The scanner: one pass over the text, no allocation after creation, no recursion.
#include "front/scanner.h"

#include <bit>
#include <cstring>

#include "front/platform.h"
#include "front/src_paths.h"

namespace {

enum : u8 {
    C_IDENT = 1,  // letter, digit or '_'
    C_DIGIT = 2,
    C_HEX = 4,
    C_STRING = 8,  // a byte a string body must look at: '\\', '"', '{', '\n'
};

struct ByteClasses {
    u8 of[256];
};

constexpr ByteClasses make_classes() {
    ByteClasses t{};
    for (int c = 'a'; c <= 'z'; c++) t.of[c] |= C_IDENT;
    for (int c = 'A'; c <= 'Z'; c++) t.of[c] |= C_IDENT;
    for (int c = '0'; c <= '9'; c++) t.of[c] |= C_IDENT | C_DIGIT | C_HEX;
    for (int c = 'a'; c <= 'f'; c++) t.of[c] |= C_HEX;
    for (int c = 'A'; c <= 'F'; c++) t.of[c] |= C_HEX;
    t.of[u8('_')] |= C_IDENT;
    t.of[u8('\n')] |= C_STRING;
    t.of[u8('\\')] |= C_STRING;
    t.of[u8('"')] |= C_STRING;
    t.of[u8('{')] |= C_STRING;
    return t;
}

constexpr ByteClasses kClass = make_classes();

struct Keyword {
    const char *text;
    u32 len;
    u32 type;  // TokenType
};

// Searched in this order; the first row equal in length and bytes wins.
constexpr Keyword keywords[] = {
    {"fn", 2, TOK_KW_FN},
    {"let", 3, TOK_KW_LET},
    {"var", 3, TOK_KW_VAR},
    {"const", 5, TOK_KW_CONST},
    {"if", 2, TOK_KW_IF},
    {"else", 4, TOK_KW_ELSE},
    {"while", 5, TOK_KW_WHILE},
    {"for", 3, TOK_KW_FOR},
    {"in", 2, TOK_KW_IN},
    {"return", 6, TOK_KW_RETURN},
    {"break", 5, TOK_KW_BREAK},
    {"continue", 8, TOK_KW_CONTINUE},
    {"struct", 6, TOK_KW_STRUCT},
    {"enum", 4, TOK_KW_ENUM},
    {"tagged", 6, TOK_KW_TAGGED},
    {"union", 5, TOK_KW_UNION},
    {"match", 5, TOK_KW_MATCH},
    {"component", 9, TOK_KW_COMPONENT},
    {"prop", 4, TOK_KW_PROP},
    {"event", 5, TOK_KW_EVENT},
    {"fire", 4, TOK_KW_FIRE},
    {"view", 4, TOK_KW_VIEW},
    {"state", 5, TOK_KW_STATE},
    {"import", 6, TOK_KW_IMPORT},
    {"from", 4, TOK_KW_FROM},
    {"as", 2, TOK_KW_AS},
    {"is", 2, TOK_KW_IS},
    {"pub", 3, TOK_KW_PUB},
    {"extern", 6, TOK_KW_EXTERN},
    {"defer", 5, TOK_KW_DEFER},
    {"errdefer", 8, TOK_KW_ERRDEFER},
    {"thread", 6, TOK_KW_THREAD},
    {"emit", 4, TOK_KW_EMIT},
    {"readonly", 8, TOK_KW_READONLY},
    {"true", 4, TOK_KW_TRUE},
    {"false", 5, TOK_KW_FALSE},
    {"null", 4, TOK_KW_NULL},
    {"or", 2, TOK_KW_OR},
    {"type", 4, TOK_KW_TYPE},
    {"comptime", 8, TOK_KW_COMPTIME},
    {"attr", 4, TOK_KW_ATTR},
    {"refactor", 8, TOK_KW_REFACTOR},
    {"yield", 5, TOK_KW_YIELD},
    {"i8", 2, TOK_KW_I8},
    {"i16", 3, TOK_KW_I16},
    {"i32", 3, TOK_KW_I32},
    {"i64", 3, TOK_KW_I64},
    {"u8", 2, TOK_KW_U8},
    {"u16", 3, TOK_KW_U16},
    {"u32", 3, TOK_KW_U32},
    {"u64", 3, TOK_KW_U64},
    {"f32", 3, TOK_KW_F32},
    {"f64", 3, TOK_KW_F64},
    {"bool", 4, TOK_KW_BOOL},
    {"void", 4, TOK_KW_VOID},
    {"string", 6, TOK_KW_STRING},
    {"color", 5, TOK_KW_COLOR},
    {"any", 3, TOK_KW_ANY},
    {"int", 3, TOK_KW_I64},
    {"uint", 4, TOK_KW_U64},
    {"float", 5, TOK_KW_F64},
    {"byte", 4, TOK_KW_U8},
};
constexpr u32 kKeywordCount = sizeof(keywords) / sizeof(keywords[0]);
static_assert(kKeywordCount == 62, "the keyword table has 62 rows");

constexpr u32 kKeywordMaxLen = 9;
constexpr u32 kBucketRows = 4;

// The first 8 bytes of a word, little-endian.
constexpr u64 pack8(const u8 *p, u64 len) {
    u64 v = 0;
    for (u64 k = 0; k < len && k < 8; k++) v |= u64(p[k]) << (8 * k);
    return v;
}

// Every keyword begins with a lower-case letter, so rows are bucketed by length and first
// letter, in table order; a lookup compares at most a few packed words.
struct KeywordIndex {
    u64 packed[kKeywordCount];  // first 8 bytes of each row's text
    u8 rows[kKeywordMaxLen + 1][26][kBucketRows];
    u8 count[kKeywordMaxLen + 1][26];
};

constexpr KeywordIndex make_keyword_index() {
    KeywordIndex ix{};
    for (u32 r = 0; r < kKeywordCount; r++) {
        const Keyword &kw = keywords[r];
        u8 bytes[kKeywordMaxLen] = {};
        for (u32 k = 0; k < kw.len; k++) bytes[k] = u8(kw.text[k]);
        ix.packed[r] = pack8(bytes, kw.len);
        u32 first = u32(bytes[0] - 'a');
        if (kw.len > kKeywordMaxLen || first >= 26) continue;
        u8 &n = ix.count[kw.len][first];
        if (n < kBucketRows) ix.rows[kw.len][first][n++] = u8(r);
    }
    return ix;
}

constexpr KeywordIndex kKeywordIndex = make_keyword_index();

constexpr bool every_keyword_indexed() {
    u32 total = 0;
    for (const auto &by_first : kKeywordIndex.count)
        for (u8 n : by_first) total += n;
    return total == kKeywordCount;
}
static_assert(every_keyword_indexed(), "every keyword row has its place in the index");

// `room` is how many bytes from word on may be read (at least len).
u32 keyword_or_ident(const u8 *word, u64 len, u64 room) {
    u32 first = u32(word[0]) - 'a';
    if (len < 2 || len > kKeywordMaxLen || first >= 26) return TOK_IDENT;
    u32 n = kKeywordIndex.count[len][first];
    if (n == 0) return TOK_IDENT;
    u64 w;
    if (std::endian::native == std::endian::little && room >= 8) {
        std::memcpy(&w, word, 8);
        if (len < 8) w &= (u64(1) << (8 * len)) - 1;
    } else {
        w = pack8(word, len);
    }
    for (u32 k = 0; k < n; k++) {
        u32 r = kKeywordIndex.rows[len][first][k];
        if (kKeywordIndex.packed[r] == w && (len < 9 || u8(keywords[r].text[8]) == word[8]))
            return keywords[r].type;
    }
    return TOK_IDENT;
}

constexpr const char *kTypeNames[kTokenTypeCount] = {
    "INT_LIT", "FLOAT_LIT", "STRING_LIT", "RAW_STRING_LIT", "STR_PART_BEGIN", "STR_PART_MID",
    "STR_PART_END", "COLOR_LIT", "IDENT", "KW_FN", "KW_LET", "KW_VAR", "KW_CONST", "KW_IF",
    "KW_ELSE", "KW_WHILE", "KW_FOR", "KW_IN", "KW_RETURN", "KW_BREAK", "KW_CONTINUE",
    "KW_STRUCT", "KW_ENUM", "KW_TAGGED", "KW_UNION", "KW_MATCH", "KW_COMPONENT", "KW_PROP",
    "KW_SLOT", "KW_EVENT", "KW_FIRE", "KW_VIEW", "KW_STATE", "KW_IMPORT", "KW_FROM", "KW_AS",
    "KW_IS", "KW_PUB", "KW_EXTERN", "KW_DEFER", "KW_ERRDEFER", "KW_THREAD", "KW_EMIT",
    "KW_READONLY", "KW_TRUE", "KW_FALSE", "KW_NULL", "KW_OR", "KW_TYPE", "KW_COMPTIME",
    "KW_ATTR", "KW_REFACTOR", "KW_YIELD", "KW_I8", "KW_I16", "KW_I32", "KW_I64", "KW_U8",
    "KW_U16", "KW_U32", "KW_U64", "KW_F32", "KW_F64", "KW_BOOL", "KW_VOID", "KW_STRING",
    "KW_COLOR", "KW_ANY", "LPAREN", "RPAREN", "LBRACE", "RBRACE", "LBRACKET", "RBRACKET",
    "SEMICOLON", "COLON", "COMMA", "DOT", "DOTDOT", "DOTDOTEQ", "ELLIPSIS", "ARROW",
    "FAT_ARROW", "AT", "HASH", "DOLLAR", "QUESTION", "BANG", "PLUS", "MINUS", "STAR", "SLASH",
    "PERCENT", "AMP", "PIPE", "CARET", "TILDE", "LT", "GT", "EQ", "EQEQ", "BANGEQ", "LTEQ",
    "GTEQ", "LTLT", "GTGT", "AMPAMP", "PIPEPIPE", "PIPEGT", "PLUSEQ", "MINUSEQ", "STAREQ",
    "SLASHEQ", "PERCENTEQ", "AMPEQ", "PIPEEQ", "CARETEQ", "LTLTEQ", "GTGTEQ", "EOF", "ERROR",
    "COMMENT",
};
static_assert(kTypeNames[kTokenTypeCount - 1] != nullptr, "every token type has a name");

// The cursor of one call, kept in locals so the hot loops run in registers. The column is
// derived: col = i - ls + 1, so only a newline has to update anything besides i.
struct Lex {
    const u8 *t;  // text
    u64 n;        // its length
    u64 i;        // next unread byte
    u64 ls;       // offset the current line's column 1 stands for
    u32 line;

    u32 col() const { return u32(i - ls + 1); }
    void newline_at(u64 at) {
        line++;
        ls = at + 1;
    }
    // Consumes one byte, following a newline.
    void step() {
        if (t[i] == '\n') newline_at(i);
        i++;
    }
    bool at(u64 k, u8 c) const { return i + k < n && t[i + k] == c; }
};

// Eight bytes at a time (SWAR): each helper sets the high bit of every byte of a word that
// passes its test. Bytes are first reduced to 7 bits so no addition carries into the next byte.
constexpr u64 kOnes = 0x0101010101010101ull;
constexpr u64 kHigh = 0x8080808080808080ull;

u64 load8(const u8 *p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// Bytes of v7 (all below 0x80) within [lo, hi].
constexpr u64 bytes_in(u64 v7, u8 lo, u8 hi) {
    return (v7 + kOnes * u64(0x80 - lo)) & ~(v7 + kOnes * u64(0x7F - hi)) & kHigh;
}

// Bytes that are zero.
constexpr u64 zero_bytes(u64 x) { return ~(((x & ~kHigh) + ~kHigh) | x | ~kHigh); }

// ASCII letters, digits and '_'; the final mask drops bytes of 0x80 and above.
constexpr u64 ident_bytes(u64 v) {
    u64 v7 = v & ~kHigh;
    return (bytes_in(v7 | (kOnes * 0x20), 'a', 'z') | bytes_in(v7, '0', '9') |
            zero_bytes(v7 ^ (kOnes * '_'))) &
           ~v;
}

constexpr u64 space_bytes(u64 v) { return zero_bytes(v ^ (kOnes * ' ')); }

// Number of leading bytes (in text order) whose high bit is set in mask.
u32 leading_bytes(u64 mask) {
    u64 stop = ~mask & kHigh;
    return stop ? u32(std::countr_zero(stop) / 8) : 8;
}

// The word tests agree with the byte table for every byte value, in the first, a middle and
// the last lane, between neighbours that would expose a carry from one byte into the next.
constexpr bool swar_matches_table() {
    const u8 neighbours[] = {0x00, 0x20, 0x5F, 0x7F, 0x80, 0xFF};
    const u32 lanes[] = {0, 3, 7};
    for (u32 c = 0; c < 256; c++) {
        for (u32 lane : lanes) {
            for (u8 other : neighbours) {
                u64 v = (kOnes * other) & ~(u64(0xFF) << (8 * lane));
                v |= u64(c) << (8 * lane);
                u64 bit = u64(0x80) << (8 * lane);
                if (bool(ident_bytes(v) & bit) != bool(kClass.of[c] & C_IDENT)) return false;
                if (bool(space_bytes(v) & bit) != (c == ' ')) return false;
            }
        }
    }
    return true;
}
static_assert(swar_matches_table(), "the eight-byte tests agree with the byte classes");

constexpr bool kSwar = std::endian::native == std::endian::little;

// The end of the identifier that starts at i.
u64 ident_end(const u8 *t, u64 i, u64 n) {
    // Most words are short: a few bytes one by one before going eight at a time.
    for (u64 stop = i + 3; i < stop; i++)
        if (i >= n || !(kClass.of[t[i]] & C_IDENT)) return i;
    if (kSwar) {
        while (i + 8 <= n) {
            u32 k = leading_bytes(ident_bytes(load8(t + i)));
            i += k;
            if (k < 8) return i;
        }
    }
    while (i < n && (kClass.of[t[i]] & C_IDENT)) i++;
    return i;
}

// Skips white space; runs of blanks (indentation) go eight bytes at a time.
void skip_space(Lex &x) {
    while (x.i < x.n) {
        u8 c = x.t[x.i];
        if (c == ' ') {
            if (kSwar && x.i + 8 <= x.n && x.t[x.i + 1] == ' ') {
                x.i += leading_bytes(space_bytes(load8(x.t + x.i)));
            } else {
                x.i++;
            }
        } else if (c == '\n') {
            x.newline_at(x.i);
            x.i++;
        } else if (c == '\t' || c == '\r') {
            x.i++;
        } else {
            return;
        }
    }
}

// Skips a block comment whose "/*" stands at x.i; false when the text ends first.
bool skip_block_comment(Lex &x) {
    x.i += 2;
    u64 depth = 1;
    while (x.i < x.n) {
        u8 c = x.t[x.i];
        if (c == '*' && x.at(1, '/')) {
            x.i += 2;
            if (--depth == 0) return true;
        } else if (c == '/' && x.at(1, '*')) {
            x.i += 2;
            depth++;
        } else {
            if (c == '\n') x.newline_at(x.i);
            x.i++;
        }
    }
    return false;
}

// The '\n' that ends a line comment, or the end of the text.
u64 line_comment_end(const Lex &x) {
    const void *nl = std::memchr(x.t + x.i, '\n', x.n - x.i);
    return nl ? u64(static_cast<const u8 *>(nl) - x.t) : x.n;
}

enum BodyEnd { BODY_CLOSED, BODY_INTERP, BODY_EOF };

// Scans a string body up to its closing quote(s) or an interpolation's '{'; escapes are
// skipped without judgement (the parser decodes them).
BodyEnd scan_string_body(Lex &x, bool triple) {
    while (x.i < x.n) {
        u8 c = x.t[x.i];
        if (!(kClass.of[c] & C_STRING)) {
            x.i++;
            continue;
        }
        if (c == '\n') {
            x.newline_at(x.i);
            x.i++;
        } else if (c == '"') {
            if (!triple) {
                x.i++;
                return BODY_CLOSED;
            }
            if (x.at(1, '"') && x.at(2, '"')) {
                x.i += 3;
                return BODY_CLOSED;
            }
            x.i++;
        } else if (c == '{') {
            x.i++;
            return BODY_INTERP;
        } else {
            x.i++;  // the backslash
            if (x.i >= x.n) break;
            u8 e = x.t[x.i];
            x.step();
            if (e == 'u' && x.at(0, '{')) {
                x.i++;
                for (int k = 0; k < 8 && x.i < x.n; k++) {
                    u8 d = x.t[x.i];
                    if (d == '\n' || d == '"') break;
                    x.i++;
                    if (d == '}') break;
                }
            }
        }
    }
    return BODY_EOF;
}

// Scans r""" ... """ from the 'r'; false when the text ends first.
bool scan_raw_string(Lex &x) {
    x.i += 4;
    while (x.i < x.n) {
        u8 c = x.t[x.i];
        if (c == '"' && x.at(1, '"') && x.at(2, '"')) {
            x.i += 3;
            return true;
        }
        if (c == '\n') x.newline_at(x.i);
        x.i++;
    }
    return false;
}

// Scans a number from its first digit and returns INT_LIT or FLOAT_LIT.
u32 scan_number(Lex &x) {
    const u8 *t = x.t;
    u64 n = x.n;
    u64 j = x.i;
    u32 type = TOK_INT_LIT;
    u8 base = (t[j] == '0' && j + 1 < n) ? u8(t[j + 1] | 0x20) : 0;
    if (base == 'x') {
        j += 2;
        while (j < n && ((kClass.of[t[j]] & C_HEX) || t[j] == '_')) j++;
    } else if (base == 'b') {
        j += 2;
        while (j < n && (t[j] == '0' || t[j] == '1' || t[j] == '_')) j++;
    } else if (base == 'o') {
        j += 2;
        while (j < n && ((t[j] >= '0' && t[j] <= '7') || t[j] == '_')) j++;
    } else {
        while (j < n && ((kClass.of[t[j]] & C_DIGIT) || t[j] == '_')) j++;
        if (j < n && t[j] == '.' && j + 1 < n && (kClass.of[t[j + 1]] & C_DIGIT)) {
            j++;
            while (j < n && ((kClass.of[t[j]] & C_DIGIT) || t[j] == '_')) j++;
            type = TOK_FLOAT_LIT;
        }
        if (j < n && (t[j] | 0x20) == 'e') {
            j++;
            if (j < n && (t[j] == '+' || t[j] == '-')) j++;
            while (j < n && (kClass.of[t[j]] & C_DIGIT)) j++;
            type = TOK_FLOAT_LIT;
        }
    }
    x.i = j;
    return type;
}

// Operators and punctuation, longest match first; 0 length when c starts none.
u32 scan_punct(const Lex &x, u8 c, u32 *len) {
    auto pick = [&](u32 type, u32 l) {
        *len = l;
        return type;
    };
    switch (c) {
    case '(': return pick(TOK_LPAREN, 1);
    case ')': return pick(TOK_RPAREN, 1);
    case '[': return pick(TOK_LBRACKET, 1);
    case ']': return pick(TOK_RBRACKET, 1);
    case ';': return pick(TOK_SEMICOLON, 1);
    case ':': return pick(TOK_COLON, 1);
    case ',': return pick(TOK_COMMA, 1);
    case '@': return pick(TOK_AT, 1);
    case '$': return pick(TOK_DOLLAR, 1);
    case '?': return pick(TOK_QUESTION, 1);
    case '~': return pick(TOK_TILDE, 1);
    case '.':
        if (x.at(1, '.')) {
            if (x.at(2, '=')) return pick(TOK_DOTDOTEQ, 3);
            if (x.at(2, '.')) return pick(TOK_ELLIPSIS, 3);
            return pick(TOK_DOTDOT, 2);
        }
        return pick(TOK_DOT, 1);
    case '-':
        if (x.at(1, '>')) return pick(TOK_ARROW, 2);
        if (x.at(1, '=')) return pick(TOK_MINUSEQ, 2);
        return pick(TOK_MINUS, 1);
    case '=':
        if (x.at(1, '>')) return pick(TOK_FAT_ARROW, 2);
        if (x.at(1, '=')) return pick(TOK_EQEQ, 2);
        return pick(TOK_EQ, 1);
    case '!': return x.at(1, '=') ? pick(TOK_BANGEQ, 2) : pick(TOK_BANG, 1);
    case '+': return x.at(1, '=') ? pick(TOK_PLUSEQ, 2) : pick(TOK_PLUS, 1);
    case '*': return x.at(1, '=') ? pick(TOK_STAREQ, 2) : pick(TOK_STAR, 1);
    case '/': return x.at(1, '=') ? pick(TOK_SLASHEQ, 2) : pick(TOK_SLASH, 1);
    case '%': return x.at(1, '=') ? pick(TOK_PERCENTEQ, 2) : pick(TOK_PERCENT, 1);
    case '^': return x.at(1, '=') ? pick(TOK_CARETEQ, 2) : pick(TOK_CARET, 1);
    case '&':
        if (x.at(1, '&')) return pick(TOK_AMPAMP, 2);
        if (x.at(1, '=')) return pick(TOK_AMPEQ, 2);
        return pick(TOK_AMP, 1);
    case '|':
        if (x.at(1, '|')) return pick(TOK_PIPEPIPE, 2);
        if (x.at(1, '=')) return pick(TOK_PIPEEQ, 2);
        if (x.at(1, '>')) return pick(TOK_PIPEGT, 2);
        return pick(TOK_PIPE, 1);
    case '<':
        if (x.at(1, '<')) return x.at(2, '=') ? pick(TOK_LTLTEQ, 3) : pick(TOK_LTLT, 2);
        if (x.at(1, '=')) return pick(TOK_LTEQ, 2);
        return pick(TOK_LT, 1);
    case '>':
        if (x.at(1, '>')) return x.at(2, '=') ? pick(TOK_GTGTEQ, 3) : pick(TOK_GTGT, 2);
        if (x.at(1, '=')) return pick(TOK_GTEQ, 2);
        return pick(TOK_GT, 1);
    default: return pick(TOK_ERROR, 0);
    }
}

// The whole position of the last origin entry at or before the offset (the first entry
// when none is).
SrcPos origin_at(const Scanner *s, u64 offset) {
    u32 lo = 0, hi = s->origin_count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (offset >= s->origins[mid].offset)
            lo = mid;
        else
            hi = mid;
    }
    return s->origins[lo].pos;
}

// Runs a rarer scanning step on a copy of the cursor: the caller's cursor never has its
// address taken, so it stays in registers on the common paths.
template <typename F>
auto on_copy(Lex &x, F step) {
    Lex y = x;
    auto r = step(y);
    x = y;
    return r;
}

// Stores the cursor back and makes the token, its position mapped through the origins.
Token finish(Scanner *s, const Lex &x, u32 type, u64 start, u64 len, u32 line, u32 col) {
    s->offset = x.i;
    s->line = x.line;
    s->col = x.col();
    Token tok = {type, {s->path_id, line, col}, s->text + start, u32(len)};
    if (s->origins && s->origin_count) tok.pos = origin_at(s, start);
    return tok;
}

Token scan_token(Scanner *s) {
    Lex x;
    x.t = reinterpret_cast<const u8 *>(s->text);
    x.n = s->len;
    x.i = s->offset;
    x.ls = s->offset + 1 - s->col;  // unsigned wrap-around keeps col() exact
    x.line = s->line;

    for (;;) {
        skip_space(x);
        if (s->keep_comments || x.i + 1 >= x.n || x.t[x.i] != '/') break;
        if (x.t[x.i + 1] == '/') {
            x.i = line_comment_end(x);
        } else if (x.t[x.i + 1] == '*') {
            const char *at = s->text + x.i;
            u32 line = x.line, col = x.col();
            if (!on_copy(x, skip_block_comment)) {
                s->comment_pending = 1;
                s->comment_text = at;
                s->comment_line = line;
                s->comment_col = col;
                break;
            }
        } else {
            break;
        }
    }

    if (s->comment_pending) {
        // The text ended inside a skipped block comment: ERROR at its "/*", then EOF.
        s->comment_pending = 0;
        return finish(s, x, TOK_ERROR, u64(s->comment_text - s->text), 2, s->comment_line,
                      s->comment_col);
    }

    u64 start = x.i;
    u32 line = x.line, col = x.col();
    u32 type = TOK_ERROR;

    if (x.i >= x.n) {
        type = TOK_EOF;
    } else {
        u8 c = x.t[x.i];
        u8 cls = kClass.of[c];
        if ((cls & C_IDENT) && !(cls & C_DIGIT)) {
            if (c == 'r' && x.at(1, '"') && x.at(2, '"') && x.at(3, '"')) {
                type = on_copy(x, scan_raw_string) ? TOK_RAW_STRING_LIT : TOK_ERROR;
            } else {
                u64 j = ident_end(x.t, x.i + 1, x.n);
                type = keyword_or_ident(x.t + x.i, j - x.i, x.n - x.i);
                x.i = j;
            }
        } else if (cls & C_DIGIT) {
            type = on_copy(x, scan_number);
        } else {
            switch (c) {
            case '#':
                x.i++;
                type = TOK_HASH;
                if (x.i < x.n && (kClass.of[x.t[x.i]] & C_HEX)) {
                    while (x.i < x.n && (kClass.of[x.t[x.i]] & C_HEX)) x.i++;
                    type = TOK_COLOR_LIT;
                }
                break;
            case '"': {
                bool triple = x.at(1, '"') && x.at(2, '"');
                x.i += triple ? 3 : 1;
                switch (on_copy(x, [&](Lex &y) { return scan_string_body(y, triple); })) {
                case BODY_CLOSED: type = TOK_STRING_LIT; break;
                case BODY_EOF: type = TOK_ERROR; break;
                case BODY_INTERP:
                    if (s->interp_depth >= 16) {
                        type = TOK_ERROR;
                    } else {
                        s->interp[s->interp_depth++] = {u8(triple), 0};
                        type = TOK_STR_PART_BEGIN;
                    }
                    break;
                }
                break;
            }
            case '{':
                x.i++;
                if (s->interp_depth > 0) s->interp[s->interp_depth - 1].braces++;
                type = TOK_LBRACE;
                break;
            case '}':
                x.i++;
                type = TOK_RBRACE;
                if (s->interp_depth > 0) {
                    ScannerInterp &top = s->interp[s->interp_depth - 1];
                    if (top.braces > 0) {
                        top.braces--;
                        break;
                    }
                    // This brace closes the interpolation: the string goes on after it.
                    start = x.i;
                    line = x.line;
                    col = x.col();
                    switch (on_copy(x, [&](Lex &y) { return scan_string_body(y, top.triple); })) {
                    case BODY_CLOSED:
                        s->interp_depth--;
                        type = TOK_STR_PART_END;
                        break;
                    case BODY_INTERP:
                        top.braces = 0;
                        type = TOK_STR_PART_MID;
                        break;
                    case BODY_EOF:
                        // Unterminated, plain or triple-quoted: never a well-formed end.
                        s->interp_depth--;
                        type = TOK_ERROR;
                        break;
                    }
                }
                break;
            case '/':
                if (s->keep_comments && x.at(1, '/')) {
                    x.i = line_comment_end(x);
                    type = TOK_COMMENT;
                    break;
                }
                if (s->keep_comments && x.at(1, '*')) {
                    if (!on_copy(x, skip_block_comment)) return finish(s, x, TOK_ERROR, start, 2, line, col);
                    type = TOK_COMMENT;
                    break;
                }
                [[fallthrough]];
            default: {
                u32 len = 0;
                type = scan_punct(x, c, &len);
                x.i += len ? len : 1;  // an unexpected byte is an ERROR of length 1
                break;
            }
            }
        }
    }

    return finish(s, x, type, start, x.i - start, line, col);
}

}  // namespace

Scanner *vesk_scanner_create(Arena *arena, const char *text, u64 len, const char *path) {
    if (!arena) return nullptr;
    Scanner *s = vesk_arena_new<Scanner>(arena);
    if (!s) return nullptr;
    if (!text) {
        text = "";
        len = 0;
    }
    s->text = text;
    s->len = len;
    s->path_id = vesk_src_path_id(vesk_arena_paths(arena), path);
    s->offset = vesk_bom_len(text, len);
    s->line = 1;
    s->col = 1;
    return s;
}

void vesk_scanner_set_origins(Scanner *s, const ScannerOrigin *entries, u32 count) {
    if (!s) return;
    bool on = entries && count > 0;
    s->origins = on ? entries : nullptr;
    s->origin_count = on ? count : 0;
}

void vesk_scanner_keep_comments(Scanner *s, bool on) {
    if (s) s->keep_comments = on ? 1 : 0;
}

void vesk_scanner_set_line(Scanner *s, u32 line) {
    if (s) s->line = line;
}

void vesk_scanner_set_feed(Scanner *s, Token (*feed)(void *user), void *user) {
    if (!s) return;
    s->feed = feed;
    s->feed_user = user;
}

static Token take(Scanner *s) { return s->feed ? s->feed(s->feed_user) : scan_token(s); }

Token vesk_scanner_next(Scanner *s) {
    if (s->has_peeked) {
        Token tok = s->peeked;
        s->has_peeked = s->has_pushed;
        s->peeked = s->pushed;
        s->has_pushed = 0;
        return tok;
    }
    return take(s);
}

Token vesk_scanner_peek(Scanner *s) {
    if (!s->has_peeked) {
        s->peeked = take(s);
        s->has_peeked = 1;
    }
    return s->peeked;
}

void vesk_scanner_unget(Scanner *s, Token token) {
    if (s->has_peeked) {
        s->pushed = s->peeked;
        s->has_pushed = 1;
    }
    s->peeked = token;
    s->has_peeked = 1;
}

u32 vesk_scanner_interp_depth(const Scanner *s) { return s ? s->interp_depth : 0; }

const char *vesk_prim_spelling(u32 type) {
    static const char *const names[] = {"i8",  "i16", "i32",  "i64",  "u8",     "u16",   "u32", "u64",
                                        "f32", "f64", "bool", "void", "string", "color", "any"};
    return type >= TOK_KW_I8 && type <= TOK_KW_ANY ? names[type - TOK_KW_I8] : nullptr;
}

const char *vesk_token_type_name(u32 type) {
    return type < kTokenTypeCount ? kTypeNames[type] : "???";
}

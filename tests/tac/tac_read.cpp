// The "tac-full 1" reader: one pass over the lines, each cut into words and key=value fields
// (quoted texts may hold spaces), with a small parser per kind of line.
#include "tac_read.h"
#include "front/src_paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One word of a line: a bare word, a quoted text, or key=value (the value bare or quoted).
struct Tok {
    const char *key = nullptr;  // the word, or the key of key=value
    // Stays 0 when the whole word is a quoted text, so is() cannot match a quoted word against a
    // keyword; "end" in quotes is data, not the closing line.
    u32 key_len = 0;
    bool has_value = false;     // key=value
    bool quoted = false;        // the value (or the whole word) is a quoted text
    // Points into the input text and is not NUL-terminated, so it has to be read together with
    // val_len. It is null for a bare word.
    const char *val = nullptr;  // the value; for a quoted text its escaped bytes
    u32 val_len = 0;

    // Compares the full length first, so a prefix does not match: "file" is not "files", and the
    // section loops depend on that to tell an item line from a header. It looks at the key alone;
    // callers check has_value and quoted themselves where the form of the word matters.
    bool is(const char *word) const { return key_len == std::strlen(word) && std::memcmp(key, word, key_len) == 0; }
};

// Upper bound for regs and locals, 1048576 each. function() tests it right after the layout line,
// before types_line() or anything else works with the counts.
constexpr u32 kMaxSlots = 1u << 20;

// State of one pass over the text. The parsers share one line of lookahead: a section starts with
// its possible first line already in toks, and when it succeeds it leaves the first line it does
// not own there. A missing section therefore consumes nothing, and the next parser looks at the
// same line. Errors are sticky: once failed is set, all callers unwind by returning false.
struct Reader {
    Arena *arena = nullptr;
    const char *p = nullptr;
    const char *end = nullptr;
    // Counts blank lines as well, so it matches the line number an editor shows.
    u32 line_no = 0;
    std::vector<Tok> toks;  // the current line
    // False before the first line, at the end of the text and after a malformed line. In those
    // cases toks may be empty or half filled, so at() tests this flag before it touches toks[0].
    bool have_line = false;
    TacReadError *error = nullptr;
    bool failed = false;
    TacModule *m = nullptr;
    // Paths of the files section, indexed by file number. position() resolves the number after '@'
    // here, which is why that section has to be read before components and functions.
    std::vector<const char *> files;

    // ---- lines and words

    __attribute__((format(printf, 2, 3))) bool fail(const char *fmt, ...) {
        // The first error wins. A helper deep down reports the precise cause, and the more general
        // fail() of its caller then changes nothing: a bad index word keeps "expected an index"
        // although index_word() calls fail() again. The result is false in both cases, so callers
        // can write return fail(...).
        if (failed) return false;
        failed = true;
        error->line = line_no;
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(error->message, sizeof error->message, fmt, ap);
        va_end(ap);
        return false;
    }

    // Reads the next non-empty line into toks; false at the end of the text.
    bool next_line() {
        // Cleared before the search, so that both ways of returning false leave no current line.
        // False alone does not tell the end of the text from a malformed line; callers that accept
        // the end here test failed afterwards.
        have_line = false;
        toks.clear();
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *line_end = nl ? nl : end;
            const char *start = p;
            // p moves past the whole line before the line is cut up, so p marks the unread rest of
            // the text; room_for() measures from it. A last line without a newline ends at end.
            p = nl ? nl + 1 : end;
            line_no++;
            if (!split(start, line_end)) return false;
            // A line that is empty or holds just spaces gives no words, and the loop goes on to
            // the next one. That gives toks at least one word whenever have_line is true, and
            // toks[0] can be used without a size check.
            if (!toks.empty()) return have_line = true;
        }
        return false;
    }

    // Cuts the line [s, e) into toks without copying. The space is the one separator: a tab or
    // carriage return stays part of its word and will usually make it unknown. For example, str 0
    // len=2 "a b" gives four words: two bare ones, len with the value 2, and a quoted text with a
    // space inside.
    bool split(const char *s, const char *e) {
        while (s < e) {
            if (*s == ' ') {
                s++;
                continue;
            }
            Tok t;
            const char *tok_start = s;
            if (*s == '"') {
                t.quoted = true;
                if (!quoted_span(s, e, &t.val, &t.val_len)) return false;
                // key gets a valid pointer for a quoted word too, since some callers look at key
                // without testing quoted. Its length is left at 0.
                t.key = t.val;
            } else {
                t.key = s;
                while (s < e && *s != ' ' && *s != '=' && *s != '"') s++;
                t.key_len = u32(s - t.key);
                if (s < e && *s == '=') {
                    t.has_value = true;
                    s++;
                    if (s < e && *s == '"') {
                        t.quoted = true;
                        if (!quoted_span(s, e, &t.val, &t.val_len)) return false;
                    } else {
                        // A bare value runs to the next space, so it may itself hold '=' or '"':
                        // a=b=c has the key a and the value b=c.
                        t.val = s;
                        while (s < e && *s != ' ') s++;
                        t.val_len = u32(s - t.val);
                    }
                } else if (s < e && *s == '"') {
                    return fail("expected a space before the quoted text");
                }
            }
            // This can happen after a quoted text alone, because bare words and bare values run up
            // to a space or the end of the line. It rejects input such as "ab"c, where a missing
            // space would otherwise pass unnoticed.
            if (s < e && *s != ' ') return fail("expected a space after '%.*s'", int(s - tok_start), tok_start);
            toks.push_back(t);
        }
        return true;
    }

    // Moves s past a quoted text, giving its escaped bytes.
    bool quoted_span(const char *&s, const char *e, const char **out, u32 *len) {
        // s arrives on the opening quote. A backslash is skipped together with the byte after it,
        // so an escaped quote does not end the text; the s + 1 < e test keeps that step inside the
        // line. Escapes are not checked here, that is left to text().
        const char *start = ++s;
        while (s < e && *s != '"') s += (*s == '\\' && s + 1 < e) ? 2 : 1;
        if (s >= e) return fail("expected a closing '\"'");
        *out = start;
        *len = u32(s - start);
        // Steps over the closing quote, so the caller goes on at the byte after the text.
        s++;
        return true;
    }

    // True if the current line starts with this bare keyword. A line such as module=1 or one that
    // starts with a quoted text does not count, and neither does the state after the end of the
    // text.
    bool at(const char *word) const { return have_line && toks[0].is(word) && !toks[0].has_value && !toks[0].quoted; }

    // ---- values

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // A quoted text as arena bytes with a NUL after them (null for "-").
    bool text(const Tok &t, const char **out, u32 *out_len) {
        // Works for a value and for a word standing alone, so the same function reads both a name
        // after its index and label="...".
        const char *v = t.has_value || t.quoted ? t.val : t.key;
        u32 n = t.has_value || t.quoted ? t.val_len : t.key_len;
        // The unquoted "-" and the empty quoted text are different: the first gives a null
        // pointer, the second a valid pointer to a single NUL, both with length 0. Callers that
        // cannot accept null have to test for it, as files_section() does.
        if (!t.quoted) {
            if (n == 1 && v[0] == '-') {
                *out = nullptr;
                *out_len = 0;
                return true;
            }
            return fail("expected a quoted text or '-'");
        }
        // Each escape shrinks when decoded, from two or four bytes to one, so the escaped length
        // plus one byte for the NUL is enough.
        char *buf = static_cast<char *>(vesk_arena_alloc(arena, u64(n) + 1, 1));
        if (!buf) return fail("out of memory");
        u32 k = 0;
        for (u32 i = 0; i < n; i++) {
            char c = v[i];
            if (c != '\\') {
                buf[k++] = c;
                continue;
            }
            if (i + 1 < n && (v[i + 1] == '\\' || v[i + 1] == '"')) {
                // The index moves onto the escaped byte here, and the loop's own step then moves
                // past it.
                buf[k++] = v[++i];
            } else if (i + 3 < n && v[i + 1] == 'x' && hex_digit(v[i + 2]) >= 0 && hex_digit(v[i + 3]) >= 0) {
                // Two digits make one byte: \x41 gives 4 * 16 + 1 = 65. The result may be a NUL,
                // so the decoded length is what counts, not the first NUL.
                buf[k++] = char(hex_digit(v[i + 2]) * 16 + hex_digit(v[i + 3]));
                i += 3;
            } else {
                return fail("expected an escape \\\\, \\\" or \\xNN");
            }
        }
        buf[k] = 0;
        *out = buf;
        *out_len = k;
        return true;
    }

    // Decimal digits and nothing else: an empty text, a sign or a space fails. out is written on
    // success alone, and no error is reported here, because the callers word the message.
    bool parse_u64(const char *s, u32 n, u64 *out) {
        if (!n) return false;
        u64 v = 0;
        for (u32 i = 0; i < n; i++) {
            if (s[i] < '0' || s[i] > '9') return false;
            u64 d = u64(s[i] - '0');
            // Tests v * 10 + d against the largest u64 before computing it. With v =
            // 1844674407370955161 the digit 5 passes and gives exactly the maximum, while the
            // digit 6 lowers the limit to 1844674407370955160 and fails.
            if (v > (~u64(0) - d) / 10) return false;
            v = v * 10 + d;
        }
        *out = v;
        return true;
    }

    // Reads an optional minus sign and then a magnitude. A lone "-" leaves no digits and fails in
    // parse_u64().
    bool parse_i64(const char *s, u32 n, i64 *out) {
        bool neg = n && s[0] == '-';
        u64 v = 0;
        // The negative side reaches one further than the positive one: 9223372036854775808 is
        // accepted with a minus sign and refused without. The negation is done on the unsigned
        // value, since negating that magnitude as an i64 would overflow.
        if (!parse_u64(s + neg, n - neg, &v) || v > (neg ? u64(1) << 63 : (u64(1) << 63) - 1)) return false;
        *out = neg ? i64(0 - v) : i64(v);
        return true;
    }

    // Takes the value of key=value, or the word itself, which is how indexes and counts are read.
    // The bound is inclusive. When the number is above max, out has already been written, so it
    // may be used after success alone.
    bool number(const Tok &t, u64 *out, u64 max, const char *what) {
        const char *v = t.has_value ? t.val : t.key;
        u32 n = t.has_value ? t.val_len : t.key_len;
        if (t.quoted || !parse_u64(v, n, out) || *out > max) return fail("expected %s", what);
        return true;
    }

    // Reads into a u64 first, so 4294967296 is refused rather than cut to 0.
    bool u32_of(const Tok &t, u32 *out, const char *what) {
        u64 v = 0;
        if (!number(t, &v, 0xFFFFFFFFu, what)) return false;
        *out = u32(v);
        return true;
    }

    // Reads the value part alone. A bare word has a val_len of 0 and therefore fails as an empty
    // number.
    bool i64_of(const Tok &t, i64 *out, const char *what) {
        if (t.quoted || !parse_i64(t.val, t.val_len, out)) return fail("expected %s", what);
        return true;
    }

    // Known kinds are given by name; any other kind can be written as its number after "rtype", so
    // rtype300 gives 300. Names are tried first. The test n > 5 ensures that at least one
    // character follows the prefix.
    bool kind_of(const char *s, u32 n, u32 *out) {
        if (tac_rtype_by_name(s, n, out)) return true;
        u64 v = 0;
        if (n > 5 && std::memcmp(s, "rtype", 5) == 0 && parse_u64(s + 5, n - 5, &v) && v <= 0xFFFFFFFFu) {
            *out = u32(v);
            return true;
        }
        return fail("expected a type kind, not '%.*s'", int(n), s);
    }

    // ---- key=value fields of a line

    struct Field {
        const char *key = nullptr;
        // The letter decides how many bytes are written through dst, which has no type of its own.
        // It must match the member: 'u' or 'k' on a u8 would overwrite its neighbours, and 'b' on
        // a u32 would set one byte of it.
        char type;   // 'u' u32, 'b' u8, 'U' u64, 'i' i64, 'd' i32, 'k' kind, 's' text
        void *dst;
        // Must be given for 's', because text() writes the length through it without a test.
        u32 *len;    // for 's'
    };

    // Reads the key=value words of toks from index first; words whose key no field names fail.
    bool fields(size_t first, std::initializer_list<Field> list) {
        // Fields may come in any order and may be missing: a member without a word keeps the value
        // it had before the call, so defaults are set beforehand. If a key is repeated, the last
        // one stays.
        for (size_t i = first; i < toks.size(); i++) {
            const Tok &t = toks[i];
            if (!t.has_value) return fail("expected key=value, not '%.*s'", int(t.key_len), t.key);
            const Field *f = nullptr;
            for (const Field &c : list)
                if (t.is(c.key)) f = &c;
            // A misspelled or new key is an error, so a field added to the writer has to be added
            // to the matching list here too. Instruction lines are looser, see instruction().
            if (!f) return fail("expected one of the fields of '%.*s', not '%.*s'", int(toks[0].key_len), toks[0].key,
                                int(t.key_len), t.key);
            if (!field(t, *f)) return false;
        }
        return true;
    }

    // Stores one value as its letter asks. The text in what is prepared up front, since nearly all
    // number cases use it as their message.
    bool field(const Tok &t, const Field &f) {
        char what[64];
        std::snprintf(what, sizeof what, "a number for %s", f.key);
        switch (f.type) {
        case 'u': return u32_of(t, static_cast<u32 *>(f.dst), what);
        case 'b': {
            u64 v = 0;
            if (!number(t, &v, 255, what)) return false;
            *static_cast<u8 *>(f.dst) = u8(v);
            return true;
        }
        case 'U': return number(t, static_cast<u64 *>(f.dst), ~u64(0), what);
        case 'i': return i64_of(t, static_cast<i64 *>(f.dst), what);
        // Goes through i64, so negative values are accepted and the range is checked before the
        // value is narrowed.
        case 'd': {
            i64 v = 0;
            if (!i64_of(t, &v, what)) return false;
            if (v < INT32_MIN || v > INT32_MAX) return fail("expected %s", what);
            *static_cast<i32 *>(f.dst) = i32(v);
            return true;
        }
        case 'k':
            if (t.quoted) return fail("expected a type kind for %s", f.key);
            return kind_of(t.val, t.val_len, static_cast<u32 *>(f.dst));
        default: return text(t, static_cast<const char **>(f.dst), f.len);
        }
    }

    // The item's running index (the word after its keyword) must be the expected one.
    bool index_word(u32 expected, const char *what) {
        u32 v = 0;
        // The index must be a bare number. It carries no information of its own, but checking it
        // against the running count finds a lost, repeated or swapped line at the place where it
        // happens.
        if (toks.size() < 2 || toks[1].has_value || !u32_of(toks[1], &v, "an index")) return fail("expected the index of the %s", what);
        if (v != expected) return fail("expected %s %u, not %u", what, expected, v);
        return true;
    }

    // "name N": the list's count, or none.
    bool list_header(const char *name, i64 *count) {
        *count = -1;
        // The count is optional. A missing one is given as -1, and as an i64 can hold the whole
        // u32 range, no written count can be taken for it.
        if (toks.size() > 2) return fail("expected '%s' and a count", name);
        if (toks.size() == 2) {
            u32 v = 0;
            if (toks[1].has_value || !u32_of(toks[1], &v, "a count")) return false;
            *count = v;
        }
        return true;
    }

    bool count_matches(i64 count, u32 got, const char *what) {
        // A negative count means that none was given, and then any number of items is right.
        if (count >= 0 && u64(count) != got) return fail("expected %lld %s, found %u", (long long)count, what, got);
        return true;
    }

    // Lines read into a list, kept in the arena. A record's own count must match them; with no
    // lines the array stays absent (the writer prints none for a missing array).
    template <typename T>
    bool keep(const std::vector<T> &items, u64 count, const char *what, T **out) {
        // The record's count is left as it was read. A var count of 3 without var lines succeeds
        // with vars = 3 and a null records pointer, so users of such a record have to look at the
        // pointer as well as the count.
        if (items.empty()) return true;
        if (!count_matches(i64(count), u32(items.size()), what)) return false;
        *out = array<T>(items.size());
        if (failed) return false;
        // A flat byte copy, so T must be trivially copyable. Pointers inside the items stay valid,
        // because the texts and nested lists they refer to are already in the arena, while the
        // vector is gone once the caller returns.
        std::memcpy(*out, items.data(), items.size() * sizeof(T));
        return true;
    }

    // Room for a count the text announces, but never more than the rest of the text could hold
    // at the given bytes per item: a count alone does not make the reader allocate.
    u32 room_for(u32 count, u32 bytes_per_item) const {
        // With 800 bytes left and 8 bytes per item the limit is 101, whatever the text announces.
        // The result serves the reserve calls alone; whether the announced count is right is
        // checked later by count_matches().
        u64 most = u64(end - p) / bytes_per_item + 1;
        return count < most ? count : u32(most);
    }

    template <typename T>
    T *array(u64 n) {
        // Zero items are asked for as one, so that a null result can be treated as lack of memory.
        // Callers test either the pointer or failed, which is set here.
        T *a = vesk_arena_new_array<T>(arena, n ? n : 1);
        if (!a) fail("out of memory");
        return a;
    }

    // ---- sections

    bool module_line() {
        // The line is optional, as are the sections after it: without it the function succeeds,
        // consumes nothing and leaves the module's values as they were created.
        if (!at("module")) return true;
        if (!fields(1, {{"root_fn_offset", 'u', &m->root_fn_offset, nullptr},
                        {"root_fn_count", 'u', &m->root_fn_count, nullptr},
                        {"freestanding", 'b', &m->freestanding, nullptr},
                        {"profiling", 'b', &m->profiling, nullptr},
                        {"dce_done", 'b', &m->dce_done, nullptr},
                        {"dce_stub", 'u', &m->dce_stub, nullptr},
                        {"fault_sites", 'u', &m->fault_sites, nullptr},
                        {"str_relocs_applied", 'b', &m->str_relocs_applied, nullptr},
                        {"want_symbol_map", 'b', &m->want_symbol_map, nullptr},
                        {"stack_size", 'U', &m->stack_size, nullptr}}))
            return false;
        next_line();
        // The end of the text is no error at this point; module_text() notices the missing end
        // line. What has to be caught is a next line that could not be cut into words.
        return !failed;
    }

    // "keyword <text>" lines of the module.
    bool text_line(const char *keyword, const char **out, u64 *out_len) {
        // Without the line, out and out_len keep the caller's values, null and 0 in module_text().
        // A "-" in place of the text gives the same result.
        if (!at(keyword)) return true;
        if (toks.size() != 2) return fail("expected '%s' and a quoted text", keyword);
        u32 n = 0;
        if (!text(toks[1], out, &n)) return false;
        *out_len = n;
        next_line();
        return !failed;
    }

    bool files_section() {
        if (!at("files")) return true;
        i64 count;
        if (!list_header("files", &count)) return false;
        // next_line() sits in the loop condition because each item here is a single line. The loop
        // ends with the first foreign line current, ready for the next section.
        while (next_line() && at("file")) {
            if (!index_word(u32(files.size()), "file") || toks.size() != 3) return fail("expected 'file N <path>'");
            const char *path = nullptr;
            u32 n = 0;
            if (!text(toks[2], &path, &n)) return false;
            // A null path is refused because position() passes the entry on as a path; a position
            // without a file is written @- instead.
            if (!path) return fail("expected a quoted path");
            files.push_back(path);
        }
        return !failed && count_matches(count, u32(files.size()), "files");
    }

    bool stems_section() {
        if (!at("module_stems")) return true;
        i64 count;
        if (!list_header("module_stems", &count)) return false;
        // Three parallel lists: entry i of each belongs to stem i. They are pushed together and
        // later copied to three arrays of the same length.
        std::vector<const char *> stems, paths;
        std::vector<u32> lens;
        while (next_line() && at("stem")) {
            if (!index_word(u32(stems.size()), "stem") || toks.size() != 4 || toks[3].has_value == false || !toks[3].is("path"))
                return fail("expected 'stem N <stem> path=<path>'");
            const char *stem = nullptr, *path = nullptr;
            u32 n = 0, pn = 0;
            if (!text(toks[2], &stem, &n) || !text(toks[3], &path, &pn)) return false;
            stems.push_back(stem);
            lens.push_back(n);
            paths.push_back(path);
        }
        // failed is tested first, since the loop also ends on a malformed line and a count message
        // would then be beside the point.
        if (failed || !count_matches(count, u32(stems.size()), "module stems")) return false;
        u32 n = u32(stems.size());
        m->module_stem_count = n;
        // An empty section leaves the three array pointers alone and sets just the count.
        if (!n) return true;
        m->module_stems = array<const char *>(n);
        m->module_stem_lens = array<u32>(n);
        m->module_stem_paths = array<const char *>(n);
        if (failed) return false;
        for (u32 i = 0; i < n; i++) {
            m->module_stems[i] = stems[i];
            m->module_stem_lens[i] = lens[i];
            m->module_stem_paths[i] = paths[i];
        }
        return true;
    }

    bool strings_section() {
        if (!at("strings")) return true;
        i64 count;
        if (!list_header("strings", &count)) return false;
        while (next_line() && at("str")) {
            if (!index_word(m->string_count, "str")) return false;
            // The no-index value stands for "no len given", in which case the length is not
            // compared. The alignment is 1 unless the line says otherwise.
            u32 len = kTacNoIndex, align = 1;
            const Tok *body = nullptr;
            for (size_t i = 2; i < toks.size(); i++) {
                const Tok &t = toks[i];
                if (t.is("len") && t.has_value) {
                    if (!u32_of(t, &len, "a length")) return false;
                } else if (t.is("align") && t.has_value) {
                    if (!u32_of(t, &align, "an alignment")) return false;
                } else if (t.quoted && !t.has_value && !body) {
                    // Points into toks, which stays unchanged until text() has read the body
                    // below. A second quoted text on the line falls through to the error.
                    body = &t;
                } else {
                    return fail("expected 'str N len=L align=A <bytes>'");
                }
            }
            if (!body) return fail("expected the quoted bytes of the string");
            const char *bytes = nullptr;
            u32 n = 0;
            if (!text(*body, &bytes, &n)) return false;
            // len counts decoded bytes, not characters in the file: "a\x00" has the length 2
            // although it takes five characters between the quotes.
            if (len != kTacNoIndex && len != n) return fail("expected %u bytes as len says, found %u", len, n);
            if (tac_module_add_blob(m, bytes, n, align) == kTacNoIndex) return fail("out of memory");
        }
        return !failed && count_matches(count, m->string_count, "strings");
    }

    bool relocs_section() {
        if (!at("str_relocs")) return true;
        i64 count;
        if (!list_header("str_relocs", &count)) return false;
        std::vector<TacStrReloc> relocs;
        while (next_line() && at("reloc")) {
            if (!index_word(u32(relocs.size()), "reloc")) return false;
            TacStrReloc r{};
            const char *kind = nullptr;
            u32 kind_len = 0;
            for (size_t i = 2; i < toks.size(); i++) {
                const Tok &t = toks[i];
                // kind is a word rather than a number, and no Field letter covers that, so it is
                // picked out here and the other words go through fields_one().
                if (t.is("kind") && t.has_value && !t.quoted) {
                    kind = t.val;
                    kind_len = t.val_len;
                } else if (!fields_one(t, {{"str", 'u', &r.str, nullptr}, {"off", 'u', &r.off, nullptr},
                                           {"target", 'u', &r.target, nullptr}})) {
                    return false;
                }
            }
            // The length is compared too, so a longer word beginning with fn is not taken for it.
            // A missing kind also ends in the error, as there is no default.
            if (kind && kind_len == 2 && std::memcmp(kind, "fn", 2) == 0) r.kind = TAC_RELOC_FN;
            else if (kind && kind_len == 3 && std::memcmp(kind, "str", 3) == 0) r.kind = TAC_RELOC_STR;
            else return fail("expected kind=fn or kind=str");
            relocs.push_back(r);
        }
        if (failed || !count_matches(count, u32(relocs.size()), "relocations")) return false;
        if (relocs.empty()) return true;
        m->str_relocs = array<TacStrReloc>(relocs.size());
        if (failed) return false;
        std::memcpy(m->str_relocs, relocs.data(), relocs.size() * sizeof(TacStrReloc));
        // The array holds exactly the entries read, so the capacity equals the count and the list
        // is recorded as full.
        m->str_reloc_count = m->str_reloc_cap = u32(relocs.size());
        return true;
    }

    // One key=value word against a list of fields.
    bool fields_one(const Tok &t, std::initializer_list<Field> list) {
        // For lines that mix ordinary fields with words needing special treatment: the caller
        // handles its own words and passes the rest on one at a time. A bare word fails in the
        // same way as an unknown key.
        if (t.has_value)
            for (const Field &f : list)
                if (t.is(f.key)) return field(t, f);
        return fail("expected a field of '%.*s', not '%.*s'", int(toks[0].key_len), toks[0].key, int(t.key_len), t.key);
    }

    bool globals_section() {
        if (!at("globals")) return true;
        i64 count;
        if (!list_header("globals", &count)) return false;
        while (next_line() && at("global")) {
            if (!index_word(m->global_count, "global")) return false;
            if (toks.size() < 3 || toks[2].has_value) return fail("expected 'global N <name>' and its fields");
            const char *name = nullptr;
            u32 name_len = 0;
            if (!text(toks[2], &name, &name_len)) return false;
            // RT_I64 is just the starting type; a type field on the line replaces it below.
            // Without one the global stays an i64.
            u32 index = tac_module_add_global(m, name, name_len, RT_I64);
            if (index == kTacNoIndex) return fail("out of memory");
            TacGlobal *g = &m->globals[index];
            if (!fields(3, {{"type", 'k', &g->type, nullptr},
                            {"has_init", 'b', &g->has_init, nullptr},
                            {"init", 'i', &g->init, nullptr},
                            {"array_count", 'u', &g->array_count, nullptr},
                            {"data_size", 'U', &g->data_size, nullptr},
                            {"data_align", 'u', &g->data_align, nullptr},
                            {"extern", 'b', &g->extern_, nullptr},
                            {"alloc_counter", 'b', &g->alloc_counter, nullptr}}))
                return false;
        }
        return !failed && count_matches(count, m->global_count, "globals");
    }

    // One C type line with its leaves; the current line is the type line.
    bool cabi_type(const char *label, i64 number, CabiType *t) {
        // number is -1 for the ret line, which has no index, and the running index for a param
        // line. That moves the first field from word 2 to word 1.
        if (!at(label)) return fail("expected the '%s' line of the signature", label);
        size_t first = 1;
        if (number >= 0) {
            if (!index_word(u32(number), label)) return false;
            first = 2;
        }
        if (!fields(first, {{"kind", 'k', &t->kind, nullptr},
                            {"size", 'u', &t->size, nullptr},
                            {"align", 'u', &t->align, nullptr},
                            {"leaves", 'u', &t->leaves, nullptr}}))
            return false;
        std::vector<CabiLeaf> leaves;
        while (next_line() && at("leaf")) {
            if (!index_word(u32(leaves.size()), "leaf")) return false;
            CabiLeaf l{};
            if (!fields(2, {{"off", 'u', &l.off, nullptr}, {"kind", 'k', &l.kind, nullptr}})) return false;
            leaves.push_back(l);
        }
        // By now t->leaves holds the count from the type line and the loop has counted the leaf
        // lines; keep() compares the two and stores the array.
        return !failed && keep(leaves, t->leaves, "leaves", &t->leaf);
    }

    // A signature block from the word at index first ("-" or params=.. variadic=..); leaves the
    // line after it current.
    bool cabi_sig(size_t first, CabiSig **out) {
        *out = nullptr;
        if (toks.size() == first + 1 && !toks[first].has_value && toks[first].is("-")) {
            next_line();
            return !failed;
        }
        // The signature is handed to out at the very end, so after a failure the caller sees null
        // rather than a partly filled one.
        CabiSig *sig = array<CabiSig>(1);
        if (!sig) return false;
        if (!fields(first, {{"params", 'u', &sig->params, nullptr}, {"variadic", 'b', &sig->variadic, nullptr}}))
            return false;
        if (!next_line()) return fail("expected the signature's 'ret' line");
        if (!cabi_type("ret", -1, &sig->ret)) return false;
        std::vector<CabiType> params;
        // Stops at the announced number of parameters. With params=1 a second param line is left
        // as the current line, and the caller rejects it as a line it does not expect. Too few
        // lines are found by keep(), unless there are none at all.
        while (!failed && at("param") && params.size() < sig->params) {
            CabiType t{};
            if (!cabi_type("param", u32(params.size()), &t)) return false;
            params.push_back(t);
        }
        if (failed || !keep(params, sig->params, "parameters", &sig->param_types)) return false;
        *out = sig;
        return true;
    }

    bool sigs_section() {
        if (!at("cabi_sigs")) return true;
        i64 count;
        if (!list_header("cabi_sigs", &count)) return false;
        // Read ahead once before the loop, because cabi_sig() spans several lines and leaves the
        // one after them current. Calling next_line() in the loop condition, as the single-line
        // sections do, would skip a line after each signature.
        next_line();
        while (!failed && at("sig")) {
            if (!index_word(m->cabi_sig_count, "sig")) return false;
            CabiSig *sig;
            if (!cabi_sig(2, &sig)) return false;
            if (tac_module_add_cabi_sig(m, sig) == kTacNoIndex) return fail("out of memory");
        }
        return !failed && count_matches(count, m->cabi_sig_count, "signatures");
    }

    bool position(const Tok &t, SrcPos *pos) {
        const char *s = t.key + 1, *e = t.key + t.key_len;
        const char *c1 = static_cast<const char *>(std::memchr(s, ':', size_t(e - s)));
        const char *c2 = c1 ? static_cast<const char *>(std::memchr(c1 + 1, ':', size_t(e - c1 - 1))) : nullptr;
        u64 file = 0, line = 0, col = 0;
        bool no_file = c1 == s + 1 && *s == '-';
        // The c2 test comes first, because c2 is null whenever c1 is, and the later terms compute
        // lengths from both pointers.
        if (!c2 || (!no_file && !parse_u64(s, u32(c1 - s), &file)) || !parse_u64(c1 + 1, u32(c2 - c1 - 1), &line) ||
            !parse_u64(c2 + 1, u32(e - c2 - 1), &col) || line > 0xFFFFFFFFu || col > 0xFFFFFFFFu)
            return fail("expected a position @file:line:column or @-:line:column");
        if (!no_file && file >= files.size()) return fail("expected a file number below %u", u32(files.size()));
        *pos = SrcPos{no_file ? 0 : vesk_src_path_id(vesk_arena_paths(arena), files[file]), u32(line), u32(col)};
        return true;
    }

    bool comp_section() {
        if (!at("comps")) return true;
        i64 count;
        if (!list_header("comps", &count)) return false;
        std::vector<TacComp> comps;
        // As with signatures, a component covers several lines and leaves the next one current, so
        // the loop tests the line and does not advance.
        next_line();
        while (!failed && at("comp")) {
            TacComp c{};
            if (!index_word(u32(comps.size()), "comp") || toks.size() < 3 || toks[2].has_value)
                return fail("expected 'comp N <name>' and its fields");
            if (!text(toks[2], &c.name, &c.name_len)) return false;
            if (!fields(3, {{"size", 'u', &c.size, nullptr},
                            {"vars_offset", 'u', &c.vars_offset, nullptr},
                            {"iface_hash", 'U', &c.iface_hash, nullptr},
                            {"vars_hash", 'U', &c.vars_hash, nullptr},
                            {"view_hash", 'U', &c.view_hash, nullptr}}))
                return false;
            // The fns and meta lines are required and come in this order, even if they hold no
            // fields. Function numbers are read as 'd', which lets them be negative.
            if (!next_line() || !at("fns")) return fail("expected the component's 'fns' line");
            if (!fields(1, {{"alloc", 'd', &c.alloc, nullptr},
                            {"free", 'd', &c.free, nullptr},
                            {"vtable", 'd', &c.vtable, nullptr},
                            {"init_vars", 'd', &c.init_vars, nullptr},
                            {"drop_fields", 'd', &c.drop_fields, nullptr},
                            {"init_props", 'd', &c.init_props, nullptr},
                            {"init_view", 'd', &c.init_view, nullptr},
                            {"on_mount", 'd', &c.on_mount, nullptr},
                            {"on_unmount", 'd', &c.on_unmount, nullptr}}))
                return false;
            if (!next_line() || !at("meta")) return fail("expected the component's 'meta' line");
            if (!fields(1, {{"scriptable", 'b', &c.scriptable, nullptr},
                            {"vtable_global", 'd', &c.vtable_global, nullptr},
                            {"vt_filled_off", 'u', &c.vt_filled_off, nullptr},
                            {"vt_reload_off", 'u', &c.vt_reload_off, nullptr},
                            {"vars", 'u', &c.vars, nullptr}}))
                return false;
            next_line();
            std::vector<TacCompVar> vars;
            while (!failed && at("var")) {
                TacCompVar v{};
                if (!comp_var(u32(vars.size()), &v)) return false;
                vars.push_back(v);
            }
            // c.vars comes from the meta line and is compared with the var lines read since.
            if (failed || !keep(vars, c.vars, "vars", &c.records)) return false;
            comps.push_back(c);
        }
        if (failed || !count_matches(count, u32(comps.size()), "components")) return false;
        m->comp_count = u32(comps.size());
        if (comps.empty()) return true;
        m->comps = array<TacComp>(comps.size());
        if (failed) return false;
        std::memcpy(m->comps, comps.data(), comps.size() * sizeof(TacComp));
        return true;
    }

    // A var line and its frame lines; leaves the line after them current.
    bool comp_var(u32 index, TacCompVar *v) {
        if (!index_word(index, "var") || toks.size() < 3 || toks[2].has_value) return fail("expected 'var N <name>' and its fields");
        if (!text(toks[2], &v->name, &v->name_len)) return false;
        // Says whether a frame line follows. It is not stored in the var; there, the presence of a
        // frame shows in the frame pointer.
        u8 has_frame = 0;
        if (!fields(3, {{"offset", 'u', &v->offset, nullptr},
                        {"size", 'u', &v->size, nullptr},
                        {"type_hash", 'U', &v->type_hash, nullptr},
                        {"managed", 'b', &v->managed, nullptr},
                        {"frame_hash", 'U', &v->frame_hash, nullptr},
                        {"frame", 'b', &has_frame, nullptr}}))
            return false;
        next_line();
        if (!has_frame) return !failed;
        if (!at("frame")) return fail("expected the var's 'frame' line");
        TacCompFrame *f = array<TacCompFrame>(1);
        if (!f) return false;
        v->frame = f;
        // "map=-", or the word "map" followed by points= and hash=.
        size_t map_at = toks.size();
        // Finds where the frame's own fields end. In frame size=64 map points=2 hash=9 the word
        // map is number 2, so size belongs to the frame, while points and hash belong to the map.
        for (size_t i = 1; i < toks.size(); i++)
            if (toks[i].is("map")) map_at = i;
        if (map_at == toks.size()) return fail("expected the frame's map");
        // Copied before toks is cut short. fields() works on toks up to its end, and the frame's
        // list has no map key, so the rest of the line has to be out of the way while the frame is
        // read.
        std::vector<Tok> map_toks(toks.begin() + long(map_at), toks.end());
        toks.resize(map_at);
        if (!fields(1, {{"size", 'u', &f->size, nullptr},
                        {"off_state", 'u', &f->off_state, nullptr},
                        {"off_base", 'u', &f->off_base, nullptr},
                        {"off_self", 'u', &f->off_self, nullptr},
                        {"off_args", 'u', &f->off_args, nullptr},
                        {"off_w", 'u', &f->off_w, nullptr},
                        {"args_size", 'u', &f->args_size, nullptr},
                        {"args_hash", 'U', &f->args_hash, nullptr}}))
            return false;
        // A value on the word map can be nothing but the unquoted "-", and nothing may follow it.
        // No FrameMap is allocated in that case.
        if (map_toks[0].has_value) {
            if (map_toks.size() != 1 || map_toks[0].quoted || map_toks[0].val_len != 1 || map_toks[0].val[0] != '-')
                return fail("expected map=- or map points=N hash=H");
            next_line();
            return !failed;
        }
        FrameMap *map = array<FrameMap>(1);
        if (!map) return false;
        f->map = map;
        // Puts the second half of the line back, with map as word 0. fields(1, ...) then starts at
        // the right word, and its messages name the map instead of the frame.
        toks = map_toks;
        if (!fields(1, {{"points", 'u', &map->point_count, nullptr}, {"hash", 'U', &map->hash, nullptr}})) return false;
        next_line();
        std::vector<FramePoint> points;
        while (!failed && at("point")) {
            FramePoint p{};
            if (!index_word(u32(points.size()), "point")) return false;
            if (toks.size() < 3 || toks.back().key[0] != '@') return fail("expected the point's position last");
            if (!position(toks.back(), &p.pos)) return false;
            // Takes the position off the line, since fields() accepts key=value words alone.
            toks.pop_back();
            if (!fields(2, {{"label", 's', &p.name, &p.name_len}, {"values", 'u', &p.value_count, nullptr}})) return false;
            next_line();
            std::vector<FrameValue> values;
            while (!failed && at("value")) {
                FrameValue fv{};
                // A local u32, because 'k' writes four bytes and fv.kind has one. The range check
                // below comes before the narrowing, so kind 256 is refused rather than stored as
                // 0.
                u32 kind = 0;
                if (!index_word(u32(values.size()), "value")) return false;
                if (!fields(2, {{"name", 's', &fv.name, &fv.name_len},
                                {"rtype", 'k', &kind, nullptr},
                                {"word", 'u', &fv.slot, nullptr},
                                {"storage", 'd', &fv.area_off, nullptr},
                                {"storage_size", 'u', &fv.area_size, nullptr}}))
                    return false;
                if (kind > 255) return fail("expected a value kind below 256");
                fv.kind = u8(kind);
                values.push_back(fv);
                next_line();
            }
            // The values of this point go to the arena before the point itself is collected, so
            // the later copy of points takes along a pointer that stays valid.
            if (failed || !keep(values, p.value_count, "values", &p.values)) return false;
            points.push_back(p);
        }
        return !failed && keep(points, map->point_count, "points", &map->points);
    }

    // ---- functions

    bool operand(const Tok &t, TacOperand *o) {
        // Reads the value part, as operands are written a=... and b=... on the line. #-5 is an
        // immediate and r7 a register, while ?K sets the operand's first member to K and the
        // second to 0.
        const char *v = t.val;
        u32 n = t.val_len;
        if (t.quoted || !n) return fail("expected an operand #N, rN, ?K or -");
        if (n == 1 && v[0] == '-') {
            *o = tac_none();
            return true;
        }
        i64 value = 0;
        u64 u = 0;
        if (v[0] == '#' && parse_i64(v + 1, n - 1, &value)) {
            *o = tac_imm(value);
        } else if (v[0] == 'r' && parse_u64(v + 1, n - 1, &u) && u <= 0xFFFFFFFFu) {
            *o = tac_reg(u32(u));
        } else if (v[0] == '?' && parse_u64(v + 1, n - 1, &u) && u <= 0xFFFFFFFFu) {
            *o = TacOperand{u32(u), 0};
        } else {
            return fail("expected an operand #N, rN, ?K or -, not '%.*s'", int(n), v);
        }
        return true;
    }

    bool instruction(TacFn *fn, u32 block) {
        // Starts with no result, no operands and x = 0, so a line needs to give just the fields
        // that differ.
        TacIns in = tac_ins(0, kTacNoReg, tac_none(), tac_none(), 0);
        const Tok &op = toks[0];
        // The operation count is no valid code, so it doubles as "not found".
        u32 code = kTacOpCount;
        for (u32 k = 0; k < kTacOpCount; k++)
            if (op.is(TAC_OPS[k].name) && !op.has_value) code = k;
        if (code == kTacOpCount) return fail("expected an instruction, 'block', 'fn' or 'end', not '%.*s'", int(op.key_len), op.key);
        in.op = code;
        for (size_t i = 1; i < toks.size(); i++) {
            const Tok &t = toks[i];
            if (!t.has_value && !t.quoted && t.key_len && t.key[0] == '@') {
                // The position has to be the last word, so a field written after it is an error.
                if (i + 1 != toks.size()) return fail("expected the position last");
                if (!position(t, &in.pos)) return false;
            } else if (!t.has_value) {
                return fail("expected a field of the instruction, not '%.*s'", int(t.key_len), t.key);
            } else if (t.is("d")) {
                if (t.val_len == 1 && t.val[0] == '-') in.d = kTacNoReg;
                else if (!u32_of(t, &in.d, "a register for d")) return false;
            } else if (t.is("a")) {
                if (!operand(t, &in.a)) return false;
            } else if (t.is("b")) {
                if (!operand(t, &in.b)) return false;
            } else if (t.is("c")) {
                if (!u32_of(t, &in.c, "a register for c")) return false;
            } else if (t.is("x")) {
                if (!u32_of(t, &in.x, "a number for x")) return false;
            }
            // Every other key=value is a detail the writer derives from these fields.
        }
        // The block is reached through its index in fn for each instruction, not through a pointer
        // kept by the caller.
        if (!tac_block_emit(&fn->blocks[block], &in)) return fail("out of memory");
        return true;
    }

    bool types_line(TacFn *fn, bool locals) {
        // The counts come from the layout line, which therefore has to stand before the type
        // lines. With regs=3 the line must hold exactly three kinds after its keyword.
        u32 count = locals ? fn->locals : fn->regs;
        if (toks.size() - 1 != count)
            return fail("expected %u %s types, found %u", count, locals ? "local" : "register", u32(toks.size() - 1));
        for (u32 i = 0; i < count; i++) {
            const Tok &t = toks[i + 1];
            u32 kind;
            if (t.has_value || t.quoted || !kind_of(t.key, t.key_len, &kind)) return fail("expected a type kind");
            // i64 is the type of a register or slot that has none set; the test builder leaves it
            // out in the same way. A line of i64 alone makes no set call.
            if (kind == RT_I64) continue;
            u32 *ok = locals ? tac_fn_set_local_type(fn, i, kind) : tac_fn_set_reg_type(fn, i, kind);
            if (!ok) return fail("out of memory");
        }
        return true;
    }

    bool asm_lines(TacFn *fn) {
        TacAsm *a = nullptr;
        if (toks.size() == 2 && toks[1].is("-") && !toks[1].has_value) {
            next_line();
            return !failed;
        }
        a = array<TacAsm>(1);
        if (!a) return false;
        // One body unless the line gives another number.
        a->bodies = 1;
        if (!fields(1, {{"bodies", 'b', &a->bodies, nullptr}})) return false;
        next_line();
        u32 conv = 0;
        while (!failed && at("conv")) {
            // The test against 2 comes before the index is used, since conv selects an element of
            // a->body below. The conv lines have to be numbered 0, 1 and 2 without gaps.
            if (conv > 2 || !index_word(conv, "conv")) return fail("expected at most the bodies 0, 1 and 2 in order");
            TacAsmBody &b = a->body[conv++];
            const char *hex = nullptr;
            u32 hex_len = 0;
            for (size_t i = 2; i < toks.size(); i++) {
                const Tok &t = toks[i];
                if (t.is("bytes") && t.has_value && !t.quoted) {
                    hex = t.val;
                    hex_len = t.val_len;
                } else if (!fields_one(t, {{"len", 'u', &b.len, nullptr}, {"calls", 'u', &b.call_count, nullptr}})) {
                    return false;
                }
            }
            // Checked after all words of the line are read, because len may stand after bytes.
            // With bytes=- or no bytes at all the length is kept and code is not set.
            if (hex && !(hex_len == 1 && hex[0] == '-')) {
                // Widened before doubling: a len of 2147483648 doubled in 32 bits would wrap to 0
                // and match the wrong amount of text.
                if (hex_len != 2 * u64(b.len)) return fail("expected %u bytes of code as len says", b.len);
                u8 *code = array<u8>(b.len);
                if (!code) return false;
                for (u32 i = 0; i < b.len; i++) {
                    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
                    if (hi < 0 || lo < 0) return fail("expected hexadecimal code bytes");
                    code[i] = u8(hi * 16 + lo);
                }
                b.code = code;
            }
            next_line();
            std::vector<TacAsmCall> calls;
            // Call sites belong to the conv line before them and have no index; b.call_count from
            // that line is compared with their number in keep().
            while (!failed && at("asm_call")) {
                TacAsmCall c{};
                if (!fields(1, {{"at", 'u', &c.at, nullptr}, {"fn", 'u', &c.fn, nullptr}})) return false;
                calls.push_back(c);
                next_line();
            }
            if (failed || !keep(calls, b.call_count, "call sites", &b.calls)) return false;
        }
        // Attached once all bodies are complete, so a failure part way leaves the function without
        // this record.
        fn->asm_ = a;
        return !failed;
    }

    bool function(u32 index) {
        if (!index_word(index, "fn") || toks.size() < 3) return fail("expected 'fn N <name>'");
        const char *name = nullptr;
        u32 name_len = 0;
        if (!text(toks[2], &name, &name_len)) return false;
        // Created with zero parameters, because the real number comes later on the layout line.
        TacFn *fn = tac_fn_create(m, name, name_len, 0);
        if (!fn) return fail("out of memory");
        // The writer prints the symbol on the function's own line.
        if (toks.size() == 5 && toks[3].is("symbol") && !toks[3].has_value) {
            if (!text(toks[4], &fn->symbol, &fn->symbol_len)) return false;
        } else if (toks.size() != 3) {
            return fail("expected 'fn N <name>', then optionally 'symbol <name>'");
        }
        next_line();
        i64 block_count = -1;
        // The header lines may come in any order, apart from layout before the type lines.
        // have_line is needed here: at the end of the text all three at() tests are false and toks
        // is empty, so toks[0] below would not exist.
        while (!failed && have_line && !at("block") && !at("fn") && !at("end")) {
            // A reference into toks, which next_line() clears. Each branch has to finish with k
            // before it reads on.
            const Tok &k = toks[0];
            if (k.is("symbol") || k.is("receiver") || k.is("link_lib")) {
                if (toks.size() != 2) return fail("expected '%.*s <text>'", int(k.key_len), k.key);
                const char **dst = k.is("symbol") ? &fn->symbol : k.is("receiver") ? &fn->receiver : &fn->link_lib;
                u32 *len = k.is("symbol") ? &fn->symbol_len : k.is("receiver") ? &fn->receiver_len : &fn->link_lib_len;
                if (!text(toks[1], dst, len)) return false;
                next_line();
            } else if (k.is("layout")) {
                if (!fields(1, {{"params", 'u', &fn->params, nullptr},
                                {"locals", 'u', &fn->locals, nullptr},
                                {"regs", 'u', &fn->regs, nullptr},
                                {"ret", 'k', &fn->ret, nullptr},
                                {"module", 'u', &fn->module, nullptr}}))
                    return false;
                // Keeps regs at least as large as params: params=2 regs=0 gives 2 registers, and
                // reg_types must then list two kinds.
                if (fn->regs < fn->params) fn->regs = fn->params;
                // Every register and local slot has a word in the text; past this, no test writes one.
                if (fn->regs > kMaxSlots || fn->locals > kMaxSlots)
                    return fail("expected at most %u registers and as many local slots", kMaxSlots);
                next_line();
            } else if (k.is("flags")) {
                // The flag is read into a local byte and then assigned. A flags line without
                // drop_fn therefore sets it to 0, while other flags that are not mentioned keep
                // their values.
                u8 drop = 0;
                if (!fields(1, {{"export", 'b', &fn->export_, nullptr},
                                {"pub", 'b', &fn->pub, nullptr},
                                {"lib_export", 'b', &fn->lib_export, nullptr},
                                {"lib_import", 'b', &fn->lib_import, nullptr},
                                {"inline", 'b', &fn->inline_, nullptr},
                                {"host_adapter", 'b', &fn->host_adapter, nullptr},
                                {"constant_time", 'b', &fn->constant_time, nullptr},
                                {"any_thread", 'b', &fn->any_thread, nullptr},
                                {"import_stub", 'b', &fn->import_stub, nullptr},
                                {"cabi_entry", 'b', &fn->cabi_entry, nullptr},
                                {"link_only", 'b', &fn->link_only, nullptr},
                                {"dead", 'b', &fn->dead, nullptr},
                                {"drop_fn", 'b', &drop, nullptr}}))
                    return false;
                fn->drop_fn = drop;
                next_line();
            } else if (k.is("part")) {
                if (!fields(1, {{"variant", 'u', &fn->variant, nullptr}, {"base", 'u', &fn->base, nullptr}}))
                    return false;
                next_line();
            } else if (k.is("cabi")) {
                // No next_line() here or after asm_lines(): both have already read past their own
                // lines, and one more call would lose a line.
                if (!cabi_sig(1, &fn->cabi)) return false;
            } else if (k.is("asm")) {
                if (!asm_lines(fn)) return false;
            } else if (k.is("reg_types") || k.is("local_types")) {
                if (!types_line(fn, k.is("local_types"))) return false;
                next_line();
            } else if (k.is("blocks")) {
                if (!list_header("blocks", &block_count)) return false;
                next_line();
            } else {
                return fail("expected a line of function %u or 'block', not '%.*s'", index, int(k.key_len), k.key);
            }
        }
        while (!failed && at("block")) {
            // The position this block will get, taken before it is created. The id may differ from
            // it and equals it when the line gives none.
            u32 bi = fn->block_count;
            if (!index_word(bi, "block")) return false;
            u32 id = bi;
            i64 instrs = -1;
            u32 n = 0;
            for (size_t i = 2; i < toks.size(); i++) {
                if (toks[i].is("instrs") && toks[i].has_value) {
                    if (!u32_of(toks[i], &n, "an instruction count")) return false;
                    instrs = n;
                } else if (!fields_one(toks[i], {{"id", 'u', &id, nullptr}})) {
                    return false;
                }
            }
            fn = &m->fns[index];
            TacBasicBlock *b = tac_block_create(fn);
            // Failure to create the block shows in its arena member, not in a null pointer.
            if (!b->arena) return fail("out of memory");
            b->id = id;
            // Reserves ahead to spare repeated growth; the count is limited by the text that is
            // left. The check that instrs is right follows after the instructions are read.
            if (instrs > 0 && !tac_block_reserve(b, room_for(u32(instrs), 8))) return fail("out of memory");
            while (next_line() && !at("block") && !at("fn") && !at("end"))
                if (!instruction(fn, bi)) return false;
            // A wrong instruction count is reported at the line that follows the block, as that
            // line is already current.
            if (failed || !count_matches(instrs, fn->blocks[bi].count, "instructions")) return false;
        }
        return !failed && count_matches(block_count, m->fns[index].block_count, "blocks");
    }

    bool functions_section() {
        i64 count = -1;
        if (at("functions")) {
            if (!list_header("functions", &count)) return false;
            // Six bytes per function is the length of the line fn 0 -, so the remaining text
            // bounds the reservation.
            if (count > 0 && !tac_module_reserve_fns(m, room_for(u32(count), 6))) return fail("out of memory");
            next_line();
        }
        while (!failed && at("fn"))
            if (!function(m->fns_count)) return false;
        return !failed && count_matches(count, m->fns_count, "functions");
    }

    bool module_text() {
        // The header is read separately from the sections, and a different format number is
        // refused before anything is allocated.
        if (!next_line() || toks.size() != 2 || !toks[0].is("tac-full") || !toks[1].is("1"))
            return fail("expected 'tac-full 1'");
        if (!next_line()) return fail("expected 'null', 'module' or a section");
        // A null module is a valid text: m stays null and the read succeeds. Callers have to take
        // success from the returned bool, not from the module pointer.
        if (at("null") && toks.size() == 1) {
            if (next_line()) return fail("expected nothing after 'null'");
            return !failed;
        }
        m = tac_module_create(arena);
        if (!m) return fail("out of memory");
        const char *api = nullptr, *name = nullptr, *map = nullptr;
        u64 api_len = 0, name_len = 0, map_len = 0;
        // The order of these calls is the order the text must keep. A line in the wrong place is
        // passed over by all parsers that follow and ends in the error at the end check.
        if (!module_line() || !text_line("library_name", &name, &name_len) || !text_line("library_api", &api, &api_len) ||
            !text_line("symbol_map", &map, &map_len))
            return false;
        m->library_name = name;
        m->library_name_len = u32(name_len);
        m->library_api = api;
        m->library_api_len = api_len;
        // Dropping const is allowed here, because text() has put these bytes into a writable
        // buffer of the arena.
        m->symbol_map = const_cast<char *>(map);
        m->symbol_map_len = map_len;
        // files comes before comps and functions because their positions refer to it. Each section
        // function succeeds without reading anything when its header is missing.
        if (!files_section() || !stems_section() || !strings_section() || !relocs_section() || !globals_section() ||
            !sigs_section() || !comp_section() || !functions_section())
            return false;
        // have_line separates an unexpected line from a text that stops too early. If a line was
        // malformed, its own message is kept.
        if (!at("end") || toks.size() != 1) return fail(have_line ? "expected a section, 'fn' or 'end'" : "expected 'end'");
        if (next_line()) return fail("expected nothing after 'end'");
        // Blank lines after the end line are accepted. next_line() also returns false for a
        // malformed trailing line, so failed has the last word.
        return !failed;
    }
};

}  // namespace

// Reads len bytes, which need no NUL at the end, since all scanning is bounded by r.end. The texts
// of the module are decoded into the arena, so the module keeps no pointer from this reader into
// the input.
bool tac_read_full(Arena *arena, const char *text, u64 len, TacModule **out, TacReadError *error) {
    // Takes the error when the caller passes none, so that fail() can write without a null test.
    // It lives as long as the reader that points to it.
    TacReadError ignored;
    Reader r;
    r.arena = arena;
    r.p = text;
    r.end = text + len;
    r.error = error ? error : &ignored;
    // Cleared up front: after a success the line is 0 and the message is empty.
    r.error->line = 0;
    r.error->message[0] = 0;
    // On failure out becomes null, even if a module was partly built; what it used stays in the
    // arena.
    bool ok = r.module_text();
    *out = ok ? r.m : nullptr;
    return ok;
}

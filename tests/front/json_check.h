// A strict JSON reader for tests: accepts exactly RFC 8259 text (raw bytes valid UTF-8, no
// control characters in strings, paired surrogates) and decodes it into plain values.
#pragma once

#include <string>
#include <utility>
#include <vector>

// In a namespace of its own: the core has a JsonValue and a json_parse of its own.
namespace strict_json {

// One node of the decoded tree. The kind says which fields carry meaning: text for STRING and
// NUMBER, boolean for BOOL, items for ARRAY, keys with values for OBJECT. The rest keep their
// defaults.
struct JsonValue {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    std::string text;  // decoded string (UTF-8), or the number as written
    std::vector<JsonValue> items;
    // An object's members in document order, as two lists: a pair would need JsonValue
    // complete here, which not every standard library accepts.
    std::vector<std::string> keys;
    // Runs parallel to keys: values[i] belongs to keys[i], so both lists must grow together.
    std::vector<JsonValue> values;

    // Scans in document order, so the first of two equal keys wins. Anything but an object has no
    // keys and gives nullptr. The pointer aims into values and dies with this node or when that
    // list changes.
    const JsonValue *get(const std::string &key) const {
        for (size_t i = 0; i < keys.size(); i++)
            if (keys[i] == key) return &values[i];
        return nullptr;
    }
};

// Recursive descent over one cursor, i_, which moves forward and is not wound back. A failure
// therefore ends the whole parse, and the output may be left half filled.
class JsonReader {
public:
    explicit JsonReader(const std::string &s) : s_(s) {}

    // Parses the whole text as one value; false on any deviation from the grammar.
    bool parse(JsonValue *out) {
        skip_ws();
        if (!value(out, 0)) return false;
        skip_ws();
        // Text left after the value is a failure, which is how "truex" or "{} {}" gets refused.
        return i_ == s_.size();
    }

private:
    // A reference, so the text must outlive the reader.
    const std::string &s_;
    size_t i_ = 0;

    // The cast keeps bytes from 0x80 up positive, so none of them can be mistaken for the -1 that
    // marks the end.
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void skip_ws() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') i_++;
    }
    // On success the cursor stands just past the word; what follows it is left for the caller to
    // judge.
    bool literal(const char *word) {
        for (size_t k = 0; word[k]; k++, i_++)
            if (peek() != static_cast<unsigned char>(word[k])) return false;
        return true;
    }

    bool value(JsonValue *v, int depth) {
        // The root is at depth 0, so 65 nested arrays pass and the 66th, at depth 65, fails. This
        // bounds the recursion.
        if (depth > 64) return false;
        int c = peek();
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v->kind = JsonValue::STRING;
            return string(&v->text);
        }
        if (c == 't' || c == 'f') {
            v->kind = JsonValue::BOOL;
            v->boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v->kind = JsonValue::NUL;
            return literal("null");
        }
        // Every other byte lands here, the end of the text included; number() refuses whatever
        // does not begin like one.
        v->kind = JsonValue::NUMBER;
        return number(&v->text);
    }

    bool object(JsonValue *v, int depth) {
        v->kind = JsonValue::OBJECT;
        i_++;
        skip_ws();
        // The empty object is settled before the loop. Inside the loop a member is required, so
        // the brace after the comma in {"a":1,} fails the test for a quote.
        if (peek() == '}') {
            i_++;
            return true;
        }
        for (;;) {
            skip_ws();
            std::string key;
            if (peek() != '"' || !string(&key)) return false;
            skip_ws();
            if (peek() != ':') return false;
            i_++;
            skip_ws();
            JsonValue member;
            if (!value(&member, depth + 1)) return false;
            // Both lists are extended after the value has parsed, which keeps their indexes in
            // step.
            v->keys.push_back(std::move(key));
            v->values.push_back(std::move(member));
            skip_ws();
            if (peek() == ',') {
                i_++;
                continue;
            }
            if (peek() != '}') return false;
            i_++;
            return true;
        }
    }

    bool array(JsonValue *v, int depth) {
        v->kind = JsonValue::ARRAY;
        i_++;
        skip_ws();
        // As with objects, an empty array is accepted here alone: after a comma, value() meets the
        // bracket and fails, so [1,] is refused.
        if (peek() == ']') {
            i_++;
            return true;
        }
        for (;;) {
            skip_ws();
            JsonValue item;
            if (!value(&item, depth + 1)) return false;
            v->items.push_back(std::move(item));
            skip_ws();
            if (peek() == ',') {
                i_++;
                continue;
            }
            if (peek() != ']') return false;
            i_++;
            return true;
        }
    }

    bool digits() {
        size_t start = i_;
        while (peek() >= '0' && peek() <= '9') i_++;
        return i_ > start;
    }

    // Checks the grammar and keeps the spelling without converting, so 1.50e+3 stays as it is and
    // no range or precision is lost.
    bool number(std::string *out) {
        size_t start = i_;
        if (peek() == '-') i_++;
        // A leading zero stands alone. For [01] the number ends after the 0, and array() then
        // finds a 1 where it needs a comma or a bracket.
        if (peek() == '0') {
            i_++;
        } else if (!digits()) {
            return false;
        }
        if (peek() == '.') {
            i_++;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            i_++;
            if (peek() == '+' || peek() == '-') i_++;
            if (!digits()) return false;
        }
        *out = s_.substr(start, i_ - start);
        return true;
    }

    // Starts on the first digit after the u and shifts in four bits per digit, in either case. The
    // end of the text reads as -1 and fails like any other non-digit.
    bool hex4(unsigned *out) {
        unsigned v = 0;
        for (int k = 0; k < 4; k++, i_++) {
            int c = peek();
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return false;
        }
        *out = v;
        return true;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate, which string() ensures. For
    // example, 0xE9 becomes C3 A9 and 0x1F600 becomes F0 9F 98 80.
    static void put_utf8(std::string *out, unsigned cp) {
        if (cp < 0x80) {
            out->push_back(char(cp));
        } else if (cp < 0x800) {
            out->push_back(char(0xC0 | (cp >> 6)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(char(0xE0 | (cp >> 12)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (cp >> 18)));
            out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    // Length of a strictly valid UTF-8 sequence at i_, or 0.
    size_t utf8_len() const {
        unsigned char b0 = static_cast<unsigned char>(s_[i_]);
        size_t need;
        unsigned cp;
        if (b0 >= 0xC0 && b0 < 0xE0) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 < 0xF0) {
            need = 2;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 < 0xF8) {
            need = 3;
            cp = b0 & 0x07;
        } else {
            // A continuation byte without a lead (0x80 to 0xBF), or a byte from 0xF8 up.
            return 0;
        }
        // The last byte of the sequence sits at i_ + need, so that index itself must lie inside
        // the text.
        if (i_ + need >= s_.size()) return 0;
        for (size_t k = 1; k <= need; k++) {
            unsigned char b = static_cast<unsigned char>(s_[i_ + k]);
            if ((b & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Smallest code point for each count of continuation bytes. It refuses overlong forms: C0
        // 80 decodes to 0, below 0x80.
        static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return need + 1;
    }

    bool string(std::string *out) {
        i_++;  // opening quote
        for (;;) {
            int c = peek();
            if (c < 0) return false;
            if (c == '"') {
                i_++;
                return true;
            }
            // Must follow the test for the end, since -1 is below 0x20 too.
            if (c < 0x20) return false;
            if (c == '\\') {
                i_++;
                int e = peek();
                // Steps over the escape letter before the switch, so hex4() starts on the first
                // digit. At the end of the text e is -1 and the default case fails.
                i_++;
                switch (e) {
                case '"': out->push_back('"'); break;
                case '\\': out->push_back('\\'); break;
                case '/': out->push_back('/'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned lo;
                        if (!literal("\\u") || !hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return false;
                        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: return false;
                }
                continue;
            }
            if (c < 0x80) {
                out->push_back(char(c));
                i_++;
                continue;
            }
            size_t n = utf8_len();
            if (n == 0) return false;
            out->append(s_, i_, n);
            i_ += n;
        }
    }
};

// Pass a fresh value: strings, items and members are appended to what it already holds. After
// false its contents are partial.
inline bool json_parse(const std::string &text, JsonValue *out) {
    return JsonReader(text).parse(out);
}

}  // namespace strict_json

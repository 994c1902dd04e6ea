// Translation files: the strict JSON reader's tree, the first fault of a file said in the words
// of translation files, and positions from byte offsets.
#include "compile/tr_json.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "front/src_paths.h"

namespace {

// Objects nest at most this deep, the top-level one counted.
constexpr u32 kMaxDepth = 65;
// The last field is a bit mask indexed by value kind. Only the string and object bits are set, so
// numbers, arrays, booleans and null are refused while reading.
constexpr JsonRules kRules = {kMaxDepth, 1, u8((1u << JSON_STRING) | (1u << JSON_OBJECT))};

// A value of another kind, named by its first byte.
const char *kind_named(char c) {
    // Only called for a value that is neither a string nor an object. "-5" gives "a number"; 't',
    // 'f' and whatever else is left fall through to "a boolean".
    return c == '-' || (c >= '0' && c <= '9') ? "a number" : c == '[' ? "an array" : c == 'n' ? "null" : "a boolean";
}

void report_fault(TrReport *report, const TrJsonFile *file, JsonFault fault) {
    // Running out of memory has no place in the file, so it clears ok without a message.
    if (fault.kind == JSON_FAULT_MEMORY) {
        report->ok = false;
        return;
    }
    char other[128];
    // Stays the text for a fault kind the switch doesn't list.
    const char *text = "expected a string or an object";
    switch (fault.kind) {
    case JSON_FAULT_KIND:
    case JSON_FAULT_NUMBER:
    case JSON_FAULT_LITERAL:
        // other is declared outside the switch because text still points into it when the final
        // message is built.
        std::snprintf(other, sizeof other, "a value here is a string or an object, not %s", kind_named(file->data[fault.at]));
        text = other;
        break;
    case JSON_FAULT_DEPTH: text = "objects nested too deep"; break;
    case JSON_FAULT_OPEN_STRING: text = "a string is not closed"; break;
    case JSON_FAULT_CONTROL: text = "a control character in a string (write it as an escape)"; break;
    case JSON_FAULT_NOT_UTF8: text = "the file is not UTF-8 here"; break;
    case JSON_FAULT_ESCAPE: text = "an unknown escape in a string"; break;
    case JSON_FAULT_HEX: text = "\\u takes four hex digits"; break;
    case JSON_FAULT_LOW_SURROGATE: text = "a low surrogate \\u escape without a high one before it"; break;
    case JSON_FAULT_HIGH_SURROGATE: text = "a high surrogate \\u escape without its low one"; break;
    case JSON_FAULT_KEY: text = "expected a key, a string"; break;
    case JSON_FAULT_LAST_COMMA: text = "a ',' before '}'"; break;
    case JSON_FAULT_COLON: text = "expected ':' after the key"; break;
    case JSON_FAULT_MEMBER_END:
    case JSON_FAULT_ITEM_END: text = "expected ',' or '}'"; break;
    default: break;
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s (a translation file is JSON of objects and strings)", text);
    tr_report(report, tr_json_pos(report, file, fault.at), DIAG_ERROR, buf);
}

bool index_lines(TrReport *report, TrJsonFile *file) {
    // Starts at 1 because the first line has no newline before it: "a\nb" counts 2. The array gets
    // exactly this size, so the fill loop below must find the same newlines.
    u64 count = 1;
    for (const char *p = file->data, *end = file->data + file->len; (p = static_cast<const char *>(std::memchr(p, '\n', u64(end - p)))); p++)
        count++;
    file->lines = vesk_arena_new_array<u32>(report->arena, count);
    if (!file->lines) {
        report->ok = false;
        return false;
    }
    u32 n = 0;
    file->lines[n++] = 0;
    for (u64 i = 0; i < file->len; i++)
        if (file->data[i] == '\n') file->lines[n++] = u32(i + 1);
    file->line_count = n;
    return true;
}

}  // namespace

void tr_report(TrReport *r, SrcPos pos, i32 severity, const char *message) {
    // Done before the callback is looked at, so an error fails the step even when nobody listens.
    if (severity == DIAG_ERROR) r->ok = false;
    if (!r->diag) return;
    u64 n = std::strlen(message);
    // Callers format into stack buffers, so the Diag needs text that outlives them.
    char *copy = static_cast<char *>(vesk_arena_alloc(r->arena, n + 1, 1));
    if (!copy) {
        r->ok = false;
        return;
    }
    std::memcpy(copy, message, n + 1);
    Diag d{};
    d.severity = severity;
    d.pos = pos;
    d.message = copy;
    d.path = vesk_arena_pos_path(r->arena, pos);
    r->diag(&d, r->user);
}

void tr_reportf(TrReport *r, SrcPos pos, const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // Text over 1023 bytes is cut, not refused.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    tr_report(r, pos, DIAG_ERROR, buf);
}

SrcPos tr_json_pos(TrReport *report, const TrJsonFile *file, u64 offset) {
    u32 lo = 0, hi = file->line_count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (file->lines[mid] <= offset) lo = mid;
        else hi = mid;
    }
    u64 col = offset - file->lines[lo] + 1;
    return vesk_src_pos(report->arena, file->path, lo + 1, u32(col > 0xFFFFFFFFu ? 0xFFFFFFFFu : col));
}

bool tr_json_read_file(TrReport *report, TrJsonFile *file, const char *path, const char *data, u64 len) {
    u64 start = len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    *file = TrJsonFile{path, data + start, len - start, nullptr, 0, nullptr};
    // Comes before parsing because reporting a fault needs the line table.
    if (!index_lines(report, file)) return false;
    JsonFault fault{};
    u64 end = 0;
    file->top = json_read(file->data, file->len, &kRules, &end, &fault);
    if (!file->top) {
        report_fault(report, file, fault);
        return false;
    }
    // The rules also let a string through at the top level, so the object is required here.
    bool object = file->top->type == JSON_OBJECT;
    if (!object || end < file->len) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s (a translation file is JSON of objects and strings)",
                      object ? "more after the top-level object" : "a translation file's top level is an object");
        // Points at the extra text after the object, or at the start of the value that isn't one.
        tr_report(report, tr_json_pos(report, file, object ? end : file->top->at), DIAG_ERROR, buf);
        tr_json_file_free(file);
        return false;
    }
    return true;
}

void tr_json_file_free(TrJsonFile *file) {
    // Releases only the tree; the line table belongs to the arena.
    json_delete(file->top);
    file->top = nullptr;
}

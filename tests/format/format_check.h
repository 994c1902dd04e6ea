// Formatter tests: one call's answer as plain values.
#pragma once

#include <string>

#include "format/format.h"

struct FmtOutcome {
    FmtStatus status;
    std::string text;
    bool changed;
    u32 line, col;
    std::string message;
};

// Text and message are copied into strings before the result is freed, so the outcome outlives it.
// A null text, as on a refused input, becomes an empty string.
inline FmtOutcome format_text(const std::string &input, const char *path = "f.vesk") {
    FmtResult r;
    FmtOutcome o;
    o.status = vesk_format(path, input.data(), input.size(), &r);
    if (r.text) o.text.assign(r.text, r.len);
    o.changed = r.changed;
    o.line = r.line;
    o.col = r.col;
    o.message = r.message;
    vesk_fmt_result_free(&r);
    return o;
}

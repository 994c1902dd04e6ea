// The standard diagnostics renderer: plain lines, human-readable blocks, JSON lines.
#include <cstring>

#include "diag.h"
#include "json.h"
#include "srcmgr.h"

static const char *severity_name(i32 severity) {
    switch (severity) {
    case DIAG_NOTE: return "note";
    case DIAG_WARNING: return "warning";
    case DIAG_ERROR: return "error";
    default: return "???";
    }
}

static const char *severity_colour(i32 severity) {
    switch (severity) {
    case DIAG_NOTE: return "\033[36m";
    case DIAG_WARNING: return "\033[33m";
    case DIAG_ERROR: return "\033[31m";
    default: return "";
    }
}

// Writes the bytes of a span up to its first NUL, as "%.*s" would, for any length.
static void write_span(FILE *out, const char *text, u64 len) {
    const void *nul = memchr(text, 0, len);
    if (nul) len = u64(static_cast<const char *>(nul) - text);
    fwrite(text, 1, len, out);
}

// The source line a diagnostic points at, or null. A position with a path shows the file
// registered under that path; one without a path shows the fallback file.
static const char *source_line(const Diag *diag, const DiagSink *sink, u64 *len) {
    if (!sink || !sink->srcmgr || diag->pos.line == 0) return nullptr;
    i32 index = diag->path ? vesk_srcmgr_find(sink->srcmgr, diag->path)
                               : sink->fallback_file;
    if (index < 0) return nullptr;
    return vesk_srcmgr_get_line(sink->srcmgr, u32(index), diag->pos.line, len);
}

// The part of a source line shown: all of it, or kDiagExcerptMax bytes around the column.
struct Excerpt {
    u64 start, len;  // the bytes shown, from the line's start
    bool before;     // bytes left out before them, and after
    bool after;
};

static bool utf8_continuation(char c) { return (u8(c) & 0xC0) == 0x80; }

static Excerpt excerpt_of(const char *line, u64 line_len, u32 col) {
    if (line_len <= kDiagExcerptMax) return {0, line_len, false, false};
    // The column a quarter in, so that what leads to it shows and more of what follows.
    u64 at = col ? u64(col) - 1 : 0;
    u64 start = at > kDiagExcerptMax / 4 ? at - kDiagExcerptMax / 4 : 0;
    if (start > line_len - kDiagExcerptMax) start = line_len - kDiagExcerptMax;
    u64 end = start + kDiagExcerptMax;
    while (start > 0 && start < line_len && utf8_continuation(line[start])) start++;
    while (end < line_len && end > start && utf8_continuation(line[end])) end--;
    return {start, end - start, start > 0, end < line_len};
}

static void write_excerpt(FILE *out, const char *line, const Excerpt &x) {
    if (x.before) fputs("...", out);
    write_span(out, line + x.start, x.len);
    if (x.after) fputs("...", out);
}

static void render_plain(FILE *out, const Diag *diag, const char *message, const char *line,
                         u64 line_len) {
    if (diag->path) fprintf(out, "%s:%u:%u: ", diag->path, diag->pos.line, diag->pos.col);
    fprintf(out, "%s: %s", severity_name(diag->severity), message);
    if (line) {
        fputs(" | ", out);
        write_excerpt(out, line, excerpt_of(line, line_len, diag->pos.col));
    }
    fputc('\n', out);
}

static void render_human(FILE *out, const Diag *diag, const char *message, const char *line,
                         u64 line_len, bool colour) {
    const char *cyan = colour ? "\033[36m" : "";
    const char *reset = colour ? "\033[0m" : "";
    if (colour) fputs("\033[1m", out);
    if (diag->path) fprintf(out, "%s:%u:%u: ", diag->path, diag->pos.line, diag->pos.col);
    if (colour) fputs(severity_colour(diag->severity), out);
    fprintf(out, "%s: ", severity_name(diag->severity));
    if (colour) fputs("\033[0m\033[1m", out);
    fprintf(out, "%s\n", message);
    fputs(reset, out);
    if (line) {
        Excerpt x = excerpt_of(line, line_len, diag->pos.col);
        fprintf(out, "%s %*u | %s", cyan, 4, diag->pos.line, reset);
        write_excerpt(out, line, x);
        fprintf(out, "\n%s %*s | %s", cyan, 4, "", reset);
        if (colour) fputs("\033[32m", out);
        if (x.before) fputs("   ", out);
        // Tabs under tabs keep the caret under its column whatever the tab width.
        for (u64 c = x.start + 1; c < diag->pos.col; c++)
            fputc(c - 1 < line_len && line[c - 1] == '\t' ? '\t' : ' ', out);
        fprintf(out, "^%s\n", reset);
    }
    if (diag->hint) fprintf(out, "%s %*s = %s%s\n", cyan, 4, "", reset, diag->hint);
}

static void render_json(FILE *out, const Diag *diag, const char *message) {
    fputs("{\"file\":", out);
    vesk_json_write_string(out, diag->path);
    fprintf(out, ",\"line\":%u,\"col\":%u,\"severity\":\"%s\",\"message\":", diag->pos.line,
            diag->pos.col, severity_name(diag->severity));
    vesk_json_write_string(out, message);
    fputs(",\"hint\":", out);
    vesk_json_write_string(out, diag->hint);
    fputs("}\n", out);
    fflush(out);
}

void vesk_diag_render_to(FILE *out, const Diag *diag, const DiagSink *sink) {
    if (!diag) return;
    const char *message = diag->message ? diag->message : "";
    i32 mode = sink ? sink->mode : 0;
    if (mode == 2) {
        render_json(out, diag, message);
        return;
    }
    u64 line_len = 0;
    const char *line = source_line(diag, sink, &line_len);
    if (mode == 1)
        render_human(out, diag, message, line, line_len, sink->colour != 0);
    else
        render_plain(out, diag, message, line, line_len);
}

void vesk_diag_render_fn_to(FILE *out, const Diag *diag, DiagSink *sink) {
    if (!diag) return;
    if (sink && diag->severity == DIAG_ERROR) {
        sink->error_count++;
        if (sink->max_errors != 0 && sink->error_count > sink->max_errors) {
            if (sink->error_count == sink->max_errors + 1 && sink->mode != 2)
                fprintf(out, "... further errors suppressed (--max-errors %u)\n", sink->max_errors);
            return;
        }
    }
    vesk_diag_render_to(out, diag, sink);
}

void vesk_diag_render(const Diag *diag, const DiagSink *sink) {
    vesk_diag_render_to(stderr, diag, sink);
}

void vesk_diag_render_fn(const Diag *diag, void *user) {
    vesk_diag_render_fn_to(stderr, diag, static_cast<DiagSink *>(user));
}

static void put_file(void *to, const char *bytes, u64 n) { fwrite(bytes, 1, n, static_cast<FILE *>(to)); }

void vesk_json_write_stringn(FILE *out, const char *text, u64 len) {
    fputc('"', out);
    lsp_json_text_to(put_file, out, text, len, JSON_TEXT_DIAG);
    fputc('"', out);
}

void vesk_json_write_string(FILE *out, const char *text) {
    vesk_json_write_stringn(out, text, text ? strlen(text) : 0);
}

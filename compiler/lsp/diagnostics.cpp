// The diagnostics list and its notification.
#include "diagnostics.h"

#include <cstdlib>
#include <cstring>

#include "front/json.h"
#include "front/strbuf.h"
#include "positions.h"
#include "transport.h"

// Collects diagnostics into a bounded list that owns its texts, then writes that list out as one
// JSON-RPC notification. The parser and the compile driver report through diag_collect, which
// folds in the hint and passes on to lsp_diag_add; a checker may also add entries directly and
// then fill in the end column and related location at the new index. The arrays of the list run in
// parallel, so one index names the same diagnostic in each. Columns must be turned into client
// units before lsp_send_diagnostics runs, since it only shifts them to count from 0.
LspDiagList *lsp_diag_list_new() { return static_cast<LspDiagList *>(std::calloc(1, sizeof(LspDiagList))); }

void lsp_diag_list_free(LspDiagList *list) {
    if (!list) return;
    lsp_diag_clear(list);
    std::free(list);
}

namespace {

// Null when memory runs out; otherwise the caller owns the copy.
char *heap_copy(const char *text) {
    u64 n = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace

void lsp_diag_add(LspDiagList *list, const Diag *d, const char *message) {
    const char *text = message ? message : d->message ? d->message : "";
    // A full list leaves copy null just as a failed allocation does, so the one test below handles
    // both.
    char *copy = list->count < kLspDiagMax ? heap_copy(text) : nullptr;
    // The reporter's path may go with an arena before the list is read.
    char *path = copy && d->path ? heap_copy(d->path) : nullptr;
    if (!copy || (d->path && !path)) {
        std::free(copy);
        list->dropped++;
        // One flag is enough here: it raises the severity of the closing "not shown" entry from
        // warning to error.
        if (d->severity == DIAG_ERROR) list->dropped_error = 1;
        return;
    }
    // The count grows only once both copies exist, so a caller such as rehome can tell a dropped
    // entry by an unchanged count.
    u32 i = list->count++;
    list->texts[i] = copy;
    list->paths[i] = path;
    list->entries[i] = *d;
    list->entries[i].message = copy;
    list->entries[i].path = path;
    // The hint is in the message already, and its text is the reporter's.
    list->entries[i].hint = nullptr;
    // 0 means no known end, which is sent as a range one unit wide. The related line and columns
    // stay unset, because they are read only when a related URI is present.
    list->end_cols[i] = 0;
    list->related_uris[i] = nullptr;
    list->related_messages[i] = nullptr;
}

void lsp_diag_clear(LspDiagList *list) {
    for (u32 i = 0; i < list->count; i++) {
        std::free(list->texts[i]);
        std::free(list->paths[i]);
        std::free(list->related_uris[i]);
        std::free(list->related_messages[i]);
        list->texts[i] = list->paths[i] = list->related_uris[i] = list->related_messages[i] = nullptr;
    }
    list->count = list->dropped = 0;
    list->dropped_error = 0;
}

void diag_collect(const Diag *d, void *user) {
    auto *list = static_cast<LspDiagList *>(user);
    if (!d->hint || !d->hint[0]) {
        lsp_diag_add(list, d, nullptr);
        return;
    }
    strbuf joined{};
    strbuf_appendf(&joined, "%s; %s", d->message ? d->message : "", d->hint);
    // The list takes its own copy, so the joined text can be freed right after. If joining failed,
    // the message goes in without its hint.
    lsp_diag_add(list, d, joined.failed ? d->message : joined.text);
    strbuf_free(&joined);
}

bool lsp_diag_has_error(const LspDiagList *list) {
    for (u32 i = 0; i < list->count; i++)
        if (list->entries[i].severity == DIAG_ERROR) return true;
    return false;
}

void lsp_send_diagnostics(LspServer *s, const char *uri, i64 version, const LspDiagList *list) {
    strbuf b{};
    strbuf_init(&b, 4096);
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":");
    lsp_json_quoted(&b, uri);
    if (version >= 0) strbuf_appendf(&b, ",\"version\":%lld", static_cast<long long>(version));
    strbuf_append(&b, ",\"diagnostics\":[");
    for (u32 i = 0; list && i < list->count; i++) {
        const Diag &d = list->entries[i];
        u32 line = d.pos.line ? d.pos.line - 1 : 0;
        u32 start = d.pos.col ? d.pos.col - 1 : 0;
        // The end is already 0-based and exclusive, unlike pos.col: column 5 with end 9 gives 4 to
        // 9, and with end 0 gives 4 to 5.
        u32 end = list->end_cols[i] > start ? list->end_cols[i] : start + 1;
        const char *severity = d.severity == DIAG_NOTE ? "3" : d.severity == DIAG_WARNING ? "2" : "1";
        strbuf_appendf(&b,
                       "%s{\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}},"
                       "\"severity\":%s,\"source\":\"vesk\",\"message\":",
                       i ? "," : "", line, start, line, end, severity);
        lsp_json_quoted(&b, list->texts[i]);
        if (list->related_uris[i]) {
            u32 rl = list->related_lines[i], rs = list->related_starts[i];
            u32 re = list->related_ends[i] > rs ? list->related_ends[i] : rs + 1;
            strbuf_append(&b, ",\"relatedInformation\":[{\"location\":{\"uri\":");
            lsp_json_quoted(&b, list->related_uris[i]);
            strbuf_appendf(&b,
                           ",\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}}},"
                           "\"message\":",
                           rl, rs, rl, re);
            lsp_json_quoted(&b, list->related_messages[i]);
            strbuf_append(&b, "}]");
        }
        strbuf_append(&b, "}");
    }
    // What did not fit is said, not dropped unseen.
    if (list && list->dropped)
        strbuf_appendf(&b,
                       "%s{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":1}},"
                       "\"severity\":%s,\"source\":\"vesk\",\"message\":\"%u more diagnostics are not shown\"}",
                       list->count ? "," : "", list->dropped_error ? "1" : "2", list->dropped);
    strbuf_append(&b, "]}}");
    // The failed flag is tested once, after the last append, so a notification cut short is logged
    // and not sent.
    if (b.failed) lsp_log(s, "out of memory: the diagnostics of %s were not sent", uri);
    else lsp_send_message(s, b.text);
    strbuf_free(&b);
}

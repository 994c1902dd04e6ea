// The loop, the lifecycle ("initialize", "initialized", "shutdown", "exit"), the document
// notifications and the check queue.
#include "server.h"

#include <cstdlib>
#include <cstring>

#include "check.h"
#include "documents.h"
#include "front/install.h"
#include "front/paths.h"
#include "front/platform.h"
#include "paths.h"
#include "positions.h"
#include "transport.h"
#include "vm/vm.h"

namespace {

// Keeps the editor's documents in memory and checks each one once the editor has gone quiet.
// lsp_serve reads one message at a time and passes it to lsp_dispatch, which applies the lifecycle
// flags and calls a handler. Open, change and save store the text and queue its URI; close removes
// both. Before it blocks on the next message, the loop takes queued URIs from the front and checks
// them while the input stays idle. All handlers share the LspServer, whose root, stdlib and
// include paths handle_initialize sets up before any document message is accepted.
constexpr u32 kPath = 1024;

// Polls of an idle input before a queued check runs, 1 ms apart.
constexpr u32 kIdlePolls = 16;

// The client's answer has no method, so it ends in the first branch of lsp_dispatch and no handler
// sees it.
const char kWatchRegistration[] =
    "{\"jsonrpc\":\"2.0\",\"id\":\"vesk-lsp-watch\",\"method\":\"client/registerCapability\",\"params\":{\"registrations\":"
    "[{\"id\":\"vesk-lsp-watch-vesk\",\"method\":\"workspace/didChangeWatchedFiles\",\"registerOptions\":{\"watchers\":"
    "[{\"globPattern\":\"**/*.vesk\"}]}}]}}";

bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

// Every backslash a slash, and trailing slashes removed while more than one byte remains.
void tidy_path(char *path) {
    // n follows the shrinking string: "C:\work\\" ends as "C:/work", while "/" keeps its one byte.
    u64 n = std::strlen(path);
    for (u64 i = 0; i < n; i++)
        if (path[i] == '\\') path[i] = '/';
    while (n > 1 && path[n - 1] == '/') path[--n] = 0;
}

// Absolute by the rule of "stdlibPath" and "includePaths": a slash or backslash first, or a
// colon second.
bool is_absolute(const char *p, u64 n) { return n && (p[0] == '/' || p[0] == '\\' || (n > 1 && p[1] == ':')); }

// A path given relative to the root, or as it is; false when it does not fit.
bool under_root(const LspServer *s, const char *value, u64 n, char out[kPath]) {
    // The value is printed by length. With root "/w", "lib" gives "/w/lib"; with no root yet, a
    // relative value stays relative.
    int k = is_absolute(value, n) || !s->root[0] ? std::snprintf(out, kPath, "%.*s", int(n), value)
                                                   : std::snprintf(out, kPath, "%s/%.*s", s->root, int(n), value);
    // snprintf returns the length it wanted to write, so 1024 already means a cut path: the NUL
    // needs the last byte.
    if (k < 0 || u64(k) >= kPath) return false;
    tidy_path(out);
    return true;
}

// A heap copy of a 1024-byte path buffer.
char *path_copy(const char *path) {
    // Null when out of memory, which callers have to test; the block is the full 1024 bytes
    // whatever the path's length.
    char *p = static_cast<char *>(std::malloc(kPath));
    if (p) std::snprintf(p, kPath, "%s", path);
    return p;
}

// A URI stands in the queue at most once, because check_later_as searches here before it adds one.
i32 queued_at(const LspServer *s, const char *uri) {
    for (u32 i = 0; i < s->queue_count; i++)
        if (std::strcmp(s->queue[i], uri) == 0) return i32(i);
    return -1;
}

// Takes entry i off the queue: its URI (the caller's to free) and its flag.
char *unqueue(LspServer *s, u32 i, u8 *flag) {
    char *uri = s->queue[i];
    *flag = s->pending_warm[i];
    // Lowered first, so that queue_count - i is the number of entries behind i: taking entry 0 of
    // 3 moves 2. Both arrays shift alike, which keeps each flag beside its URI and the order first
    // in, first out.
    s->queue_count--;
    std::memmove(s->queue + i, s->queue + i + 1, (s->queue_count - i) * sizeof(char *));
    std::memmove(s->pending_warm + i, s->pending_warm + i + 1, s->queue_count - i);
    return uri;
}

// The input stays quiet through kIdlePolls polls 1 ms apart, or cannot be asked.
bool input_idle(LspServer *s) {
    for (u32 i = 0; i < kIdlePolls; i++) {
        // The first poll does not wait, so a quiet input costs about 15 ms in all.
        int w = s->input.wait(s->input.user, i ? 1 : 0);
        if (w > 0) return false;
        // An input that cannot be polled counts as idle; otherwise its queued checks would never
        // run.
        if (w < 0) return true;
    }
    return true;
}

// The version of a document notification: a number of 0 or more, truncated; -1 otherwise.
i64 version_of(const JsonValue *text_document) {
    const JsonValue *v = json_get(text_document, "version");
    // Written as a negated range so that NaN fails too. The upper bound is 2^63, beyond which the
    // cast to i64 would be undefined.
    if (!v || v->type != JSON_NUMBER || !(v->number >= 0 && v->number < 9223372036854775808.0)) return -1;
    return i64(v->number);
}

// A stored text's document takes the path of its URI when it has none.
void set_path(LspDoc *d) {
    // The path stays null when the URI does not convert or the copy fails, and the next store
    // tries again.
    if (d->path) return;
    char path[kPath];
    if (uri_to_path(d->uri, path)) d->path = path_copy(path);
}

// Stores a text the editor sent and queues its document; false when it could not be stored.
bool store(LspServer *s, const char *uri, const JsonValue *text, const JsonValue *text_document) {
    LspDoc *d = lsp_doc_store_set(&s->documents, uri, text->string, text->count);
    if (!d) {
        lsp_log(s, "out of memory: %s is not stored", uri);
        return false;
    }
    set_path(d);
    // did_save passes no text_document, as a save notification brings no new version to read here.
    if (text_document) d->version = version_of(text_document);
    // The result is not a failure test: false also comes back when the URI already waits with its
    // flag at 1.
    check_later_as(s, uri, 1);
    return true;
}

// The order matters: the home decides where the installation is looked for, and the root must be
// known before stdlibPath and includePaths are resolved against it.
void handle_initialize(LspServer *s, const JsonValue *id, const JsonValue *params) {
    const JsonValue *options = json_get(params, "initializationOptions");
    if (options && options->type != JSON_OBJECT) options = nullptr;
    const JsonValue *home = json_get(options, "home");
    // A string with a NUL inside is refused, since as a C string it would name a shorter path than
    // the one sent.
    if (!s->home_given && home && home->type == JSON_STRING && !std::memchr(home->string, 0, home->count))
        lsp_set_home(s, home->string, home->count);
    if (s->home[0]) lsp_log(s, "home: %s", s->home);

    char path[kPath];
    if (uri_to_path(json_get_string(params, "rootUri", nullptr, nullptr), path)) std::memcpy(s->root, path, kPath);
    if (const JsonValue *folders = json_get_array(params, "workspaceFolders")) {
        for (u64 i = 0; i < folders->count; i++) {
            if (!uri_to_path(json_get_string(&folders->items[i], "uri", nullptr, nullptr), path)) continue;
            char *copy = path_copy(path);
            // Grown into a separate pointer, so the old array survives a failed realloc. Running
            // out of memory only ends the folder list; initialization goes on.
            void *grown = copy ? std::realloc(s->folders, (u64(s->folder_count) + 1) * sizeof(char *)) : nullptr;
            if (!grown) {
                std::free(copy);
                break;
            }
            s->folders = static_cast<char **>(grown);
            s->folders[s->folder_count++] = copy;
            // Without a usable rootUri, the first folder that converts to a path becomes the root.
            if (!s->root[0]) std::memcpy(s->root, path, kPath);
        }
    }

    // The installation, from the program's own path (or the one it would have in the home).
    char exe[kPath];
    // The made-up program name lets both cases share the split below: home "/opt/vesk" becomes
    // "/opt/vesk/vesk-lsp", and cutting at the last slash gives the home back.
    bool have_exe = s->home[0] ? std::snprintf(exe, sizeof exe, "%s/vesk-lsp", s->home) < int(sizeof exe)
                               : vesk_exe_path(exe, sizeof exe) && exe[0];
    if (have_exe) {
        for (char *p = exe; *p; p++)
            if (*p == '\\') *p = '/';
        char vm_home[kPath + 32];
        if (char *tree = std::strstr(exe, "/compiler/lsp/")) {
            *tree = 0;
            // The program runs from a source tree: "/src/vesk/compiler/lsp/out/vesk-lsp" is cut to
            // "/src/vesk", which supplies the stdlib, the VM's home and, if the client named none,
            // the root.
            if (!s->root[0]) std::snprintf(s->root, kPath, "%s", exe);
            std::snprintf(s->stdlib, kPath, "%s/stdlib", exe);
            std::snprintf(vm_home, sizeof vm_home, "%s/compiler/cli/out", exe);
            vesk_vm_set_home_dir(vm_home);
        } else if (char *slash = std::strrchr(exe, '/')) {
            *slash = 0;
            // An empty stdlib means not found, and is logged so below.
            if (!stdlib_of_home(exe, s->stdlib, kPath)) s->stdlib[0] = 0;
            vesk_vm_set_home_dir(exe);
        }
    }

    const JsonValue *stdlib = json_get(options, "stdlibPath");
    if (stdlib && stdlib->type == JSON_STRING && stdlib->count && !std::memchr(stdlib->string, 0, stdlib->count)) {
        char dir[kPath], io[kPath + 16];
        // The installed stdlib is already set at this point and is replaced only by a directory
        // that fits and holds io.vesk.
        bool fits = under_root(s, stdlib->string, stdlib->count, dir);
        if (fits) std::snprintf(io, sizeof io, "%s/io.vesk", dir);
        if (!fits) lsp_log(s, "stdlibPath is too long: the installed stdlib is used");
        else if (vesk_is_file(io)) std::memcpy(s->stdlib, dir, kPath);
        else lsp_log(s, "stdlibPath %s has no io.vesk: the installed stdlib is used", dir);
    }
    if (const JsonValue *includes = json_get_array(options, "includePaths")) {
        for (u64 i = 0; i < includes->count; i++) {
            const JsonValue *e = &includes->items[i];
            if (e->type != JSON_STRING || !e->count || std::memchr(e->string, 0, e->count)) continue;
            if (!under_root(s, e->string, e->count, path)) {
                lsp_log(s, "include path too long: %.200s...", e->string);
                continue;
            }
            bool listed = false;
            // A path given twice keeps its first place in the search order.
            for (u32 k = 0; k < s->include_count && !listed; k++) listed = vesk_path_same(s->include_paths[k], path);
            if (listed) continue;
            if (s->include_count == s->include_cap) {
                // Makes room for this entry and all that follow it, so one realloc serves the
                // whole list: at i = 1 of 5 entries, the capacity rises by 4.
                u32 cap = s->include_cap + u32(includes->count - i);
                void *grown = std::realloc(s->include_paths, u64(cap) * sizeof(char *));
                if (!grown) break;
                s->include_paths = static_cast<char **>(grown);
                s->include_cap = cap;
            }
            char *copy = path_copy(path);
            if (!copy) break;
            lsp_log(s, "include path: %s", path);
            s->include_paths[s->include_count++] = copy;
        }
    }
    lsp_log(s, "root: %s", s->root);
    lsp_log(s, "stdlib: %s", s->stdlib[0] ? s->stdlib : "(not found)");

    const JsonValue *caps = json_get(params, "capabilities");
    // A missing level yields null and the next json_get passes it on, so only the final value
    // needs a test.
    const JsonValue *formats = json_get(json_get(json_get(json_get(caps, "textDocument"), "completion"), "completionItem"),
                                        "documentationFormat");
    s->markdown_docs = 0;
    for (u64 i = 0; formats && formats->type == JSON_ARRAY && i < formats->count; i++)
        if (formats->items[i].type == JSON_STRING && is(formats->items[i].string, "markdown")) s->markdown_docs = 1;
    const JsonValue *related = json_get(json_get(json_get(caps, "textDocument"), "publishDiagnostics"), "relatedInformation");
    s->related_info = related && related->type == JSON_BOOL && related->boolean;
    const JsonValue *dynamic = json_get(json_get(json_get(caps, "workspace"), "didChangeWatchedFiles"), "dynamicRegistration");
    s->watch_registration = dynamic && dynamic->type == JSON_BOOL && dynamic->boolean;

    // UTF-16 is the protocol's default and stands when the client offers nothing known. Otherwise
    // the client's first known name wins: "utf-7", "utf-8", "utf-16" selects UTF-8.
    u32 encoding = POSITION_UTF16;
    const JsonValue *offered = json_get_array(json_get(caps, "general"), "positionEncodings");
    for (u64 i = 0; offered && i < offered->count; i++) {
        const JsonValue *e = &offered->items[i];
        if (e->type != JSON_STRING) continue;
        // strcmp would stop at an embedded NUL and accept a name with bytes after it; the empty
        // name matches none.
        const char *name = std::memchr(e->string, 0, e->count) ? "" : e->string;
        if (is(name, "utf-8") || is(name, "utf-16") || is(name, "utf-32")) {
            encoding = is(name, "utf-8") ? POSITION_UTF8 : is(name, "utf-32") ? POSITION_UTF32 : POSITION_UTF16;
            break;
        }
    }
    // Has to precede the reply, which reads the chosen name back through
    // lsp_position_encoding_name.
    lsp_set_position_encoding(encoding);
    lsp_log(s, "positionEncoding: %s", lsp_position_encoding_name());

    // Each feature's provider joins the capabilities as the feature is built.
    char result[512];
    // "change":1 asks for the whole text with every change, which did_change relies on;
    // incremental sync would need changes there as well.
    std::snprintf(result, sizeof result,
                  "{\"capabilities\":{\"positionEncoding\":\"%s\",\"textDocumentSync\":{\"openClose\":true,\"change\":1,"
                  "\"save\":{\"includeText\":false}}},\"serverInfo\":{\"name\":\"vesk-lsp\",\"version\":\"" VESK_VERSION_TEXT
                  "\"}}",
                  lsp_position_encoding_name());
    lsp_send_response(s, id, result);
    s->initialized = 1;
}

void did_open(LspServer *s, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    lsp_log(s, "didOpen: %s", uri ? uri : "(null)");
    const JsonValue *doc = json_get(params, "textDocument");
    const JsonValue *text = json_get(doc, "text");
    if (uri && text && text->type == JSON_STRING) store(s, uri, text, doc);
}

void did_change(LspServer *s, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    const JsonValue *changes = json_get_array(params, "contentChanges");
    // The server asked for whole texts: the first change holds the document.
    const JsonValue *text = changes && changes->count ? json_get(&changes->items[0], "text") : nullptr;
    if (uri && text && text->type == JSON_STRING) store(s, uri, text, json_get(params, "textDocument"));
}

void did_close(LspServer *s, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    if (!uri) return;
    // The waiting check goes together with the text, so the loop does not later check a document
    // the editor has closed.
    i32 at = queued_at(s, uri);
    if (at >= 0) {
        u8 flag;
        std::free(unqueue(s, u32(at), &flag));
    }
    lsp_doc_store_remove(&s->documents, uri);
}

void did_save(LspServer *s, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    LspDoc *d = lsp_doc_store_get(&s->documents, uri);
    const JsonValue *text = json_get(params, "text");
    // The capabilities ask for saves without text, so this is the usual way out; a text sent
    // anyway serves to correct a stored copy that differs.
    if (!d || !text || text->type != JSON_STRING) return;
    // Compared as it would be stored: lone carriage returns made line feeds.
    bool same = d->length == text->count;
    // Equal lengths keep d->text[i] in range, and the conversion is byte for byte: "a\rb" compares
    // as "a\nb", while "a\r\nb" stays as it is.
    for (u64 i = 0; same && i < text->count; i++) {
        char c = text->string[i];
        if (c == '\r' && (i + 1 >= text->count || text->string[i + 1] != '\n')) c = '\n';
        same = d->text[i] == c;
    }
    if (!same) store(s, uri, text, nullptr);
}

}  // namespace

bool lsp_set_home(LspServer *s, const char *value, u64 len) {
    // The limit of 1023 leaves room for the NUL; on refusal the earlier home stays.
    if (len < 1 || len > kPath - 1) return false;
    std::memcpy(s->home, value, len);
    s->home[len] = 0;
    tidy_path(s->home);
    return true;
}

bool check_later_as(LspServer *s, const char *uri, u8 flag) {
    i32 at = queued_at(s, uri);
    if (at >= 0) {
        // A flag only rises: queued with 0 and asked with 1 becomes 1, but a later 0 does not
        // lower it.
        if (!flag || s->pending_warm[at]) return false;
        s->pending_warm[at] = 1;
        return true;
    }
    if (s->queue_count == s->queue_cap) {
        u32 cap = s->queue_cap ? s->queue_cap * 2 : 16;
        // Doubling a u32 of 2^31 wraps to 0; the comparison turns that into a failure instead of a
        // shrunken array.
        void *uris = cap > s->queue_cap ? std::realloc(s->queue, u64(cap) * sizeof(char *)) : nullptr;
        if (uris) s->queue = static_cast<char **>(uris);
        // queue_cap rises only after both arrays have grown. If this realloc fails, the URI array
        // is merely larger than recorded and the queue stays valid.
        void *flags = uris ? std::realloc(s->pending_warm, cap) : nullptr;
        if (flags) s->pending_warm = static_cast<u8 *>(flags);
        if (!flags) return false;
        s->queue_cap = cap;
    }
    u64 n = std::strlen(uri);
    // The queue needs its own copy, because the caller's URI can belong to a message that
    // lsp_serve deletes after dispatch.
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy) return false;
    std::memcpy(copy, uri, n + 1);
    s->queue[s->queue_count] = copy;
    s->pending_warm[s->queue_count++] = flag;
    return true;
}

void lsp_dispatch(LspServer *s, const JsonValue *msg) {
    const char *method = json_get_string(msg, "method", nullptr, nullptr);
    const JsonValue *id = json_get(msg, "id");
    const JsonValue *params = json_get(msg, "params");
    bool id_counts = id && (id->type == JSON_NUMBER || id->type == JSON_STRING);
    if (!method) {
        // A message without a method but with a result or an error is an answer to a request of
        // ours and is dropped in silence.
        if (id_counts && !json_get(msg, "result") && !json_get(msg, "error"))
            lsp_send_error(s, id, -32600, "Invalid Request: no method");
        return;
    }
    // An id the client could not match an answer to: the request is refused, never run.
    if (id && !id_counts) {
        lsp_send_error(s, nullptr, -32600, "Invalid Request");
        return;
    }
    // "exit" passes even before "initialize", so a client can always end the server. Refused
    // notifications get no reply, as they carry no id.
    if (!s->initialized && !is(method, "initialize") && !is(method, "exit")) {
        if (id) lsp_send_error(s, id, -32002, "Server not initialized");
        return;
    }
    if (s->shutdown && !is(method, "exit")) {
        if (id) lsp_send_error(s, id, -32600, "Server is shut down");
        return;
    }
    if (is(method, "initialize")) {
        handle_initialize(s, id, params);
    } else if (is(method, "initialized")) {
        // Sent only now, once the client has confirmed initialization, and only if it supports
        // dynamic registration.
        if (s->watch_registration) lsp_send_message(s, kWatchRegistration);
    } else if (is(method, "shutdown")) {
        lsp_send_response(s, id, "null");
        // From here on only "exit" is obeyed; the flag also decides the exit code in lsp_serve.
        s->shutdown = 1;
    } else if (is(method, "exit")) {
        s->exit = 1;
    } else if (is(method, "textDocument/didOpen")) {
        did_open(s, params);
    } else if (is(method, "textDocument/didChange")) {
        did_change(s, params);
    } else if (is(method, "textDocument/didClose")) {
        did_close(s, params);
    } else if (is(method, "textDocument/didSave")) {
        did_save(s, params);
    } else if (id) {
        // Unknown notifications are ignored; only a request, which has an id, is owed an error.
        lsp_send_error(s, id, -32601, "Method not found");
    }
}

int lsp_serve(LspServer *s) {
    while (!s->exit && !s->output_lost) {
        // Bytes already in the read-ahead are tested first, since waiting on the input would not
        // report them. The whole condition is tested again before each check, so a message
        // arriving during the first of three checks is handled before the other two.
        while (s->queue_count && !lsp_input_pending(s) && input_idle(s)) {
            u8 flag;
            char *uri = unqueue(s, 0, &flag);
            // The entry has left the queue by now, so queuing the same URI during its check would
            // add a new entry rather than be lost.
            check_document(s, uri, flag);
            std::free(uri);
        }
        // Blocks until a message arrives; null means that the input ended or the session broke.
        JsonValue *msg = lsp_read_message(s);
        if (!msg) break;
        lsp_dispatch(s, msg);
        json_delete(msg);
    }
    lsp_server_free(s);
    // The flags are still readable, as lsp_server_free releases only what the server holds. A
    // broken session gives 1 even after "shutdown".
    return s->shutdown && !s->broken ? 0 : 1;
}

void lsp_server_free(LspServer *s) {
    lsp_doc_store_free(&s->documents);
    for (u32 i = 0; i < s->folder_count; i++) std::free(s->folders[i]);
    for (u32 i = 0; i < s->include_count; i++) std::free(s->include_paths[i]);
    for (u32 i = 0; i < s->queue_count; i++) std::free(s->queue[i]);
    std::free(s->folders);
    std::free(s->include_paths);
    std::free(s->queue);
    std::free(s->pending_warm);
    // Pointers and counts are cleared together, so a second call finds empty arrays instead of
    // freed ones.
    s->folders = s->include_paths = s->queue = nullptr;
    s->pending_warm = nullptr;
    s->folder_count = s->include_count = s->include_cap = s->queue_count = s->queue_cap = 0;
}

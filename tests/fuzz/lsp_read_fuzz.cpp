// Feeds arbitrary bytes to vesk-lsp as its standard input and runs its loop over them: the
// framing, the message reader with its read-ahead, the dispatch and the document store. Two
// NUL bytes in a row are taken out and stand for a stall of the input, where the idle checks run
// and a body that stops short is taken when it holds a whole value. Every outcome is fine except
// a crash, a hang or a leak.
//
// An input that begins with the byte 01 is documents instead: the rest, split at NUL bytes, is
// the text of a didOpen and of the didChanges after it, framed as a client sends them with a
// stall after the open and after the changes, so that each document is checked through the
// whole program. What the server writes must then be frames of JSON alone: whatever the
// checks print goes elsewhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compile/registry.h"
#include "comptime/settings.h"
#include "front/json.h"
#include "lsp/documents.h"
#include "lsp/platform.h"
#include "lsp/server.h"
#include "lsp/transport.h"

namespace {

struct Feed {
    const u8 *data;
    size_t size;
    size_t at;
    u32 stalls;  // waits still to answer "nothing came" at the stall here
};

// Up to the next stall marker, or the end.
size_t piece_end(const Feed *f) {
    for (size_t i = f->at; i + 1 < f->size; i++)
        if (f->data[i] == 0 && f->data[i + 1] == 0) return i;
    return f->size;
}

i64 feed_read(void *user, char *buf, u64 cap) {
    Feed *f = static_cast<Feed *>(user);
    size_t end = piece_end(f);
    while (end == f->at && end < f->size) {
        f->at += 2;
        end = piece_end(f);
    }
    size_t n = end - f->at < cap ? end - f->at : size_t(cap);
    std::memcpy(buf, f->data + f->at, n);
    f->at += n;
    if (f->at == end && end < f->size) f->stalls = 16;
    return i64(n);
}

int feed_wait(void *user, u32) {
    Feed *f = static_cast<Feed *>(user);
    if (!f->stalls) return 1;
    f->stalls--;
    return 0;
}

void frame(std::string *out, const std::string &body) {
    *out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string quoted(const u8 *bytes, size_t n) {
    strbuf b{};
    lsp_json_text(&b, reinterpret_cast<const char *>(bytes), n, JSON_TEXT_PLAIN);
    std::string out = "\"" + std::string(b.text ? b.text : "", b.length) + "\"";
    strbuf_free(&b);
    return out;
}

// The client's bytes for the documents of the input after its first byte.
std::string documents(const u8 *data, size_t size) {
    const char *uri = "\"file:///nonexistent/vesk-lsp-fuzz/doc.vesk\"";
    std::string in;
    frame(&in, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}");
    frame(&in, "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
    size_t at = 0;
    for (u32 version = 1; at <= size; version++) {
        const void *nul = std::memchr(data + at, 0, size - at);
        size_t end = nul ? size_t(static_cast<const u8 *>(nul) - data) : size;
        std::string text = quoted(data + at, end - at), v = std::to_string(version);
        if (version == 1)
            frame(&in, std::string("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":") +
                           "{\"uri\":" + uri + ",\"languageId\":\"vesk\",\"version\":1,\"text\":" + text + "}}}");
        else
            frame(&in, std::string("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":") +
                           "{\"uri\":" + uri + ",\"version\":" + v + "},\"contentChanges\":[{\"text\":" + text + "}]}}");
        if (version == 1) in.append("\0\0", 2);
        at = end + 1;
    }
    in.append("\0\0", 2);
    frame(&in, "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"shutdown\"}");
    frame(&in, "{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
    return in;
}

// Every byte written is a frame whose body is one JSON value.
void expect_frames(const char *out, size_t n) {
    const char head[] = "Content-Length: ";
    for (size_t at = 0; at < n;) {
        if (n - at < sizeof head - 1 || std::memcmp(out + at, head, sizeof head - 1) != 0) std::abort();
        char *end = nullptr;
        unsigned long long len = std::strtoull(out + at + sizeof head - 1, &end, 10);
        size_t body = size_t(end - out) + 4;
        if (body > n || std::memcmp(end, "\r\n\r\n", 4) != 0 || len > n - body) std::abort();
        JsonValue *v = json_parse(out + body, len);
        if (!v) std::abort();
        json_delete(v);
        at = body + len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    static FILE *sink = std::fopen("/dev/null", "w");
    static bool ready = false;
    if (!ready) {
        // As the program starts: standard output goes to the null device for good, the core
        // reads open documents through the overlay and keeps checking past errors.
        static FILE *protocol = lsp_protocol_stream();
        (void)protocol;
        vesk_module_set_overlay(overlay_text, nullptr);
        vesk_set_checking(1);
        vesk_comptime_set_fuel(100000);
        ready = true;
    }
    bool docs = size && data[0] == 1;
    std::string in = docs ? documents(data + 1, size - 1) : std::string();
    Feed feed{docs ? reinterpret_cast<const u8 *>(in.data()) : data, docs ? in.size() : size, 0, 0};
    char *written = nullptr;
    size_t written_len = 0;
    LspServer s{};
    s.input = LspInputSource{feed_read, feed_wait, &feed};
    s.out = docs ? open_memstream(&written, &written_len) : sink;
    if (!s.out) return 0;
    s.log_tried = 1;
    g_srv = &s;
    lsp_serve(&s);
    lsp_input_free(&s);
    g_srv = nullptr;
    if (docs) {
        std::fclose(s.out);
        expect_frames(written, written_len);
        std::free(written);
    }
    return 0;
}

// The language server's message reader on a didOpen of a large document: framing, the body's
// bytes and the JSON string's escapes decoded, against a memchr pass over the same bytes measured
// in the same run, so that the ratio holds across machines; and the time at a tenth of the size,
// which a reader linear in its input takes a tenth of.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "lsp/transport.h"

namespace {

// Source-like text: code lines with strings, tabs, quotes, backslashes and a little non-ASCII.
std::string document(u64 bytes) {
    static const char *const kLines[] = {
        "fn count_items(items: []Item, limit: i64) -> i64 {\n",
        "\tlet label = \"total: {total} of {items.len()}\\n\";\n",
        "    if (value >= limit && next != null) { return sum + delta * scale; }\n",
        "    // caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 a comment with \"quotes\" and C:\\path\\to\\file\n",
        "}\n\n",
    };
    std::string out;
    out.reserve(bytes + 128);
    for (u64 i = 0; out.size() < bytes; i++) out += kLines[i % 5];
    return out;
}

// The framed didOpen message of a document.
std::string did_open(const std::string &text) {
    strbuf b{};
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":"
                      "{\"uri\":\"file:///work/big.vesk\",\"languageId\":\"vesk\",\"version\":1,\"text\":\"");
    lsp_json_text(&b, text.data(), text.size(), JSON_TEXT_PLAIN);
    strbuf_append(&b, "\"}}}");
    std::string body(b.text, b.length);
    strbuf_free(&b);
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Memory {
    const std::string *bytes;
    u64 at;
};

i64 memory_read(void *user, char *buf, u64 cap) {
    Memory *m = static_cast<Memory *>(user);
    u64 n = std::min(cap, m->bytes->size() - m->at);
    std::memcpy(buf, m->bytes->data() + m->at, n);
    m->at += n;
    return i64(n);
}

int memory_wait(void *, u32) { return 1; }

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The best of a few reads of the message; its decoded text checked against the document.
double read_time(const std::string &message, const std::string &text) {
    double best = 1e9;
    for (int run = 0; run < 5; run++) {
        Memory m{&message, 0};
        LspServer s{};
        s.input = LspInputSource{memory_read, memory_wait, &m};
        s.log_tried = 1;
        auto t = std::chrono::steady_clock::now();
        JsonValue *v = lsp_read_message(&s);
        best = std::min(best, seconds_since(t));
        const JsonValue *got = json_get(json_get(json_get(v, "params"), "textDocument"), "text");
        if (!got || got->count != text.size() || std::memcmp(got->string, text.data(), text.size()) != 0) {
            std::fprintf(stderr, "lsp_bench: the text read back differs\n");
            std::exit(1);
        }
        json_delete(v);
        lsp_input_free(&s);
    }
    return best;
}

// A pass that looks at every byte: the line feeds counted with memchr.
double memchr_time(const std::string &message) {
    double best = 1e9;
    u64 lines = 0;
    for (int run = 0; run < 5; run++) {
        auto t = std::chrono::steady_clock::now();
        const char *p = message.data(), *end = p + message.size();
        u64 n = 0;
        while ((p = static_cast<const char *>(std::memchr(p, '\n', u64(end - p))))) {
            n++;
            p++;
        }
        best = std::min(best, seconds_since(t));
        lines += n;
    }
    if (!lines) std::fprintf(stderr, "lsp_bench: no lines\n");
    return best;
}

}  // namespace

int main() {
    const u64 kBig = u64(50) << 20;
    std::string big_text = document(kBig), small_text = document(kBig / 10);
    std::string big = did_open(big_text), small = did_open(small_text);
    double mb = double(big.size()) / (1 << 20);
    double reader = read_time(big, big_text), scan = memchr_time(big);
    double small_reader = read_time(small, small_text);
    std::printf("didOpen of %.1f MB: reader %.3f s (%.0f MB/s), memchr %.4f s (%.0f MB/s): %.1fx memchr's time\n", mb,
                reader, mb / reader, scan, mb / scan, reader / scan);
    std::printf("a tenth of the size: %.4f s; 10x the body takes %.1fx the time\n", small_reader, reader / small_reader);
    return 0;
}

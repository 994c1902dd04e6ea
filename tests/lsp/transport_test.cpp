#include "lsp/transport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/utf8.h"
#include "scratch.h"

namespace {

// The editor's bytes from memory, in pieces: between two pieces the input stalls once (a wait
// says nothing came), as a client's pipe does when it has sent all it means to. A piece
// written "<N spaces>" is that many spaces, made as they are read.
struct Feed {
    std::vector<std::string> pieces;
    size_t piece = 0;
    u64 at = 0;
    bool stall = false;
};

u64 spaces_of(const std::string &piece) {
    return piece.size() > 9 && piece.front() == '<' && piece.back() == '>' && piece.find(" spaces>") != std::string::npos
               ? std::stoull(piece.substr(1))
               : 0;
}

i64 feed_read(void *user, char *buf, u64 cap) {
    Feed *f = static_cast<Feed *>(user);
    if (f->piece >= f->pieces.size()) return 0;
    const std::string &p = f->pieces[f->piece];
    u64 spaces = spaces_of(p);
    u64 size = spaces ? spaces : p.size();
    u64 n = size - f->at < cap ? size - f->at : cap;
    if (spaces) std::memset(buf, ' ', n);
    else std::memcpy(buf, p.data() + f->at, n);
    f->at += n;
    if (f->at == size) {
        f->piece++;
        f->at = 0;
        f->stall = f->piece < f->pieces.size();
    }
    return i64(n);
}

int feed_wait(void *user, u32) {
    Feed *f = static_cast<Feed *>(user);
    if (!f->stall) return 1;
    f->stall = false;
    return 0;
}

std::string frame(const std::string &body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

// A server reading the feed, its messages and log lines written to scratch files.
struct Wire {
    Feed feed;
    ScratchFile out, log;
    LspServer s{};

    explicit Wire(std::vector<std::string> pieces) {
        feed.pieces = std::move(pieces);
        s.input = LspInputSource{feed_read, feed_wait, &feed};
        s.out = out.f;
        s.log = log.f;
        s.log_tried = 1;
    }
    ~Wire() { lsp_input_free(&s); }

    // The next message's shape: its "id" member as written, or the failure.
    std::string next() {
        JsonValue *v = lsp_read_message(&s);
        if (!v) return s.broken ? "<broken>" : "<end>";
        const JsonValue *id = json_get(v, "id");
        strbuf b{};
        append_id(&b, id);
        std::string out = b.text;
        strbuf_free(&b);
        json_delete(v);
        return out;
    }

    // Every body written, in order; a frame that is not exact fails the test.
    std::vector<std::string> sent() {
        std::string all = out.contents();
        std::vector<std::string> bodies;
        size_t at = 0;
        while (at < all.size()) {
            size_t head_end = all.find("\r\n\r\n", at);
            EXPECT_EQ(all.compare(at, 16, "Content-Length: "), 0) << all.substr(at, 40);
            if (head_end == std::string::npos) break;
            size_t n = std::stoul(all.substr(at + 16, head_end - at - 16));
            bodies.push_back(all.substr(head_end + 4, n));
            at = head_end + 4 + n;
        }
        return bodies;
    }
};

const char kEmptyOrOversized[] = "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error: empty or oversized message\"}}";

}  // namespace

TEST(Transport, HeadersAreReadAsTheyCome) {
    std::string body = "{\"id\":1}";
    Wire w({"\r\n\n\r\nx-other: y\r\ncontent-length:\t" + std::to_string(body.size()) + "\r\nContent-Type: z\r\n\r\n" + body,
            "Content-Length: 99\r\nCONTENT-LENGTH: 8\r\n\r\n{\"id\":2}"});
    EXPECT_EQ(w.next(), "1");
    EXPECT_EQ(w.next(), "2");
    EXPECT_EQ(w.next(), "<end>");
    EXPECT_TRUE(w.sent().empty());
}

TEST(Transport, ALongHeaderLineIsReadAsTwoLines) {
    // "Content-Length:" straddles the 1023rd byte, so neither part names the length.
    Wire w({std::string(1015, 'a') + "Content-Length: 8\r\n\r\n" + frame("{\"id\":3}")});
    EXPECT_EQ(w.next(), "3");
    EXPECT_NE(w.log.contents().find("header without Content-Length: skipped\n"), std::string::npos);
}

TEST(Transport, MalformedBodiesAreAnsweredAndReadingGoesOn) {
    Wire w({frame("  \r\n ") + frame("[{\"id\":1}]") + frame("5") + frame("{\"id\":") + "Content-Length: 0\r\n\r\n" +
            frame("{\"id\":\"last\"}")});
    EXPECT_EQ(w.next(), "\"last\"");
    std::vector<std::string> want = {
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}",
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request: batches are not supported\"}}",
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"}}",
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}",
        kEmptyOrOversized,
    };
    EXPECT_EQ(w.sent(), want);
}

// What follows a body's value is read again as the start of the next header block, so a length
// that counted part of the next message loses nothing.
TEST(Transport, BytesAfterTheValueAreReadAgain) {
    std::string second = frame("{\"id\":2}");
    std::string first = "{\"id\":1}\r\n" + second.substr(0, 10);
    Wire w({"Content-Length: " + std::to_string(first.size()) + "\r\n\r\n" + first + second.substr(10)});
    EXPECT_EQ(w.next(), "1");
    EXPECT_TRUE(lsp_input_pending(&w.s));
    EXPECT_EQ(w.next(), "2");
    EXPECT_EQ(w.next(), "<end>");
    EXPECT_TRUE(w.sent().empty());
}

// A length longer than what comes: once the input stalls after a whole value, that value is the
// message; a part that is no whole value yet waits for the rest.
TEST(Transport, ALengthThatLiesIsNoDeadlock) {
    Wire lying({"Content-Length: 40\r\n\r\n{\"id\":1}  ", frame("{\"id\":2}")});
    EXPECT_EQ(lying.next(), "1");
    EXPECT_EQ(lying.next(), "2");
    Wire slow({"Content-Length: 9\r\n\r\n{\"id\"", ":12}"});
    EXPECT_EQ(slow.next(), "12");
    EXPECT_EQ(slow.next(), "<end>");
}

TEST(Transport, OversizedLengthsAreAnsweredBeforeTheirBytesAreDropped) {
    // 600 MiB announced: the answer is out at once, and the input ends while dropping.
    Wire big({"Content-Length: 629145600\r\n\r\nabc"});
    EXPECT_EQ(big.next(), "<end>");
    EXPECT_EQ(big.sent(), std::vector<std::string>{kEmptyOrOversized});
    EXPECT_FALSE(big.s.broken);
    // Within the bound, the dropped bytes are read past and the next message follows.
    u64 over = kLspBodyMax + 1;
    Wire dropped({"Content-Length: " + std::to_string(over) + "\r\n\r\n", "<" + std::to_string(over) + " spaces>",
                  frame("{\"id\":7}")});
    EXPECT_EQ(dropped.next(), "7");
    EXPECT_EQ(dropped.sent(), std::vector<std::string>{kEmptyOrOversized});
    // Above 2^32 no client means it: the session ends, whatever follows.
    for (const char *length : {"4294967297", "99999999999999999999999"}) {
        Wire absurd({std::string("Content-Length: ") + length + "\r\n\r\n" + frame("{\"id\":1}")});
        EXPECT_EQ(absurd.next(), "<broken>") << length;
        EXPECT_EQ(absurd.sent(), std::vector<std::string>{kEmptyOrOversized});
    }
}

TEST(Transport, TheInputEndingAnywhereEndsTheReading) {
    for (std::string cut : {std::string("Content-Len"), std::string("Content-Length: 9\r\n"),
                            std::string("Content-Length: 9\r\n\r\n{\"id\""), std::string("\r\n\r\n")}) {
        Wire w({cut});
        EXPECT_EQ(w.next(), "<end>") << cut;
        EXPECT_TRUE(w.sent().empty()) << cut;
    }
}

TEST(Transport, AnswersCarryTheIdAsTheClientWroteIt) {
    Wire w({});
    struct Case {
        const char *id;
        const char *want;
    } cases[] = {{"5", "5"}, {"1.0", "1.0"}, {"\"a\\\"b\"", "\"a\\\"b\""}, {"\"\\u0000\"", "\"\\u0000\""}, {"true", "null"},
                 {"{}", "null"}};
    std::vector<std::string> want;
    for (const Case &c : cases) {
        JsonValue *id = json_parse(c.id, std::strlen(c.id));
        ASSERT_NE(id, nullptr);
        lsp_send_response(&w.s, id, "{\"x\":[]}");
        want.push_back(std::string("{\"jsonrpc\":\"2.0\",\"id\":") + c.want + ",\"result\":{\"x\":[]}}");
        json_delete(id);
    }
    lsp_send_response(&w.s, nullptr, "null");
    want.push_back("{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":null}");
    lsp_send_error(&w.s, nullptr, -32601, "Method \"x\"\n");
    want.push_back("{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32601,\"message\":\"Method \\\"x\\\"\\n\"}}");
    EXPECT_EQ(w.sent(), want);
}

// A long log line is cut at a character, and the log file and the editor get the same text.
TEST(Transport, LogLinesAreCutAtACharacter) {
    Wire w({});
    std::string line(2046, 'l');
    line += "\xE2\x82\xAC\xE2\x82\xAC";
    lsp_log(&w.s, "%s", line.c_str());
    std::string logged = w.log.contents();
    ASSERT_FALSE(logged.empty());
    logged.pop_back();
    EXPECT_EQ(logged, std::string(2046, 'l'));
    std::vector<std::string> sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":4,\"message\":\"" + logged + "\"}}");
    // A line that fits keeps its last character whole.
    Wire fits({});
    lsp_log(&fits.s, "%s\xE2\x82\xAC", std::string(2044, 'l').c_str());
    EXPECT_EQ(fits.log.contents(), std::string(2044, 'l') + "\xE2\x82\xAC\n");
}

TEST(Transport, TheLogNamesMessagesNeverTheirText) {
    std::string open = "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":\"file:///a\","
                       "\"text\":\"SECRET\"}}}";
    std::string odd = "{\"id\":\"x\\ny\",\"method\":\"a\\nb\"}";
    Wire w({frame(open) + frame(odd)});
    EXPECT_EQ(w.next(), "null");
    EXPECT_EQ(w.next(), "\"x\\ny\"");
    EXPECT_EQ(w.log.contents(), "<<< textDocument/didOpen id=none length=" + std::to_string(open.size()) +
                                    "\n<<< a\\nb id=\"x\\ny\" length=" + std::to_string(odd.size()) + "\n");
}

// Feeds arbitrary bytes to vesk-lsp as its standard input and runs its loop over them: the
// framing, the message reader with its read-ahead, the dispatch and the document store. Two
// NUL bytes in a row are taken out and stand for a stall of the input, where the idle checks run
// and a body that stops short is taken when it holds a whole value. Every outcome is fine except
// a crash, a hang or a leak.
#include <cstdio>
#include <cstring>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    static FILE *sink = std::fopen("/dev/null", "w");
    Feed feed{data, size, 0, 0};
    LspServer s{};
    s.input = LspInputSource{feed_read, feed_wait, &feed};
    s.out = sink;
    s.log_tried = 1;
    g_srv = &s;
    lsp_serve(&s);
    lsp_input_free(&s);
    g_srv = nullptr;
    return 0;
}

// Feeds arbitrary bytes, mostly mutations of the description trees of the seed corpus, to the
// standard library's shader emitter through the fixed driver, in one compile-time machine that a
// trap replaces. The emitter must answer texts or an error at a position for every tree: a
// crash, a hang, a leak, an answer that is neither, or a trap other than running out of fuel,
// memory or depth is a finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile/shader_emit.h"

namespace {

void open_diag(const Diag *d, void *) {
    if (d->severity == DIAG_ERROR) std::fprintf(stderr, "%s:%u:%u: %s\n", d->path ? d->path : "?", d->pos.line, d->pos.col, d->message);
}

ShaderEmitter *emitter() {
    static ShaderEmitter em;
    static bool opened = [] {
        const char *paths[] = {VESK_FUZZ_STDLIB};
        return vesk_shader_emitter_open(&em, kShaderDriverText, kShaderDriverLen, paths, 1, open_diag, nullptr);
    }();
    if (!opened) {
        std::fprintf(stderr, "the shader driver did not build against %s\n", VESK_FUZZ_STDLIB);
        std::abort();
    }
    return &em;
}

bool has(const char *text, u64 len, const char *word) {
    u64 n = std::strlen(word);
    for (u64 i = 0; i + n <= len; i++)
        if (std::memcmp(text + i, word, n) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    ShaderEmitter *em = emitter();
    ShaderAnswer a;
    vesk_shader_emitter_run(em, reinterpret_cast<const char *>(data), size, &a);
    switch (a.kind) {
    case SHADER_OK: break;
    case SHADER_ER:
        if (a.message_len == 0) {
            std::fprintf(stderr, "an error without a message\n");
            std::abort();
        }
        break;
    case SHADER_TRAP:
        // The limits every compile-time run has; any other trap is the emitter's own fault.
        if (!has(a.message, a.message_len, "instruction limit exceeded") && !has(a.message, a.message_len, "out of memory") &&
            !has(a.message, a.message_len, "memory limit exceeded") && !has(a.message, a.message_len, "stack overflow")) {
            std::fprintf(stderr, "the emitter trapped: %.*s\n", int(a.message_len), a.message);
            std::abort();
        }
        break;
    default: std::fprintf(stderr, "the emitter answered something unexpected (kind %u)\n", a.kind); std::abort();
    }
    return 0;
}

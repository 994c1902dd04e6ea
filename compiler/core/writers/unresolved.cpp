#include "writers/unresolved.h"

#include <cstdio>

namespace {

constexpr char kOutOfMemory[] = "out of memory\n";

const char *kind_word(u32 kind) {
    switch (kind) {
    case NREL_IMPORT: return "import";
    case NREL_STRING: return "string";
    case NREL_GLOBAL: return "global";
    default: return "function";
    }
}

// "'name'" of a function by index, or "#<index>".
void target_text(const NativeImage *img, u32 kind, u32 target, char *out, u32 cap) {
    bool named = (kind == NREL_IMPORT || kind == NREL_CALL) && target < img->function_count && img->functions[target].name;
    if (named) {
        const NativeFn &f = img->functions[target];
        std::snprintf(out, cap, "'%.*s'", int(f.name_len > 400 ? 400 : f.name_len), f.name);
    } else {
        std::snprintf(out, cap, "#%u", target);
    }
}

const char *finish(Arena *arena, const char *where, const char *kind, const char *target) {
    int n = std::snprintf(nullptr, 0, "unresolved reference in %s to %s %s\n", where, kind, target);
    char *text = n > 0 ? static_cast<char *>(vesk_arena_alloc(arena, u64(n) + 1, 1)) : nullptr;
    if (!text) return kOutOfMemory;
    std::snprintf(text, u64(n) + 1, "unresolved reference in %s to %s %s\n", where, kind, target);
    return text;
}

}  // namespace

const char *native_unresolved_code(Arena *arena, const NativeImage *img, u32 code_offset, u32 kind, u32 target) {
    char where[420] = "the code";
    for (u32 i = 0; i < img->function_count; i++) {
        const NativeFn &f = img->functions[i];
        if (f.code_size && code_offset >= f.code_offset && code_offset - f.code_offset < f.code_size) {
            std::snprintf(where, sizeof where, "'%.*s'", int(f.name_len > 400 ? 400 : f.name_len), f.name);
            break;
        }
    }
    char what[420];
    target_text(img, kind, target, what, sizeof what);
    return finish(arena, where, kind_word(kind), what);
}

const char *native_unresolved_string(Arena *arena, const NativeImage *img, u32 string, u32 kind, u32 target) {
    char where[32];
    std::snprintf(where, sizeof where, "string #%u", string);
    char what[420];
    u32 as = kind == TAC_RELOC_FN ? NREL_CALL : NREL_STRING;
    target_text(img, as, target, what, sizeof what);
    return finish(arena, where, kind_word(as), what);
}

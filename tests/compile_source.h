// A Vesk program compiled from its text as `vesk build` compiles it, for the native back ends'
// tests: the module in a fresh arena, or null with the diagnostics' messages.
#pragma once

#include <string>

#include "compile/entry.h"

struct CompiledSource {
    Arena *arena = nullptr;  // the caller destroys it (vesk_arena_destroy), also without a module
    TacModule *module = nullptr;
    std::string errors;      // one message a line
};

// include_dir, when not empty, is searched for imports (the standard library).
inline CompiledSource compile_source(const std::string &path, const std::string &text, i32 target,
                                     const std::string &include_dir = "") {
    struct Sink {
        static void fn(const Diag *d, void *user) { *static_cast<std::string *>(user) += std::string(d->message) + "\n"; }
    };
    CompiledSource out;
    const char *paths[] = {include_dir.c_str()};
    RootInput in{};
    in.path = path.c_str();
    in.text = text.c_str();
    in.len = text.size();
    if (!include_dir.empty()) {
        in.include_paths = paths;
        in.include_count = 1;
    }
    in.target = target;
    in.platform = 1;
    in.diag = Sink::fn;
    in.user = &out.errors;
    AstModule *root = nullptr;
    TacModule *m = compile_for_vm(&in, &out.arena, &root);
    out.module = m && out.errors.empty() ? m : nullptr;
    return out;
}

/*
 * Wraps a body and its parameter names in a one-function source text and has the whole-file reader
 * parse it. The reader reports problems through a callback that joins them into one string. The
 * printed positions depend on the body starting on the third line of that text.
 */
#include "asm/asm_source.h"

#include <cstring>

#include "front/read_file.h"

namespace {

void collect(const Diag *d, void *user) {
    std::string *out = static_cast<std::string *>(user);
    if (!out->empty()) *out += '\n';
    *out += asm_source_diag(d);
}

}  // namespace

std::string asm_source_diag(const Diag *d) {
    return std::to_string(i64(d->pos.line) - i64(kAsmBodyFirstLine - 1)) + ":" + std::to_string(d->pos.col) + ": " +
           (d->message ? d->message : "");
}

AstFn *asm_source_fn(Arena *arena, AsmSourceArch arch, const char *params, const char *body,
                     std::string *error, const AsmBlob &blob) {
    std::string text = arch == ASM_SOURCE_X64 ? "#bytecode(x64)\n" : "#bytecode(arm64)\n";
    // The attributes share the fn line, so the body's position stays the same with or without
    // them.
    if (blob.bits) text += "@bits(" + std::to_string(blob.bits) + ") ";
    if (blob.has_org) text += "@org(" + std::to_string(blob.org) + ") ";
    text += "fn f(";
    const char *sep = "";
    for (const char *q = params; *q;) {
        while (*q == ' ' || *q == ',') q++;
        const char *s = q;
        while (*q && *q != ' ' && *q != ',') q++;
        if (q > s) {
            text.append(sep).append(s, q).append(": i64");
            sep = ", ";
        }
    }
    text += std::string(") {\n") + body + "\n}\n";

    // The syntax tree points into the text: it lives as long as the tree.
    char *copy = static_cast<char *>(vesk_arena_alloc(arena, text.size(), 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    SourceText source{"body.vesk", copy, text.size()};
    std::string diags;
    AstModule *m = vesk_read_module(arena, &source, nullptr, collect, &diags);
    if (error) *error = diags;
    return m ? m->functions : nullptr;
}

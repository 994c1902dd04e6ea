#include "check/spelling.h"

#include <cstdio>
#include <cstring>

namespace {

// A field spelling stops at 60 bytes; a chain of calls at this many links.
constexpr u32 kSpellingFieldMax = 60;
constexpr u32 kSpellingLinks = 128;

}  // namespace

const char *expr_spelling(TcContext *ctx, const AstExpr *expr) {
    // The links from the outside in; the text is spelled from the innermost name outwards.
    const AstExpr *links[kSpellingLinks];
    u32 count = 0;
    const AstExpr *e = expr;
    while (e && (e->kind == EXPR_FIELD || (e->kind == EXPR_CALL && !(e->call.args && e->call.arg_count)))) {
        if (count == kSpellingLinks) return nullptr;
        links[count++] = e;
        e = e->kind == EXPR_FIELD ? e->field.object : e->call.callee;
    }
    if (!e || e->kind != EXPR_IDENT) return nullptr;
    u32 len = e->ident.name_len;
    for (u32 i = count; i > 0; i--) {
        const AstExpr *n = links[i - 1];
        len += n->kind == EXPR_FIELD ? 1 + n->field.name_len : 2;
        if (n->kind == EXPR_FIELD && len > kSpellingFieldMax) return nullptr;
    }
    char *text = static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(len) + 1, 1));
    if (!text) return count ? nullptr : "?";
    u32 at = e->ident.name_len;
    std::memcpy(text, e->ident.name, at);
    for (u32 i = count; i > 0; i--) {
        const AstExpr *n = links[i - 1];
        if (n->kind == EXPR_CALL) {
            std::memcpy(text + at, "()", 2);
            at += 2;
            continue;
        }
        text[at++] = '.';
        std::memcpy(text + at, n->field.name, n->field.name_len);
        at += n->field.name_len;
    }
    text[at] = 0;
    return text;
}

bool name_text(const AstExpr *expr, char *buf, u32 size, u32 *pos) {
    // Every link takes at least two bytes ('.' and a letter): a chain longer than half the
    // buffer cannot fit, and is given up without walking it further.
    u32 links = 0;
    const AstExpr *e = expr;
    while (e && e->kind == EXPR_FIELD) {
        if (++links > size / 2) return false;
        e = e->field.object;
    }
    if (!e || e->kind != EXPR_IDENT) return false;
    u32 len = e->ident.name_len;
    for (const AstExpr *n = expr; n != e; n = n->field.object) len += 1 + n->field.name_len;
    if (u64(*pos) + len + 1 > size) return false;
    // Written from the end backwards, the innermost name first in the text.
    u32 end = *pos + len;
    buf[end] = 0;
    for (const AstExpr *n = expr; n != e; n = n->field.object) {
        end -= n->field.name_len;
        std::memcpy(buf + end, n->field.name, n->field.name_len);
        buf[--end] = '.';
    }
    std::memcpy(buf + *pos, e->ident.name, e->ident.name_len);
    *pos += len;
    return true;
}

void cast_target_text(const TypeRef *type, char buf[140]) {
    const TypeRef *t = type;
    if (t && t->kind == TYPE_OPTIONAL) t = t->optional.inner;
    if (t && t->kind == TYPE_NAMED) {
        u32 n = t->named.name_len > 120 ? 120 : t->named.name_len;
        std::snprintf(buf, 140, "%.*s", int(n), t->named.name);
        return;
    }
    std::snprintf(buf, 140, "*component[...]");
}

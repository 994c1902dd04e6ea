// Generated source: origin marks, parse back, failure messages, and the source text of types.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/ast_make.h"
#include "front/gen_source.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "front/src_paths.h"

// ---------------------------------------------------------------------------------------------
// Origin marks

void origin_mark(OriginList *list, strbuf *tb, SrcPos pos) {
    // A failed buffer stays failed, so callers can mark and append in sequence and test for
    // failure once at the end.
    if (tb->failed) return;
    if (tb->length > 0xFFFFFFFFu) {
        // Offsets are 32-bit: a longer text cannot be mapped back.
        tb->failed = 1;
        // The offset kept here is the one gen_report_failure maps back when a failure needs a user
        // position.
        tb->failed_at = tb->length;
        return;
    }
    u32 offset = u32(tb->length);
    // Two marks with no text between them would share an offset. Overwriting the earlier one keeps
    // the offsets strictly increasing, which the binary search in origin_pos_at relies on.
    if (list->count && list->items[list->count - 1].offset == offset) {
        list->items[list->count - 1].pos = pos;
        return;
    }
    if (list->count == list->capacity) {
        u32 cap = list->capacity ? list->capacity * 2 : 64;
        // Doubling a capacity of 2^31 wraps to 0 in 32 bits; the comparison catches that and takes
        // the failure path instead of shrinking the array. When realloc fails, the old array is
        // still valid and still belongs to the list, so origins_free remains due.
        void *grown = cap > list->capacity ? realloc(list->items, u64(cap) * sizeof(ScannerOrigin)) : nullptr;
        if (!grown) {
            tb->failed = 1;
            tb->no_memory = 1;
            tb->failed_at = tb->length;
            return;
        }
        list->items = static_cast<ScannerOrigin *>(grown);
        list->capacity = cap;
    }
    list->items[list->count++] = ScannerOrigin{offset, pos};
}

// Binary search that keeps the answer in [lo, hi). With marks at 0, 10 and 25 and offset 12, mid 1
// moves lo to 1, mid 2 moves hi to 2, and the mark at 10 is returned.
SrcPos origin_pos_at(const OriginList *list, u64 offset, SrcPos fallback) {
    if (!list->count) return fallback;
    u32 lo = 0, hi = list->count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (offset >= list->items[mid].offset)
            lo = mid;
        else
            hi = mid;
    }
    return list->items[lo].pos;
}

// Leaves the list empty with zero capacity, so it can be filled again or freed twice without harm.
void origins_free(OriginList *list) {
    free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

// ---------------------------------------------------------------------------------------------
// Parse back and failure messages

AstModule *gen_parse(Arena *arena, const strbuf *tb, const OriginList *list, const char *path,
                     DiagFn diag_fn, void *user, bool *no_memory) {
    *no_memory = false;
    // The scanner reads this arena copy and not the buffer, so tb may be released once the call
    // returns. An empty buffer can have a null text, hence the "".
    char *copy = ast_text_copy(arena, tb->text ? tb->text : "", u32(tb->length));
    Scanner *s = copy ? vesk_scanner_create(arena, copy, tb->length, path) : nullptr;
    if (!s) {
        *no_memory = true;
        return nullptr;
    }
    vesk_scanner_set_origins(s, list->items, list->count);
    AstModule *m = vesk_parse_generated(arena, s, diag_fn, user);
    // The origins are the caller's heap memory: nothing may read them after this.
    vesk_scanner_set_origins(s, nullptr, 0);
    // A null module alone does not say why; the arena's own state tells exhausted memory from text
    // that did not parse.
    if (!m) *no_memory = vesk_arena_out_of_memory(arena);
    return m;
}

void gen_report_failure(Arena *arena, const strbuf *tb, const OriginList *list, const char *what,
                        const char *oom_message, SrcPos oom_pos, DiagFn diag_fn, void *user) {
    if (!diag_fn) return;
    char msg[200];
    Diag d{};
    d.severity = DIAG_ERROR;
    if (tb->too_long) {
        // The limit itself already fails, so the longest accepted piece is one byte less: a limit
        // of 1024 is reported as 1023 bytes.
        snprintf(msg, sizeof msg,
                 "the generated %s code is too long here: a piece of it passes %u bytes (shorten the "
                 "names or types of this declaration)",
                 what, tb->piece_limit - 1);
        d.pos = origin_pos_at(list, tb->failed_at, oom_pos);
        // msg lives on this stack frame, so the diagnostic is valid only while diag_fn runs; a
        // callback that keeps the message has to copy it.
        d.message = msg;
    } else {
        d.pos = oom_pos;
        d.message = oom_message;
    }
    d.path = vesk_arena_pos_path(arena, d.pos);
    diag_fn(&d, user);
}

// ---------------------------------------------------------------------------------------------
// Source text of a type

namespace {

// Types the parser builds nest at most its nesting limit deep; a deeper tree (built by other
// means) has no source form here rather than costing the stack.
constexpr u32 kTypeTextMaxDepth = 2 * kParseMaxDepth;


// Fails the buffer with no_memory clear, which is how type_source tells this case from exhausted
// memory. An earlier failure keeps its own cause and offset. Returns false so that callers can
// return it directly.
bool no_form(strbuf *tb) {
    if (!tb->failed) {
        tb->failed = 1;
        tb->no_memory = 0;
        tb->failed_at = tb->length;
    }
    return false;
}

bool type_list(strbuf *tb, TypeRef *const *types, u32 count, u32 depth);

// Recursive descent that appends prefixes before the inner type. On failure the text already
// appended stays in the buffer, so its contents count only when the result is true.
bool render(strbuf *tb, const TypeRef *t, u32 depth) {
    if (tb->failed) return false;
    if (depth > kTypeTextMaxDepth) return no_form(tb);
    // A null type stands for void, so a fallible with no ok type renders as "void or E".
    if (!t) {
        strbuf_append(tb, "void");
        return !tb->failed;
    }
    switch (t->kind) {
    case TYPE_PRIM:
        if (!vesk_prim_spelling(t->prim.prim)) return no_form(tb);
        strbuf_append(tb, vesk_prim_spelling(t->prim.prim));
        break;
    case TYPE_PTR:
        // The qualifiers follow the star and describe the pointee: a non-null pointer to const T
        // gives "*!const T".
        strbuf_append(tb, t->ptr.non_null ? "*!" : "*");
        if (t->ptr.const_) strbuf_append(tb, "const ");
        if (t->ptr.volatile_) strbuf_append(tb, "volatile ");
        return render(tb, t->ptr.inner, depth + 1);
    case TYPE_SLICE:
        strbuf_append(tb, t->slice.const_ ? "[]const " : "[]");
        return render(tb, t->slice.elem, depth + 1);
    case TYPE_ARRAY: {
        const AstExpr *size = t->array.size;
        // Only a plain name or an integer literal can be written back as a size; a missing size or
        // any other expression has no form.
        if (size && size->kind == EXPR_IDENT) {
            strbuf_append(tb, "[");
            strbuf_append_n(tb, size->ident.name, size->ident.name_len);
            strbuf_append(tb, "]");
        } else if (size && size->kind == EXPR_INT) {
            strbuf_appendf(tb, "[%lld]", (long long)size->int_lit.value);
        } else {
            return no_form(tb);
        }
        return render(tb, t->array.elem, depth + 1);
    }
    case TYPE_OPTIONAL:
        strbuf_append(tb, "?");
        return render(tb, t->optional.inner, depth + 1);
    case TYPE_FALLIBLE:
        if (!render(tb, t->fallible.ok, depth + 1)) return false;
        strbuf_append(tb, " or ");
        return render(tb, t->fallible.err, depth + 1);
    case TYPE_FNPTR:
        strbuf_append(tb, t->fnptr.extern_ ? "extern fn(" : "fn(");
        // type_list adds the level itself, so parameters and the return type count as equally
        // deep.
        if (!type_list(tb, t->fnptr.params, t->fnptr.param_count, depth)) return false;
        strbuf_append(tb, ")");
        // A missing return type drops the arrow altogether instead of going through render, which
        // would write "void".
        if (t->fnptr.ret) {
            strbuf_append(tb, " -> ");
            return render(tb, t->fnptr.ret, depth + 1);
        }
        break;
    case TYPE_NAMED: strbuf_append_n(tb, t->named.name, t->named.name_len); break;
    case TYPE_COMPONENT_TYPE: return no_form(tb);
    case TYPE_EVENT_TYPE:
        strbuf_append(tb, "event(");
        if (!type_list(tb, t->event_type.params, t->event_type.param_count, depth)) return false;
        strbuf_append(tb, ")");
        break;
    default: break;
    }
    return !tb->failed;
}

bool type_list(strbuf *tb, TypeRef *const *types, u32 count, u32 depth) {
    // A null list writes nothing, which gives "fn()" or "event()".
    if (!types) return !tb->failed;
    for (u32 i = 0; i < count; i++) {
        if (i) strbuf_append(tb, ", ");
        if (!render(tb, types[i], depth + 1)) return false;
    }
    return !tb->failed;
}

}  // namespace

bool type_text(strbuf *tb, const TypeRef *type) { return render(tb, type, 0); }

const char *type_source(Arena *arena, const TypeRef *type, bool *no_memory) {
    strbuf tb{};
    tb.piece_limit = kTextPieceLimit;
    const char *out = nullptr;
    // The length bound keeps the narrowing to 32 bits in the copy exact.
    bool rendered = type_text(&tb, type) && tb.length < 0xFFFFFFFFu;
    if (rendered) out = ast_text_copy(arena, tb.text ? tb.text : "", u32(tb.length));
    *no_memory = rendered ? !out : tb.no_memory;
    strbuf_free(&tb);
    return out;
}

const char *vesk_type_ref_source(Arena *arena, const TypeRef *type) {
    bool no_memory = false;
    return type_source(arena, type, &no_memory);
}

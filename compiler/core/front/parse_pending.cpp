// Grammar that is not written yet: each entry stops the parse with a blocking error naming
// what is missing, so that everything else builds and runs. Each entry leaves this file when
// its grammar lands.
#include "parser.h"

static void pending(Parser *p, const char *message) { error(p, message); }

template <typename T>
static T *pending_decl(Parser *p, bool pub, const char *message) {
    T *d = parse_new<T>(p);
    if (d) {
        d->pos = p->tok.pos;
        d->pub = pub;
    }
    pending(p, message);
    return d;
}

AstComponent *parse_component_of_module(Parser *p, bool) {
    pending(p, "not yet supported: components");
    return nullptr;
}

u8 shader_stage_word(Parser *) { return SHADER_NONE; }

AstThread *parse_thread_decl(Parser *p, bool pub, AstAttrUse *, u32) {
    return pending_decl<AstThread>(p, pub, "not yet supported: threads");
}

AstExpr *threads_call(Parser *p, SrcPos, const char *, AstExpr **, u32) {
    pending(p, "not yet supported: threads");
    return nullptr;
}

const char *parse_emit_name_from(Parser *p, const char *, u32, u32 *out_len) {
    pending(p, "not yet supported: @emit names");
    *out_len = 0;
    return "";
}

AstListFor *parse_list_for_head(Parser *p) {
    pending(p, "not yet supported: comptime for lists");
    return nullptr;
}

void parse_emit_stmt(Parser *p, AstStmt *, SrcPos) { pending(p, "not yet supported: @emit"); }

AstComponent *parse_component_body_in(Parser *p, bool, SrcPos) {
    pending(p, "not yet supported: components");
    return nullptr;
}

AstThread *parse_thread_body(Parser *p, bool pub, u32, u32) {
    return pending_decl<AstThread>(p, pub, "not yet supported: threads");
}

bool vesk_merge_view_region(Arena *arena, AstModule *, Scanner *scanner, DiagFn diag_fn, void *user) {
    Parser p;
    parser_init(&p, arena, scanner, diag_fn, user);
    pending(&p, "not yet supported: #view regions");
    return false;
}

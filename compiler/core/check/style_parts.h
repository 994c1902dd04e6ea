// The parts of the style pass shared by its files: the context of one module's styling, the
// folding of style values, the classes of declared types, and the application to sites.
#pragma once

#include "check/style.h"

struct StyleCtx {
    Arena *arena;
    AstModule *module;
    StyleImportFn resolve;  // may be null
    void *resolve_user;
    DiagFn diag;
    void *user;
    bool failed;            // something was reported or could not be built
    StyleRule *rules;       // the rule set being built
    u32 rule_count;
    u32 rule_cap;
};

// Reports one error and marks the styling failed.
void s_error(StyleCtx *ctx, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// A module's component named by exactly this text, or null.
AstComponent *style_component(const AstModule *module, const char *name, u32 len);
// Folds a style value in the context of module m (the styled one, or the one an imported
// const comes from); false after reporting why it is no constant.
bool style_fold(StyleCtx *ctx, const AstModule *m, const AstExpr *expr, StyleValue *out);
StyleClass style_classify(const AstModule *module, const TypeRef *type);
// Whether the value fits the class; reports why not, naming the word ("prop" or "#style
// const"), the name and the declared type.
bool style_value_fits(StyleCtx *ctx, const StyleClass &cls, const StyleValue &value, const char *word,
                      const char *name, u32 len, const TypeRef *type, SrcPos pos);
// The literal a value becomes where the class is declared; null when there is none.
AstExpr *style_value_expr(Arena *arena, const StyleValue &value, const StyleClass &cls, SrcPos pos);
// Writes the rules' values into every view instance and struct literal of the module.
void style_sites(StyleCtx *ctx);

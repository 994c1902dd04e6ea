// The #shader region: a module of its own parsed in shader mode, refused where a GPU cannot run
// it, then appended to the file's module. Every stage function is renamed "__shader_" + name,
// and a pub const of its old name describes the compiled shader as a gpu.Shader.
#include <cstring>

#include "ast_make.h"
#include "parser.h"
#include "region_readers.h"
#include "src_paths.h"

namespace {

// Carries the outcome of the region's checks. refuse sets failed and nothing clears it, so a whole
// round of checks can run before vesk_merge_shader_region tests it once.
struct Report {
    Arena *arena;  // whose path table the positions index
    DiagFn diag_fn;
    void *user;
    bool failed;
};

// Each finding is its own error, so that one region shows all of them.
void refuse(Report &r, SrcPos pos, const char *message) {
    r.failed = true;
    // A null diag_fn only silences the message: failed is already set, so the merge still returns
    // false.
    if (!r.diag_fn) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(r.arena, pos);
    d.message = message;
    r.diag_fn(&d, r.user);
}

bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    // Two empty texts are equal whatever their pointers. The length test comes first so that
    // memcmp is never handed a null pointer, which it does not allow even for zero bytes.
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

// Hangs a whole chain behind the last item of another list. The nodes are relinked, not copied,
// and a null chain leaves the list as it was.
template <typename T>
void append_list(T **head, T *items) {
    while (*head) head = &(*head)->next;
    *head = items;
}

AstExpr *empty_string(Arena *arena, SrcPos pos) {
    AstExpr *e = ast_expr_new(arena, EXPR_STRING, pos);
    if (e) e->string_lit.text = "";
    return e;
}

// pub const N: G.Shader = G.Shader { glsl: "", msl: "", layout: "", spirv: "" };
AstConst *shader_const(Arena *arena, AstFn *fn, const char *gpu, u32 gpu_len) {
    SrcPos pos = fn->pos;
    // ".Shader" takes 7 bytes and its NUL one more: an import named gpu gives 3 + 8 = 11 bytes and
    // a name_len of 10.
    char *type_name = static_cast<char *>(vesk_arena_alloc(arena, u64(gpu_len) + 8, 1));
    AstConst *c = vesk_arena_new<AstConst>(arena);
    TypeRef *type = vesk_arena_new<TypeRef>(arena);
    AstExpr *lit = ast_expr_new(arena, EXPR_STRUCT_LIT, pos);
    AstFieldInit *fields = vesk_arena_new_array<AstFieldInit>(arena, 5);
    if (!type_name || !c || !type || !lit || !fields) return nullptr;
    std::memcpy(type_name, gpu, gpu_len);
    std::memcpy(type_name + gpu_len, ".Shader", 8);
    type->kind = TYPE_NAMED;
    type->pos = pos;
    type->named.name = type_name;
    type->named.name_len = gpu_len + 7;
    static const char *const names[] = {"Shader", "glsl", "msl", "layout", "spirv"};
    // Entry 0 is the type's name after the dot and gets no value; the test on i gives the four
    // entries after it an empty string each.
    for (u32 i = 0; i < 5; i++) {
        fields[i].name = names[i];
        fields[i].name_len = u32(std::strlen(names[i]));
        if (i && !(fields[i].value = empty_string(arena, pos))) return nullptr;
    }
    // The literal names only the import here, with Shader as its first field, while the TypeRef
    // above spells out the dotted name. That is why field_count is 5 for four texts.
    lit->struct_lit.type = gpu;
    lit->struct_lit.type_len = gpu_len;
    lit->struct_lit.fields = fields;
    lit->struct_lit.field_count = 5;
    c->pos = pos;
    // The const takes the name the function had in the source, so shader_name must be set before
    // this is called.
    c->name = fn->shader_name;
    c->name_len = fn->shader_name_len;
    c->type = type;
    c->init = lit;
    c->pub = 1;
    c->shader_of = fn;
    return c;
}

// What a GPU module cannot hold; reports each finding.
void check_gpu_module(Report &r, AstModule *sh) {
    // Only the head of a list is reported: a region with three variables gets one error, at the
    // first of them.
    if (sh->globals) refuse(r, sh->globals->pos, "a #shader region has no variables: a shader reads its parameters, consts and literals");
    if (sh->components) refuse(r, sh->components->pos, "components belong in #code or #view, not #shader");
    if (sh->threads) refuse(r, sh->threads->pos, "threads belong in #code, not #shader");
    if (sh->vesk_blocks) refuse(r, sh->vesk_blocks->pos, "a #shader region has no @vesk blocks: generate in #code");
    if (sh->links) refuse(r, sh->links->pos, "a #shader region links no C library: a shader runs on the GPU");
    const char *records = "a #shader region holds structs, enums, consts and functions: a GPU has no unions or tagged unions";
    if (sh->unions) refuse(r, sh->unions->pos, records);
    else if (sh->taggeds) refuse(r, sh->taggeds->pos, records);
    // Marks each accepted function without a stage as SHADER_HELPER, so that the merge can pass
    // over it when it makes the consts.
    for (AstFn *f = sh->functions; f; f = f->next) {
        if (f->extern_ || f->comptime || f->receiver)
            refuse(r, f->pos, "a #shader region's functions are shaders and their helpers: no extern fn, @vesk fn or method here");
        else if (f->shader_stage == SHADER_NONE)
            f->shader_stage = SHADER_HELPER;
    }
}

// Moves the shader module's imports over, dropping those the module already has.
void merge_imports(AstModule *m, AstModule *sh) {
    AstImport **tail = &m->imports;
    while (*tail) tail = &(*tail)->next;
    AstImport *next;
    for (AstImport *i = sh->imports; i; i = next) {
        // Read before the node is relinked, since i->next is cut below.
        next = i->next;
        bool have = false;
        // The walk also meets the imports moved in earlier rounds, so a repeat within the region
        // is dropped too. Both name and path must match: one path under two names stays as two
        // imports.
        for (const AstImport *o = m->imports; o && !have; o = o->next)
            have = same(o->local, o->local_len, i->local, i->local_len) && same(o->path, o->path_len, i->path, i->path_len);
        if (have) continue;
        i->next = nullptr;
        *tail = i;
        tail = &i->next;
    }
    sh->imports = nullptr;
}

}  // namespace

bool vesk_merge_shader_region(Arena *arena, AstModule *m, Scanner *scanner, DiagFn diag_fn, void *user) {
    if (!m || !scanner) return false;
    AstModule *sh = parse_module(arena, scanner, diag_fn, user, true, PROFILE_T2, false);
    if (!sh) return false;
    Report r{arena, diag_fn, user, false};
    // The checks run before m is touched, so a region refused here leaves the module as it was.
    check_gpu_module(r, sh);
    if (r.failed) return false;
    merge_imports(m, sh);

    // Sought after the imports are merged, so an import of gpu counts whether the module or the
    // region wrote it. The first one found gives the name used in the consts.
    const AstImport *gpu = nullptr;
    for (const AstImport *i = m->imports; i && !gpu; i = i->next)
        if (same(i->path, i->path_len, "gpu", 3)) gpu = i;
    // The new consts go behind the region's own and reach the module with them in the append
    // below.
    AstConst **consts_tail = &sh->consts;
    while (*consts_tail) consts_tail = &(*consts_tail)->next;
    for (AstFn *f = sh->functions; f; f = f->next) {
        // Relies on the order of the stage values: those above SHADER_HELPER are the shaders that
        // need a const.
        if (f->shader_stage <= SHADER_HELPER) continue;
        if (!gpu) {
            refuse(r, f->pos, "a shader is a gpu.Shader in the program: the module needs import gpu from \"gpu\";");
            return false;
        }
        // 9 bytes of prefix and a NUL: "blur" takes 4 + 10 = 14 bytes and ends with a name_len of
        // 13.
        char *renamed = static_cast<char *>(vesk_arena_alloc(arena, u64(f->name_len) + 10, 1));
        if (!renamed) {
            refuse(r, f->pos, vesk_arena_oom_message());
            return false;
        }
        f->shader_name = f->name;
        f->shader_name_len = f->name_len;
        std::memcpy(renamed, "__shader_", 9);
        if (f->name_len) std::memcpy(renamed + 9, f->name, f->name_len);
        renamed[9 + f->name_len] = 0;
        f->name = renamed;
        f->name_len += 9;
        AstConst *c = shader_const(arena, f, gpu->local ? gpu->local : "gpu", gpu->local ? gpu->local_len : 3);
        if (!c) {
            refuse(r, f->pos, vesk_arena_oom_message());
            return false;
        }
        *consts_tail = c;
        consts_tail = &c->next;
    }
    // Declarations move only after each stage function has its const, so a failure in the loop
    // adds none of them to the module.
    append_list(&m->functions, sh->functions);
    append_list(&m->structs, sh->structs);
    append_list(&m->enums, sh->enums);
    append_list(&m->consts, sh->consts);
    append_list(&m->aliases, sh->aliases);
    return true;
}

/*
 * Checks the signatures of shader functions and refuses helpers that recurse. check_shader_rules
 * walks the module's functions and, for each shader function, judges its parameters one by one,
 * then a pixel stage's first parameter, then its result, resolving the declared types as it goes.
 * Findings go to the context as errors and do not stop the walk, so one run can report several.
 * Recursion is read from the helper calls recorded in the context, so they must be in place before
 * the check runs.
 */
#include "check/shader_rules.h"

#include <cstring>

#include "check/report.h"
#include "check/resolve.h"
#include "front/src_paths.h"
#include "front/work_stack.h"

namespace {

// Indexed by a parameter's shader_mod, so the order must follow the SHADER_MOD values. The empty
// word stands for an unmarked parameter.
const char *const kRoleWords[] = {"", "uniform", "instance", "payload", "vertices", "primitives"};

const char *role_word(u8 role) { return role < 6 ? kRoleWords[role] : "?"; }

// The file part of a path: after its last separator.
const char *file_part(const char *path) {
    const char *start = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') start = p + 1;
    return start;
}

// The standard library's vector type gpu.<name>: a struct declared in gpu.vesk or math3d.vesk.
bool gpu_type(const TcContext *ctx, const RType &t, const char *name) {
    if (t.kind != RT_STRUCT || t.index >= ctx->struct_count) return false;
    const TcStructEntry *e = &ctx->structs[t.index];
    if (e->is_union) return false;
    // An entry with a canonical twin is judged by that twin's declaration, whose file and name are
    // what count below.
    if (e->canon >= 0 && u32(e->canon) < ctx->struct_count) e = &ctx->structs[e->canon];
    const AstStruct *decl = static_cast<const AstStruct *>(e->decl);
    const char *path = decl ? vesk_arena_pos_path(ctx->arena, decl->pos) : nullptr;
    if (!path) return false;
    const char *file = file_part(path);
    if (std::strcmp(file, "gpu.vesk") != 0 && std::strcmp(file, "math3d.vesk") != 0) return false;
    return text_is(decl->name, decl->name_len, name);
}

bool is_struct(const RType &t) { return t.kind == RT_STRUCT; }
bool ptr_to_struct(const RType &t) { return t.kind == RT_PTR && t.inner && t.inner->kind == RT_STRUCT; }

// A pointer to an array of a known, non-zero count whose element passes.
template <typename Elem>
bool ptr_to_array_of(const RType &t, Elem elem) {
    if (t.kind != RT_PTR || !t.inner || t.inner->kind != RT_ARRAY) return false;
    const RType &a = *t.inner;
    return a.inner && a.count && elem(*a.inner);
}

// A shader function may carry a separate shader_name. Messages prefer it and fall back to the
// function's own name.
const char *display_name(const AstFn *f, int *len) {
    if (f->shader_name) {
        *len = int(f->shader_name_len);
        return f->shader_name;
    }
    *len = int(f->name_len);
    return f->name;
}

// uniforms is the caller's running count for one function. The role rules come first in the
// switch. Roles that break out of it also face the two general rules at the end, while those that
// return have been judged in full.
void check_param(TcContext *ctx, const AstFn *f, const AstParam &p, u32 *uniforms) {
    RType t = resolve_type_ref(ctx, p.type);
    // A type that did not resolve can't be judged, so no rule is applied to it.
    if (t.kind == RT_ERROR) return;
    u8 stage = f->shader_stage;
    u8 role = p.shader_mod;
    int n = int(p.name_len);
    SrcPos at = p.type ? p.type->pos : f->pos;
    if (stage == SHADER_HELPER && role != SHADER_MOD_PLAIN) {
        tc_errorf(ctx, at, "'%.*s': `%s` is a stage's parameter (a helper takes values)", n, p.name, role_word(role));
        return;
    }
    bool task_or_mesh = stage == SHADER_TASK || stage == SHADER_MESH;
    switch (role) {
    case SHADER_MOD_UNIFORM:
        // Compared with exactly 2, so a third or fourth uniform does not repeat the message.
        if (++*uniforms == 2)
            tc_errorf(ctx, at, "'%.*s': a stage has one uniform struct; put its values in the first one's fields", n, p.name);
        if (!is_struct(t))
            tc_errorf(ctx, at, "'%.*s': a uniform is a struct (`%.*s: uniform Params`): a %s is one of its fields", n, p.name, n,
                      p.name, rtype_name(ctx, t));
        break;
    case SHADER_MOD_INSTANCE:
        if (stage != SHADER_VERTEX)
            tc_errorf(ctx, at, "'%.*s': `instance` is a vertex stage's: a stream advancing once per instance", n, p.name);
        break;
    case SHADER_MOD_VERTICES:
    case SHADER_MOD_PRIMITIVES: {
        if (stage != SHADER_MESH) {
            tc_errorf(ctx, at, "'%.*s': `%s` is a mesh stage's output", n, p.name, role_word(role));
            return;
        }
        if (role == SHADER_MOD_VERTICES) {
            // The array's count is the most vertices the stage may write, so an array without a
            // count is refused along with a wrong element type.
            if (!ptr_to_array_of(t, is_struct))
                tc_errorf(ctx, at,
                          "'%.*s': a mesh stage's vertices are a pointer to an array of its vertex struct, as many as it "
                          "writes at most: `%.*s: vertices *[64]MeshV`",
                          n, p.name, n, p.name);
        } else if (!ptr_to_array_of(t, [&](const RType &e) { return gpu_type(ctx, e, "UVec3"); })) {
            tc_errorf(ctx, at,
                      "'%.*s': a mesh stage's triangles are a pointer to an array of gpu.UVec3, as many as it writes at "
                      "most: `%.*s: primitives *[126]gpu.UVec3`",
                      n, p.name, n, p.name);
        }
        // Returning here matters: the general rule below refuses pointers to non-structs, and
        // these two roles require a pointer to an array.
        return;
    }
    case SHADER_MOD_PAYLOAD:
        if (!task_or_mesh)
            tc_errorf(ctx, at, "'%.*s': `payload` is a task stage's (written) or a mesh stage's (read)", n, p.name);
        else if (!ptr_to_struct(t))
            tc_errorf(ctx, at, "'%.*s': a payload is a struct the task stage writes: `%.*s: payload *Visible`", n, p.name, n,
                      p.name);
        // Leaves before the general pointer rule, so a payload pointing at a non-struct gets one
        // error instead of two.
        return;
    default: break;
    }
    // A plain parameter of these stages must be a pointer, struct or slice. A bare number such as
    // a u32 is refused and belongs in the uniform struct.
    if (task_or_mesh && role == SHADER_MOD_PLAIN && t.kind != RT_PTR && t.kind != RT_STRUCT && t.kind != RT_SLICE)
        tc_errorf(ctx, at, "'%.*s': a %s stage takes resources, a uniform and its payload%s, not a %s value", n, p.name,
                  stage == SHADER_MESH ? "mesh" : "task", stage == SHADER_MESH ? ", vertices and primitives" : "",
                  rtype_name(ctx, t));
    // A pointer is bound as a single struct in a storage buffer. `*f32` is therefore refused, and
    // the message offers `[]f32` or a struct field.
    if (stage != SHADER_HELPER && t.kind == RT_PTR && t.inner && t.inner->kind != RT_STRUCT) {
        const char *pointee = rtype_name(ctx, *t.inner);
        tc_errorf(ctx, at,
                  "'%.*s': a pointer parameter is one struct in a storage buffer; a %s has no binding of its own (`[]%s`, "
                  "or a field of a struct)",
                  n, p.name, rtype_name(ctx, t), pointee);
    }
}

bool pixel_result_ok(const TcContext *ctx, const RType &r) {
    // The vector types are structs themselves, so they are accepted here before the struct rule
    // below looks at fields.
    if (r.kind == RT_VOID || gpu_type(ctx, r, "Vec4") || gpu_type(ctx, r, "UVec4")) return true;
    if (r.kind != RT_STRUCT || r.index >= ctx->struct_count) return false;
    const TcStructEntry &e = ctx->structs[r.index];
    // A struct stands for several colour targets: 1 to 8 fields, each a Vec4 or a UVec4. One field
    // of another type refuses the whole struct.
    if (e.is_union || e.field_count < 1 || e.field_count > 8 || !e.field_types) return false;
    for (u32 k = 0; k < e.field_count; k++)
        if (!gpu_type(ctx, e.field_types[k], "Vec4") && !gpu_type(ctx, e.field_types[k], "UVec4")) return false;
    return true;
}

// Vertex stages and helpers have no case below, so this function puts no limit on their results.
void check_result(TcContext *ctx, AstFn *f) {
    RType r = resolve_type_ref(ctx, f->ret);
    if (r.kind == RT_ERROR) return;
    int dn;
    const char *d = display_name(f, &dn);
    switch (f->shader_stage) {
    case SHADER_PIXEL:
        if (!pixel_result_ok(ctx, r))
            tc_errorf(ctx, f->pos,
                      "pixel fn %.*s: a pixel stage returns its colour, a gpu.Vec4 (not %s; a gpu.UVec4 for an integer "
                      "target, a struct of them for several targets, nothing for a depth-only pass)",
                      dn, d, rtype_name(ctx, r));
        break;
    case SHADER_COMPUTE:
        if (r.kind != RT_VOID)
            tc_errorf(ctx, f->pos, "compute fn %.*s: a compute stage returns nothing: it writes its results to storage buffers", dn, d);
        break;
    case SHADER_TASK:
        if (!gpu_type(ctx, r, "UVec3"))
            tc_errorf(ctx, f->pos,
                      "task fn %.*s: a task stage returns the mesh workgroups it launches, a gpu.UVec3 (the same in every "
                      "invocation), not %s",
                      dn, d, rtype_name(ctx, r));
        break;
    case SHADER_MESH: {
        if (r.kind != RT_VOID)
            tc_errorf(ctx, f->pos, "mesh fn %.*s: a mesh stage returns nothing: it writes its vertices and primitives", dn, d);
        // Each comparison adds 1 or 0. Both roles must occur exactly once, so a missing one and a
        // repeated one give the same error.
        u32 vertices = 0, primitives = 0;
        for (u32 k = 0; f->params && k < f->param_count; k++) {
            vertices += f->params[k].shader_mod == SHADER_MOD_VERTICES;
            primitives += f->params[k].shader_mod == SHADER_MOD_PRIMITIVES;
        }
        if (vertices != 1 || primitives != 1)
            tc_errorf(ctx, f->pos,
                      "mesh fn %.*s: a mesh stage has one `vertices` and one `primitives` parameter (`v: vertices "
                      "*[64]MeshV, t: primitives *[126]gpu.UVec3`)",
                      dn, d);
        break;
    }
    default: break;
    }
}

// A pixel fn without parameters fails too. A first parameter whose type did not resolve passes, so
// it is not reported again here.
void check_pixel_first(TcContext *ctx, AstFn *f) {
    bool ok = false;
    if (f->params && f->param_count) {
        RType t = resolve_type_ref(ctx, f->params[0].type);
        ok = t.kind == RT_ERROR || (t.kind == RT_STRUCT && f->params[0].shader_mod == SHADER_MOD_PLAIN);
    }
    if (ok) return;
    int dn;
    const char *d = display_name(f, &dn);
    tc_errorf(ctx, f->pos,
              "pixel fn %.*s: a pixel fn's first parameter is the vertex shader's output struct, interpolated: `pixel fn "
              "%.*s(v: Out, ...)`",
              dn, d, dn, d);
}

}  // namespace

bool shader_reaches(const TcContext *ctx, const AstFn *from, const AstFn *target) {
    // Depth first over the recorded helper calls; the visited set and the stack grow on the
    // heap, so a long chain of helpers is searched to its end.
    PtrMap visited{};
    Arena *arena = ctx->arena;
    WorkStack<const AstFn *> pending;
    // The start is pushed without being marked as visited, and each callee is compared with the
    // target before the visited test. That lets a function be its own target: if a calls b and b
    // calls a, popping a pushes b, and popping b meets a, so the answer is true.
    pending.push(from);
    const AstFn *f;
    bool found = false;
    while (!found && pending.pop(&f)) {
        for (u32 i = 0; i < ctx->shader_call_count; i++) {
            const TcShaderCall &c = ctx->shader_calls[i];
            if (c.caller != f) continue;
            if (c.callee == target) {
                found = true;
                // Leaves the inner loop only. The found flag then ends the outer one.
                break;
            }
            u32 seen;
            if (ptr_map_get(&visited, c.callee, &seen)) continue;
            if (!ptr_map_put(&visited, arena, c.callee, 1)) continue;
            pending.push(c.callee);
        }
    }
    return found;
}

void check_shader_rules(TcContext *ctx) {
    if (!ctx->fn_kinds.shader) return;
    for (AstFn *f = ctx->module->functions; f; f = f->next) {
        if (f->shader_stage == SHADER_NONE) continue;
        // Starts again for each function, since the limit of one uniform holds per stage.
        u32 uniforms = 0;
        for (u32 k = 0; f->params && k < f->param_count; k++) check_param(ctx, f, f->params[k], &uniforms);
        if (f->shader_stage == SHADER_PIXEL) check_pixel_first(ctx, f);
        check_result(ctx, f);
        // Asks whether the helper can reach itself, which covers direct recursion as well as a
        // cycle through others. Each helper on a cycle gets its own error.
        if (f->shader_stage == SHADER_HELPER && shader_reaches(ctx, f, f))
            tc_errorf(ctx, f->pos,
                      "fn %.*s calls itself (through the functions it calls): a GPU has no call stack, so a shader can't "
                      "recurse; use a loop",
                      int(f->name_len), f->name);
    }
}

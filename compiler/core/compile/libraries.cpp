/*
 * Works out which modules each shared library in a merged program owns, then marks functions as
 * exported from, or imported into, the binary being built. apply_libraries drives this: lib_claim
 * follows imports to fill an owner array, lib_module_id turns a module's path into an id, and
 * lib_symbol joins that id to a function's name, so both sides of a library boundary arrive at the
 * same symbol. When module 0 is a library, its interface text is stored on the program too. The
 * shared setting is one process-wide flag that apply_libraries reads, so it has to be set before
 * that call.
 */
#include "libraries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/src_paths.h"
#include "library_api.h"
#include "merge.h"

namespace {

bool g_libraries_shared;

void report(const ModuleRegistry *reg, SrcPos pos, const char *message) { reg_report(reg, pos, message); }

bool is_sep(char c) { return c == '/' || c == '\\'; }

// False when len equals n: a caller that cuts off the prefix is left with at least one character.
bool starts_with(const char *s, u32 len, const char *prefix, u32 n) { return len > n && std::memcmp(s, prefix, n) == 0; }

// Walks from `lib` along imports, giving each module it reaches to that library: a module
// that is a library, a runtime module or links C libraries of its own stops the walk (unless
// it is the library itself). A module a second library reaches gets -2.
bool lib_claim(ModuleRegistry *reg, u32 lib, i32 *owner, u8 *visited) {
    // A module is marked visited when it is pushed, not when it is popped, so an index enters the
    // stack at most once and reg->count slots are enough. The walk needs visited to arrive zeroed.
    u32 *stack = vesk_arena_new_array<u32>(reg->arena, reg->count);
    if (!stack) return false;
    u32 depth = 0;
    stack[depth++] = lib;
    visited[lib] = 1;
    while (depth) {
        u32 k = stack[--depth];
        const AstModule *m = reg->modules[k].ast;
        if (!m) continue;
        if (k != lib && (m->library || m->runtime || m->links || m->emits_link)) continue;
        // -1 means unowned. The first library to get here writes its own module index, a second
        // one turns that into -2, and a third leaves it at -2.
        owner[k] = owner[k] == -1 ? i32(lib) : -2;
        for (const AstImport *imp = m->imports; imp; imp = imp->next) {
            i32 t = find_module_for_import(reg, imp);
            if (t < 0 || visited[t]) continue;
            visited[t] = 1;
            stack[depth++] = u32(t);
        }
    }
    return true;
}

// id, ".", [receiver, "."], name: the name a library function has outside its library. An
// @export function keeps its own external name (its symbol, else its name): that is the name C
// code and the @export clash check know it by.
const char *lib_symbol(Arena *arena, const char *id, u32 id_len, const TacFn &f, u32 *out_len) {
    if (f.export_) {
        *out_len = f.symbol ? f.symbol_len : f.name_len;
        return f.symbol ? f.symbol : f.name;
    }
    // With id "net/http", receiver "Conn" and name "send" this is 8 + 1 + 5 + 4 = 18, for
    // "net/http.Conn.send". A function without a receiver drops the middle part and its dot.
    u32 n = id_len + 1 + (f.receiver_len ? f.receiver_len + 1 : 0) + f.name_len;
    char *out = vesk_arena_new_array<char>(arena, n + 1);
    if (!out) return nullptr;
    u32 at = 0;
    std::memcpy(out, id, id_len), at += id_len;
    out[at++] = '.';
    if (f.receiver_len) {
        std::memcpy(out + at, f.receiver, f.receiver_len), at += f.receiver_len;
        out[at++] = '.';
    }
    std::memcpy(out + at, f.name, f.name_len);
    out[n] = 0;
    *out_len = n;
    return out;
}

// The library symbols of every function with a body in [from, to): exported under them.
bool export_range(ModuleRegistry *reg, TacModule *m, u32 from, u32 to, const char *id, u32 id_len) {
    for (u32 f = from; f < to && f < m->fns_count; f++) {
        TacFn &fn = m->fns[f];
        // A function without a body, or marked link_only, keeps the symbol it has.
        if (!fn.block_count || fn.link_only) continue;
        u32 n = 0;
        const char *symbol = lib_symbol(reg->arena, id, id_len, fn, &n);
        if (!symbol) return false;
        fn.symbol = symbol;
        fn.symbol_len = n;
        fn.lib_export = 1;
    }
    return true;
}

// The library's interface text over the given modules, kept in the arena with the program.
bool set_library_api(Arena *arena, TacModule *m, const AstModule *root, const AstModule *const *trees,
                     const char *const *ids, const u32 *id_lens, u32 count) {
    u64 len = 0;
    char *text = vesk_library_api(root->library, root->library_len, trees, ids, id_lens, count, &len);
    if (!text) return false;
    char *kept = vesk_arena_new_array<char>(arena, len + 1);
    // Copying len + 1 bytes takes the terminator along. The generated text is heap memory owned
    // here, so it is freed before kept is tested and neither outcome leaks it.
    if (kept) std::memcpy(kept, text, len + 1);
    std::free(text);
    if (!kept) return false;
    m->library_api = kept;
    m->library_api_len = len;
    return true;
}

}  // namespace

void vesk_set_libraries_shared(int on) { g_libraries_shared = on != 0; }
bool vesk_libraries_shared() { return g_libraries_shared; }

// The id is the path relative to the library root's directory, else relative to the first include
// path that holds it, else the bare file name. With root "src/net/lib.vesk" dir is 8, so
// "src/net/http/get.vesk" becomes "http/get". A root path without a separator leaves dir at 0 and
// skips the first rule. The result is in the arena; null means memory ran out.
const char *lib_module_id(ModuleRegistry *reg, u32 module, u32 lib, u32 *out_len) {
    const ModuleRecord &m = reg->modules[module];
    const ModuleRecord &l = reg->modules[lib];
    const char *path = m.path ? m.path : "";
    u32 len = m.path ? m.path_len : 0;
    const char *id = nullptr;
    u32 id_len = 0;
    u32 dir = 0;  // the library root's directory, up to and including its last separator
    for (u32 k = 0; l.path && k < l.path_len; k++)
        if (is_sep(l.path[k])) dir = k + 1;
    if (dir && starts_with(path, len, l.path, dir)) id = path + dir, id_len = len - dir;
    for (u32 i = 0; !id && i < reg->include_count; i++) {
        const char *inc = reg->include_paths[i];
        u32 n = u32(std::strlen(inc));
        while (n && is_sep(inc[n - 1])) n--;
        // The character after the prefix has to be a separator, or include path "inc" would also
        // match "include/a.vesk". Trailing separators were trimmed above, so "inc/" and "inc" give
        // the same id.
        if (starts_with(path, len, inc, n) && is_sep(path[n]) && len > n + 1) id = path + n + 1, id_len = len - n - 1;
    }
    if (!id) {
        u32 base = 0;
        for (u32 k = 0; k < len; k++)
            if (is_sep(path[k])) base = k + 1;
        id = path + base, id_len = len - base;
    }
    while (id_len >= 2 && id[0] == '.' && is_sep(id[1])) id += 2, id_len -= 2;
    // The length test keeps a file named just ".vesk" from ending up with an empty id.
    if (id_len > 5 && std::memcmp(id + id_len - 5, ".vesk", 5) == 0) id_len -= 5;
    char *out = vesk_arena_new_array<char>(reg->arena, id_len + 1);
    if (!out) return nullptr;
    // Separators are unified so that a module gets the same symbols whichever kind its path was
    // written with.
    for (u32 k = 0; k < id_len; k++) out[k] = id[k] == '\\' ? '/' : id[k];
    out[id_len] = 0;
    *out_len = id_len;
    return out;
}

// Succeeds at once when no module is a library. A false result means a reported error or exhausted
// memory, and merged may then already be partly rewritten.
bool apply_libraries(ModuleRegistry *reg, TacModule *merged) {
    u32 n = reg->count;
    i32 *owner = vesk_arena_new_array<i32>(reg->arena, n);
    if (!owner) return false;
    bool any = false;
    for (u32 k = 0; k < n; k++) owner[k] = -1;
    for (u32 k = 0; k < n; k++) {
        if (!reg->modules[k].ast || !reg->modules[k].ast->library) continue;
        any = true;
        // Each library starts with a fresh array. Sharing one would hide modules an earlier
        // library had reached, and the -2 case would never show up.
        u8 *visited = vesk_arena_new_array<u8>(reg->arena, n);
        if (!visited || !lib_claim(reg, k, owner, visited)) return false;
    }
    if (!any) return true;
    bool ok = true;
    for (u32 k = 0; k < n; k++) {
        if (owner[k] != -2) continue;
        // A module two libraries reach goes back to unowned, so it is neither exported nor
        // imported below and its functions keep their bodies. That works only without mutable
        // variables, since each binary would hold its own copy of them.
        owner[k] = -1;
        const ModuleRecord &r = reg->modules[k];
        bool vars = false;
        for (const AstConst *g = r.ast ? r.ast->globals : nullptr; g && !vars; g = g->next) vars = g->mutable_ && !g->stub;
        if (!vars) continue;
        char text[1400];
        std::snprintf(text, sizeof text,
                      "module '%s' has variables and two shared libraries reach it: a process can have one copy of them; make it part of one library",
                      r.path);
        report(reg, vesk_src_pos(reg->arena, r.path, 1, 1), text);
        ok = false;
    }
    // Checked after the loop, so one run reports every module with this conflict.
    if (!ok) return false;
    // Each library's name, NUL-terminated: the link library of what is imported from it.
    const char **names = vesk_arena_new_array<const char *>(reg->arena, n);
    if (!names) return false;
    for (u32 k = 0; k < n; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (m && m->library && !(names[k] = arena_text(reg->arena, m->library, m->library_len))) return false;
    }
    const AstModule *root = reg->modules[0].ast;
    bool root_lib = root && root->library;
    if (root_lib) {
        merged->library_name = names[0];
        merged->library_name_len = root->library_len;
        // The interface text: the library's own modules, in order.
        const AstModule **trees = vesk_arena_new_array<const AstModule *>(reg->arena, reg->order_count + 1);
        const char **ids = vesk_arena_new_array<const char *>(reg->arena, reg->order_count + 1);
        u32 *id_lens = vesk_arena_new_array<u32>(reg->arena, reg->order_count + 1);
        if (!trees || !ids || !id_lens) return false;
        u32 count = 0;
        for (u32 p = 0; p < reg->order_count; p++) {
            u32 k = reg->order[p];
            // Owner 0 is module 0, the root library. Modules reset to unowned above stay out of
            // the interface text.
            if (owner[k] != 0) continue;
            trees[count] = reg->modules[k].ast;
            if (!(ids[count] = lib_module_id(reg, k, 0, &id_lens[count]))) return false;
            count++;
        }
        if (!set_library_api(reg->arena, merged, root, trees, ids, id_lens, count)) return false;
    }
    for (u32 p = 0; p < reg->order_count; p++) {
        u32 k = reg->order[p];
        i32 e = owner[k];
        // The root library's own modules are exported whatever the flag says. Modules of other
        // libraries are turned into imports only in shared mode; otherwise their code stays in the
        // program as it is.
        if (e < 0 || !((root_lib && e == 0) || g_libraries_shared)) continue;
        const ModuleRecord &r = reg->modules[k];
        u32 id_len = 0;
        const char *id = lib_module_id(reg, k, u32(e), &id_len);
        if (!id) return false;
        if (root_lib && e == 0) {
            if (!export_range(reg, merged, r.fn_base, r.fn_base + r.fn_count, id, id_len)) return false;
            continue;
        }
        // Another library's module: its functions are that library's, imported.
        for (u32 f = r.fn_base; f < r.fn_base + r.fn_count && f < merged->fns_count; f++) {
            TacFn &fn = merged->fns[f];
            if (!fn.block_count || fn.link_only) continue;
            u32 sn = 0;
            const char *symbol = lib_symbol(reg->arena, id, id_len, fn, &sn);
            if (!symbol) return false;
            // The symbol has to be built before this rename. The library exports its initializer
            // under "__vesk_init" with the module id in front, and an import made from "$libinit"
            // would not match it.
            if (fn.name_len == 11 && std::memcmp(fn.name, "__vesk_init", 11) == 0) fn.name = "$libinit", fn.name_len = 8;
            // Dropping the body is what makes this an import. It also keeps the library's own uses
            // of its variables out of the scan below, which walks the blocks that remain.
            fn.blocks = nullptr;
            fn.block_count = fn.block_cap = 0;
            fn.lib_import = 1;
            fn.link_lib = names[e];
            fn.link_lib_len = reg->modules[e].ast->library_len;
            fn.symbol = symbol;
            fn.symbol_len = sn;
            fn.cabi = nullptr;
        }
    }
    if (!g_libraries_shared) return true;
    // Runs after the bodies of imported functions are gone, so what it finds are uses of a
    // library's variables from outside that library. It stops at the first one.
    for (u32 f = 0; f < merged->fns_count; f++) {
        const TacFn &fn = merged->fns[f];
        for (u32 b = 0; b < fn.block_count; b++)
            for (u32 i = 0; i < fn.blocks[b].count; i++) {
                const TacIns &in = fn.blocks[b].ins[i];
                if (!names_global(in) || in.a.value < 0 || u64(in.a.value) >= merged->global_count) continue;
                u32 g = u32(in.a.value);
                for (u32 p = 0; p < reg->order_count; p++) {
                    u32 k = reg->order[p];
                    const ModuleRecord &r = reg->modules[k];
                    i32 e = owner[k];
                    // Global g belongs to the module whose range starts at global_base: with base
                    // 10 and 4 globals, that is 10 to 13. Unowned modules and the root library's
                    // own are allowed.
                    if (e < 0 || (root_lib && e == 0) || !r.tac || g < r.global_base || g >= r.global_base + r.tac->global_count)
                        continue;
                    const TacGlobal &global = merged->globals[g];
                    char text[1600];
                    std::snprintf(text, sizeof text,
                                  "'%.*s' is a variable of '%s', which the shared library %.*s owns: with --libraries shared a program reaches a library's variables through its functions",
                                  int(global.name_len), global.name, r.path, int(reg->modules[e].ast->library_len),
                                  reg->modules[e].ast->library);
                    report(reg, in.pos, text);
                    return false;
                }
            }
    }
    return true;
}

// The counterpart of apply_libraries for when module 0 is the whole program: there is no ownership
// to settle, so all functions of m are exported under that one module's id. Does nothing when
// module 0 is not a library.
void library_single(ModuleRegistry *reg, TacModule *m) {
    const AstModule *root = reg->modules[0].ast;
    if (!root || !root->library) return;
    m->library_name = arena_text(reg->arena, root->library, root->library_len);
    m->library_name_len = root->library_len;
    if (!m->library_name) return;
    u32 id_len = 0;
    const char *id = lib_module_id(reg, 0, 0, &id_len);
    if (!id) return;
    // The addresses of root, id and id_len serve as arrays of one element.
    set_library_api(reg->arena, m, root, &root, &id, &id_len, 1);
    export_range(reg, m, 0, m->fns_count, id, id_len);
}

// Compares the names the linker would see, the symbol if set and else the function name, so two
// differently named functions can still clash. Imports and stubs do not count. A null diag only
// suppresses the messages; the result is the same.
bool vesk_check_library_exports(const TacModule *m, DiagFn diag, void *user) {
    auto export_name = [](const TacFn &f, u32 *len) {
        *len = f.symbol ? f.symbol_len : f.name_len;
        return f.symbol ? f.symbol : f.name;
    };
    auto path_of = [m](u32 module) {
        return m->module_stem_count && module < m->module_stem_count ? m->module_stem_paths[module] : "this module";
    };
    bool ok = true;
    for (u32 j = 0; j < m->fns_count; j++) {
        const TacFn &later = m->fns[j];
        if (!later.export_ || !later.block_count || later.import_stub) continue;
        u32 ln = 0;
        const char *lname = export_name(later, &ln);
        // Each function is compared with those before it and reported once, against the first
        // match: three functions sharing a name give two errors.
        for (u32 i = 0; i < j; i++) {
            const TacFn &earlier = m->fns[i];
            if (!earlier.export_ || !earlier.block_count || earlier.import_stub) continue;
            u32 en = 0;
            const char *ename = export_name(earlier, &en);
            if (en != ln || std::memcmp(ename, lname, ln) != 0) continue;
            ok = false;
            if (diag) {
                char text[1600];
                std::snprintf(text, sizeof text,
                              "two @export functions named '%.*s', in '%s' and in '%s': a library exports the @export functions of all its modules under their own names, so each name once; rename one or drop its @export",
                              int(ln), lname, path_of(earlier.module), path_of(later.module));
                Diag d{};
                d.severity = DIAG_ERROR;
                d.pos = SrcPos{0, 1, 1};
                d.path = path_of(later.module);
                // The message points into a local buffer, so it is valid only while diag runs.
                d.message = text;
                diag(&d, user);
            }
            break;
        }
    }
    return ok;
}

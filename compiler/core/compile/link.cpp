/*
 * Appends a runtime module to a program and points the program's imports of one library at the
 * appended bodies. vesk_link_runtime_static first has vesk_runtime_defines_imports report what is
 * lacking, so a refusal comes before the program is touched. It then copies globals, signatures
 * and functions behind the program's own, builds a map from import index to appended index, and
 * rewrites calls, function addresses and string relocations through it. This rests on the
 * program's functions keeping their indices while the runtime's start at the old function count.
 * The two queries at the end share links_lib and change nothing.
 */
#include "link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "merge.h"

namespace {

// The byte after the prefix decides: for lib "abc", both "abc" and "abc.dll" match and "abcd" does
// not. The length is tested before memcmp, and link_lib[n] is read only when the name is longer
// than n.
bool lib_matches(const TacFn &f, const char *lib, u32 n) {
    if (!f.link_lib || f.link_lib_len < n || std::memcmp(f.link_lib, lib, n) != 0) return false;
    return f.link_lib_len == n || f.link_lib[n] == '.';
}

// A function without blocks has no body, and that alone makes it an import here.
bool is_extern(const TacFn &f) { return f.block_count == 0; }

// Gives the name to link by: the symbol when it is not empty, else the function's own name. A null
// name becomes "" with length 0, so callers always have a pointer they can compare.
void import_name(const TacFn &f, const char **name, u32 *len) {
    if (f.symbol && f.symbol_len) {
        *name = f.symbol;
        *len = f.symbol_len;
    } else {
        *name = f.name ? f.name : "";
        *len = f.name ? f.name_len : 0;
    }
}

// The runtime functions the VM answers itself: a program keeps importing them. The VM knows
// them by the extern's own name, so an extern of another name that imports one of them is an
// ordinary import, bound to the runtime's function.
bool vm_answers_name(const char *name, u32 len) {
    static const char *const kNames[] = {"__veskrt_args_count", "__veskrt_arg_get", "__veskrt_hot_poll",
                                         "__veskrt_on_vesk_thread", "__veskrt_threads", "__veskrt_thread_spawn"};
    for (const char *k : kNames)
        if (std::strlen(k) == len && std::memcmp(k, name, len) == 0) return true;
    return false;
}

bool vm_answers(const TacFn &f) { return f.name && vm_answers_name(f.name, f.name_len); }

// The first function of m from `from` on with a body whose linked name (its export name when
// it has one) is exactly name, or -1.
i64 defined_in(const TacModule *m, u32 from, const char *name, u32 len) {
    // The scan is linear from `from`. The link passes the old function count, so a program
    // function with the same linked name is never taken for the runtime's.
    for (u32 k = from; k < m->fns_count; k++) {
        const TacFn &f = m->fns[k];
        const char *own;
        u32 own_len;
        import_name(f, &own, &own_len);
        if (!is_extern(f) && own_len == len && std::memcmp(own, name, len) == 0) return k;
    }
    return -1;
}

// Whether anything refers to function j. An import that is declared but never used may be missing
// from the runtime without an error.
bool uses_fn(const TacModule *m, u32 j) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a.kind == TAC_IMM && in.a.value == j) return true;
            }
    }
    // A function address stored in constant data has no instruction, so the relocations are
    // searched too.
    for (u32 k = 0; k < m->str_reloc_count; k++)
        if (m->str_relocs[k].kind == TAC_RELOC_FN && m->str_relocs[k].target == j) return true;
    return false;
}

// The message is built in a stack buffer and cut at 767 bytes, so diag must be done with it, or
// have copied it, when it returns.
void report_missing(DiagFn diag, void *user, const char *path, const char *name, u32 len, const char *lib,
                    const char *why) {
    char text[768];
    if (why)
        std::snprintf(text, sizeof text, "runtime %s does not define '%.*s', which this program calls (%s)", path, int(len),
                      name, why);
    else
        std::snprintf(text, sizeof text,
                      "runtime %s does not define '%.*s', which this program calls (build with --runtime shared to use the "
                      "%s library instead)",
                      path, int(len), name, lib);
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = SrcPos{0, 1, 1};
    d.path = path;
    d.message = text;
    if (diag) diag(&d, user);
}

bool links_lib(const TacModule *m, const char *lib, bool skip_vm) {
    if (!m || !lib) return false;
    u32 n = u32(std::strlen(lib));
    for (u32 k = 0; k < m->fns_count; k++) {
        const TacFn &f = m->fns[k];
        if (!is_extern(f) || f.link_only || !lib_matches(f, lib, n)) continue;
        if (!skip_vm || !vm_answers(f)) return true;
    }
    return false;
}

}  // namespace

bool vesk_module_links_lib(const TacModule *m, const char *lib) { return links_lib(m, lib, false); }

bool vesk_module_links_lib_beyond_vm(const TacModule *m, const char *lib) { return links_lib(m, lib, true); }

bool vesk_runtime_defines_imports(const TacModule *p, const TacModule *r, const char *lib, const char *path, DiagFn diag,
                                  void *user, const char *missing_why) {
    const u32 lib_len = lib ? u32(std::strlen(lib)) : 0;
    bool missing = false;
    // With a null lib the loop does not run and the answer is true. A missing function does not
    // end the loop, so one run reports them all.
    for (u32 j = 0; lib && j < p->fns_count; j++) {
        const TacFn &f = p->fns[j];
        if (!is_extern(f) || !lib_matches(f, lib, lib_len)) continue;
        const char *name;
        u32 len;
        import_name(f, &name, &len);
        // uses_fn walks the whole program, so it comes last and runs only for an import the
        // runtime lacks.
        if (vm_answers(f) || defined_in(r, 0, name, len) >= 0 || !uses_fn(p, j)) continue;
        report_missing(diag, user, path, name, len, lib, missing_why);
        missing = true;
    }
    return !missing;
}

bool vesk_link_runtime_static(TacModule *p, TacModule *r, const char *lib, const char *path, DiagFn diag, void *user,
                              bool native, const char *missing_why) {
    // Taken before anything is appended: an index below n is a program function, and runtime
    // function k lands at n + k.
    const u32 n = p->fns_count;
    const u32 lib_len = lib ? u32(std::strlen(lib)) : 0;
    if (!vesk_runtime_defines_imports(p, r, lib, path, diag, user, missing_why)) return false;

    // The binding map comes first: without it the program must stay as it was.
    u32 *bind = static_cast<u32 *>(std::malloc(sizeof(u32) * (n ? n : 1)));
    u32 s = kTacNoIndex;
    // s stays kTacNoIndex when the map, the reservation or the strings fail, so one test below
    // covers all three. The map has at least one slot, because malloc(0) may return null and would
    // look like a failure.
    if (bind && tac_module_reserve_fns(p, n + r->fns_count)) s = tac_module_append_strings(p, r, n);
    if (s == kTacNoIndex) {
        std::free(bind);
        Diag d{};
        d.severity = DIAG_ERROR;
        d.message = "out of memory";
        if (diag) diag(&d, user);
        return false;
    }
    Arena *arena = p->arena;
    // The old counts must be read before the loops grow the lists: copy_fn takes them as the bases
    // for the copied code.
    u32 g = p->global_count;
    for (u32 k = 0; k < r->global_count; k++) append_global(arena, p, r->globals[k]);
    u32 c = p->cabi_sig_count;
    for (u32 k = 0; k < r->cabi_sig_count; k++) tac_module_add_cabi_sig(p, r->cabi_sigs[k]);
    for (u32 k = 0; k < r->fns_count; k++) {
        const TacFn &from = r->fns[k];
        TacFn *to = tac_fn_create(p, from.name, from.name_len, from.params);
        if (!to) break;
        copy_fn(arena, to, from, kTacNoIndex, n, s, g, c);
        // The copies become internal, so the program's exported and public functions stay its own.
        to->export_ = 0;
        to->pub = 0;
    }

    for (u32 j = 0; j < n; j++) {
        TacFn &f = p->fns[j];
        bind[j] = kTacNoIndex;
        if (!is_extern(f) || !lib || !lib_matches(f, lib, lib_len)) continue;
        const char *name;
        u32 len;
        import_name(f, &name, &len);
        bool answered = vm_answers(f);
        // In the VM such a name keeps its library and stays an import. A native program goes on
        // and binds it if the runtime has a body for it.
        if (answered && !native) continue;
        i64 at = defined_in(p, n, name, len);
        if (answered && at < 0) continue;
        if (at >= 0) bind[j] = u32(at);
        // An import the runtime lacks gets here only if nothing uses it, as the check above
        // refuses the others. It stays unbound but no longer names the library.
        f.link_lib = nullptr;
        f.link_lib_len = 0;
    }
    // With n = 10, an import at 4 that matches runtime function 3 has bind[4] = 13, so a call of 4
    // becomes a call of 13. Indices from n up are already appended functions and are left alone,
    // which also keeps the map from being read past its end.
    for (u32 i = 0; i < p->fns_count; i++) {
        TacFn &f = p->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                TacIns &in = f.blocks[b].ins[k];
                if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a.kind == TAC_IMM && in.a.value >= 0 &&
                    u64(in.a.value) < n && bind[in.a.value] != kTacNoIndex)
                    in.a.value = bind[in.a.value];
            }
    }
    for (u32 k = 0; k < p->str_reloc_count; k++) {
        TacStrReloc &rl = p->str_relocs[k];
        if (rl.kind == TAC_RELOC_FN && rl.target < n && bind[rl.target] != kTacNoIndex) rl.target = bind[rl.target];
    }
    std::free(bind);
    return true;
}

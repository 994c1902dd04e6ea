/*
 * Runs four read-only commands: listing a file's tokens, resolving its imports, printing the
 * intermediate code of a program at a chosen stage, and comparing two library interface files.
 * Each one loads its input, does its work in one pass and returns the exit status. Source text
 * comes from malloc and the trees and modules live in an arena, so each command releases both
 * itself on its way out. Where a source was registered for diagnostics, it is forgotten before the
 * arena goes. Listings go to stdout and errors to stderr.
 */
#include "inspect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli.h"
#include "compile/compile.h"
#include "compile/library_api.h"
#include "front/arena.h"
#include "front/out_buf.h"
#include "front/scanner.h"
#include "front/targets.h"
#include "tac/dce.h"
#include "tac/listing.h"
#include "tac/opt.h"
#include "tac/program_passes.h"
#include "vm/vm.h"
#include "load.h"
#include "root_load.h"
#include "runtime_link.h"
#include "cmd_run.h"

int cmd_tokens(const char *path) {
    u64 len = 0;
    VeskFileRead why;
    char *text = read_file(path, &len, &why);
    if (!text) {
        cli_read_failed(path, why);
        return 3;
    }
    Arena *arena = vesk_arena_create(1024 * 1024);
    // A missing arena and a failed scanner both end in the null check below, so one message and
    // one cleanup serve both.
    Scanner *s = arena ? vesk_scanner_create(arena, text, len, path) : nullptr;
    if (!s) {
        cli_error("%s\n", vesk_arena_oom_message());
        vesk_arena_destroy(arena);
        std::free(text);
        return 1;
    }
    // Each line as "%3u:%-3u %-14s \"%.*s\"\n" would write it, the text byte for byte.
    OutBuf buffer;
    OutBuf *out = &buffer;
    ob_open(out, stdout);
    for (;;) {
        Token t = vesk_scanner_next(s);
        if (t.type == TOK_EOF) break;
        ob_u32_padded(out, t.pos.line, 3, false);
        ob_putc(out, ':');
        ob_u32_padded(out, t.pos.col, 3, true);
        ob_putc(out, ' ');
        const char *name = vesk_token_type_name(t.type);
        u64 name_len = std::strlen(name);
        ob_put(out, name, name_len);
        // The names are padded to 14 columns. A 5-byte name gets 9 spaces, and one of 14 or more
        // gets none, because the unsigned subtraction would wrap to a huge count. The space before
        // the quote still separates the columns then.
        ob_spaces(out, name_len < 14 ? 14 - name_len : 0);
        ob_puts(out, " \"");
        ob_put(out, t.text, t.len);
        ob_puts(out, "\"\n");
    }
    ob_flush(out);
    vesk_arena_destroy(arena);
    std::free(text);
    return 0;
}

int cmd_deps(const char *path) {
    char *text = nullptr;
    RootInput in;
    if (!root_input(path, false, false, &in, &text)) return 1;
    Arena *arena = vesk_arena_create(4ull << 20);
    if (!arena) {
        cli_error("%s\n", vesk_arena_oom_message());
        std::free(text);
        return 1;
    }
    // The reader is given the address of the arena pointer, so the registry and the cleanup have
    // to use the value it holds after this call.
    AstModule *m = vesk_read_root(&arena, &in);
    int rc = m ? 0 : 1;
    ModuleRegistry reg;
    if (m && !vesk_registry_init(&reg, arena, m, path, in.include_paths, in.include_count, nullptr, nullptr)) {
        cli_error("%s\n", vesk_arena_oom_message());
        rc = 1;
    }
    bool any = false;
    // Nothing is walked when the read or the registry failed. An unresolved import sets the status
    // to 1 but does not stop the loop, so one run shows them all.
    for (const AstImport *imp = m && !rc ? m->imports : nullptr; imp; imp = imp->next) {
        // Optional imports are neither listed nor counted: a file that has no others prints "(no
        // imports)".
        if (imp->optional) continue;
        any = true;
        // The same search the compile makes, so what this shows is what a build would load.
        if (const char *file = import_file(&reg, path, imp)) {
            std::printf("%.*s -> %s\n", int(imp->path_len), imp->path, file);
        } else {
            std::fprintf(stderr, "%s:%u:%u: error: unresolved module '%.*s'\n", path, imp->pos.line, imp->pos.col,
                         int(imp->path_len), imp->path);
            rc = 1;
        }
    }
    if (m && !any && !rc) std::puts("(no imports)");
    std::fflush(stdout);
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return rc;
}

namespace {

// A machine over the program that has prepared every function with blocks as its first call
// would, optimised unless -O0 says otherwise; the module's function records are replaced by
// the forms it runs, which live in the machine (destroyed after the listing). Null when memory
// ran out.
Vm *vm_forms_for_listing(TacModule *m) {
    vesk_vm_set_optimize(g_opt_O0 ? 0 : 1);
    Vm *vm = vesk_vm_create(m, nullptr);
    // At least one record is requested, so a module without functions does not ask for zero bytes
    // and a null result can only mean failure.
    auto *fns = static_cast<TacFn *>(
        vesk_arena_alloc(m->arena, u64(m->fns_count ? m->fns_count : 1) * sizeof(TacFn), alignof(TacFn)));
    if (!vm || !fns) {
        vesk_vm_destroy(vm);
        return nullptr;
    }
    for (u32 i = 0; i < m->fns_count; i++) {
        fns[i] = m->fns[i];
        // Functions without blocks and dead ones have no form to prepare and keep the copied
        // record.
        if (!m->fns[i].block_count || m->fns[i].dead) continue;
        const TacFn *code = vesk_vm_code_of(vm, i);
        if (!code) {
            vesk_vm_destroy(vm);
            return nullptr;
        }
        fns[i] = *code;
    }
    // The table is swapped only after every function was prepared, so a null return leaves the
    // module with its own. The new array holds exactly fns_count records, and the capacity has to
    // say so, or a later append would write past its end.
    m->fns = fns;
    m->fns_cap = m->fns_count;
    return vm;
}

}  // namespace

// Works in three steps: read the options, compile, then transform the module in place up to the
// stage and print it. The transformations change the module itself, so one call can show only one
// stage.
int cmd_disasm(int argc, char **argv, const char *path) {
    bool all = false, full = false;
    const char *filter = nullptr;
    u32 stage = 0;
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        const char *s = nullptr;
        if (std::strcmp(a, "--all") == 0) all = true;
        else if (std::strcmp(a, "--full") == 0) full = true;
        else if (std::strcmp(a, "--filter") == 0 && i + 1 < argc) filter = argv[++i];
        else if (std::strcmp(a, "--stage") == 0 && i + 1 < argc) s = argv[++i];
        else if (std::strncmp(a, "--stage=", 8) == 0) s = a + 8;
        // Only a stage option sets s. A "--stage" that comes last has no value and is passed over,
        // and with several stages the last one wins.
        if (!s) continue;
        if (std::strcmp(s, "lowered") == 0) stage = 0;
        else if (std::strcmp(s, "backend") == 0) stage = 1;
        else if (std::strcmp(s, "opt") == 0) stage = 2;
        else if (std::strcmp(s, "vm") == 0) stage = 3;
        else {
            std::fprintf(stderr, "error: unknown stage '%s' (valid: lowered, backend, opt, vm)\n", s);
            // Options are checked before the source is read, so there is nothing to release here.
            return 2;
        }
    }
    char *text = nullptr;
    // Starting from zero makes the check after the compile count only the errors of this run.
    g_diag_ctx.error_count = 0;
    RootInput in;
    if (!root_input(path, true, false, &in, &text)) return 1;
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    TacModule *m = compile_for_vm(&in, &arena, &root);
    int code = 0;
    // Without a root only the status is set here. With a root but no module, or with errors
    // counted, the lowering message is added.
    if (!root) {
        code = 1;
    } else if (!m || g_diag_ctx.error_count) {
        cli_error("lowering failed\n");
        code = 1;
    } else {
        Vm *vm = nullptr;
        if (stage == 3) {
            // What vesk run's machine runs: the program with the runtime linked and dead code
            // gone, each function as the machine prepares it for its first call.
            LinkedSources linked;
            bool linked_ok = link_runtime(arena, m, in.include_paths, in.include_count, &linked, true);
            // The linked sources are released whether or not the link worked, before the result is
            // looked at.
            linked_sources_free(&linked);
            if (!linked_ok) {
                code = 1;
            } else {
                run_dce(m, false);
                vm = vm_forms_for_listing(m);
                if (!vm) {
                    std::fputs("error: out of memory\n", stderr);
                    code = 1;
                }
            }
        } else if (stage >= 1) {
            // Both "backend" and "opt" go through these passes, and "opt" then optimises their
            // result. A library is marked as such for dead code removal and gets no stack guard.
            DceOptions dce{};
            dce.library = m->library_name != nullptr;
            tac_dce(m, &dce);
            if (!m->library_name) tac_add_stack_guard(m, g_target);
            tac_lower_cpu_features(m, g_target);
            tac_lower_traps(m, g_target, vesk_diag_render_fn, &g_diag_ctx);
            tac_dedupe_strings(m);
        }
        if (!code && stage == 2 &&
            !tac_optimize_module_for_listing(m, g_target == TARGET_MACOS_ARM64 || g_target == TARGET_LINUX_ARM64)) {
            std::fputs("error: out of memory\n", stderr);
            code = 1;
        }
        // After a failure nothing is printed and control goes straight to the cleanup. Otherwise
        // "--full" wins over "--filter", which wins over "--all".
        if (code) {
        } else if (full) {
            tac_dump_module_full(m, stdout);
            std::fflush(stdout);
        } else if (filter || !all) {
            // The root module's functions are one run of indices: offset 3 and count 2 give 3 and
            // 4, with end 5. The sum is made in 64 bits so that it cannot wrap.
            u64 end = u64(m->root_fn_offset) + m->root_fn_count;
            for (u32 i = 0; i < m->fns_count; i++) {
                const TacFn &f = m->fns[i];
                // A filter searches the whole module, so it also reaches imported functions, those
                // without blocks and the "__veskrt_" ones that the default listing leaves out. The
                // match is a plain, case-sensitive substring.
                if (filter) {
                    std::string_view name(f.name ? f.name : "", f.name_len);
                    if (name.find(filter) == std::string_view::npos) continue;
                } else if (i < m->root_fn_offset || i >= end || !f.block_count ||
                           (f.name_len >= 9 && std::memcmp(f.name, "__veskrt_", 9) == 0)) {
                    continue;
                }
                tac_dump_fn(&f, m, stdout);
            }
        } else {
            tac_dump_module(m, stdout);
        }
        // For the "vm" stage the printed forms live in the machine, so it must last until the
        // listing is done. It goes before the arena that holds its module. In the other stages the
        // pointer is null.
        vesk_vm_destroy(vm);
    }
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return code;
}

int cmd_lib_check(const char *old_path, const char *new_path) {
    u64 old_len = 0, new_len = 0;
    VeskFileRead old_why, new_why;
    char *old_text = read_file(old_path, &old_len, &old_why);
    char *new_text = read_file(new_path, &new_len, &new_why);
    // Both reads are tried first, but only one failure is reported: when neither file can be read,
    // only the old one is named.
    if (!old_text || !new_text) {
        if (!old_text) cli_read_failed(old_path, old_why);
        else cli_read_failed(new_path, new_why);
        std::free(old_text);
        std::free(new_text);
        return 1;
    }
    // Bytes that are no interface text are refused at their first bad line, before any compare.
    const struct {
        const char *path, *text;
        u64 len;
    } files[] = {{old_path, old_text, old_len}, {new_path, new_text, new_len}};
    for (const auto &f : files) {
        u32 line = 0, col = 0;
        char why[512];
        if (vesk_library_api_readable(f.text, f.len, &line, &col, why, sizeof why)) continue;
        Diag d{};
        d.severity = DIAG_ERROR;
        d.path = f.path;
        d.pos.line = line;
        d.pos.col = col;
        // The message points into the local buffer, so the diagnostic has to be rendered within
        // this pass of the loop.
        d.message = why;
        vesk_diag_render(&d, &g_diag_ctx);
        std::free(old_text);
        std::free(new_text);
        return 1;
    }
    int breaking = vesk_library_api_check(old_text, old_len, new_text, new_len, vesk_diag_render_fn, &g_diag_ctx);
    std::free(old_text);
    std::free(new_text);
    // A negative result is a check that could not give a count, so neither the verdict nor a
    // number is printed.
    if (breaking < 0) return 1;
    if (breaking == 0) {
        std::printf("compatible: %s can replace %s under the same name\n", new_path, old_path);
        return 0;
    }
    // Flushing first keeps anything already written to stdout ahead of the count on stderr when
    // both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%d breaking change%s: build it under a new library name\n", breaking, breaking == 1 ? "" : "s");
    return 1;
}

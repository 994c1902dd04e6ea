#include "compile.h"

#include <cstdlib>
#include <cstring>

#include "check/typecheck.h"
#include "comptime/work.h"
#include "front/paths.h"
#include "stubs.h"

namespace {

void report(const ModuleRegistry *reg, SrcPos pos, const char *message) {
    if (!reg->diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.message = message;
    reg->diag(&d, reg->diag_user);
}

// The attributes only a program's root may carry; false after reporting one elsewhere.
bool check_program_attributes(const ModuleRegistry *reg) {
    bool ok = true;
    for (u32 k = 1; k < reg->count; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (m && m->windowed) {
            report(reg, m->windowed_at,
                   "@windowed goes in the root file's #resource region: a module another imports can't decide how its program is packaged");
            ok = false;
        }
    }
    for (u32 k = 1; k < reg->count; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (m && m->program_info) {
            report(reg, m->program_info_at,
                   "@program_info goes in the root file's #resource region: a module another imports can't say what its program is");
            ok = false;
        }
    }
    for (u32 k = 1; k < reg->count; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (m && m->stack_size) {
            report(reg, m->stack_size_at,
                   "@stack_size goes in the program's root file: a module another imports can't decide how large its program's main thread's stack is");
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool vesk_registry_init(ModuleRegistry *reg, Arena *arena, AstModule *root, const char *root_path,
                        const char *const *include_paths, u32 include_count, DiagFn diag, void *user) {
    std::memset(reg, 0, sizeof *reg);
    reg->arena = arena;
    reg->diag = diag;
    reg->diag_user = user;
    reg->include_paths = include_paths;
    reg->include_count = include_count;
    reg->sources_in_arena = 1;
    reg->modules = vesk_arena_new_array<ModuleRecord>(arena, MAX_MODULES);
    reg->order = vesk_arena_new_array<u32>(arena, MAX_MODULES);
    if (!reg->modules || !reg->order) {
        reg->message = "out of memory";
        return false;
    }
    ModuleRecord &r = reg->modules[0];
    r.path = root_path;
    r.path_len = u32(std::strlen(root_path));
    r.import_name = "main";
    r.import_name_len = 4;
    r.ast = root;
    r.parsed = root != nullptr;
    reg->count = 1;
    return true;
}

bool prepare_module(ModuleRegistry *reg, u32 position) {
    u32 k = reg->order[position];
    AstModule *a = reg->modules[k].ast;
    inject_extern_stubs(reg, k, nullptr);
    if (reg->stub_failed) return false;
    SrcPos at;
    if (vesk_comptime_work_at(a, &at)) {
        report(reg, at, "compile-time evaluation is not available in this build yet");
        if (!reg->keep_going) return false;
    }
    return vesk_typecheck(reg->arena, a, reg->diag, reg->diag_user) == 1 || reg->keep_going;
}

bool compile_load_and_prepare(ModuleRegistry *reg) {
    bool ok = parse_and_resolve(reg, 0) && check_program_attributes(reg);
    for (u32 p = 0; ok && p < reg->order_count; p++) ok = prepare_module(reg, p);
    if (vesk_arena_out_of_memory(reg->arena)) {
        report(reg, SrcPos{}, vesk_arena_oom_message());
        ok = false;
    }
    for (u32 k = 0; k < reg->count; k++) {
        std::free(reg->modules[k].source);
        reg->modules[k].source = nullptr;
    }
    return ok;
}

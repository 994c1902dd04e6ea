#include "compile/shader_emit.h"

#include <cstdio>
#include <cstring>

#include "compile/compile.h"
#include "compile/registry.h"
#include "comptime/comptime.h"
#include "comptime/settings.h"
#include "front/read_file.h"
#include "front/src_paths.h"
#include "vm/memory.h"
#include "vm/vm.h"

const char kShaderDriverText[] = R"vesk(import gs from "gpu_shader";
import mem from "mem";

// Each call answers one zero-terminated block: "OK ", the byte lengths of the GLSL, MSL,
// layout and SPIR-V texts in decimal, one space apart, a newline, then the four texts back
// to back; or "ER ", the line and the column of the fault, in decimal, each followed by a
// space, then the message text.

fn frame(h: []const u8, a: []const u8, b: []const u8, c: []const u8, d: []const u8) -> *u8 {
    let out = mem.alloc_or_trap(h.len + a.len + b.len + c.len + d.len + 1);
    let parts = [h, a, b, c, d];
    var at: i64 = 0;
    for (k in 0..5) {
        let s = parts[k];
        if (s.len > 0) { @move_bytes(@offset(out, at), &s[0], s.len); }
        at += s.len;
    }
    *@offset(out, at) = 0;
    return out;
}

pub fn __shader_drive(p: *const u8, n: i64) -> *u8 {
    let sh = gs.compile_shader(p[0..n]) or {
        match (err) {
            gs.EmitError.At { line; col; message } => { return frame("ER {line} {col} ", message, "", "", ""); }
            _ => { return frame("ER 0 0 ", "the emitter failed", "", "", ""); }
        }
    };
    return frame("OK {sh.glsl.len} {sh.msl.len} {sh.layout.len} {sh.spirv.len}\n", sh.glsl, sh.msl, sh.layout,
                 sh.spirv);
}

pub fn main() -> i32 { return 0; }
)vesk";
static_assert(sizeof kShaderDriverText == kShaderDriverLen + 1, "the driver's text is fixed byte for byte");

namespace {

constexpr u64 kDriverArenaSize = 64ull << 20;  // first chunk of the driver's compile
constexpr u32 kTrapTextMax = 400;               // bytes of a trap's text a report quotes

struct Emission {
    Arena *arena;  // the compile's: reports and the texts kept
    DiagFn diag;
    void *user;
    bool ok;       // no shader failed so far
};

void say(Emission *e, SrcPos pos, const char *message) {
    e->ok = false;
    if (!e->diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(e->arena, pos);
    d.message = message;
    e->diag(&d, e->user);
}

bool has_tree(const AstConst *c) { return c->shader_of && c->shader_of->shader_tree; }

// The emitter's machine, under the compile-time profile: the sandbox, no native library, the
// compile's fuel for each shader, its memory and depth limits. Its initialisers have run; null
// when it could not be made.
Vm *driver_vm(TacModule *program) {
    VmOptions opt{};
    opt.comptime = 1;
    opt.fuel = vesk_comptime_fuel();
    opt.alloc_fn = ct_malloc;
    opt.free_fn = ct_free;
    opt.alloc_zeroed_fn = ct_calloc;
    Vm *vm = vesk_vm_create(program, &opt);
    if (!vm) return nullptr;
    vm->checked = 1;
    vm->optimize = 0;
    vm->instruction_limit = vesk_comptime_fuel();
    vm->memory_limit = kCtMemoryLimit;
    vm->depth_limit = vesk_comptime_depth();
    vesk_vm_run_inits(vm);
    if (vm->error) {
        vesk_vm_destroy(vm);
        return nullptr;
    }
    return vm;
}

// The entry: the last function named "__shader_drive" that has a body.
u32 drive_entry(const TacModule *program) {
    u32 entry = kTacNoIndex;
    for (u32 i = 0; program && i < program->fns_count; i++) {
        const TacFn &f = program->fns[i];
        if (f.block_count && f.name_len == 14 && std::memcmp(f.name, "__shader_drive", 14) == 0) entry = i;
    }
    return entry;
}

// The compiled driver, or null after its reports.
TacModule *compile_driver(Arena *driver_arena, const char *const *include_paths, u32 include_count, DiagFn diag,
                          void *user) {
    SourceText source{kShaderDriverPath, kShaderDriverText, kShaderDriverLen};
    AstModule *tree = vesk_read_module(driver_arena, &source, nullptr, diag, user);
    if (!tree) return nullptr;
    return vesk_compile_modules_with_ast(driver_arena, tree, kShaderDriverPath, include_paths, include_count, diag, user);
}

// Reads a decimal number of at most 19 digits at *at within the machine's memory, then the
// byte `end` after it; false when the text is not so.
bool read_number(const Vm *vm, const u8 *text, u64 *at, char end, u64 *out) {
    u64 v = 0;
    u32 digits = 0;
    while (vesk_vm_owns(vm, u64(uintptr_t(text + *at)), 1, false) && text[*at] >= '0' && text[*at] <= '9') {
        if (++digits > 19) return false;
        v = v * 10 + u64(text[*at] - '0');
        (*at)++;
    }
    if (!digits || !vesk_vm_owns(vm, u64(uintptr_t(text + *at)), 1, false) || text[*at] != end) return false;
    (*at)++;
    *out = v;
    return true;
}

bool begins(const Vm *vm, const u8 *text, const char *word) {
    return vesk_vm_owns(vm, u64(uintptr_t(text)), 3, false) && std::memcmp(text, word, 3) == 0;
}

// The string literal of a field of the const's struct literal, or null.
AstExpr *field_string(AstConst *c, const char *name) {
    AstExpr *init = c->init;
    if (!init || init->kind != EXPR_STRUCT_LIT) return nullptr;
    for (u32 i = 0; i < init->struct_lit.field_count; i++) {
        AstFieldInit &f = init->struct_lit.fields[i];
        if (f.value && f.value->kind == EXPR_STRING && f.name_len == std::strlen(name) && std::memcmp(f.name, name, f.name_len) == 0)
            return f.value;
    }
    return nullptr;
}

// An "OK" answer: four lengths whose texts all lie in the machine's memory, stored into the
// const. False with a report when it is not one; *stop when the arena gave out.
bool take_texts(Emission *e, const Vm *vm, const u8 *answer, AstConst *c, bool *stop) {
    static const char *const names[4] = {"glsl", "msl", "layout", "spirv"};
    u64 at = 3, lens[4], total = 0;
    for (u32 k = 0; k < 4; k++) {
        if (!read_number(vm, answer, &at, k < 3 ? ' ' : '\n', &lens[k])) return false;
        if (lens[k] > 0xFFFFFFFFu || total + lens[k] < total) return false;
        total += lens[k];
    }
    if (total > u64(-1) - at || !vesk_vm_owns(vm, u64(uintptr_t(answer)), at + total, false)) return false;
    const char *text = reinterpret_cast<const char *>(answer + at);
    for (u32 k = 0; k < 4; k++) {
        const char *copy = arena_text(e->arena, text, lens[k]);
        if (!copy) {
            e->ok = false;
            *stop = true;
            return true;
        }
        if (AstExpr *lit = field_string(c, names[k])) {
            lit->string_lit.text = copy;
            lit->string_lit.text_len = u32(lens[k]);
        }
        text += lens[k];
    }
    return true;
}

// An "ER" answer: reported at its line and column of the shader's file, or at the shader
// itself for line 0. False when it is not one.
bool take_error(Emission *e, const Vm *vm, const u8 *answer, SrcPos at_shader) {
    u64 at = 3, line, col;
    if (!read_number(vm, answer, &at, ' ', &line) || !read_number(vm, answer, &at, ' ', &col)) return false;
    if (line > 0xFFFFFFFFu || col > 0xFFFFFFFFu) return false;
    u64 len = 0;
    while (true) {
        if (!vesk_vm_owns(vm, u64(uintptr_t(answer + at + len)), 1, false)) return false;
        if (!answer[at + len]) break;
        len++;
    }
    SrcPos pos = at_shader;
    if (line >= 1) pos = SrcPos{at_shader.path_id, u32(line), col < 2 ? 1u : u32(col)};
    const char *message = arena_text(e->arena, reinterpret_cast<const char *>(answer + at), len);
    say(e, pos, message ? message : "the shader does not compile");
    return true;
}

// The trap a shader's run ended in, reported at the shader.
void say_trap(Emission *e, const Vm *vm, SrcPos at_shader) {
    const char *text = vm->error ? vm->error : "";
    u64 len = std::strlen(text);
    while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;
    if (len > kTrapTextMax) len = kTrapTextMax;
    char buf[512];
    if (len) std::snprintf(buf, sizeof buf, "the shader emitter stopped (a trap in gpu_shader: %.*s)", int(len), text);
    else std::snprintf(buf, sizeof buf, "the shader emitter stopped (a trap in gpu_shader)");
    const char *message = arena_text(e->arena, buf, std::strlen(buf));
    say(e, at_shader, message ? message : "the shader emitter stopped");
}

}  // namespace

bool vesk_shader_emit_module(Arena *arena, AstModule *module, const char *const *include_paths, u32 include_count,
                             DiagFn diag, void *user) {
    AstConst *first = module->consts;
    while (first && !has_tree(first)) first = first->next;
    if (!first) return true;
    Emission e{arena, diag, user, true};
    Arena *driver_arena = vesk_arena_create(kDriverArenaSize);
    if (!driver_arena) {
        say(&e, first->shader_of->pos, vesk_arena_oom_message());
        return false;
    }
    TacModule *program = compile_driver(driver_arena, include_paths, include_count, diag, user);
    u32 entry = drive_entry(program);
    if (entry == kTacNoIndex) {
        say(&e, first->shader_of->pos,
            "the shaders could not be compiled: the stdlib's gpu_shader module (the emitter) did not build");
        vesk_arena_destroy(driver_arena);
        return false;
    }
    Vm *vm = driver_vm(program);
    if (!vm) say(&e, first->shader_of->pos, "out of memory for the shader emitter");
    for (AstConst *c = first; vm && c; c = c->next) {
        if (!has_tree(c)) continue;
        const AstFn *fn = c->shader_of;
        u64 len = fn->shader_tree_len;
        void *tree = vesk_vm_alloc(vm, len + 1);
        if (!tree) {
            say(&e, fn->pos, "out of memory for the shader emitter");
            break;
        }
        std::memcpy(tree, fn->shader_tree, len);
        static_cast<char *>(tree)[len] = 0;
        vm->instructions = 0;
        u64 args[2] = {u64(uintptr_t(tree)), len};
        u64 got = vesk_vm_call(vm, entry, args, 2);
        const u8 *answer = reinterpret_cast<const u8 *>(uintptr_t(got));
        if (vm->error) {
            say_trap(&e, vm, fn->pos);
            vesk_vm_destroy(vm);
            vm = driver_vm(program);
            continue;
        }
        bool stop = false;
        bool read = false;
        if (begins(vm, answer, "OK ")) read = take_texts(&e, vm, answer, c, &stop);
        else if (begins(vm, answer, "ER ")) read = take_error(&e, vm, answer, fn->pos);
        if (!read) say(&e, fn->pos, "the shader emitter answered something unexpected");
        if (stop) break;
        // The next shader finds the machine's memory as this one did.
        vm_release_program_block(vm, tree);
        vm_release_program_block(vm, const_cast<u8 *>(answer));
    }
    vesk_vm_destroy(vm);
    vesk_arena_destroy(driver_arena);
    return e.ok;
}

/*
 * Fills the gpu shader consts of a module by running a driver program, written in the compiled
 * language itself, in a compile-time machine. vesk_shader_emit_module opens one emitter, runs it
 * once for each const with a description tree, and take_answer either writes the texts into the
 * const's literal or reports the fault. A run returns one block of text, which is parsed with
 * ownership checks into pointers that stay inside the machine, so an answer must be used before
 * the next run or the close. A failed open leaves its arena in the emitter, so close follows it
 * too.
 */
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
// ShaderEmitter::trap has room for exactly this many bytes and a zero, so the two sizes change
// together.
constexpr u32 kTrapTextMax = 400;               // bytes of a trap's text a report quotes

// The emitter's machine with its initialisers run, or null.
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
    // The initialisers run after the limits are set, so they are held to them as well. An error in
    // them gives null, not a machine with half its globals set.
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
        // The length is compared first, so memcmp reads 14 bytes only from a name that has them.
        // There is no break, which is why a later match replaces an earlier one.
        if (f.block_count && f.name_len == 14 && std::memcmp(f.name, "__shader_drive", 14) == 0) entry = i;
    }
    return entry;
}

bool owned(const Vm *vm, const u8 *p, u64 size) { return vesk_vm_owns(vm, u64(uintptr_t(p)), size, false); }

// A decimal number of at most 19 digits at *at within the machine's memory, then the byte
// `end`; false when the text is not so.
bool read_number(const Vm *vm, const u8 *text, u64 *at, char end, u64 *out) {
    u64 v = 0;
    u32 digits = 0;
    while (owned(vm, text + *at, 1) && text[*at] >= '0' && text[*at] <= '9') {
        // Nineteen digits reach at most 9999999999999999999, below the u64 limit of
        // 18446744073709551615, so v cannot wrap; the twentieth digit is refused before it is
        // added.
        if (++digits > 19) return false;
        v = v * 10 + u64(text[*at] - '0');
        (*at)++;
    }
    // The end byte is consumed too, so *at is left on the next field. In "OK 12 0 5 0\n" the first
    // call starts at 3, stops at 5 and leaves 6.
    if (!digits || !owned(vm, text + *at, 1) || text[*at] != end) return false;
    (*at)++;
    *out = v;
    return true;
}

// "OK ": four lengths whose texts all lie in the machine's memory.
bool read_texts(const Vm *vm, const u8 *answer, ShaderAnswer *out) {
    // For "OK 2 3 0 4\n" the numbers end with at = 11 and total = 9, so the texts start at offsets
    // 11, 13, 16 and 16.
    u64 at = 3, total = 0;
    for (u32 k = 0; k < 4; k++) {
        if (!read_number(vm, answer, &at, k < 3 ? ' ' : '\n', &out->lens[k])) return false;
        // Each length must fit 32 bits because store_texts narrows it to the literal's u32 length.
        if (out->lens[k] > 0xFFFFFFFFu || total + out->lens[k] < total) return false;
        total += out->lens[k];
    }
    // The first test keeps at + total from wrapping. The second asks for the header and all four
    // texts as one range, so the pointers made below need no check of their own.
    if (total > u64(-1) - at || !owned(vm, answer, at + total)) return false;
    const char *text = reinterpret_cast<const char *>(answer + at);
    for (u32 k = 0; k < 4; k++) {
        out->texts[k] = text;
        text += out->lens[k];
    }
    return true;
}

// "ER ": the line, the column and the message up to its zero byte.
bool read_error(const Vm *vm, const u8 *answer, ShaderAnswer *out) {
    u64 at = 3;
    if (!read_number(vm, answer, &at, ' ', &out->line) || !read_number(vm, answer, &at, ' ', &out->col)) return false;
    if (out->line > 0xFFFFFFFFu || out->col > 0xFFFFFFFFu) return false;
    u64 len = 0;
    // The end of the message has to be searched for, so ownership is asked for each byte before it
    // is read; a message without a zero byte inside the machine's memory is refused.
    while (true) {
        if (!owned(vm, answer + at + len, 1)) return false;
        if (!answer[at + len]) break;
        len++;
    }
    out->message = reinterpret_cast<const char *>(answer + at);
    out->message_len = len;
    return true;
}

bool begins(const Vm *vm, const u8 *text, const char *word) { return owned(vm, text, 3) && std::memcmp(text, word, 3) == 0; }

struct Emission {
    Arena *arena;  // the compile's: reports and the texts kept
    DiagFn diag;
    void *user;
    bool ok;       // no shader failed so far
};

// ok falls before the test of diag, so a caller without a report function still gets false. The
// message pointer is handed on as it is, which is why take_answer copies built texts into the
// arena first.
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

// The string literal of a field of the const's struct literal, or null.
AstExpr *field_string(AstConst *c, const char *name) {
    // Only a field whose value is a string literal matches, because store_texts writes into that
    // literal in place.
    AstExpr *init = c->init;
    if (!init || init->kind != EXPR_STRUCT_LIT) return nullptr;
    for (u32 i = 0; i < init->struct_lit.field_count; i++) {
        AstFieldInit &f = init->struct_lit.fields[i];
        if (f.value && f.value->kind == EXPR_STRING && f.name_len == std::strlen(name) && std::memcmp(f.name, name, f.name_len) == 0)
            return f.value;
    }
    return nullptr;
}

// The four texts as NUL-terminated copies in the compile's arena, by length (SPIR-V bytes may
// be zero); false when the arena gave out.
bool store_texts(Emission *e, AstConst *c, const ShaderAnswer *a) {
    static const char *const names[4] = {"glsl", "msl", "layout", "spirv"};
    for (u32 k = 0; k < 4; k++) {
        // The copy is needed because the answer's text lies in machine memory that the next run
        // gives back. The order of names must match the order of the texts in the answer.
        const char *copy = arena_text(e->arena, a->texts[k], a->lens[k]);
        if (!copy) return false;
        if (AstExpr *lit = field_string(c, names[k])) {
            lit->string_lit.text = copy;
            lit->string_lit.text_len = u32(a->lens[k]);
        }
    }
    return true;
}

// What one answer means for the shader at `at`; false when the loop must stop.
bool take_answer(Emission *e, AstConst *c, const ShaderAnswer *a, SrcPos at) {
    if (a->kind == SHADER_OK) {
        if (store_texts(e, c, a)) return true;
        e->ok = false;
        return false;
    }
    if (a->kind == SHADER_ER) {
        SrcPos pos = at;
        if (a->line >= 1) pos = SrcPos{at.path_id, u32(a->line), a->col < 2 ? 1u : u32(a->col)};
        const char *message = arena_text(e->arena, a->message, a->message_len);
        say(e, pos, message ? message : "the shader does not compile");
        return true;
    }
    if (a->kind == SHADER_TRAP) {
        // The fixed words take 51 bytes and the quote at most 400, so 512 bytes hold the message
        // with its zero.
        char buf[512];
        vesk_shader_trap_message(a->message, a->message_len, buf, sizeof buf);
        const char *message = arena_text(e->arena, buf, std::strlen(buf));
        say(e, at, message ? message : "the shader emitter stopped");
        return true;
    }
    if (a->kind == SHADER_UNEXPECTED) {
        say(e, at, "the shader emitter answered something unexpected");
        return true;
    }
    say(e, at, "out of memory for the shader emitter");
    return false;
}

}  // namespace

void vesk_shader_trap_message(const char *text, u64 len, char *out, u64 cap) {
    while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;
    if (len > kTrapTextMax) len = kTrapTextMax;
    if (len) std::snprintf(out, cap, "the shader emitter stopped (a trap in gpu_shader: %.*s)", int(len), text);
    else std::snprintf(out, cap, "the shader emitter stopped (a trap in gpu_shader)");
}

bool vesk_shader_emitter_open(ShaderEmitter *em, const char *driver, u64 driver_len, const char *const *include_paths,
                              u32 include_count, DiagFn diag, void *user) {
    *em = ShaderEmitter{};
    // Set before anything can fail, so that the caller can tell the failures apart: no arena, no
    // entry (the driver did not build), or an entry without a machine.
    em->entry = kTacNoIndex;
    em->arena = vesk_arena_create(kDriverArenaSize);
    if (!em->arena) return false;
    SourceText source{kShaderDriverPath, driver, driver_len};
    if (AstModule *tree = vesk_read_module(em->arena, &source, nullptr, diag, user))
        em->program = vesk_compile_modules_with_ast(em->arena, tree, kShaderDriverPath, include_paths, include_count, diag, user);
    em->entry = drive_entry(em->program);
    if (em->entry == kTacNoIndex) return false;
    em->vm = driver_vm(em->program);
    return em->vm != nullptr;
}

void vesk_shader_emitter_run(ShaderEmitter *em, const char *tree, u64 len, ShaderAnswer *out) {
    *out = ShaderAnswer{};
    out->kind = SHADER_NO_MACHINE;
    Vm *vm = em->vm;
    if (!vm) return;
    // The next shader finds the machine's memory as the last one did.
    for (void *&block : em->held) {
        if (block) vm_release_program_block(vm, block);
        block = nullptr;
    }
    void *copy = vesk_vm_alloc(vm, len + 1);
    if (!copy) return;
    std::memcpy(copy, tree, len);
    static_cast<char *>(copy)[len] = 0;
    em->held[0] = copy;
    // Every shader has the compile's fuel for itself.
    vm->instructions = 0;
    u64 args[2] = {u64(uintptr_t(copy)), len};
    const u8 *answer = reinterpret_cast<const u8 *>(uintptr_t(vesk_vm_call(vm, em->entry, args, 2)));
    if (vm->error) {
        u64 n = std::strlen(vm->error);
        // The text is copied into the emitter because the machine that reported it is destroyed a
        // few lines down, while the answer still points at the text.
        if (n > kTrapTextMax) n = kTrapTextMax;
        std::memcpy(em->trap, vm->error, n);
        em->trap[n] = 0;
        out->kind = SHADER_TRAP;
        out->message = em->trap;
        out->message_len = n;
        // The tree's block goes with the old machine; a pointer kept here would be released into
        // the new one.
        em->held[0] = nullptr;
        vesk_vm_destroy(vm);
        // This may give null, and later runs then answer SHADER_NO_MACHINE.
        em->vm = driver_vm(em->program);
        return;
    }
    // The program may return a pointer that is no block of its own, so the answer is kept for
    // release only when the machine knows it as one.
    if (vm_program_block(vm, answer, nullptr)) em->held[1] = const_cast<u8 *>(answer);
    // This kind stands unless a whole block parses. A parse that stops half way may already have
    // set some lengths or the line, so the other fields mean something only together with the
    // kind.
    out->kind = SHADER_UNEXPECTED;
    if (begins(vm, answer, "OK ") && read_texts(vm, answer, out)) out->kind = SHADER_OK;
    else if (begins(vm, answer, "ER ") && read_error(vm, answer, out)) out->kind = SHADER_ER;
}

void vesk_shader_emitter_close(ShaderEmitter *em) {
    vesk_vm_destroy(em->vm);
    vesk_arena_destroy(em->arena);
    *em = ShaderEmitter{};
}

bool vesk_shader_emit_module(Arena *arena, AstModule *module, const char *const *include_paths, u32 include_count,
                             DiagFn diag, void *user) {
    AstConst *first = module->consts;
    while (first && !has_tree(first)) first = first->next;
    // A module without shaders leaves here, before the cost of compiling the driver.
    if (!first) return true;
    Emission e{arena, diag, user, true};
    ShaderEmitter em;
    if (!vesk_shader_emitter_open(&em, kShaderDriverText, kShaderDriverLen, include_paths, include_count, diag, user)) {
        if (!em.arena) say(&e, first->shader_of->pos, vesk_arena_oom_message());
        else if (em.entry == kTacNoIndex)
            say(&e, first->shader_of->pos, "the shaders could not be compiled: the stdlib's gpu_shader module (the emitter) did not build");
        else say(&e, first->shader_of->pos, "out of memory for the shader emitter");
        vesk_shader_emitter_close(&em);
        return false;
    }
    ShaderAnswer a{};
    for (AstConst *c = first; c; c = c->next) {
        if (!has_tree(c)) continue;
        const AstFn *fn = c->shader_of;
        vesk_shader_emitter_run(&em, fn->shader_tree, fn->shader_tree_len, &a);
        if (!take_answer(&e, c, &a, fn->pos)) break;
    }
    vesk_shader_emitter_close(&em);
    return e.ok;
}

// The x64 code generator: the module passes that prepare native code, the read-only data and
// globals copied into the image, every function generated in module order into one growing
// code buffer, the calls between functions resolved, and the imports listed.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "tac/fault_sites.h"
#include "tac/opt.h"
#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/native_image.h"
#include "x64/cabi.h"
#include "x64/emit.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/plan_internal.h"
#include "x64/thunk.h"
#include "x64/x64.h"

namespace {

thread_local u8 g_x64_optimize = 1;
thread_local u8 g_orvo_syscall = 0;

constexpr char kOutOfMemory[] = "out of memory\n";
constexpr u64 kScratchSize = 0x100000;

// A kind-0 reference waiting for every function's code: a call rel32 or a lea of a function.
struct LocalCall {
    u32 offset;  // absolute code offset of the 4-byte field
    u32 target;  // the function referred to
    u32 caller;  // the function the reference stands in
};

struct Generator {
    Arena *arena;
    TacModule *m;
    i32 target;
    NativeImage *img;
    XBuf code{};
    LocalCall *calls = nullptr;
    u32 call_count = 0, call_cap = 0;
    u32 *thunk_slot = nullptr;  // orvo: per function, 1 + the global of its link thunk's slot, 0 none
    u32 thunks = 0;             // t: the number of thunk slots
    u32 string_cap = 0;         // the NativeString table's entries, the thunks' strings included
    FaultSites sites{};
    const char *error = nullptr;

    ~Generator() { std::free(calls); }

    bool add_call(u32 offset, u32 target_fn, u32 caller) {
        if (call_count == call_cap) {
            u64 cap = 2 * u64(call_cap) + 64;
            void *grown = cap <= 0xFFFFFFFFu ? std::realloc(calls, sizeof(LocalCall) * cap) : nullptr;
            if (!grown) return false;
            calls = static_cast<LocalCall *>(grown);
            call_cap = u32(cap);
        }
        calls[call_count++] = LocalCall{offset, target_fn, caller};
        return true;
    }

    bool add_reloc(u32 kind, u32 offset, u32 target_index) { return x_add_image_reloc(arena, img, kind, offset, target_index); }

    void pad16() {
        while (code.len % 16 && !code.failed) emit8(&code, 0xCC);
    }
};

const char *arena_text(Arena *arena, const char *fmt, va_list args) {
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    char *text = n >= 0 ? static_cast<char *>(vesk_arena_alloc(arena, u64(n) + 1, 1)) : nullptr;
    if (text) std::vsnprintf(text, u64(n) + 1, fmt, again);
    va_end(again);
    return text ? text : kOutOfMemory;
}

const char *fail_text(Arena *arena, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const char *text = arena_text(arena, fmt, args);
    va_end(args);
    return text;
}

bool win64_conv(i32 target) { return target == TARGET_WIN64 || target == TARGET_UEFI; }

// Functions whose address is taken: the operand of a fn_addr, or a function relocation.
u8 *address_taken(Arena *arena, const TacModule *m) {
    u8 *taken = vesk_arena_new_array<u8>(arena, m->fns_count ? m->fns_count : 1);
    if (!taken) return nullptr;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                if (in.op == TAC_FN_ADDR && in.a.value >= 0 && u64(in.a.value) < m->fns_count) taken[in.a.value] = 1;
            }
    }
    for (u32 k = 0; k < m->str_reloc_count; k++)
        if (m->str_relocs[k].kind == TAC_RELOC_FN && m->str_relocs[k].target < m->fns_count) taken[m->str_relocs[k].target] = 1;
    return taken;
}

void capture_diag(const Diag *d, void *user) {
    auto *g = static_cast<Generator *>(user);
    if (!g->error) g->error = fail_text(g->arena, "x64: %s\n", d->message);
}

// The kernel-call stub of an extern "__syscallN": the number from the first argument into
// rax, the arguments shifted into the kernel's registers (rdi, rsi, rdx, r10, r8, r9; the
// sixth from the stack, where the language convention has only six registers).
void syscall_stub(XBuf *b, const TacFn &f, i32 target) {
    static const u8 moves[5][3] = {
        {0x48, 0x89, 0xF7},  // mov rdi, rsi
        {0x48, 0x89, 0xD6},  // mov rsi, rdx
        {0x48, 0x89, 0xCA},  // mov rdx, rcx
        {0x4D, 0x89, 0xC2},  // mov r10, r8
        {0x4D, 0x89, 0xC8},  // mov r8, r9
    };
    static const u8 mov_rax_rdi[] = {0x48, 0x89, 0xF8};
    static const u8 r9_from_stack[] = {0x4C, 0x8B, 0x4C, 0x24, 0x08};  // mov r9, [rsp + 8]
    static const u8 syscall[] = {0x0F, 0x05};
    emit_bytes(b, mov_rax_rdi, 3);
    for (u32 k = 0; k < 5; k++)
        if (f.params > k + 1) emit_bytes(b, moves[k], 3);
    if (f.params > 6) emit_bytes(b, r9_from_stack, sizeof r9_from_stack);
    if (target == TARGET_LINUX) emit_bytes(b, syscall, 2);
    else emit_orvo_trap(b);
    emit8(b, 0xC3);
}

// The orvo link thunks: a slot for every extern of a library that is not link-only and not
// dead; an extern of a library of this toolchain only when something refers to it (a call, a
// function address, a call site of a #bytecode body, a function pointer in string data).
bool assign_thunks(Generator &g) {
    TacModule *m = g.m;
    if (g.target != TARGET_ORVO) return true;
    u32 n = m->fns_count ? m->fns_count : 1;
    u8 *referenced = vesk_arena_new_array<u8>(g.arena, n);
    g.thunk_slot = vesk_arena_new_array<u32>(g.arena, n);
    if (!referenced || !g.thunk_slot) return false;
    auto mark = [&](i64 i) {
        if (i >= 0 && u64(i) < m->fns_count) referenced[i] = 1;
    };
    for (u32 j = 0; j < m->fns_count; j++) {
        const TacFn &f = m->fns[j];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a.kind == TAC_IMM) mark(in.a.value);
            }
        if (f.asm_ && (f.asm_->bodies & 1))
            for (u32 k = 0; k < f.asm_->body[1].call_count; k++) mark(f.asm_->body[1].calls[k].fn);
    }
    for (u32 k = 0; k < m->str_reloc_count; k++)
        if (m->str_relocs[k].kind == TAC_RELOC_FN) mark(m->str_relocs[k].target);
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count || !f.link_lib || !f.link_lib_len || f.link_only || f.dead) continue;
        if (f.lib_import && !referenced[i]) continue;
        g.thunk_slot[i] = m->global_count + g.thunks + 1;
        g.thunks++;
    }
    return true;
}

bool copy_data(Generator &g) {
    TacModule *m = g.m;
    NativeImage *img = g.img;
    g.string_cap = m->string_count + 4 * g.thunks + 32;
    img->strings = vesk_arena_new_array<NativeString>(g.arena, g.string_cap);
    if (!img->strings) return false;
    for (u32 i = 0; i < m->string_count; i++)
        img->strings[i] = NativeString{reinterpret_cast<const u8 *>(m->strings[i]), tac_module_string_len(m, i),
                                       tac_module_string_align(m, i)};
    img->string_count = m->string_count;
    img->str_relocs = m->str_relocs;
    img->str_reloc_count = m->str_reloc_count;
    if (m->global_count + g.thunks) {
        img->globals = vesk_arena_new_array<NativeGlobal>(g.arena, u64(m->global_count) + g.thunks);
        if (!img->globals) return false;
        for (u32 i = 0; i < m->global_count; i++) {
            const TacGlobal &t = m->globals[i];
            // Code reaches its globals by 32-bit displacements.
            if (t.data_size > 0x7FFFFFFFu) {
                g.error = fail_text(g.arena, "x64: the global '%.*s' takes %llu bytes, more than the 2 GiB an executable's data may hold\n",
                                    int(t.name_len), t.name, static_cast<unsigned long long>(t.data_size));
                return false;
            }
            u32 align = t.data_align > 8 ? t.data_align : 8;
            u32 size = u32(t.data_size);
            img->globals[i] = NativeGlobal{u64(t.init), size ? size : 8, size, 0, align};
        }
        for (u32 i = 0; i < g.thunks; i++) img->globals[m->global_count + i] = NativeGlobal{0, 8, 0, 0, 8};
        img->global_count = m->global_count + g.thunks;
    }
    return true;
}

// The link thunk of an orvo extern, which loads "/lib/<library>.svo" (the name as it is when
// it has an extension already).
bool link_thunk(Generator &g, u32 i, NativeFn &nf) {
    const TacFn &f = g.m->fns[i];
    u32 file_len = 0;
    const char *file = native_library_file(g.arena, f, g.target, &file_len);
    char *path = file ? static_cast<char *>(vesk_arena_alloc(g.arena, u64(file_len) + 6, 1)) : nullptr;
    if (!path) return false;
    std::memcpy(path, "/lib/", 5);
    std::memcpy(path + 5, file, u64(file_len) + 1);
    bool ok = true;
    nf.code_offset = g.code.len;
    fault_sites_function(&g.sites, nf.code_offset, f, false);
    nf.code_size = emit_link_thunk(g.arena, g.img, &g.code, g.string_cap, g.thunk_slot[i] - 1, f.symbol ? f.symbol : f.name,
                                   f.symbol ? f.symbol_len : f.name_len, path, file_len + 5, f.lib_import != 0, &ok);
    return ok;
}

// The bytes of a function written as machine code, its call sites made local calls.
bool copy_asm(Generator &g, u32 i, NativeFn &nf) {
    const TacFn &f = g.m->fns[i];
    if (!(f.asm_->bodies & 1)) {
        g.error = fail_text(g.arena,
                            "'%.*s' is a #bytecode function with no x86-64 body (it has only #bytecode(arm64)): building "
                            "for x86-64 needs one in #bytecode(x64)\n",
                            int(f.name_len), f.name);
        return false;
    }
    g.pad16();
    const TacAsmBody &body = f.asm_->body[win64_conv(g.target) ? 0 : 1];
    if ((body.len && !body.code) || (body.call_count && !body.calls)) {
        g.error = fail_text(g.arena, "x64: the machine code of '%.*s' lacks its bytes or its call sites\n",
                            int(f.name_len), f.name);
        return false;
    }
    u32 start = g.code.len;
    fault_sites_function(&g.sites, start, f, false);
    emit_bytes(&g.code, body.code, body.len);
    for (u32 k = 0; k < body.call_count; k++) {
        const TacAsmCall &c = body.calls[k];
        if (c.fn >= g.m->fns_count || u64(c.at) + 4 > body.len || !g.add_call(start + c.at, c.fn, i)) {
            g.error = c.fn >= g.m->fns_count || u64(c.at) + 4 > body.len
                          ? fail_text(g.arena, "x64: a call site of '%.*s' is outside its code or names no function\n",
                                      int(f.name_len), f.name)
                          : kOutOfMemory;
            return false;
        }
    }
    nf.code_offset = start;
    nf.code_size = g.code.len - start;
    if (win64_conv(g.target)) {
        static const u8 bare[4] = {1, 0, 0, 0};
        nf.unwind = bare;
        nf.unwind_len = 4;
    }
    return true;
}

// One function with blocks: optimised first unless -O0, then generated; its fixups handed on.
bool generate_fn(Generator &g, XFnCtx &ctx, u32 i, Arena *&scratch, const u8 *recursive, const u8 *taken,
                 NativeFn &nf) {
    TacModule *m = g.m;
    const TacFn *fn = &m->fns[i];
    if (g_x64_optimize) {
        if (!scratch && !(scratch = vesk_arena_create(kScratchSize))) return false;
        vesk_arena_reset(scratch);
        const TacFn *inlined = tac_inline_fn(scratch, m, i, 0, recursive);
        const TacFn *opt = inlined ? tac_opt_fn(scratch, inlined) : nullptr;
        if (!opt || vesk_arena_out_of_memory(scratch)) return false;
        fn = opt;
        g.pad16();
    }
    ctx.fn = fn;
    ctx.fn_index = i;
    ctx.save_gpr = ctx.save_xmm = 0;
    ctx.reg_slots = fn->regs;
    ctx.fixup_count = 0;
    ctx.unwind_len = 0;
    if (ctx.win64) {
        const TacFn &own = m->fns[i];
        bool save = own.cabi_entry || own.export_ || (own.name_len == 11 && std::memcmp(own.name, "__vesk_init", 11) == 0) ||
                    taken[i] || x_scratch_rsi_rdi(m, fn);
        if (save) ctx.save_gpr |= (1u << RSI) | (1u << RDI);
    }
    // An optimised function is planned; one the planner refuses takes the generic path.
    X64Plan plan{};
    bool planned = g_x64_optimize && x_plan_build(&ctx, &plan);
    if (planned) {
        ctx.save_gpr |= ctx.callee_used;
        ctx.save_xmm |= ctx.xmm_saved;
    }
    // Lane access to a vector held in a register goes through the frame's vector scratch.
    ctx.has_vec_alloca = planned && ctx.vreg_of;
    u32 start = g.code.len;
    fault_sites_function(&g.sites, start, m->fns[i], false);
    codegen_fn_body(&ctx, planned ? &plan : nullptr);
    if (planned) {
        x_plan_free(&plan);
        x_plan_ctx_free(&ctx);
    }
    if (ctx.error) {
        g.error = ctx.error;
        return false;
    }
    if (g.code.failed) return false;
    if (ctx.win64) x_build_unwind(&ctx);
    for (u32 k = 0; k < ctx.fixup_count; k++) {
        const XFixup &f = ctx.fixups[k];
        bool ok = f.kind == X_FIX_BLOCK ? true : f.kind == X_FIX_CALL ? g.add_call(f.offset, f.target, i) : g.add_reloc(f.kind, f.offset, f.target);
        if (!ok) return false;
    }
    nf.code_offset = start;
    nf.code_size = g.code.len - start;
    nf.frame_size = ctx.frame_size;
    if (ctx.unwind_len) {
        u8 *u = static_cast<u8 *>(vesk_arena_alloc(g.arena, ctx.unwind_len, 4));
        if (!u) return false;
        std::memcpy(u, ctx.unwind, ctx.unwind_len);
        nf.unwind = u;
        nf.unwind_len = ctx.unwind_len;
    }
    return true;
}

// Every local call and function address patched; one that reaches no code fails the build.
bool resolve_calls(Generator &g) {
    TacModule *m = g.m;
    NativeImage *img = g.img;
    u32 stub = m->dce_stub && m->dce_stub <= img->function_count ? m->dce_stub - 1 : kTacNoIndex;
    for (u32 k = 0; k < g.call_count; k++) {
        const LocalCall &c = g.calls[k];
        u32 t = c.target;
        if (m->fns[t].dead && stub != kTacNoIndex) t = stub;
        const NativeFn &nf = img->functions[t];
        if (!nf.code_size) {
            const TacFn &caller = m->fns[c.caller];
            g.error = fail_text(g.arena, "unresolved reference in '%.*s' to function '%.*s'\n", int(caller.name_len),
                                caller.name, int(m->fns[c.target].name_len), m->fns[c.target].name);
            return false;
        }
        patch32(&g.code, c.offset, nf.code_offset - (c.offset + 4));
    }
    return true;
}

constexpr char kOomLine[] = "trap: out of memory\n";

// A Linux program that loads libraries ends through the C library's exit, which writes what
// the libraries' printf and the like still hold; the function that imports it, or none.
u32 exit_import(TacModule *m, i32 target) {
    if (target != TARGET_LINUX) return kTacNoIndex;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (!f.block_count && f.link_lib && !f.dead && !f.link_only && !x_is_syscall_stub(f, target))
            return trap_extern(m, "exit", tac_platform_lib(target), 1, RT_VOID);
    }
    return kTacNoIndex;
}

// The inline sequences that fill a new block need "rt_alloc", and end the program with the
// out-of-memory trap when it refuses: the trap handler and its line are added when a function
// has one. False, with the reason, for a sequence the module has no allocator for.
bool prepare_allocations(Generator &g, u32 *handler, u32 *line) {
    TacModule *m = g.m;
    *handler = *line = kTacNoIndex;
    bool has_alloc = find_rt_fn(m, "rt_alloc", 8) != kTacNoIndex;
    bool need = false;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (f.dead || f.asm_) continue;
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                if (!has_alloc && x_needs_rt_alloc(m, in)) {
                    g.error = fail_text(g.arena,
                                        "x64: '%s' in '%.*s' needs the allocator \"rt_alloc\", which the program does not "
                                        "define\n",
                                        tac_opcode_name(in.op), int(f.name_len), f.name);
                    return false;
                }
                need = need || x_allocates(m, in, g.target);
            }
    }
    if (!need) return true;
    *handler = trap_build_handler(m, g.target);
    *line = tac_module_add_string(m, kOomLine, sizeof kOomLine - 1);
    return *handler != kTacNoIndex && *line != kTacNoIndex && !vesk_arena_out_of_memory(m->arena);
}

NativeImage *generate(Generator &g) {
    TacModule *m = g.m;
    Arena *arena = g.arena;
    tac_lower_cpu_features(m, g.target);
    if (!tac_lower_traps(m, g.target, capture_diag, &g)) {
        if (!g.error) g.error = fail_text(arena, "x64: the traps of the program cannot be lowered\n");
        return nullptr;
    }
    tac_dedupe_strings(m);
    u32 oom_handler, oom_line;
    if (!prepare_allocations(g, &oom_handler, &oom_line)) return nullptr;
    u32 exit_fn = exit_import(m, g.target);
    fault_sites_begin(&g.sites, m);

    NativeImage *img = vesk_arena_new<NativeImage>(arena);
    if (!img) return nullptr;
    g.img = img;
    img->target = u32(g.target);
    img->root_fn_offset = m->root_fn_offset;
    img->root_fn_count = m->root_fn_count;
    img->named_library = m->library_name != nullptr;
    img->exit_call = exit_fn == kTacNoIndex ? 0 : exit_fn + 1;
    img->function_cap = m->fns_count ? m->fns_count : 1;
    img->functions = vesk_arena_new_array<NativeFn>(arena, img->function_cap);
    if (!img->functions || !xbuf_reserve(&g.code, 1)) return nullptr;

    u64 R = 0, C = 0;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                switch (f.blocks[b].ins[k].op) {
                case TAC_CONST_STR:
                case TAC_LOAD_GLOBAL:
                case TAC_STORE_GLOBAL:
                case TAC_GLOBAL_ADDR: R++; break;
                case TAC_CALL:
                case TAC_CALL_IND:
                case TAC_HEAP_ALLOC:
                case TAC_HEAP_FREE: C++; break;
                default: break;
                }
            }
    }
    if (!assign_thunks(g)) return nullptr;
    u64 reloc_cap = R + 8ull * g.thunks + m->fns_count + 64, call_cap = C + m->fns_count + 64;
    if (reloc_cap > 0xFFFFFFFFu || call_cap > 0xFFFFFFFFu) return nullptr;
    img->relocs = vesk_arena_new_array<NativeReloc>(arena, reloc_cap);
    img->reloc_cap = u32(reloc_cap);
    g.calls = static_cast<LocalCall *>(std::malloc(sizeof(LocalCall) * call_cap));
    g.call_cap = u32(call_cap);
    if (!img->relocs || !g.calls || !copy_data(g)) return nullptr;

    XFnCtx ctx{};
    ctx.img = img;
    ctx.code = &g.code;
    ctx.arena = arena;
    ctx.mod = m;
    ctx.target = g.target;
    ctx.win64 = win64_conv(g.target);
    ctx.oom_handler = oom_handler;
    ctx.oom_string = oom_line;
    ctx.sites = &g.sites;
    u8 *taken = address_taken(arena, m);
    u8 *recursive = g_x64_optimize ? tac_recursive_fns(arena, m) : nullptr;
    if (!taken || (g_x64_optimize && !recursive)) return nullptr;

    Arena *scratch = nullptr;
    bool ok = true;
    for (u32 i = 0; i < m->fns_count && ok; i++) {
        const TacFn &f = m->fns[i];
        NativeFn &nf = img->functions[i];
        nf.name = f.name;
        nf.name_len = f.name_len;
        nf.symbol = f.symbol;
        nf.symbol_len = f.symbol_len;
        img->function_count = i + 1;
        if (f.dead) continue;
        nf.export_ = f.export_;
        nf.pub = f.pub;
        nf.lib_export = f.lib_export;
        if (!f.block_count) {
            if (x_is_syscall_stub(f, g.target)) {
                nf.code_offset = g.code.len;
                fault_sites_function(&g.sites, nf.code_offset, f, false);
                syscall_stub(&g.code, f, g.target);
                nf.code_size = g.code.len - nf.code_offset;
            } else if (g.thunk_slot && g.thunk_slot[i]) {
                ok = link_thunk(g, i, nf);
            }
            continue;
        }
        ok = f.asm_ ? copy_asm(g, i, nf) : generate_fn(g, ctx, i, scratch, recursive, taken, nf);
    }
    vesk_arena_destroy(scratch);
    std::free(ctx.fixups);
    if (!ok || g.code.failed) return nullptr;

    u32 stub = m->dce_stub && m->dce_stub <= img->function_count ? m->dce_stub - 1 : kTacNoIndex;
    if (stub != kTacNoIndex)
        for (u32 i = 0; i < img->function_count; i++)
            if (m->fns[i].dead) img->functions[i].code_offset = img->functions[stub].code_offset;
    if (!resolve_calls(g) || !native_list_imports(g.arena, g.m, g.target, g.img)) return nullptr;
    img->code_len = g.code.len;
    if (!fault_sites_write(arena, m, img, &g.sites)) return nullptr;
    img->code = g.code.bytes;
    img->code_cap = g.code.cap;
    g.code = XBuf{};
    return img;
}

}  // namespace

void x64_codegen_set_optimize(int on) { g_x64_optimize = on ? 1 : 0; }
void x64_codegen_set_orvo_syscall(int on) { g_orvo_syscall = on ? 1 : 0; }
int x64_codegen_optimize() { return g_x64_optimize; }

void x64_orvo_trap_bytes(u8 out[2]) {
    out[0] = g_orvo_syscall ? 0x0F : 0xCD;
    out[1] = g_orvo_syscall ? 0x05 : 0x80;
}

void x_fail(XFnCtx *ctx, const char *fmt, ...) {
    if (ctx->error) return;
    va_list args;
    va_start(args, fmt);
    ctx->error = arena_text(ctx->arena, fmt, args);
    va_end(args);
}

void x_unsupported(XFnCtx *ctx, const char *what) {
    x_fail(ctx, "x64: '%s' in '%.*s' is not supported by this back end yet\n", what, int(ctx->fn->name_len), ctx->fn->name);
}

NativeImage *x64_codegen(Arena *arena, TacModule *m, i32 target, const char **error) {
    if (error) *error = nullptr;
    if (!m || !arena) return nullptr;
    Generator g{arena, m, target, nullptr};
    NativeImage *img = generate(g);
    if (!img) {
        if (error) *error = g.error ? g.error : kOutOfMemory;
        xbuf_free(&g.code);
    }
    return img;
}

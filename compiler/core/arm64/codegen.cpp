// The AArch64 code generator: the module passes that prepare native code, the read-only data and
// globals copied into the image, every function generated in module order into one growing code
// buffer (a function whose block branches do not reach is generated once more), the calls and
// function addresses between functions resolved, and the imports listed.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arm64/encode.h"
#include "arm64/frame.h"
#include "arm64/plan.h"
#include "front/targets.h"
#include "tac/fault_sites.h"
#include "tac/native_image.h"
#include "tac/opt.h"
#include "tac/pass_builders.h"
#include "tac/program_passes.h"

namespace {

thread_local u8 g_a64_optimize = 1;
thread_local u32 g_a64_used_regs = 0;

// Which functions an optimised build plans, as VESK_A64_PLAN asks (a tool for finding the plan
// that goes wrong): unset every one; "off" none; "alternate" every other one; "below:N" those
// with an index below N.
bool plans(u32 i) {
    const char *v = std::getenv("VESK_A64_PLAN");
    if (!v) return true;
    if (std::strcmp(v, "off") == 0) return false;
    if (std::strcmp(v, "alternate") == 0) return i % 2 == 1;
    if (std::strncmp(v, "below:", 6) == 0) return i < std::strtoul(v + 6, nullptr, 10);
    return true;
}

constexpr char kOutOfMemory[] = "out of memory\n";
constexpr u64 kScratchSize = 0x100000;
constexpr char kOomLine[] = "trap: out of memory\n";
constexpr char kLengthLine[] = "trap: string length limit exceeded\n";

// A kind-0, 5 or 6 reference waiting for every function's code.
struct LocalFixup {
    AFixup f;
    u32 caller;  // the function it stands in
};

struct Generator {
    Arena *arena;
    TacModule *m;
    i32 target;
    NativeImage *img = nullptr;
    ABuf code{};
    LocalFixup *locals = nullptr;
    u32 local_count = 0, local_cap = 0;
    FaultSites sites{};
    const char *error = nullptr;

    ~Generator() { std::free(locals); }

    bool add_local(const AFixup &f, u32 caller) {
        if (local_count == local_cap) {
            u64 cap = 2 * u64(local_cap) + 64;
            void *grown = cap <= 0xFFFFFFFFu ? std::realloc(locals, sizeof(LocalFixup) * cap) : nullptr;
            if (!grown) return false;
            locals = static_cast<LocalFixup *>(grown);
            local_cap = u32(cap);
        }
        locals[local_count++] = LocalFixup{f, caller};
        return true;
    }

    bool add_reloc(u32 kind, u32 offset, u32 target_index) {
        if (img->reloc_count == img->reloc_cap) {
            u64 cap = 2 * u64(img->reloc_cap) + 64;
            NativeReloc *grown = cap <= 0xFFFFFFFFu ? vesk_arena_new_array<NativeReloc>(arena, cap) : nullptr;
            if (!grown) return false;
            if (img->reloc_count) std::memcpy(grown, img->relocs, sizeof(NativeReloc) * img->reloc_count);
            img->relocs = grown;
            img->reloc_cap = u32(cap);
        }
        img->relocs[img->reloc_count++] = NativeReloc{kind, offset, target_index};
        return true;
    }

    // Zero words up to a multiple of 16.
    void pad16() {
        while (code.len % 16 && !code.failed) emit32(&code, 0);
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

void capture_diag(const Diag *d, void *user) {
    auto *g = static_cast<Generator *>(user);
    if (!g->error) g->error = fail_text(g->arena, "codegen_aarch64: %s\n", d->message);
}

// Whether the inline sequences may trap with a line of their own (an allocation or a string
// length that cannot be had).
bool needs_trap_lines(const TacModule *m) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                switch (f.blocks[b].ins[k].op) {
                case TAC_HEAP_ALLOC:
                case TAC_STRING_COPY:
                case TAC_STRING_CONCAT:
                case TAC_STRING_APPEND:
                case TAC_INT_TO_STR:
                case TAC_STRING_BUILD: return true;
                default: break;
                }
            }
    }
    return false;
}

// A Linux program that loads libraries ends through the C library's exit, which writes what
// the libraries' printf and the like still hold; the function that imports it, or none.
u32 exit_import(TacModule *m, i32 target) {
    if (target != TARGET_LINUX_ARM64) return kTacNoIndex;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (!f.block_count && f.link_lib && !f.dead && !f.link_only)
            return trap_extern(m, "exit", tac_platform_lib(target), 1, RT_VOID);
    }
    return kTacNoIndex;
}

bool copy_data(Generator &g) {
    TacModule *m = g.m;
    NativeImage *img = g.img;
    img->strings = vesk_arena_new_array<NativeString>(g.arena, u64(m->string_count) + 32);
    if (!img->strings) return false;
    for (u32 i = 0; i < m->string_count; i++)
        img->strings[i] = NativeString{reinterpret_cast<const u8 *>(m->strings[i]), tac_module_string_len(m, i),
                                       tac_module_string_align(m, i)};
    img->string_count = m->string_count;
    img->str_relocs = m->str_relocs;
    img->str_reloc_count = m->str_reloc_count;
    if (m->global_count) {
        img->globals = vesk_arena_new_array<NativeGlobal>(g.arena, m->global_count);
        if (!img->globals) return false;
        for (u32 i = 0; i < m->global_count; i++) {
            const TacGlobal &t = m->globals[i];
            // The writers lay the data out with 32-bit offsets.
            if (t.data_size > 0x7FFFFFFFu) {
                g.error = fail_text(g.arena,
                                    "codegen_aarch64: the global '%.*s' takes %llu bytes, more than the 2 GiB an "
                                    "executable's data may hold\n",
                                    int(t.name_len), t.name, static_cast<unsigned long long>(t.data_size));
                return false;
            }
            u32 align = t.data_align > 8 ? t.data_align : 8;
            u32 size = u32(t.data_size);
            img->globals[i] = NativeGlobal{u64(t.init), size ? size : 8, size, 0, align};
        }
        img->global_count = m->global_count;
    }
    return true;
}

// The words of a function written as machine code, its call sites made local fixups: BL or B
// sites kind 0, ADR sites kind 5.
bool copy_asm(Generator &g, u32 i, NativeFn &nf) {
    const TacFn &f = g.m->fns[i];
    if (!(f.asm_->bodies & 2)) {
        g.error = fail_text(g.arena,
                            "'%.*s' is a #bytecode function with no AArch64 body (it has only x86-64 instructions): "
                            "building for an arm64 target needs one in #bytecode(arm64)\n",
                            int(f.name_len), f.name);
        return false;
    }
    g.pad16();
    const TacAsmBody &body = f.asm_->body[2];
    if ((body.len && !body.code) || (body.call_count && !body.calls) || body.len % 4) {
        g.error = fail_text(g.arena, "codegen_aarch64: the machine code of '%.*s' lacks its words or its call sites\n",
                            int(f.name_len), f.name);
        return false;
    }
    u32 start = g.code.len;
    fault_sites_function(&g.sites, start, f, false);
    for (u32 at = 0; at < body.len; at += 4) {
        u32 w;
        std::memcpy(&w, body.code + at, 4);
        emit32(&g.code, w);
    }
    for (u32 k = 0; k < body.call_count; k++) {
        const TacAsmCall &c = body.calls[k];
        if (c.fn >= g.m->fns_count || c.at % 4 || u64(c.at) + 4 > body.len) {
            g.error = fail_text(g.arena, "codegen_aarch64: a call site of '%.*s' is outside its code or names no function\n",
                                int(f.name_len), f.name);
            return false;
        }
        u32 w = abuf_word(&g.code, start + c.at);
        u32 kind = (w >> 26 & 0x1F) == 0x05 ? A_FIX_CALL : A_FIX_ADR;
        if (!g.add_local(AFixup{kind, start + c.at, c.fn}, i)) return false;
    }
    nf.code_offset = start;
    nf.code_size = g.code.len - start;
    return true;
}

// One function with blocks: optimised and planned first unless -O0 (a function the plan refuses
// takes the generic path), then generated, again while a block branch did not reach and another
// attempt reaches further; its fixups handed on.
bool generate_fn(Generator &g, AFnCtx &ctx, u32 i, Arena *&scratch, const u8 *recursive, NativeFn &nf) {
    TacModule *m = g.m;
    const TacFn *fn = &m->fns[i];
    if (g_a64_optimize) {
        if (!scratch && !(scratch = vesk_arena_create(kScratchSize))) return false;
        vesk_arena_reset(scratch);
        const TacFn *inlined = tac_inline_fn(scratch, m, i, 1, recursive);
        const TacFn *opt = inlined ? tac_opt_fn_isa(scratch, inlined, 1) : nullptr;
        if (!opt || vesk_arena_out_of_memory(scratch)) return false;
        fn = opt;
        g.pad16();
    }
    ctx.fn = fn;
    ctx.fn_index = i;
    ctx.save_gpr = ctx.save_fpr = 0;
    ctx.second_attempt = 0;
    ctx.far_cond_count = 0;
    A64Plan plan{};
    if (g_a64_optimize && plans(i) && a_plan_build(&ctx, &plan)) g_a64_used_regs |= ctx.plan_regs;
    u32 start = g.code.len;
    u32 sites = g.sites.count;
    for (;;) {
        fault_sites_function(&g.sites, start, m->fns[i], ctx.plan_frameless);
        codegen_fn_body(&ctx);
        if (ctx.error || g.code.failed) a_plan_free(&ctx, &plan);
        if (ctx.error) {
            g.error = ctx.error;
            return false;
        }
        if (g.code.failed) return false;
        if (!ctx.retry_needed) break;
        // Each retry drops the bit tests or gives more conditional branches their long form,
        // so the attempts end; a B that does not reach is out of reach for good.
        if (ctx.retry_needed == 2) {
            a_plan_free(&ctx, &plan);
            g.error = fail_text(g.arena, "codegen_aarch64: conditional branch out of range (+-1 MiB) in '%.*s'\n",
                                int(fn->name_len), fn->name);
            return false;
        }
        ctx.second_attempt = 1;
        g.code.len = start;
        g.sites.count = sites;
    }
    a_plan_free(&ctx, &plan);
    for (u32 k = 0; k < ctx.fixup_count; k++) {
        const AFixup &f = ctx.fixups[k];
        bool ok = true;
        if (f.kind == A_FIX_CALL || f.kind == A_FIX_ADR || f.kind == A_FIX_FAR) ok = g.add_local(f, i);
        else if (f.kind != A_FIX_BLOCK && f.kind != A_FIX_COND) ok = g.add_reloc(f.kind, f.offset, f.target);
        if (!ok) return false;
    }
    nf.code_offset = start;
    nf.code_size = g.code.len - start;
    nf.frame_size = ctx.frame_size;
    return true;
}

NativeImage *generate(Generator &g) {
    TacModule *m = g.m;
    Arena *arena = g.arena;
    g_a64_used_regs = 0;
    tac_lower_cpu_features(m, g.target);
    if (!tac_lower_traps(m, g.target, capture_diag, &g)) {
        if (!g.error) g.error = fail_text(arena, "codegen_aarch64: the traps of the program cannot be lowered\n");
        return nullptr;
    }
    tac_dedupe_strings(m);
    // The lines the inline sequences trap with, and the handler that writes them.
    u32 trap_fn = kTacNoIndex, oom_line = kTacNoIndex, length_line = kTacNoIndex;
    if (needs_trap_lines(m)) {
        trap_fn = trap_build_handler(m, g.target);
        oom_line = tac_module_add_string(m, kOomLine, sizeof kOomLine - 1);
        length_line = tac_module_add_string(m, kLengthLine, sizeof kLengthLine - 1);
        if (trap_fn == kTacNoIndex || oom_line == kTacNoIndex || length_line == kTacNoIndex ||
            vesk_arena_out_of_memory(m->arena))
            return nullptr;
    }

    u32 exit_fn = exit_import(m, g.target);
    if (vesk_arena_out_of_memory(m->arena)) return nullptr;
    fault_sites_begin(&g.sites, m);

    NativeImage *img = vesk_arena_new<NativeImage>(arena);
    if (!img) return nullptr;
    g.img = img;
    img->target = u32(g.target);
    img->exit_call = exit_fn == kTacNoIndex ? 0 : exit_fn + 1;
    img->root_fn_offset = m->root_fn_offset;
    img->root_fn_count = m->root_fn_count;
    img->named_library = m->library_name != nullptr;
    img->function_cap = m->fns_count ? m->fns_count : 1;
    img->functions = vesk_arena_new_array<NativeFn>(arena, img->function_cap);
    if (!img->functions || !abuf_reserve(&g.code, 4)) return nullptr;
    u64 cap = 16ull * m->fns_count + 64;
    if (cap > 4096) cap = 4096;
    img->relocs = vesk_arena_new_array<NativeReloc>(arena, cap);
    img->reloc_cap = u32(cap);
    g.locals = static_cast<LocalFixup *>(std::malloc(sizeof(LocalFixup) * cap));
    g.local_cap = u32(cap);
    if (!img->relocs || !g.locals || !copy_data(g)) return nullptr;

    AFnCtx ctx{};
    ctx.img = img;
    ctx.code = &g.code;
    ctx.arena = arena;
    ctx.mod = m;
    ctx.target = g.target;
    ctx.trap_fn = trap_fn;
    ctx.oom_line = oom_line;
    ctx.length_line = length_line;
    ctx.sites = &g.sites;
    u8 *recursive = g_a64_optimize ? tac_recursive_fns(arena, m) : nullptr;
    if (g_a64_optimize && !recursive) return nullptr;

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
        if (!f.block_count) continue;  // an extern: imported through its slot
        ok = f.asm_ ? copy_asm(g, i, nf) : generate_fn(g, ctx, i, scratch, recursive, nf);
    }
    vesk_arena_destroy(scratch);
    std::free(ctx.fixups);
    std::free(ctx.far_cond);
    if (!ok || g.code.failed) return nullptr;

    u32 stub = m->dce_stub && m->dce_stub <= img->function_count ? m->dce_stub - 1 : kTacNoIndex;
    if (stub != kTacNoIndex)
        for (u32 i = 0; i < img->function_count; i++)
            if (m->fns[i].dead) img->functions[i].code_offset = img->functions[stub].code_offset;
    for (u32 k = 0; k < g.local_count; k++) {
        AFixup f = g.locals[k].f;
        if (f.target < m->fns_count && m->fns[f.target].dead && stub != kTacNoIndex) f.target = stub;
        const char *why = a64_resolve_fixup(arena, g.code.bytes, g.code.len, img->functions, img->function_count, f);
        if (why) {
            g.error = why;
            return nullptr;
        }
    }
    if (!native_list_imports(g.arena, g.m, g.target, g.img)) return nullptr;
    img->code_len = g.code.len;
    if (!fault_sites_write(arena, m, img, &g.sites)) return nullptr;
    img->code = g.code.bytes;
    img->code_cap = g.code.cap;
    g.code = ABuf{};
    return img;
}

}  // namespace

const char *a64_resolve_fixup(Arena *arena, u8 *code, u32 code_len, const NativeFn *fns, u32 fn_count, const AFixup &f) {
    const char *name = f.target < fn_count ? fns[f.target].name : "";
    int name_len = f.target < fn_count ? int(fns[f.target].name_len) : 0;
    if (f.target >= fn_count || !fns[f.target].code_size)
        return fail_text(arena, "codegen_aarch64: call of '%.*s', which has no code\n", name_len, name);
    if (u64(f.offset) + (f.kind == A_FIX_FAR ? 8 : 4) > code_len) return kOutOfMemory;
    i64 d = i64(fns[f.target].code_offset) - i64(f.offset);
    u32 w;
    std::memcpy(&w, code + f.offset, 4);
    switch (f.kind) {
    case A_FIX_FAR: {
        i64 hi = (d + 0x8000) >> 16;
        if (hi < -0x8000 || hi > 0x7FFF)
            return fail_text(arena, "codegen_aarch64: function address out of range (+-2 GiB) for '%.*s'\n", name_len, name);
        u32 lo = u32(d - hi * 65536);
        w = (w & 0x9F00001Fu) | (lo & 3) << 29 | ((lo >> 2) & 0x7FFFF) << 5;
        u32 next;
        std::memcpy(&next, code + f.offset + 4, 4);
        next = (next & ~(0xFFFFu << 5)) | (u32(hi) & 0xFFFF) << 5;
        std::memcpy(code + f.offset + 4, &next, 4);
        break;
    }
    case A_FIX_ADR:
        if (d < -(i64(1) << 20) || d >= (i64(1) << 20))
            return fail_text(arena, "codegen_aarch64: function address out of ADR range (+-1 MiB) for '%.*s'\n", name_len,
                             name);
        w = (w & 0x9F00001Fu) | (u32(d) & 3) << 29 | ((u32(d) >> 2) & 0x7FFFF) << 5;
        break;
    default:
        if (d < -(i64(1) << 27) || d >= (i64(1) << 27))
            return fail_text(arena, "codegen_aarch64: call out of range (+-128 MiB) for '%.*s'\n", name_len, name);
        w = (w & 0xFC000000u) | (u32(d / 4) & 0x03FFFFFFu);
        break;
    }
    std::memcpy(code + f.offset, &w, 4);
    return nullptr;
}

void aarch64_codegen_set_optimize(int on) { g_a64_optimize = on ? 1 : 0; }
int aarch64_codegen_optimize() { return g_a64_optimize; }
u32 aarch64_codegen_allocatable() { return 0x1FF8FDF8u; }
u32 aarch64_codegen_used_regs() { return g_a64_used_regs; }

void a_fail(AFnCtx *ctx, const char *fmt, ...) {
    if (ctx->error) return;
    va_list args;
    va_start(args, fmt);
    ctx->error = arena_text(ctx->arena, fmt, args);
    va_end(args);
}

NativeImage *aarch64_codegen(Arena *arena, TacModule *m, i32 target, const char **error) {
    if (error) *error = nullptr;
    if (!m || !arena) return nullptr;
    Generator g{arena, m, target};
    NativeImage *img = generate(g);
    if (!img) {
        if (error) *error = g.error ? g.error : kOutOfMemory;
        abuf_free(&g.code);
    }
    return img;
}

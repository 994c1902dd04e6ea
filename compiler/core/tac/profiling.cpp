// Profiling instrumentation: the profiling module a "--profile" build links samples the
// running program, and needs every function's address and printable name, and the start and
// end of the run. A generated function registers the live functions at start-up; main calls
// it and the module's begin first, and the module's end before each of its returns.
#include <cstdlib>
#include <cstring>

#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

constexpr char kSymbols[] = "__vesk_prof_symbols";
constexpr u32 kNameCap = 512;

bool in_root(const TacModule *m, u32 fi) { return fi >= m->root_fn_offset && u64(fi) < u64(m->root_fn_offset) + m->root_fn_count; }

u32 joined(char *buf, const char *prefix, u32 p, const char *name, u32 n) {
    std::memcpy(buf, prefix, p);
    buf[p] = '.';
    if (n) std::memcpy(buf + p + 1, name, n);
    return p + n + 1;
}

// main among the root module's functions when that range is usable, else among all.
u32 find_main(const TacModule *m) {
    u64 end = u64(m->root_fn_offset) + m->root_fn_count;
    bool root = m->root_fn_count && end <= m->fns_count;
    u32 from = root ? m->root_fn_offset : 0, to = root ? u32(end) : m->fns_count;
    for (u32 i = from; i < to; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count && f.name_len == 4 && f.name && std::memcmp(f.name, "main", 4) == 0) return i;
    }
    return kTacNoIndex;
}

// A call whose result, which there is none of, goes to a new void register.
void void_call(TacEmit &e, u32 callee, std::initializer_list<u32> args) {
    u32 k = 0;
    for (u32 r : args) e.arg(r, k++);
    e.op(TAC_CALL, e.reg(RT_VOID), tac_imm(callee), tac_none(), k);
}

// The function that hands every live function to the profiling module.
bool build_symbols(TacModule *m, u32 add_symbol, SrcPos pos) {
    const u32 existing = m->fns_count;
    u32 sf = tac_pass_fn(m, kSymbols, 0, RT_VOID);
    if (sf == kTacNoIndex) return false;
    char buf[kNameCap];
    for (u32 i = 0; i < existing; i++) {
        const TacFn &g = m->fns[i];
        if (!g.block_count || !g.name_len || g.dead) continue;
        const char *name = nullptr;
        u32 len = tac_fn_display_name(m, i, buf, sizeof buf, &name);
        u32 str = tac_module_add_string(m, name, len);
        if (str == kTacNoIndex) return false;
        TacEmit e{&m->fns[sf], 0, pos};
        u32 addr = e.imm(TAC_FN_ADDR, i);
        u32 text = e.imm(TAC_CONST_STR, str, RT_PTR);
        void_call(e, add_symbol, {addr, text, e.k(len)});
    }
    TacEmit{&m->fns[sf], 0, pos}.ret();
    return true;
}

}  // namespace

u32 tac_fn_display_name(const TacModule *m, u32 fi, char *buf, u32 cap, const char **out) {
    const TacFn &f = m->fns[fi];
    const char *name = f.name ? f.name : "";
    const u32 n = f.name ? f.name_len : 0;
    *out = name;
    if (!f.receiver || !f.receiver_len) {
        if (in_root(m, fi) || !m->module_stems || f.module >= m->module_stem_count) return n;
        const char *stem = m->module_stems[f.module];
        u32 s = m->module_stem_lens ? m->module_stem_lens[f.module] : (stem ? u32(std::strlen(stem)) : 0);
        if (!stem || !s || std::memchr(name, '.', n) || u64(s) + n + 1 >= cap) return n;
        *out = buf;
        return joined(buf, stem, s, name, n);
    }
    const u32 r = f.receiver_len;
    if (u64(r) + n + 1 >= cap) return n;
    if (n > r && std::memcmp(name, f.receiver, r) == 0 && name[r] == '.') return n;
    *out = buf;
    return joined(buf, f.receiver, r, name, n);
}

bool tac_add_profiling(TacModule *m, const char *program, u32 program_len) {
    if (!m || !m->fns_count) return false;
    u32 add_symbol = tac_find_fn(m, "__prof_add_symbol", 17, true);
    u32 begin = tac_find_fn(m, "__prof_begin", 12, true);
    u32 end = tac_find_fn(m, "__prof_end", 10, true);
    if (add_symbol == kTacNoIndex || begin == kTacNoIndex || end == kTacNoIndex) return false;
    u32 main = find_main(m);
    if (main == kTacNoIndex) return false;
    // Instrumented once: a second run finds its own function and changes nothing.
    if (m->profiling && tac_find_fn(m, kSymbols, sizeof kSymbols - 1, true) != kTacNoIndex) return true;
    m->profiling = 1;
    const TacBasicBlock &entry = m->fns[main].blocks[0];
    const SrcPos pos = entry.count ? entry.ins[0].pos : SrcPos{};
    if (!build_symbols(m, add_symbol, pos)) return false;
    const u32 symbols = m->fns_count - 1;
    u32 name = tac_module_add_string(m, program ? program : "", program ? program_len : 0);
    if (name == kTacNoIndex) return false;

    TacFn *f = &m->fns[main];
    TacIns *copy = nullptr;
    u32 copy_cap = 0;
    bool ok = true;
    for (u32 b = 0; ok && b < f->block_count; b++) {
        const u32 n = f->blocks[b].count;
        if (n > copy_cap) {
            std::free(copy);
            copy = static_cast<TacIns *>(std::malloc(u64(n) * sizeof(TacIns)));
            copy_cap = copy ? n : 0;
            if (!copy) {
                ok = false;
                break;
            }
        }
        if (n) std::memcpy(copy, f->blocks[b].ins, u64(n) * sizeof(TacIns));
        f->blocks[b].count = 0;
        TacEmit e{f, b, pos};
        if (b == 0) {
            void_call(e, symbols, {});
            u32 text = e.imm(TAC_CONST_STR, name, RT_PTR);
            void_call(e, begin, {text, e.k(program ? program_len : 0)});
        }
        for (u32 k = 0; k < n; k++) {
            if (copy[k].op == TAC_RET) {
                e.pos = copy[k].pos;
                void_call(e, end, {});
            }
            tac_block_emit(&f->blocks[b], &copy[k]);
        }
    }
    std::free(copy);
    if (ok) tac_debug_verify(m, "profiling instrumentation");
    return ok;
}

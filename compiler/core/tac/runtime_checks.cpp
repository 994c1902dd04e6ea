// The driver's two questions about a linked program's allocator: whether it needs the
// runtime's (heap and string instructions, no rt_alloc of its own), and whether a program
// with its own rt_alloc also defines the rt_string_build that string building calls.
#include "tac/pass_builders.h"
#include "tac/program_passes.h"

#include "front/src_paths.h"

namespace {

// The instructions that call the allocator. A string_drop only releases what another of them
// allocated, so it alone needs no allocator.
bool allocates(u32 op) {
    const TacOpInfo *info = tac_op_info(op);
    return info && (info->flags & TAC_OPF_HEAP) && op != TAC_STRING_DROP;
}

}  // namespace

bool tac_needs_runtime_alloc(const TacModule *m) {
    if (!m || !m->fns_count) return false;
    if (tac_find_fn(m, "rt_alloc", 8, false) != kTacNoIndex) return false;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++)
                if (allocates(f.blocks[b].ins[k].op)) return true;
    }
    return false;
}

bool tac_check_string_build(const TacModule *m, DiagFn diag, void *user) {
    if (!m || !m->fns_count) return true;
    if (tac_find_fn(m, "rt_string_build", 15, true) != kTacNoIndex) return true;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++) {
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                if (in.op != TAC_STRING_BUILD) continue;
                if (diag) {
                    Diag d{DIAG_ERROR, in.pos,
                           "building a string (concatenation, interpolation) calls rt_string_build, which this program "
                           "does not define: it defines its own rt_alloc, so the runtime is not linked in; define "
                           "rt_string_build too, or drop rt_alloc",
                           nullptr, vesk_src_path(m->paths, in.pos.path_id)};
                    diag(&d, user);
                }
                return false;
            }
        }
    }
    return true;
}

// Feeds arbitrary bytes to the whole-file reader in test mode, which runs every region reader,
// then to the checks that walk what it built: the profile check with nothing allowed, refactor
// validation, the program-information judge and both assemblers. Every outcome is fine
// except a crash, a hang or a leak.
#include <cstring>

#include "asm/asm.h"
#include "front/arena.h"
#include "front/profile_check.h"
#include "front/program_info.h"
#include "front/read_file.h"
#include "front/refactor_check.h"

namespace {

// Touches every byte of what a diagnostic carries, so a dangling text shows up.
void read_diag(const Diag *d, void *user) {
    size_t *sum = static_cast<size_t *>(user);
    *sum += std::strlen(d->message) + d->pos.line + d->pos.col;
    if (d->hint) *sum += std::strlen(d->hint);
    if (d->path) *sum += std::strlen(d->path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    size_t sum = 0;
    Arena *arena = vesk_arena_create(0);
    if (!arena) return 0;
    SourceText source{"fuzz.vesk", reinterpret_cast<const char *>(data), size};
    ReadOptions options{};
    options.tests = 1;
    if (AstModule *m = vesk_read_module(arena, &source, &options, read_diag, &sum)) {
        sum += vesk_profile_check(m, 0, read_diag, &sum);
        sum += vesk_validate_refactors(arena, m, read_diag, &sum);
        ProgramInfo info;
        if (vesk_module_program_info(m, &info)) {
            char buf[400];
            for (u32 i = 0; i < kProgramInfoFieldCount; i++)
                if (const char *msg = vesk_program_info_problem(&info, i, buf, sizeof buf)) sum += std::strlen(msg);
        }
        for (AstFn *fn = m->functions; fn; fn = fn->next) {
            if (!(fn->asm_bodies & kAsmBodyX64)) continue;
            sum += asm_x64_check(fn, asm_fn_lookup, m, read_diag, &sum);
            for (i32 convention = 0; convention < 2; convention++) {
                u8 *bytes;
                u32 len, ref_count;
                u64 *refs;
                if (asm_x64_encode(arena, fn, convention, asm_fn_lookup, m, &bytes, &len, &refs, &ref_count,
                                   read_diag, &sum))
                    sum += len + ref_count + (len ? bytes[len - 1] : 0) + (ref_count ? refs[ref_count - 1] : 0);
            }
            u64 offset = 0;
            if (fn->asm_bits && asm_x64_blob_label_offset(fn, "start", 5, &offset, read_diag, &sum)) sum += offset;
        }
        for (AstFn *fn = m->functions; fn; fn = fn->next) {
            if (!(fn->asm_bodies & kAsmBodyA64)) continue;
            u8 *bytes;
            u32 len, ref_count;
            u64 *refs;
            if (asm_a64_encode(arena, fn, asm_fn_lookup, m, &bytes, &len, &refs, &ref_count, read_diag, &sum))
                sum += len + ref_count + (len ? bytes[len - 1] : 0) + (ref_count ? refs[ref_count - 1] : 0);
        }
    }
    vesk_arena_destroy(arena);
    return sum == size_t(-1);  // keeps the reads from being optimised away; never true
}

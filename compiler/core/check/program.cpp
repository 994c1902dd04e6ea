/*
 * Checks settings that a module carries as a whole and hands each problem straight to the DiagFn
 * it is given. The verdict does not depend on that callback: with a null diag the functions still
 * return false and only the message is lost. The stack size and thread checks stop at their first
 * problem, while the program information check goes through the fields before it answers.
 */
#include "check/program.h"

#include <cstdio>

#include "front/parser.h"
#include "front/program_info.h"
#include "front/src_paths.h"

namespace {

constexpr i64 kStackMin = 0x100000;    // 1 MiB
constexpr i64 kStackMax = 0x40000000;  // 1 GiB

// The Diag and any formatted text sit on the stack, so a receiver that keeps the message past the
// callback has to copy it.
void report(const AstModule *m, DiagFn diag, void *user, SrcPos pos, const char *text) {
    if (!diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(m->arena, pos);
    d.message = text;
    diag(&d, user);
}

}  // namespace

bool stack_size_ok(const AstModule *m, DiagFn diag, void *user) {
    i64 size;
    if (!vesk_module_stack_size(m, &size)) return true;
    if (m->library) {
        report(m, diag, user, m->stack_size_at,
               "@stack_size is a program's: a library runs on the threads of the program that loads it and has no "
               "main thread of its own");
        return false;
    }
    // INT64_MIN marks an argument that is no compile-time integer. It is tested before the range,
    // or the range message would print it as a size.
    if (size == INT64_MIN) {
        report(m, diag, user, m->stack_size_at,
               "@stack_size takes a compile-time integer, the stack's size in bytes: @stack_size(64 * 1024 * 1024);");
        return false;
    }
    if (size >= kStackMin && size <= kStackMax) return true;
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "@stack_size(%lld) is out of range: a main thread's stack is from 1 MB (%llu bytes) to 1 GB (%llu "
                  "bytes)",
                  static_cast<long long>(size), static_cast<unsigned long long>(kStackMin),
                  static_cast<unsigned long long>(kStackMax));
    report(m, diag, user, m->stack_size_at, buf);
    return false;
}

bool program_info_ok(const AstModule *m, DiagFn diag, void *user) {
    ProgramInfo info;
    if (!vesk_module_program_info(m, &info)) return true;
    // The fields in the order of their definitions; equal positions keep the index order.
    u32 order[kProgramInfoFieldCount];
    for (u32 i = 0; i < kProgramInfoFieldCount; i++) {
        u32 k = i;
        for (; k > 0; k--) {
            const SrcPos &a = info.pos[order[k - 1]], &b = info.pos[i];
            if (a.line < b.line || (a.line == b.line && a.col <= b.col)) break;
            order[k] = order[k - 1];
        }
        order[k] = i;
    }
    bool ok = true;
    char buf[400];
    for (u32 i : order) {
        // buf is shared by all fields, so each problem is reported before the next call can
        // overwrite it.
        const char *problem = vesk_program_info_problem(&info, i, buf, sizeof buf);
        if (!problem) continue;
        report(m, diag, user, info.pos[i], problem);
        ok = false;
    }
    return ok;
}

bool threads_desugared(const AstModule *m, DiagFn diag, void *user) {
    for (const AstThread *t = m->threads; t; t = t->next) {
        if (t->desugared) continue;
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "thread '%.*s' has @vesk blocks, which run at compile time before it is checked: compile it "
                      "with its module (vesk check / build / run)",
                      int(t->name_len), t->name);
        report(m, diag, user, t->pos, buf);
        return false;
    }
    return true;
}

// The error path of compile-time evaluation: reports of an execution, and the report of a
// stopped run as one error followed by the trail of "called here" notes.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comptime/comptime.h"
#include "front/ast_make.h"
#include "front/src_paths.h"
#include "vm/vm.h"

namespace {

// Does nothing without a callback. The Diag is a local passed by address, so it lives only for the
// length of the call. x->failed is left alone here, which is why notes and warnings do not fail
// the execution.
void send(CtExec *x, i32 severity, SrcPos pos, const char *message) {
    if (!x->diag) return;
    Diag d{};
    d.severity = severity;
    d.pos = pos;
    d.path = vesk_arena_pos_path(x->arena, pos);
    d.message = message;
    x->diag(&d, x->diag_user);
}

bool same_pos(SrcPos a, SrcPos b) {
    if (a.line != b.line || a.col != b.col) return false;
    return a.path_id == b.path_id;
}

// The length must be at least 6, so the five-byte prefix alone does not match.
bool ct_name(const char *name, u32 len) { return name && len >= 6 && std::memcmp(name, "__ct_", 5) == 0; }

// The trap text of the machine without "trap: ", the position after " at " and the line end.
const char *trap_message(CtExec *x, const char *text) {
    if (!text || !*text) return "failed";
    if (std::strncmp(text, "trap: ", 6) == 0) text += 6;
    u64 n = std::strlen(text);
    // The first " at " ends the message: "trap: bad index at f 3" becomes "bad index".
    if (const char *at = std::strstr(text, " at ")) n = u64(at - text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '\t')) n--;
    // The cap keeps the later line whole: the prefix "trap at compile time: " has 22 bytes, and 22
    // + 1000 fits the 1024-byte buffer of arena_fmt.
    const char *copy = ast_text_copy(x->arena, text, u32(n > 1000 ? 1000 : n));
    return copy ? copy : "failed";
}

}  // namespace

// The result is never null: when formatting or the arena copy fails, it is a fixed literal.
const char *arena_fmt(Arena *arena, const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return "compile-time error";
    // vsnprintf returns the length the whole text would have had, so a longer text is cut to the
    // 1023 bytes really in buf.
    u32 len = u32(n) < sizeof buf ? u32(n) : u32(sizeof buf - 1);
    const char *copy = ast_text_copy(arena, buf, len);
    return copy ? copy : "compile-time error";
}

// x->failed is set even when nobody listens, while last_error_pos moves only when an error was
// sent. The result is -1 on both paths, so a caller can return it directly.
int vesk_ct_error(CtExec *x, SrcPos pos, const char *message) {
    x->failed = 1;
    if (!x->diag) return -1;
    send(x, DIAG_ERROR, pos, message);
    x->last_error_pos = pos;
    return -1;
}

int ct_errorf(CtExec *x, SrcPos pos, const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    const char *copy = n < 0 ? nullptr : ast_text_copy(x->arena, buf, u32(n) < sizeof buf ? u32(n) : u32(sizeof buf - 1));
    return vesk_ct_error(x, pos, copy ? copy : "@vesk error");
}

void ct_note(CtExec *x, SrcPos pos, const char *message) { send(x, DIAG_NOTE, pos, message); }

void ct_warning(CtExec *x, SrcPos pos, const char *message) { send(x, DIAG_WARNING, pos, message); }

void report_failure(CtRun *run, Vm *vm, SrcPos fallback) {
    CtExec *x = run->exec;
    SrcPos reported_pos{};
    // A run that already reported its error skips the unready case; only its note and trail are
    // still added below.
    const CtUnreadyFn *unready = run->reported ? nullptr : ct_unready_at(run->not_ready);
    if (!unready) {
        const char *message = run->message;
        SrcPos pos = run->message_pos;
        if (!message) {
            // Entry 0 of the trace is the innermost frame, where the run stopped.
            if (vm->trace_count) pos = vm->trace[0].pos;
            // Running out of fuel is tested before the general trap, so that it gets the message
            // naming the limit.
            if (vm->trap_kind == VM_TRAP_INSTRUCTIONS)
                message = arena_fmt(x->arena,
                                    "compile-time execution exceeded its fuel (%lld operations); raise the budget with "
                                    "--vesk-fuel <n>",
                                    static_cast<long long>(vm->instruction_limit));
            else if (vm->trapped)
                message = arena_fmt(x->arena, "trap at compile time: %s", trap_message(x, vm->error));
            else
                message = arena_fmt(x->arena, "compile-time execution failed: %s", vm->error ? vm->error : "unknown error");
        }
        if (!pos.line) pos = fallback;
        reported_pos = pos;
        if (!x->diag) {
            x->failed = 1;
            return;
        }
        if (run->reported) x->failed = 1;
        else vesk_ct_error(x, pos, message);
        // A note at the error's own place would say nothing new, so it is dropped.
        if (run->note && !same_pos(run->note_pos, pos)) ct_note(x, run->note_pos, run->note);
    } else if (ct_say_later(x, unready->name, unready->name_len, run->not_ready_pos, unready->missing, unready->missing_lens,
                            unready->missing_pos, unready->missing_count)) {
        reported_pos = run->not_ready_pos;
    } else {
        // Each stored error goes out at its own position, then a note marks the call. Without
        // stored errors, one general error stands at the call instead.
        for (u32 i = 0; i < unready->message_count; i++) vesk_ct_error(x, unready->positions[i], unready->messages[i]);
        if (!unready->message_count)
            ct_errorf(x, run->not_ready_pos, "'%.*s' cannot run at compile time: it does not check", int(unready->name_len),
                      unready->name);
        else if (x->diag)
            ct_note(x, run->not_ready_pos,
                    arena_fmt(x->arena, "'%.*s' is called here at compile time, and it does not check", int(unready->name_len),
                              unready->name));
        x->failed = 1;
        reported_pos = run->not_ready_pos;
    }
    // The trail: entry i is the call, in frame i, of the function of entry i - 1.
    if (vm->trace_count < 2 || !x->diag) return;
    // Recursion calls from one place many times over: a place gets one note, and a trail has
    // at most 32.
    const TacModule *m = vm->program;
    // Only the latest noted place is kept, so repeats fold when they follow each other; the limit
    // of 32 bounds the rest.
    SrcPos last{};
    u32 notes = 0;
    for (u32 i = 1; i < vm->trace_count && notes < 32; i++) {
        const VmTraceRow &row = vm->trace[i];
        if (!row.pos.path_id || same_pos(row.pos, reported_pos) || same_pos(row.pos, last)) continue;
        // If f was called by g and g by h, entry 1 gives "in f, called here" at a place in g, and
        // entry 2 "in g, called here" in h.
        const TacFn &called = m->fns[vm->trace[i - 1].fn];
        const TacFn &caller = m->fns[row.fn];
        if (ct_name(called.name, called.name_len) || ct_name(caller.name, caller.name_len)) continue;
        // The error sent earlier may already stand at this call or inside it, and then the note is
        // left out.
        if (run->reported && (same_pos(row.pos, x->last_error_pos) || vesk_ct_loc_within_call(x->last_error_pos, row.pos)))
            continue;
        // A function of another module of the image is named with its module's.
        const CtImageModule *slot = image_module_of(run->image, vm->trace[i - 1].fn);
        const char *shown = "";
        u32 shown_len = 0;
        if (slot && !slot->own) ct_module_display(slot->module, &shown, &shown_len);
        ct_note(x, row.pos,
                arena_fmt(x->arena, "in %.*s%s%.*s, called here", int(shown_len), shown, shown_len ? "." : "",
                          int(called.name_len), called.name));
        last = row.pos;
        notes++;
    }
}

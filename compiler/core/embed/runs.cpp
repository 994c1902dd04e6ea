// Instance runs: the machine of a loaded program made under the context's limits, every
// initialiser and then the entry run in slices of a time budget, a failure turned into the
// error the host reads, and the instance reset and destroyed.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "embed/live.h"
#include "embed/platform.h"
#include "front/src_paths.h"
#include "vm/vm.h"

namespace {

// The machine passes the instance back as user, so the instance has to outlive its machine. Blocks
// are requested with an alignment of 16.
void *host_allocate(void *user, u64 size) {
    const HostAllocator &a = static_cast<VmInstance *>(user)->allocator;
    return a.allocate(a.allocate_user, a.shared, size, 16);
}

void host_free(void *user, void *block, u64 size) {
    const HostAllocator &a = static_cast<VmInstance *>(user)->allocator;
    a.free(a.free_user, a.shared, block, size);
}

// Asked every 256 calls and back-edges: the deadline passed suspends the run where it stands,
// or, where it cannot be suspended (an object call, a call into the machine from native code),
// traps it.
i32 check(Vm *vm) {
    const VmInstance *in = static_cast<const VmInstance *>(vm->host_user);
    // A deadline of 0 means no time limit; the clock is then not read at all.
    if (!in->deadline || ev_now() < in->deadline) return 0;
    // The answer 2 traps and 1 suspends.
    return in->hard_deadline || vm->run_nesting > 1 ? 2 : 1;
}

}  // namespace

bool ev_make_vm(VmInstance *in) {
    const VmContext *c = in->context;
    const char *home = ev_home_dir();
    VmOptions o{};
    o.lib_dir = home;
    o.lib_dir_len = u32(std::strlen(home));
    o.home_dir = home;
    if (in->allocator.set) {
        o.alloc_fn = host_allocate;
        o.free_fn = host_free;
        o.alloc_user = in;
    }
    o.optimize = 1;
    o.sandboxed = 1;
    o.native = (c->flags & VESKVM_FOREIGN) ? 1 : 0;
    Vm *vm = vesk_vm_create(in->module, &o);
    if (!vm) return false;
    vm->host_call = ev_host_call;
    vm->host_user = in;
    vm->checked = 1;
    vm->keep_trace = 1;
    vm->check_hook = check;
    vm->check_countdown = 256;
    // A limit of zero or below is handed over as 0, so negative numbers from the context do not
    // reach the machine.
    vm->memory_limit = c->limits.memory > 0 ? c->limits.memory : 0;
    vm->depth_limit = c->limits.call_depth > 0 ? c->limits.call_depth : 0;
    vm->iteration_limit = c->limits.iterations > 0 ? c->limits.iterations : 0;
    vm->instruction_limit = c->limits.instructions > 0 ? c->limits.instructions : 0;
    vm->string_limit = c->limits.string_length > 0 ? c->limits.string_length : 0;
    const TacModule *m = in->module;
    // The initialisers are counted first and collected in a second pass. Both passes must use the
    // same test, or the second would write past the queue. The queue keeps the order of the
    // module's function table.
    u32 inits = 0;
    for (u32 i = 0; i < m->fns_count; i++) inits += m->fns[i].block_count && m->fns[i].name_len == 11 &&
                                                    std::memcmp(m->fns[i].name, "__vesk_init", 11) == 0;
    in->init_queue = static_cast<i32 *>(std::malloc(sizeof(i32) * (inits ? inits : 1)));
    if (!in->init_queue) {
        vesk_vm_destroy(vm);
        return false;
    }
    in->init_count = 0;
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].block_count && m->fns[i].name_len == 11 && std::memcmp(m->fns[i].name, "__vesk_init", 11) == 0)
            in->init_queue[in->init_count++] = i32(i);
    in->init_pos = 0;
    // Stored only once the queue exists, so a failed allocation leaves no half-made machine in the
    // instance.
    in->vm = vm;
    return true;
}

namespace {

bool digits(const char *s, u64 n, i64 *out) {
    // Eighteen digits always fit in an i64, so the loop needs no overflow test; longer numbers are
    // rejected.
    if (!n || n > 18) return false;
    i64 v = 0;
    for (u64 i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// The message and place of an error text "<message> at <file>:<line>:<column>".
void place(VmErrorRecord *e, const char *text, u64 len) {
    const char *at = nullptr;
    for (u64 i = 0; i + 4 <= len; i++)
        if (std::memcmp(text + i, " at ", 4) == 0) at = text + i;
    if (at) {
        const char *rest = at + 4;
        u64 rest_len = u64(text + len - rest);
        const char *last = nullptr, *before = nullptr;
        // Only the last two colons separate line and column, so a drive letter such as the one in
        // C:\a.x:12:5 stays part of the file name.
        for (u64 i = 0; i < rest_len; i++)
            if (rest[i] == ':') {
                before = last;
                last = rest + i;
            }
        i64 line, col;
        if (before && digits(before + 1, u64(last - before - 1), &line) && digits(last + 1, u64(text + len - last - 1), &col)) {
            ev_text_copy(&e->message, text, i64(at - text));
            ev_text_copy(&e->file, rest, i64(before - rest));
            e->line = line;
            e->column = col;
            return;
        }
    }
    // Without a readable place the whole text is the message and the line stays 0, which lets
    // ev_error_take fall back on the trace.
    ev_text_copy(&e->message, text, i64(len));
    ev_text_copy(&e->file, "", 0);
}

void run_fail(VmInstance *in) {
    in->run_state = EV_RUN_ENDED;
    // The error must be copied before ev_end_run, which destroys the machine that holds its text
    // and trace.
    ev_error_take(in);
    ev_end_run(in);
}

// Calls the next initialiser, or the entry once they are done.
u64 call_next(VmInstance *in) {
    u32 fn = in->init_pos < in->init_count ? u32(in->init_queue[in->init_pos]) : in->entry;
    return vesk_vm_call(in->vm, fn, nullptr, 0);
}

// Runs one slice. A suspended machine is resumed where it stopped; otherwise the next queued
// function is called. An initialiser that returns leads straight to the next call under the same
// deadline, so one budget covers as many functions as fit in it.
i64 run(VmInstance *in, i64 budget) {
    if (in->in_host_call || in->run_state != EV_RUN_STARTED || !in->vm) return VESKVM_RUN_NOTHING;
    Vm *vm = in->vm;
    in->deadline = budget > 0 ? ev_now() + budget : 0;
    // Cleared for each slice, so that a park from an earlier slice is not taken for the reason of
    // this suspension.
    in->park = 0;
    u64 v = vm->suspended ? vesk_vm_resume(vm, 0) : call_next(in);
    for (;;) {
        if (vm->error) {
            run_fail(in);
            return VESKVM_RUN_ERROR;
        }
        if (vm->suspended) return in->park ? VESKVM_RUN_PARKED : VESKVM_RUN_SUSPENDED;
        // init_pos counts the initialisers that have returned. With two of them it goes 0, 1, 2
        // while the calls are queue[0], queue[1] and the entry; a return at 2 is therefore the
        // entry's own.
        if (in->init_pos >= in->init_count) {
            in->run_state = EV_RUN_ENDED;
            // The low 32 bits are read as signed, so a returned 0xFFFFFFFF becomes -1. A void
            // entry gives 0.
            in->exit_code = in->entry_returns ? i64(i32(u32(v))) : 0;
            ev_end_run(in);
            return VESKVM_RUN_FINISHED;
        }
        in->init_pos++;
        v = call_next(in);
    }
}

i64 start(VmInstance *in, const char *name, u32 len) {
    if (in->in_host_call || in->in_object_call || !in->module) return VESKVM_START_NO_PROGRAM;
    const TacModule *m = in->module;
    u32 entry = kTacNoIndex;
    // Only functions in the module's root range are candidates, and the first match wins.
    // Functions without a body and methods with a receiver are passed over.
    for (u32 i = m->root_fn_offset; i < m->root_fn_offset + m->root_fn_count && i < m->fns_count && entry == kTacNoIndex; i++) {
        const TacFn &f = m->fns[i];
        if (f.block_count && !f.receiver && f.name_len == len && std::memcmp(f.name, name, len) == 0) entry = i;
    }
    if (entry == kTacNoIndex) return VESKVM_START_NO_ENTRY;
    const TacFn &f = m->fns[entry];
    // The entry is called with no arguments and its result is read as an i32, so other signatures
    // are turned down. This happens before the old run is ended: a failed lookup leaves the
    // previous run and error untouched.
    if (f.params || (f.ret != RT_VOID && f.ret != RT_I32)) return VESKVM_START_SIGNATURE;
    ev_end_run(in);
    ev_error_clear(in);
    if (!ev_make_vm(in)) return VESKVM_START_NO_PROGRAM;
    in->entry = entry;
    in->entry_returns = f.ret == RT_I32;
    in->run_state = EV_RUN_STARTED;
    return VESKVM_STARTED;
}

}  // namespace

// Objects and result records are released while the machine still exists. The pointers are then
// cleared, so a later call does not destroy the machine or free the queue twice.
void ev_end_run(VmInstance *in) {
    ev_objects_free(in);
    if (in->vm) {
        ev_result_records_free(in);
        vesk_vm_destroy(in->vm);
    }
    in->vm = nullptr;
    in->run_state = EV_RUN_NONE;
    std::free(in->init_queue);
    in->init_queue = nullptr;
    in->init_count = in->init_pos = 0;
    in->deadline = 0;
    in->hard_deadline = 0;
}

void ev_error_clear(VmInstance *in) {
    VmErrorRecord &e = in->error;
    ev_text_free(&e.message);
    ev_text_free(&e.file);
    for (u32 i = 0; i < e.frame_count; i++) {
        ev_text_free(&e.frames[i].function);
        ev_text_free(&e.frames[i].file);
    }
    std::free(e.frames);
    // Resets the counts along with the freed pointers, so the record can be cleared again or
    // filled anew.
    e = VmErrorRecord{};
}

// Replaces the instance's error with a plain message that has no place and no trace.
void ev_error_say(VmInstance *in, const char *message) {
    ev_error_clear(in);
    in->error.error_class = VESKVM_ERROR_OTHER;
    ev_text_copy(&in->error.message, message, i64(std::strlen(message)));
    ev_text_copy(&in->error.file, "", 0);
}

void ev_error_take(VmInstance *in) {
    ev_error_clear(in);
    Vm *vm = in->vm;
    VmErrorRecord &e = in->error;
    const char *text = vm->error ? vm->error : "error";
    u64 len = std::strlen(text);
    while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;
    // The prefix is dropped so that the host sees only the message; the comparison is reached only
    // with at least 6 characters left.
    if (len > 5 && std::memcmp(text, "trap: ", 6) == 0) {
        text += 6;
        len -= 6;
    }
    u32 kind = vm->trapped ? vm->trap_kind : 0;
    // Trap kinds 1 to 7 become classes 2 to 8. An error without such a kind is class 5 if its text
    // starts with "stack overflow", the same class as trap kind 4, and class 1 otherwise.
    e.error_class = kind >= 1 && kind <= 7 ? i64(kind) + 1 : len >= 14 && std::memcmp(text, "stack overflow", 14) == 0 ? 5 : 1;
    place(&e, text, len);
    const TacModule *m = vm->program;
    // If this allocation fails the loop below does not run, and the error is kept without a trace.
    if (vm->trace_count) e.frames = static_cast<VmErrorFrame *>(std::calloc(vm->trace_count, sizeof(VmErrorFrame)));
    for (u32 i = 0; e.frames && i < vm->trace_count; i++) {
        const VmTraceRow &row = vm->trace[i];
        // A row whose function index lies outside the table still gets a frame, with an empty
        // name.
        const TacFn *f = row.fn < m->fns_count ? &m->fns[row.fn] : nullptr;
        const char *file = vesk_src_path(m->paths, row.pos.path_id);
        VmErrorFrame &out = e.frames[e.frame_count++];
        ev_text_copy(&out.function, f ? f->name : "", f ? f->name_len : 0);
        ev_text_copy(&out.file, file ? file : "", file ? i64(std::strlen(file)) : 0);
        out.line = row.pos.line;
    }
    // A message without a place borrows file and line from the first trace row. The empty file
    // text is freed first because the copy replaces it.
    if (e.line == 0 && e.frame_count) {
        ev_text_free(&e.file);
        ev_text_copy(&e.file, e.frames[0].file.text, e.frames[0].file.len);
        e.line = e.frames[0].line;
    }
}

extern "C" {

int64_t __veskvm_instance_start(VmInstance *instance, const char *name, uint32_t name_len) {
    VmInstance *in = ev_live_instance(instance);
    if (!in) return VESKVM_START_NO_PROGRAM;
    return start(in, name ? name : "", name ? name_len : 0);
}

int64_t __veskvm_instance_run(VmInstance *instance, int64_t budget_us) {
    VmInstance *in = ev_live_instance(instance);
    return in ? run(in, budget_us) : i64(VESKVM_RUN_NOTHING);
}

int64_t __veskvm_exit_code(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    return in ? in->exit_code : 0;
}

// For what == 2 the caller's out needs room for four numbers; otherwise one, the text's length.
// The returned text belongs to the instance and is gone once its error is cleared, for instance by
// the next successful start.
const char *__veskvm_error(VmInstance *instance, int64_t what, int64_t *out) {
    VmInstance *in = ev_live_instance(instance);
    if (!in) {
        if (out) out[0] = 0;
        return nullptr;
    }
    const VmErrorRecord &e = in->error;
    if (what == 2) {
        if (out) {
            out[0] = e.error_class;
            out[1] = e.line;
            out[2] = e.column;
            out[3] = e.frame_count;
        }
        return nullptr;
    }
    const EvText &t = what == 0 ? e.message : e.file;
    if (out) out[0] = t.len;
    return t.text ? t.text : "";
}

const char *__veskvm_frame(VmInstance *instance, int64_t index, int64_t what, int64_t *out) {
    VmInstance *in = ev_live_instance(instance);
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    if (!in || index < 0 || u64(index) >= in->error.frame_count) {
        if (out) out[0] = 0;
        return nullptr;
    }
    const VmErrorFrame &f = in->error.frames[index];
    if (what == 2) {
        if (out) out[0] = f.line;
        return nullptr;
    }
    const EvText &t = what == 0 ? f.function : f.file;
    if (out) out[0] = t.len;
    return t.text;
}

void __veskvm_instance_reset(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    // Refused inside a host or object call, because the machine about to be destroyed is still
    // executing further up the stack.
    if (!in || in->in_host_call || in->in_object_call) return;
    ev_objects_teardown(in);
    ev_end_run(in);
}

uint64_t __veskvm_instance_user(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    return in ? in->user : 0;
}

const void *__veskvm_debug_program(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    return in ? in->program : nullptr;
}

void __veskvm_instance_destroy(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    if (!in || in->in_host_call || in->in_object_call) return;
    // Leaves the live list before any of its parts are freed.
    ev_live_remove(in);
    ev_unload(in);
    ev_error_clear(in);
    ev_instance_free_diags(in);
    ev_returned_clear(in);
    std::free(in->returned);
    std::free(in->result_records);
    for (u32 i = 0; i < in->handler_count; i++) ev_text_free(&in->handlers[i].name);
    std::free(in->handlers);
    std::free(in->flat_strings);
    // Read out now because the instance is deleted before the context may be freed.
    VmContext *c = in->context;
    bool free_context;
    {
        // The count and the closed flag are examined under the exclusive lock, but the context is
        // freed after the block: the lock is a member of it and must be released first. The
        // context goes only when it is closed and this was its last live instance.
        std::unique_lock<std::shared_mutex> hold(c->lock);
        c->live--;
        free_context = c->closed && c->live == 0;
    }
    delete in;
    if (free_context) ev_context_free(c);
}

}  // extern "C"

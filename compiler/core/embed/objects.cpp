// Component objects: a loaded script's scriptable components spawned as objects of the
// instance's one machine, their handlers dispatched to with kind letters or flat slot arrays,
// and despawned. Every call into an object's code is an object call: bounded, caught, and
// leaving the machine usable for every other object.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "embed/live.h"
#include "comptime/host_exchange.h"
#include "embed/platform.h"
#include "vm/frames.h"
#include "vm/memory.h"
#include "vm/vm.h"

namespace {

// Generations come from one counter of the process, so that a handle of another instance is
// as invalid as a freed one.
std::atomic<u32> g_generation{0};

// Zero is skipped because it marks a free slot in the object table. When the counter wraps,
// 4294967295 + 1 gives 0 and the loop draws again. Relaxed order is enough, since callers need
// only distinct numbers and no ordering of other memory.
u32 next_generation() {
    u32 g = g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    while (g == 0) g = g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    return g;
}

// The flat dispatch's string arguments, queued by the thread that dispatches next.
thread_local EvText *g_dargs;
// Count and capacity are per thread like the array itself, so two threads can queue arguments for
// different instances without a lock.
thread_local u32 g_darg_count;
thread_local u32 g_darg_cap;

// Frees the texts but keeps the array and its capacity for the next dispatch. Each return path of
// the flat dispatch calls this, otherwise strings queued for a refused call would turn up as the
// first arguments of the next one.
void dargs_discard() {
    for (u32 i = 0; i < g_darg_count; i++) ev_text_free(&g_dargs[i]);
    g_darg_count = 0;
}

// An instance is busy inside a host call, inside an object call, or while a started run still has
// its machine. Entering then would reset counters and deadlines of the call in progress, so spawn
// answers -4, a dispatch answers 2 and the exported despawn does nothing.
bool busy(const VmInstance *in) {
    return in->in_host_call || in->in_object_call || (in->run_state == EV_RUN_STARTED && in->vm);
}

const TacComp *comp_of(const VmInstance *in, i32 comp) { return &in->module->comps[comp]; }

// The object's end: on_unmount (when asked), drop_fields, free.
void end_object(VmInstance *in, const TacComp &c, u64 object, bool unmount) {
    // A component without on_unmount has a negative index here, which the object call turns down
    // without an error. Results are ignored on purpose: a failing on_unmount or drop_fields must
    // not keep the object's memory from being freed.
    if (unmount) ev_object_call(in, c.on_unmount, &object, 1, nullptr, 0);
    ev_object_call(in, c.drop_fields, &object, 1, nullptr, 0);
    ev_object_call(in, c.free, &object, 1, nullptr, 0);
}

// Resets what the letter dispatch hands back, so a handler that is missing or returns nothing
// reads as 0 and no string rather than as the previous call's result.
void dispatch_clear(VmInstance *in) {
    in->dispatch_result = 0;
    ev_text_free(&in->dispatch_string);
}

void flat_strings_free(VmInstance *in) {
    for (u32 i = 0; i < in->flat_string_count; i++) ev_text_free(&in->flat_strings[i]);
    in->flat_string_count = 0;
}

// Takes the machine's failure into the error record and leaves the machine accepting calls.
void catch_failure(VmInstance *in, u32 base) {
    // The error is taken first, because the lines below wipe the message and the trace count from
    // the machine. Frames are then popped down to base, the depth before the failed call; passing
    // the current depth pops none.
    Vm *vm = in->vm;
    ev_error_take(in);
    while (vm->depth > base) vm_pop_frame(vm);
    in->crashed = 1;
    vm->error = nullptr;
    vm->trapped = 0;
    vm->trap_kind = 0;
    vm->trace_count = 0;
    vm->trace_taken = 0;
    vm->suspended = 0;
    vm->park_requested = 0;
    vm->test_caught = 0;
}

// For failures found outside the machine's code: it records the message and sets the flag, with no
// frames or trap state to undo.
void fail_say(VmInstance *in, const char *message) {
    ev_error_say(in, message);
    in->crashed = 1;
}

// Whether the letter names the kind of a value; a string's record crosses by address.
bool letter_fits(char letter, u32 kind, bool result) {
    // The letter must agree with the declared kind and nothing is converted between them: 'd' for
    // an RT_F32 parameter is refused, while 'i' covers bool, the integer kinds and enums. 'v' is
    // accepted only in the result position.
    switch (letter) {
    case 's': return kind == RT_STRING;
    case 'f': return kind == RT_F32;
    case 'd': return kind == RT_F64;
    case 'i': return kind == RT_BOOL || rtype_kind_is_int(kind) || kind == RT_ENUM;
    case 'v': return result && kind == RT_VOID;
    default: return false;
    }
}

// A register without a recorded type counts as RT_I64.
u32 param_kind(const TacFn &f, u32 i) { return f.reg_types && i < f.reg_types_cap ? f.reg_types[i] : u32(RT_I64); }

// The word of a one-word argument as the machine holds a value of its kind.
u64 word_of(u32 kind, i64 v) {
    // Narrow kinds are cut to their width and extended again, so the upper bits match what the
    // machine expects. For example 200 as RT_I8 becomes -56 sign-extended, and 300 as RT_U8
    // becomes 44. An RT_F32 arrives as its raw bits in the low 32 and is not converted from a
    // number.
    switch (kind) {
    case RT_BOOL: return v != 0;
    case RT_I8: return u64(i64(i8(v)));
    case RT_I16: return u64(i64(i16(v)));
    case RT_I32: return u64(i64(i32(v)));
    case RT_U8: return u64(u8(v));
    case RT_U16: return u64(u16(v));
    case RT_U32: case RT_F32: return u64(u32(v));
    default: return u64(v);
    }
}

// Returns 0 for done or no such handler, 1 for an invalid handle, 2 for busy, 3 for a failure and
// 4 when the time budget ran out. The kinds hold one letter per argument and a last one for the
// result: "isv" means an integer, a string and no result, with values holding the integer, the
// text's address and its length.
i64 dispatch(VmInstance *in, VmHandle h, const char *name, u32 len, const char *kinds, u64 kind_count, const i64 *values) {
    if (busy(in)) return 2;
    VmObject *o = ev_object_of(in, h);
    if (!o) return 1;
    in->crashed = 0;
    dispatch_clear(in);
    // The upper bound matches the words array below: 65 letters are 64 arguments and a result, and
    // 64 arguments plus the object fill 65 words.
    if (kind_count < 1 || kind_count > 65 || !kinds) {
        fail_say(in, "a dispatch's kinds are malformed");
        return 3;
    }
    EvHandler *e = ev_handler(in, o->comp, name ? name : "", name ? len : 0);
    if (!e) {
        fail_say(in, "out of memory");
        return 3;
    }
    // A component need not handle every name, so a missing handler is a success with an empty
    // result, and its kinds are not compared with anything.
    if (e->fn < 0) return 0;
    const TacFn &f = in->module->fns[e->fn];
    u32 args = u32(kind_count - 1);
    char text[512];
    // The handler's first parameter is the object itself, so a handler declared with 2 arguments
    // has 3 params. The same offset explains the i + 1 in the kind lookups.
    if (f.params != args + 1) {
        std::snprintf(text, sizeof text, "the handler of dispatch '%.*s' takes %u argument(s), the dispatch gives %u",
                      int(len > 300 ? 300 : len), name, f.params ? f.params - 1 : 0, args);
        fail_say(in, text);
        return 3;
    }
    // Everything is checked before the first allocation, so a mismatch returns with nothing to
    // release. The round with i == args compares the result letter.
    for (u32 i = 0; i <= args; i++) {
        bool result = i == args;
        u32 kind = result ? f.ret : param_kind(f, i + 1);
        if (letter_fits(kinds[i], kind, result)) continue;
        if (result)
            std::snprintf(text, sizeof text, "the handler of dispatch '%.*s' returns %s, the dispatch asks '%c'",
                          int(len > 300 ? 300 : len), name, rtype_kind_name(kind), kinds[i]);
        else
            std::snprintf(text, sizeof text, "argument %u of dispatch '%.*s' is %s, the dispatch gives '%c'", i + 1,
                          int(len > 300 ? 300 : len), name, rtype_kind_name(kind), kinds[i]);
        fail_say(in, text);
        return 3;
    }
    Vm *vm = in->vm;
    // The argument strings live in the machine's memory for the call.
    u64 words[65];
    // Only argument letters are searched, as a string result needs no room here. The block has a
    // 24-byte record for each argument, string or not, so that argument i is found at strings + 3
    // * i.
    bool texts = std::memchr(kinds, 's', args) != nullptr;
    u64 *strings = texts ? static_cast<u64 *>(vm_alloc(vm, u64(args) * 24, true)) : nullptr;
    if (texts && !strings) {
        fail_say(in, "out of memory");
        return 3;
    }
    words[0] = o->object;
    // v runs through values separately from i, because a string takes two entries and any other
    // argument one. With "sii" the arguments start at entries 0, 2 and 3.
    u32 v = 0;
    bool ok = true;
    for (u32 i = 0; i < args && ok; i++) {
        if (kinds[i] == 's') {
            i64 text_len = values ? values[v + 1] : 0;
            const char *t = values ? reinterpret_cast<const char *>(values[v]) : nullptr;
            ok = ev_make_string(vm, strings + 3 * i, t, t && text_len > 0 ? u64(text_len) : 0);
            words[i + 1] = u64(reinterpret_cast<uintptr_t>(strings + 3 * i));
            v += 2;
        } else {
            words[i + 1] = word_of(param_kind(f, i + 1), values ? values[v] : 0);
            v++;
        }
    }
    u64 r = 0;
    if (!ok) {
        // No handler frame has been pushed yet, so the current depth is the base and only the
        // error state is cleared.
        catch_failure(in, vm->depth);
    } else {
        ok = ev_object_call(in, e->fn, words, args + 1, &r, in->dispatch_budget);
    }
    // Runs after success and failure alike; the records must be dropped before the block that
    // holds them is freed.
    for (u32 i = 0; texts && i < args; i++)
        if (kinds[i] == 's') vesk_vm_string_drop(vm, strings + 3 * i);
    if (strings) vm_dealloc(vm, strings);
    if (!ok) return in->error.error_class == VESKVM_ERROR_TIME ? 4 : 3;
    // A string result is the address of a 24-byte record. It is read only if the machine confirms
    // owning that range; otherwise the string result stays empty. The text is copied into the
    // instance before the drop, so the caller's pointer does not depend on the machine's record.
    if (kinds[args] == 's') {
        u64 *s = reinterpret_cast<u64 *>(r);
        if (s && vesk_vm_owns(vm, r, 24, false)) {
            if (!ev_text_copy(&in->dispatch_string, reinterpret_cast<const char *>(s[0]), i64(s[1]))) {
                vesk_vm_string_drop(vm, s);
                fail_say(in, "out of memory");
                return 3;
            }
            vesk_vm_string_drop(vm, s);
        }
    } else if (kinds[args] != 'v') {
        in->dispatch_result = i64(r);
    }
    return 0;
}

// Reads a flat wrapper's slot counts from the "__dxn_" method its compile recorded them in.
bool wrapper_counts(VmInstance *in, const VmObject *o, const char *name, u32 len, EvHandler *e) {
    // The four counts are asked for once per handler entry and kept with it. The flag is set only
    // after all four have arrived, so a failure halfway leads to a fresh attempt at the next
    // dispatch.
    if (e->counted) return true;
    if (len > 1024) return false;
    char cname[6 + 1024];
    std::snprintf(cname, sizeof cname, "__dxn_%.*s", int(len), name);
    EvHandler *n = ev_handler(in, o->comp, cname, len + 6);
    if (!n || n->fn < 0) return false;
    // Index k selects the count: 0 for slots in, 1 for strings in, 2 for slots out, 3 for strings
    // out. The bound keeps a wrong answer from sizing the arrays built from these numbers.
    for (u32 k = 0; k < 4; k++) {
        u64 args[2] = {o->object, k}, count = 0;
        if (!ev_object_call(in, n->fn, args, 2, &count, 0) || count > kHxSlotsMax) return false;
        e->counts[k] = u32(count);
    }
    e->counted = 1;
    return true;
}

// Return codes are those of the letter dispatch. Results go to out: first the plain slots, then an
// address and a length for each string. The addresses point to copies held by the instance, which
// the next flat dispatch that gets past the handle check frees.
i64 dispatch_flat(VmInstance *in, VmHandle h, const char *name, u32 len, const i64 *slots, i64 slot_count, i64 string_count,
                  i64 *out, i64 out_slots, i64 out_strings) {
    if (busy(in)) {
        dargs_discard();
        return 2;
    }
    VmObject *o = ev_object_of(in, h);
    if (!o) {
        dargs_discard();
        return 1;
    }
    in->crashed = 0;
    flat_strings_free(in);
    // Clears out before any later return, so a missing handler leaves zeros. The limits on both
    // sizes keep the byte count from overflowing.
    if (out && out_slots >= 0 && out_strings >= 0 && out_slots < (i64(1) << 32) && out_strings < (i64(1) << 32)) std::memset(out, 0, u64(out_slots + 2 * out_strings) * 8);
    if (!name) len = 0;
    char wname[6 + 1024];
    EvHandler *e = nullptr;
    // The buffer fits the 5-character prefix, 1024 characters and the terminator. A longer name
    // leaves e null and is answered like a missing handler.
    if (len <= 1024) {
        std::snprintf(wname, sizeof wname, "__dx_%.*s", int(len), name ? name : "");
        e = ev_handler(in, o->comp, wname, len + 5);
    }
    if (!e || e->fn < 0) {
        dargs_discard();
        return 0;
    }
    if (!wrapper_counts(in, o, name, len, e)) {
        dargs_discard();
        // If reading the counts crashed, the error record already tells why and must not be
        // overwritten by this general message.
        if (!in->crashed) fail_say(in, "the flat wrapper of a dispatch has no recorded slot counts");
        return 3;
    }
    const u32 *c = e->counts;
    // The counts must match exactly, since the wrapper receives bare addresses without lengths. A
    // null array is accepted only where its count is zero.
    if (slot_count != i64(c[0]) || string_count != i64(c[1]) || out_slots != i64(c[2]) || out_strings != i64(c[3]) || (c[0] && !slots) ||
        ((c[2] || c[3]) && !out)) {
        char text[600];
        std::snprintf(text, sizeof text,
                      "the flat dispatch '%.*s' gives %lld slot(s) and %lld string(s) and asks %lld and %lld back, its "
                      "handler takes %u and %u and gives %u and %u",
                      int(len > 300 ? 300 : len), name, (long long)slot_count, (long long)string_count, (long long)out_slots,
                      (long long)out_strings, c[0], c[1], c[2], c[3]);
        dargs_discard();
        fail_say(in, text);
        return 3;
    }
    Vm *vm = in->vm;
    // Every array the wrapper reads or writes is the machine's own copy, all four in one block.
    u64 n0 = c[0] ? c[0] : 1, n1 = 3 * u64(c[1] ? c[1] : 1), n2 = c[2] ? c[2] : 1, n3 = 3 * u64(c[3] ? c[3] : 1);
    // A count of zero still gets one element, so that each of the four addresses lies inside the
    // block. Counts of 2, 1, 0 and 1 give 2 + 3 + 1 + 3 = 9 words, or 72 bytes.
    u64 *block = static_cast<u64 *>(vm_alloc(vm, (n0 + n1 + n2 + n3) * 8, true));
    u64 *ints = block, *sargs = block ? block + n0 : nullptr, *iout = block ? sargs + n1 : nullptr,
        *sout = block ? iout + n2 : nullptr;
    i64 result = 0;
    bool ok = block != nullptr;
    if (!ok) {
        fail_say(in, "out of memory");
        result = 3;
    }
    if (ok && c[0]) std::memcpy(ints, slots, u64(c[0]) * 8);
    // A string announced in the count but not queued becomes an empty one, and queued strings
    // beyond the count are ignored.
    for (u32 i = 0; ok && i < c[1]; i++) {
        const EvText *t = i < g_darg_count ? &g_dargs[i] : nullptr;
        ok = ev_make_string(vm, sargs + 3 * i, t ? t->text : nullptr, t ? t->len : 0);
        if (!ok) {
            catch_failure(in, vm->depth);
            result = 3;
        }
    }
    if (ok) {
        u64 words[5] = {o->object, u64(reinterpret_cast<uintptr_t>(ints)), u64(reinterpret_cast<uintptr_t>(sargs)),
                        u64(reinterpret_cast<uintptr_t>(iout)), u64(reinterpret_cast<uintptr_t>(sout))};
        ok = ev_object_call(in, e->fn, words, 5, nullptr, in->dispatch_budget);
        if (!ok) result = in->error.error_class == VESKVM_ERROR_TIME ? 4 : 3;
    }
    // Room for all result strings is made before the first copy, so running out of memory here
    // leaves out untouched and still zero.
    if (ok && c[3] && !ev_grow(reinterpret_cast<void **>(&in->flat_strings), &in->flat_string_cap, c[3], 4, sizeof(EvText))) {
        fail_say(in, "out of memory");
        ok = false;
        result = 3;
    }
    if (ok) {
        if (c[2]) std::memcpy(out, iout, u64(c[2]) * 8);
        for (u32 i = 0; i < c[3]; i++) {
            const u64 *s = sout + 3 * i;
            EvText &t = in->flat_strings[in->flat_string_count];
            if (!ev_text_copy(&t, reinterpret_cast<const char *>(s[0]), i64(s[1]))) {
                fail_say(in, "out of memory");
                result = 3;
                break;
            }
            // Counted only once its copy has succeeded, so freeing the list touches finished texts
            // only.
            in->flat_string_count++;
            out[c[2] + 2 * i] = i64(reinterpret_cast<uintptr_t>(t.text));
            out[c[2] + 2 * i + 1] = i64(t.len);
        }
        // A copy failed partway: the texts made so far are freed and out is zeroed again, so the
        // caller never sees an address of freed text or half a result.
        if (result) {
            flat_strings_free(in);
            std::memset(out, 0, u64(c[2] + 2 * c[3]) * 8);
        }
    }
    // Common exit for success and failure: argument and result strings are dropped before their
    // block goes, then the thread's queue is emptied.
    for (u32 i = 0; sargs && i < c[1]; i++) vesk_vm_string_drop(vm, sargs + 3 * i);
    for (u32 i = 0; sout && i < c[3]; i++) vesk_vm_string_drop(vm, sout + 3 * i);
    if (block) vm_dealloc(vm, block);
    dargs_discard();
    return result;
}

}  // namespace

// Runs one function to its end under fresh counters. False with no error recorded means the index
// was negative or there is no machine, which callers use for optional functions. A budget of 0 or
// less sets no deadline.
bool ev_object_call(VmInstance *in, i32 fn, const u64 *args, u32 argc, u64 *out, i64 budget) {
    Vm *vm = in->vm;
    if (fn < 0 || !vm) return false;
    // Remembered before the call, so that a failure removes only the frames this call added.
    u32 base = vm->depth;
    vm->iterations = 0;
    vm->instructions = 0;
    vm->check_countdown = 256;
    in->deadline = budget > 0 ? ev_now() + budget : 0;
    in->hard_deadline = budget > 0;
    in->park = 0;
    in->in_object_call = 1;
    u64 v = vesk_vm_call(vm, u32(fn), args, argc);
    in->in_object_call = 0;
    in->hard_deadline = 0;
    in->deadline = 0;
    if (!vm->error && !vm->suspended) {
        if (out) *out = v;
        return true;
    }
    // An object call has nobody to resume it, so a suspension is turned into an error and unwound
    // like one.
    if (!vm->error) vm->error = "a handler was suspended";
    catch_failure(in, base);
    return false;
}

VmObject *ev_object_of(VmInstance *in, VmHandle h) {
    // A handle holds the generation in its upper 32 bits and the slot in the lower: 7 << 32 | 2 is
    // slot 2, generation 7. Values below 1 << 32 have generation 0 and would match a free slot,
    // hence the early refusal.
    if (h < (u64(1) << 32) || !in->objects_live) return nullptr;
    u32 slot = u32(h);
    if (slot >= in->object_count || in->objects[slot].generation != u32(h >> 32)) return nullptr;
    return &in->objects[slot];
}

// Finds a handler by component and name and remembers the answer, including a miss as fn -1, so
// the scan over all functions happens once per name. Null means out of memory, not a missing
// handler.
EvHandler *ev_handler(VmInstance *in, i32 comp, const char *name, u32 len) {
    const TacModule *m = in->module;
    // Function indices belong to one module, so entries gathered for another are thrown away.
    if (in->handlers_of != m) {
        for (u32 i = 0; i < in->handler_count; i++) ev_text_free(&in->handlers[i].name);
        in->handler_count = 0;
        in->handlers_of = m;
    }
    for (u32 i = 0; i < in->handler_count; i++) {
        EvHandler &e = in->handlers[i];
        if (e.comp == comp && e.name.len == len && std::memcmp(e.name.text, name, len) == 0) return &e;
    }
    if (!ev_grow(reinterpret_cast<void **>(&in->handlers), &in->handler_cap, in->handler_count + 1, 16, sizeof(EvHandler)))
        return nullptr;
    EvHandler &e = in->handlers[in->handler_count];
    e = EvHandler{};
    if (!ev_text_copy(&e.name, name, len)) return nullptr;
    e.comp = comp;
    e.fn = -1;
    // "<component>__<name>", compared whole: a long name never finds another function.
    const TacComp &c = *comp_of(in, comp);
    // Computed in 64 bits so that the sum cannot wrap. Component "Card" and name "click" want 4 +
    // 2 + 5 = 11 characters, "Card__click". Comparing lengths first keeps the three comparisons
    // inside f.name.
    u64 want = u64(c.name_len) + 2 + len;
    for (u32 i = 0; i < m->fns_count && e.fn < 0; i++) {
        const TacFn &f = m->fns[i];
        if (!f.block_count || f.name_len != want || std::memcmp(f.name, c.name, c.name_len) != 0 ||
            std::memcmp(f.name + c.name_len, "__", 2) != 0 || std::memcmp(f.name + c.name_len + 2, name, len) != 0)
            continue;
        e.fn = i32(i);
    }
    // The entry joins the list only when complete; a failed name copy above leaves the count as it
    // was.
    in->handler_count++;
    return &e;
}

// Returns a handle, or -1 for an unknown component, -2 for one that cannot be spawned, -3 for
// failed allocation or machine setup, -4 when busy and -5 when an initializer or the object's own
// setup failed.
i64 ev_spawn(VmInstance *in, const char *name, u32 len) {
    if (busy(in)) return -4;
    const TacModule *m = in->module;
    if (!m || !m->comp_count || !m->comps) return -1;
    i32 comp = -1;
    for (u32 i = 0; i < m->comp_count && comp < 0; i++)
        if (m->comps[i].name_len == len && std::memcmp(m->comps[i].name, name, len) == 0) comp = i32(i);
    if (comp < 0) return -1;
    const TacComp &c = m->comps[comp];
    if (!c.scriptable || c.alloc < 0) return -2;
    if (in->init_failed) return -5;
    in->crashed = 0;
    // The first spawn ends any earlier run, builds the machine and runs the queued initializers in
    // order. Later spawns skip this and share that machine and its state.
    if (!(in->vm && in->objects_live)) {
        ev_end_run(in);
        ev_error_clear(in);
        if (!ev_make_vm(in)) return in->init_failed ? -5 : -3;
        for (u32 i = 0; i < in->init_count; i++)
            if (!ev_object_call(in, in->init_queue[i], nullptr, 0, nullptr, 0)) {
                // Remembered, so that further spawns stop at the check above instead of running
                // the initializers again.
                in->init_failed = 1;
                ev_end_run(in);
                return -5;
            }
        // The queue is released once all of it has run, and the pointer is cleared so that nothing
        // frees it twice.
        std::free(in->init_queue);
        in->init_queue = nullptr;
        in->init_count = in->init_pos = 0;
        in->objects_live = 1;
        in->run_state = EV_RUN_OBJECTS;
    }
    u64 object = 0;
    if (!ev_object_call(in, c.alloc, nullptr, 0, &object, 0) || !object) return -3;
    u64 props[2] = {object, 0};
    bool ok = c.init_props < 0 || ev_object_call(in, c.init_props, props, 2, nullptr, 0);
    // init_view takes precedence over init_vars. The object call returns false for a negative
    // index, so the second half turns the case of neither existing back into success.
    if (ok) ok = ev_object_call(in, c.init_view >= 0 ? c.init_view : c.init_vars, &object, 1, nullptr, 0) ||
                 (c.init_view < 0 && c.init_vars < 0);
    if (ok) ok = c.on_mount < 0 || ev_object_call(in, c.on_mount, &object, 1, nullptr, 0);
    if (!ok) {
        i64 code = in->error.error_class == VESKVM_ERROR_MEMORY ? -3 : -5;
        // Cleaning up can fail as well and would replace the error the caller should see. The
        // first record is set aside, the cleanup's own is cleared, and the first is put back.
        // on_unmount is not run, because mounting never completed.
        VmErrorRecord kept = in->error;
        in->error = VmErrorRecord{};
        end_object(in, c, object, false);
        ev_error_clear(in);
        in->error = kept;
        in->crashed = 1;
        return code;
    }
    // The first slot with generation 0 is reused before the table grows.
    u32 slot = 0;
    while (slot < in->object_count && in->objects[slot].generation) slot++;
    if (slot == in->object_count) {
        if (!ev_grow(reinterpret_cast<void **>(&in->objects), &in->object_cap, in->object_count + 1, 16, sizeof(VmObject))) {
            // Here the object has already been mounted, so it is also unmounted before it is
            // freed.
            end_object(in, c, object, true);
            return -3;
        }
        in->object_count++;
    }
    // A reused slot gets a new generation, so old handles to it stay invalid.
    u32 g = next_generation();
    in->objects[slot] = VmObject{object, comp, g};
    return i64((u64(g) << 32) | slot);
}

void ev_despawn(VmInstance *in, VmHandle h) {
    VmObject *o = ev_object_of(in, h);
    if (!o) return;
    u64 object = o->object;
    const TacComp &c = *comp_of(in, o->comp);
    // Cleared before on_unmount runs, so the handle is already invalid during the object's last
    // calls and the object cannot be ended twice.
    o->generation = 0;
    end_object(in, c, object, true);
}

// Ends each live object through a handle rebuilt from its slot and generation. It needs the
// machine, so it has to run before that is gone.
void ev_objects_teardown(VmInstance *in) {
    if (!in->objects_live || !in->vm) return;
    for (u32 i = 0; i < in->object_count; i++)
        if (in->objects[i].generation) ev_despawn(in, (u64(in->objects[i].generation) << 32) | i);
}

// Releases only the instance's own tables and texts and runs no component code, so objects that
// should see on_unmount must be torn down first.
void ev_objects_free(VmInstance *in) {
    std::free(in->objects);
    in->objects = nullptr;
    in->object_count = in->object_cap = 0;
    in->objects_live = 0;
    dispatch_clear(in);
    flat_strings_free(in);
}

extern "C" {

int64_t __veskvm_spawn(VmInstance *instance, const char *component, uint32_t len) {
    VmInstance *in = ev_live_instance(instance);
    if (!in) return -1;
    return ev_spawn(in, component ? component : "", component ? len : 0);
}

void __veskvm_despawn(VmInstance *instance, VmHandle handle) {
    VmInstance *in = ev_live_instance(instance);
    if (in && !busy(in)) ev_despawn(in, handle);
}

// The name is the module's own storage, not a copy, and an invalid handle gives null with length
// 0.
const char *__veskvm_type_of(VmInstance *instance, VmHandle handle, uint64_t *len) {
    VmInstance *in = ev_live_instance(instance);
    const VmObject *o = in ? ev_object_of(in, handle) : nullptr;
    if (len) *len = o ? comp_of(in, o->comp)->name_len : 0;
    return o ? comp_of(in, o->comp)->name : nullptr;
}

int64_t __veskvm_dispatch(VmInstance *instance, VmHandle handle, const char *handler, uint32_t len, const char *kinds,
                          uint64_t kind_count, const int64_t *values) {
    VmInstance *in = ev_live_instance(instance);
    return in ? dispatch(in, handle, handler, len, kinds, kind_count, values) : 1;
}

int64_t __veskvm_dispatch_result(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    return in ? in->dispatch_result : 0;
}

// The text belongs to the instance and is replaced by the next letter dispatch that finds its
// object; one refused as busy or for its handle leaves it in place.
const char *__veskvm_dispatch_string(VmInstance *instance, uint64_t *len) {
    VmInstance *in = ev_live_instance(instance);
    const EvText *t = in && in->dispatch_string.text ? &in->dispatch_string : nullptr;
    if (len) *len = t ? t->len : 0;
    return t ? t->text : nullptr;
}

int64_t __veskvm_dispatch_crashed(VmInstance *instance) {
    VmInstance *in = ev_live_instance(instance);
    return in ? in->crashed : 0;
}

// Takes no instance because the queue belongs to the calling thread: the arguments must be queued
// in order on the thread that then makes the flat dispatch. The text is copied.
void __veskvm_dispatch_arg(const char *text, int64_t len) {
    EvText t;
    if (!ev_grow(reinterpret_cast<void **>(&g_dargs), &g_darg_cap, g_darg_count + 1, 8, sizeof(EvText)) ||
        !ev_text_copy(&t, text, len))
        return;
    g_dargs[g_darg_count++] = t;
}

int64_t __veskvm_dispatch_flat(VmInstance *instance, VmHandle handle, const char *handler, uint32_t len, const int64_t *slots,
                               int64_t slot_count, int64_t string_count, int64_t *out, int64_t out_slots, int64_t out_strings) {
    VmInstance *in = ev_live_instance(instance);
    if (!in) {
        dargs_discard();
        return 1;
    }
    return dispatch_flat(in, handle, handler, len, slots, slot_count, string_count, out, out_slots, out_strings);
}

void __veskvm_set_dispatch_budget(VmInstance *instance, int64_t budget_us) {
    // Zero or a negative value removes the limit. The budget covers handlers run by the two
    // dispatches; spawning, despawning and reading the slot counts pass 0 and have no deadline.
    if (VmInstance *in = ev_live_instance(instance)) in->dispatch_budget = budget_us > 0 ? budget_us : 0;
}

}  // extern "C"

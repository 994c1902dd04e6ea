// Host calls: a script's call of a host module's function reaches the host's C function bound
// to it, its arguments laid out as 64-bit words and its results turned back into script
// values; inside, the host may ask who called, park the script, hand strings back or trap it.
// Every address a script hands over is checked to lie in the script's own memory first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "embed/live.h"
#include "embed/platform.h"
#include "front/src_paths.h"
#include "vm/memory.h"
#include "vm/vm.h"

namespace {

thread_local VmInstance *g_current;

constexpr u32 kDirectWords = 128;  // a direct call's argument block: 64 parameters, two words each
constexpr u32 kHeaderWords = 8;    // the result block's header

bool named(const char *s, u32 len, const char *text) {
    u32 n = u32(std::strlen(text));
    return s && len == n && std::memcmp(s, text, n) == 0;
}

bool prefixed(const char *s, u32 len, const char *prefix) {
    u32 n = u32(std::strlen(prefix));
    return s && len >= n && std::memcmp(s, prefix, n) == 0;
}

// Calls the host function; true when it trapped. Nothing lives on this frame that the trap's
// jump back here would have to end: no destructor, no lock.
[[gnu::noinline]] bool call_entry(VmInstance *in, HostFn fn, const i64 *args, i64 *results) {
    if (EV_SETJMP(in->trap_resume)) {
        in->trap_armed = 0;
        return true;
    }
    in->trap_armed = 1;
    fn(args, results);
    in->trap_armed = 0;
    return false;
}

u64 fail(Vm *vm, const char *text) {
    vm->error = text;
    vm->trapped = 0;
    return 0;
}

// The bound entry of the host function the extern stands for, or null.
const HostEntry *entry_of(VmInstance *in, const TacModule *m, u32 fn) {
    if (in->entry_cache_of != m) {
        std::free(in->entry_cache);
        std::free(in->entry_cached);
        in->entry_cache = static_cast<const HostEntry **>(std::calloc(m->fns_count ? m->fns_count : 1, sizeof(HostEntry *)));
        in->entry_cached = static_cast<u8 *>(std::calloc(m->fns_count ? m->fns_count : 1, 1));
        in->entry_cache_of = in->entry_cache && in->entry_cached ? m : nullptr;
    }
    if (in->entry_cache_of && in->entry_cached[fn]) return in->entry_cache[fn];
    const TacFn &f = m->fns[fn];
    const char *module = f.link_lib + 8;
    u32 module_len = f.link_lib_len - 8;
    const char *name = f.name;
    u32 len = f.name_len;
    if (prefixed(name, len, "__hx_raw_")) name += 9, len -= 9;
    if (prefixed(name, len, "__hx_def_")) name += 9, len -= 9;
    const HostEntry *found = nullptr;
    const VmContext *c = in->context;
    for (u32 i = 0; i < c->host_count && !found; i++) {
        const HostModule &hm = c->hosts[i];
        if (hm.name.len != module_len || std::memcmp(hm.name.text, module, module_len) != 0) continue;
        for (u32 e = 0; e < hm.entry_count && !found; e++)
            if (hm.entries[e].name.len == len && std::memcmp(hm.entries[e].name.text, name, len) == 0) found = &hm.entries[e];
        break;
    }
    if (found && !(found->bound && found->fn)) found = nullptr;
    if (in->entry_cache_of) {
        in->entry_cache[fn] = found;
        in->entry_cached[fn] = 1;
    }
    return found;
}

// A script string at the address, its text checked to lie in the script's memory: pointer
// and length, or false.
bool script_text(const Vm *vm, u64 record, u64 *text, u64 *len) {
    if (!record) {
        *text = *len = 0;
        return true;
    }
    if (!vesk_vm_owns(vm, record, 24, false)) return false;
    const u64 *s = reinterpret_cast<const u64 *>(record);
    *text = s[0];
    *len = s[0] && i64(s[1]) > 0 ? s[1] : 0;
    return !*len || vesk_vm_owns(vm, *text, *len, false);
}

bool make_string(Vm *vm, u64 *record, const EvText *t) { return ev_make_string(vm, record, t ? t->text : nullptr, t ? t->len : 0); }

// A record of the machine's memory for a direct call's result, freed at the next host call.
u64 *result_record(VmInstance *in, Vm *vm, u64 bytes) {
    if (!ev_grow(reinterpret_cast<void **>(&in->result_records), &in->result_record_cap, in->result_record_count + 1, 4,
                 sizeof(u64)))
        return nullptr;
    u64 *p = static_cast<u64 *>(vm_alloc(vm, bytes, true));
    if (p) in->result_records[in->result_record_count++] = u64(reinterpret_cast<uintptr_t>(p));
    return p;
}

// The script's innermost frame's place: the call that reached the host.
SrcPos call_place(const Vm *vm) { return vm->depth ? vesk_vm_frame_loc(vm, vm->frames[vm->depth - 1]) : SrcPos{}; }

u64 trapped(VmInstance *in, Vm *vm, const TacFn &f) {
    const char *msg = in->trap_message;
    u64 len = std::strlen(msg);
    while (len && (msg[len - 1] == '\n' || msg[len - 1] == '\r')) len--;
    if (len > 5 && std::memcmp(msg, "trap: ", 6) == 0) {
        msg += 6;
        len -= 6;
    }
    char text[512];
    std::snprintf(text, sizeof text, "host function %.*s.%.*s trapped: %.*s", int(f.link_lib_len - 8), f.link_lib + 8,
                  int(f.name_len), f.name, int(len), msg);
    SrcPos pos = call_place(vm);
    const char *path = vesk_src_path(vm->program->paths, pos.path_id);
    std::snprintf(in->trap_line, sizeof in->trap_line, "trap: %s at %s:%u:%u\n", text, path ? path : "?", pos.line, pos.col);
    vm->error = in->trap_line;
    vm->trapped = 1;
    vm->trap_kind = VM_TRAP_HOST;
    ev_returned_clear(in);
    return 0;
}

// Runs the host function with this instance current; true when it trapped (its own trap, or
// result words 6 and 7).
bool run_host(VmInstance *in, HostFn fn, const i64 *args, i64 *results) {
    VmInstance *before = ev_set_current(in);
    in->in_host_call = 1;
    ev_returned_clear(in);
    in->trap_message[0] = 0;
    bool hit = call_entry(in, fn, args, results);
    in->trap_armed = 0;
    in->in_host_call = 0;
    ev_set_current(before);
    if (!hit && results[6] == 1 && results[7]) {
        std::snprintf(in->trap_message, sizeof in->trap_message, "%s", reinterpret_cast<const char *>(results[7]));
        hit = true;
    }
    return hit;
}

// A park the host asked for, where the script can stop; false with the error set where it cannot.
bool park_ok(VmInstance *in, Vm *vm) {
    if (!in->park) return true;
    if (in->in_object_call) {
        fail(vm, "vm.park() in a dispatch handler: a handler runs to completion");
        return false;
    }
    if (vm->run_nesting > 1) {
        fail(vm, "vm.park() inside a call from native code: the script cannot stop there");
        return false;
    }
    vm->park_requested = 1;
    return true;
}

// A wrapper's call: the slot arrays of its arguments in, those of its result out.
u64 wrapper_call(VmInstance *in, Vm *vm, const TacFn &f, const HostEntry *e, const u64 *args, u32 argc) {
    if (argc < 8 || !e->wrapper) return fail(vm, "a host function's wrapper is malformed");
    u64 s = args[0], ns = args[1], ss = args[2], nz = args[3], r = args[4], nr = args[5], rs = args[6], nrz = args[7];
    if (ns != e->slots || nz != e->strings || nr != e->result_slots || nrz != e->result_strings ||
        !vesk_vm_owns(vm, s, (ns ? ns : 1) * 8, false) || !vesk_vm_owns(vm, ss, (nz ? nz : 1) * 24, false) ||
        !vesk_vm_owns(vm, r, (nr ? nr : 1) * 8, true) || !vesk_vm_owns(vm, rs, (nrz ? nrz : 1) * 24, true))
        return fail(vm, "a host function's wrapper is malformed");
    i64 *block = static_cast<i64 *>(std::calloc(ns + 2 * nz + 1, 8));
    i64 *results = static_cast<i64 *>(std::calloc(kHeaderWords + nr, 8));
    if (!block || !results) {
        std::free(block);
        std::free(results);
        return fail(vm, "out of memory");
    }
    std::memcpy(block, reinterpret_cast<const void *>(s), ns * 8);
    for (u64 i = 0; i < nz; i++) {
        u64 text, len;
        if (!script_text(vm, ss + 24 * i, &text, &len)) {
            std::free(block);
            std::free(results);
            return fail(vm, "a host function's wrapper is malformed");
        }
        block[ns + 2 * i] = i64(text);
        block[ns + 2 * i + 1] = i64(len);
    }
    bool hit = run_host(in, e->fn, block, results);
    std::free(block);
    if (hit) {
        std::free(results);
        return trapped(in, vm, f);
    }
    if (!park_ok(in, vm)) {
        std::free(results);
        ev_returned_clear(in);
        return 0;
    }
    std::memcpy(reinterpret_cast<void *>(r), results + kHeaderWords, nr * 8);
    std::free(results);
    u64 *strings = reinterpret_cast<u64 *>(rs);
    for (u64 i = 0; i < nrz; i++)
        if (!make_string(vm, strings + 3 * i, i < in->returned_count ? &in->returned[i] : nullptr)) break;
    ev_returned_clear(in);
    return 0;
}

// A direct call: each argument one word, a string two (its text and length).
u64 direct_call(VmInstance *in, Vm *vm, const TacFn &f, const HostEntry *e, const u64 *args, u32 argc, void *result) {
    if (e->wrapper) return fail(vm, "a host function's wrapper is malformed");
    if (argc != e->param_count) return fail(vm, "a host function's call does not match its declaration");
    // As many zeroed words as the declaration's arguments take (two for a string), no more.
    i64 block[kDirectWords];
    std::memset(block, 0, u64(e->words < kDirectWords ? e->words : kDirectWords) * 8);
    u32 w = 0;
    for (u32 i = 0; i < argc && w + 2 <= kDirectWords; i++) {
        if (i < 64 && (e->string_mask >> i & 1)) {
            u64 text, len;
            if (!script_text(vm, args[i], &text, &len)) return fail(vm, "a host function's string argument is not the script's");
            block[w++] = i64(text);
            block[w++] = i64(len);
        } else {
            block[w++] = i64(args[i]);
        }
    }
    i64 results[kHeaderWords] = {};
    if (run_host(in, e->fn, block, results)) return trapped(in, vm, f);
    if (!park_ok(in, vm)) {
        ev_returned_clear(in);
        return 0;
    }
    const EvText *first = in->returned_count ? &in->returned[0] : nullptr;
    u64 v = u64(results[0]);
    if (f.ret == RT_VOID) {
        v = 0;
    } else if (f.ret == RT_STRING) {
        u64 *slot = result ? static_cast<u64 *>(result) : result_record(in, vm, 24);
        if (!slot) v = fail(vm, "out of memory");
        else v = make_string(vm, slot, first) ? u64(reinterpret_cast<uintptr_t>(slot)) : 0;
    } else if (f.ret == RT_OPTIONAL || f.ret == RT_FALLIBLE) {
        // The pair, and the string record its second word names, each result's own.
        u64 *pair = result_record(in, vm, 40);
        if (!pair) {
            v = fail(vm, "out of memory");
        } else {
            pair[0] = u64(results[0]);
            pair[1] = u64(results[1]);
            if (first) {
                if (make_string(vm, pair + 2, first)) pair[1] = u64(reinterpret_cast<uintptr_t>(pair + 2));
            }
            v = u64(reinterpret_cast<uintptr_t>(pair));
        }
    }
    ev_returned_clear(in);
    return vm->error ? 0 : v;
}

}  // namespace

VmInstance *ev_current() { return g_current; }

// The copy is counted as one of the program's allocations.
bool ev_make_string(Vm *vm, u64 *record, const char *text, u64 len) {
    record[0] = record[1] = record[2] = 0;
    if (!text || !len) return true;
    void *p = vm_alloc(vm, len + 1, false);
    if (!p) {
        vm_set_oom_trap(vm);
        return false;
    }
    std::memcpy(p, text, len);
    static_cast<char *>(p)[len] = 0;
    vesk_vm_count_alloc(vm, 1);
    record[0] = u64(reinterpret_cast<uintptr_t>(p));
    record[1] = record[2] = len;
    return vm_mem_take(vm, p, SrcPos{});
}

VmInstance *ev_set_current(VmInstance *in) {
    VmInstance *before = g_current;
    g_current = in;
    return before;
}

void ev_returned_clear(VmInstance *in) {
    for (u32 i = 0; i < in->returned_count; i++) ev_text_free(&in->returned[i]);
    in->returned_count = 0;
}

void ev_result_records_free(VmInstance *in) {
    for (u32 i = 0; in->vm && i < in->result_record_count; i++) vm_dealloc(in->vm, reinterpret_cast<void *>(in->result_records[i]));
    in->result_record_count = 0;
}

u64 ev_host_call(Vm *vm, u32 fn, const u64 *args, const u32 *, u32 argc, void *result) {
    auto *in = static_cast<VmInstance *>(vm->host_user);
    const TacModule *m = vm->program;
    const TacFn &f = m->fns[fn];
    ev_result_records_free(in);
    if (named(f.link_lib, f.link_lib_len, "__host____serial")) {
        // No view build is under way in this build: the view recorder reaches no host.
        if (named(f.name, f.name_len, "__vw")) {
            if (argc < 11) return fail(vm, "the view recorder is malformed");
            return fail(vm, "a view's recorder outside a view build");
        }
        return ev_serial_call(in, vm, args, argc);
    }
    const HostEntry *e = entry_of(in, m, fn);
    if (!e) return fail(vm, "a host function has no entry");
    if (prefixed(f.name, f.name_len, "__hx_raw_")) return wrapper_call(in, vm, f, e, args, argc);
    return direct_call(in, vm, f, e, args, argc, result);
}

extern "C" {

uint64_t __veskvm_caller(uint64_t *has_caller) {
    if (has_caller) *has_caller = g_current ? 1 : 0;
    return g_current ? g_current->user : 0;
}

int64_t __veskvm_park(void) {
    if (!g_current) return 0;
    g_current->park = 1;
    return 1;
}

int64_t __veskvm_in_host_call(void) { return g_current && g_current->in_host_call && g_current->trap_armed ? 1 : 0; }

void __veskvm_host_trap(const char *message, uint32_t len) {
    if (!message) len = 0;
    VmInstance *in = g_current;
    if (in && in->in_host_call && in->trap_armed) {
        std::snprintf(in->trap_message, sizeof in->trap_message, "%.*s", int(len > 511 ? 511 : len), message ? message : "");
        EV_LONGJMP(in->trap_resume);
    }
    ev_die(message ? message : "", len);
}

void __veskvm_return_string(const char *text, int64_t len) {
    VmInstance *in = g_current;
    EvText t;
    if (!in || !ev_grow(reinterpret_cast<void **>(&in->returned), &in->returned_cap, in->returned_count + 1, 4, sizeof(EvText)) ||
        !ev_text_copy(&t, text, len))
        return;
    in->returned[in->returned_count++] = t;
}

}  // extern "C"

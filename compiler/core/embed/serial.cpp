// Save and restore: a component object's state as a stream of serial operations between the
// script's generated "__save" and "__load" methods and one callback of the host. The script's
// serial calls are served only while a save or restore runs; every address a script hands
// over is checked to lie in its own memory first.
#include <cstdio>
#include <cstring>

#include "embed/live.h"
#include "vm/memory.h"
#include "vm/vm.h"

namespace {

// Numbers 3 to 5 have no name here but are still in use: save sends 3 for the layout, and
// ev_serial_call forwards all three.
enum SerialOpCode : i64 {
    OP_BEGIN = 0,
    OP_END = 1,
    OP_INTEGER = 2,
    OP_TEXT = 6,
    OP_ENTER = 10,
    OP_LEAVE = 11,
    OP_READ_INTEGER = 12,
    OP_READ_UNSIGNED = 13,
    OP_READ_REAL = 14,
    OP_READ_BOOLEAN = 15,
    OP_READ_TEXT = 16,
    OP_HAS = 17,
    OP_RETYPED = 18,
};

// Calls the host's callback with this instance current and no strings handed over yet.
i64 host_op(VmInstance *in, i64 op, const char *name, u64 name_len, i64 a, i64 b, i64 *out) {
    SerialRecord r{name ? name : "", name ? i64(name_len) : 0, a, b, 0};
    // Strings left from an earlier operation are dropped, so returned[0] can only come from the
    // callback about to run.
    ev_returned_clear(in);
    // The former instance is put back afterwards, so calls can nest.
    VmInstance *before = ev_set_current(in);
    i64 v = in->serial(in->serial_user, op, &r);
    ev_set_current(before);
    if (out) *out = r.out;
    return v;
}

i64 host_op(VmInstance *in, i64 op, const char *name) { return host_op(in, op, name, name ? std::strlen(name) : 0, 0, 0, nullptr); }

// With the callback gone, ev_serial_call answers 0 to whatever the script asks.
void uninstall(VmInstance *in) {
    in->serial = nullptr;
    in->serial_user = 0;
    ev_returned_clear(in);
}

u64 refuse(Vm *vm, const char *text) {
    // The pointer is kept, not the text, so callers pass string literals.
    vm->error = text;
    vm->trapped = 0;
    return 0;
}

// Returns 0 when saved, 1 for no such object, 2 while a call or run is active, 3 when the script's
// "__save" gives a nonzero result and 4 when that call fails. Without a callback the method still
// runs, with its serial calls answered by 0.
i64 save(VmInstance *in, VmHandle h, u64 user, SerialFn fn) {
    if (in->in_host_call || in->in_object_call || (in->run_state == EV_RUN_STARTED && in->vm)) return 2;
    VmObject *o = ev_object_of(in, h);
    if (!o) return 1;
    const TacComp &c = in->module->comps[o->comp];
    EvHandler *e = ev_handler(in, o->comp, "__save", 6);
    in->serial = fn;
    in->serial_user = user;
    if (fn) {
        host_op(in, OP_TEXT, "type", 4, i64(reinterpret_cast<uintptr_t>(c.name)), i64(c.name_len), nullptr);
        host_op(in, 3, "layout", 6, i64(c.vars_hash), 0, nullptr);
        host_op(in, OP_BEGIN, "vars");
    }
    // A component without the method still leaves a type, a layout and an empty group.
    if (!e || e->fn < 0) {
        if (fn) host_op(in, OP_END, nullptr);
        uninstall(in);
        return 0;
    }
    u64 object = o->object, r = 0;
    bool ok = ev_object_call(in, e->fn, &object, 1, &r, 0);
    if (fn) host_op(in, OP_END, nullptr);
    uninstall(in);
    return !ok ? 4 : r ? 3 : 0;
}

// Despawns the object of a failed restore; the crashed byte says what it said before.
void drop_restored(VmInstance *in, VmHandle h) {
    u8 crashed = in->crashed;
    ev_despawn(in, h);
    in->crashed = crashed;
}

i64 restore(VmInstance *in, u64 user, SerialFn fn) {
    if (in->in_host_call || in->in_object_call || (in->run_state == EV_RUN_STARTED && in->vm)) return -5;
    if (!in->module) return -1;
    // Starts from an empty list, so warnings found afterwards belong to this restore.
    ev_instance_free_diags(in);
    in->serial = fn;
    in->serial_user = user;
    if (!fn) {
        uninstall(in);
        return -3;
    }
    if (!host_op(in, OP_READ_TEXT, "type")) {
        uninstall(in);
        return -3;
    }
    // The stored name, compared whole: a long one never finds another component.
    EvText type{};
    // Copied because the next host_op clears the returned strings, while the name is needed until
    // the spawn.
    if (!ev_text_copy(&type, in->returned_count ? in->returned[0].text : "", in->returned_count ? in->returned[0].len : 0)) {
        uninstall(in);
        return -4;
    }
    ev_returned_clear(in);
    i64 layout = 0;
    if (!host_op(in, OP_READ_UNSIGNED, "layout", 6, 0, 0, &layout)) {
        ev_text_free(&type);
        uninstall(in);
        return -3;
    }
    i64 h = ev_spawn(in, type.text, type.len);
    // Kept for the warning about a variable saved as another type, cut to 127 bytes.
    std::snprintf(in->serial_component, sizeof in->serial_component, "%.*s", int(type.len > 127 ? 127 : type.len), type.text);
    ev_text_free(&type);
    if (h < 0) {
        uninstall(in);
        // Spawn codes are remapped because -3 already means unreadable data here: -3 becomes -4,
        // -4 becomes -5, -1 and -2 stay, and other failures become -6.
        return h == -4 ? -5 : h == -2 ? -2 : h == -1 ? -1 : h == -3 ? -4 : -6;
    }
    if (!host_op(in, OP_ENTER, "vars")) {
        uninstall(in);
        drop_restored(in, VmHandle(h));
        return -3;
    }
    VmObject *o = ev_object_of(in, VmHandle(h));
    const TacComp &c = in->module->comps[o->comp];
    EvHandler *e = ev_handler(in, o->comp, "__load", 6);
    i64 code = 0;
    if (e && e->fn >= 0) {
        // The second argument tells the script whether the saved layout hash equals the
        // component's current one: 1 if equal, 0 if not.
        u64 args[2] = {o->object, u64(layout) == c.vars_hash ? 1u : 0u}, r = 0;
        code = !ev_object_call(in, e->fn, args, 2, &r, 0) ? -6 : r ? -3 : 0;
    }
    host_op(in, OP_LEAVE, nullptr);
    // The callback is removed before "on_reload" runs, so that method can no longer read from the
    // stream.
    uninstall(in);
    if (code == 0) {
        EvHandler *reload = ev_handler(in, o->comp, "on_reload", 9);
        u64 object = o->object;
        if (reload && reload->fn >= 0 && !ev_object_call(in, reload->fn, &object, 1, nullptr, 0)) code = -6;
    }
    if (code) {
        drop_restored(in, VmHandle(h));
        return code;
    }
    return h;
}

// A name or text the script hands over: its bytes, checked to be the script's.
bool script_bytes(const Vm *vm, u64 address, u64 len, const char **out) {
    *out = "";
    // An empty or negative length gives an empty text without looking at the address.
    if (i64(len) <= 0) return true;
    if (!vesk_vm_owns(vm, address, len, false)) return false;
    *out = reinterpret_cast<const char *>(address);
    return true;
}

}  // namespace

// The arguments are the operation, the name's address and length, and two operands a and b. Fewer
// than five, or no save or restore in progress, gives 0.
u64 ev_serial_call(VmInstance *in, Vm *vm, const u64 *args, u32 argc) {
    if (argc < 5 || !in->serial) return 0;
    i64 op = i64(args[0]);
    u64 name_len = i64(args[2]) > 0 ? args[2] : 0, a = args[3], b = args[4];
    const char *name;
    if (!script_bytes(vm, args[1], name_len, &name)) return refuse(vm, "a serial call's name is not the script's");
    if (op == OP_RETYPED) {
        char text[512];
        std::snprintf(text, sizeof text, "var '%.*s' of '%s' was saved as another type: it keeps its initializer",
                      int(name_len > 255 ? 255 : name_len), name, in->serial_component);
        ev_diag_add(in, VESKVM_STAGE_COMPILE, true, 0, 0, text, "");
        return 1;
    }
    if (op == OP_HAS) {
        // A group that can be entered is left at once, so the probe does not change the host's
        // nesting.
        if (host_op(in, OP_ENTER, name, name_len, 0, 0, nullptr)) {
            host_op(in, OP_LEAVE, nullptr);
            return 1;
        }
        // An unsigned field is not probed: its reader would take any integer.
        for (i64 probe : {OP_READ_INTEGER, OP_READ_REAL, OP_READ_BOOLEAN, OP_READ_TEXT}) {
            i64 v = host_op(in, probe, name, name_len, 0, 0, nullptr);
            ev_returned_clear(in);
            if (v) return 1;
        }
        return 0;
    }
    if (op == OP_TEXT) {
        const char *text;
        if (!script_bytes(vm, a, b, &text)) return refuse(vm, "a serial call's text is not the script's");
        return u64(host_op(in, op, name, name_len, i64(reinterpret_cast<uintptr_t>(text)), i64(b) > 0 ? i64(b) : 0, nullptr));
    }
    // Group operations carry no value, so a is replaced by 0. Numbers 7 to 9 match no branch and
    // fall through to the answer 0 below.
    if ((op >= OP_BEGIN && op < OP_TEXT) || op == OP_ENTER || op == OP_LEAVE)
        return u64(host_op(in, op, name, name_len, op == OP_BEGIN || op == OP_ENTER || op == OP_END || op == OP_LEAVE ? 0 : i64(a),
                           0, nullptr));
    if (op < OP_READ_INTEGER || op > OP_READ_TEXT) return 0;
    // A read stores where the script asked, in its own memory of the value's size.
    u64 size = op == OP_READ_TEXT ? 24 : op == OP_READ_BOOLEAN ? 1 : 8;
    // Checked before the host is asked, so a refused read consumes nothing. A null destination
    // passes: the host is still asked and the value is dropped.
    if (a && !vesk_vm_owns(vm, a, size, true)) return refuse(vm, "a serial call's destination is not the script's");
    i64 out = 0;
    i64 v = host_op(in, op, name, name_len, 0, 0, &out);
    // When the host has no value the destination is left alone, so the variable keeps what it
    // held.
    if (v && a) {
        if (op == OP_READ_BOOLEAN) {
            *reinterpret_cast<u8 *>(a) = out != 0;
        } else if (op == OP_READ_TEXT) {
            u64 *s = reinterpret_cast<u64 *>(a);
            // The old string is released before its slot is overwritten.
            vesk_vm_string_drop(vm, s);
            const EvText *t = in->returned_count ? &in->returned[0] : nullptr;
            ev_make_string(vm, s, t ? t->text : nullptr, t ? t->len : 0);
        } else {
            std::memcpy(reinterpret_cast<void *>(a), &out, 8);
        }
    }
    // Cleared only now, because the new string is made from returned[0].
    ev_returned_clear(in);
    return u64(v);
}

extern "C" {

int64_t __veskvm_save(VmInstance *instance, VmHandle handle, uint64_t user, SerialFn fn) {
    VmInstance *in = ev_live_instance(instance);
    return in ? save(in, handle, user, fn) : 1;
}

int64_t __veskvm_restore(VmInstance *instance, uint64_t user, SerialFn fn) {
    VmInstance *in = ev_live_instance(instance);
    return in ? restore(in, user, fn) : -1;
}

}  // extern "C"

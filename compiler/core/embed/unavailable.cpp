// The families of the embedding interface this build does not hold yet: component objects,
// dispatch, save and restore, recorded views. Each export answers its failure code, and the
// instance's error record says which family is missing.
#include "embed/live.h"

namespace {

// Whether the instance is busy; when it is alive and not, its error record says the family is
// missing.
bool busy(VmInstance *instance, const char *message) {
    VmInstance *in = ev_live_instance(instance);
    if (in && (in->in_host_call || in->in_object_call)) return true;
    if (in) ev_error_say(in, message);
    return false;
}

const char kObjects[] = "component objects is not available in this build";
const char kDispatch[] = "dispatch is not available in this build";
const char kSave[] = "save and restore is not available in this build";
const char kViews[] = "views is not available in this build";

}  // namespace

extern "C" {

int64_t __veskvm_spawn(VmInstance *instance, const char *, uint32_t) {
    return busy(instance, kObjects) ? -4 : -3;
}

void __veskvm_despawn(VmInstance *, VmHandle) {}

const char *__veskvm_type_of(VmInstance *, VmHandle, uint64_t *len) {
    if (len) *len = 0;
    return nullptr;
}

int64_t __veskvm_dispatch(VmInstance *instance, VmHandle, const char *, uint32_t, const char *, uint64_t, const int64_t *) {
    return busy(instance, kDispatch) ? 2 : 3;
}

int64_t __veskvm_dispatch_result(VmInstance *) { return 0; }

const char *__veskvm_dispatch_string(VmInstance *, uint64_t *len) {
    if (len) *len = 0;
    return nullptr;
}

int64_t __veskvm_dispatch_crashed(VmInstance *) { return 0; }

void __veskvm_dispatch_arg(const char *, int64_t) {}

int64_t __veskvm_dispatch_flat(VmInstance *instance, VmHandle, const char *, uint32_t, const int64_t *, int64_t, int64_t,
                               int64_t *, int64_t, int64_t) {
    return busy(instance, kDispatch) ? 2 : 3;
}

void __veskvm_set_dispatch_budget(VmInstance *instance, int64_t budget_us) {
    if (VmInstance *in = ev_live_instance(instance)) in->dispatch_budget = budget_us > 0 ? budget_us : 0;
}

int64_t __veskvm_save(VmInstance *instance, VmHandle, uint64_t, SerialFn) {
    return busy(instance, kSave) ? 2 : 4;
}

int64_t __veskvm_restore(VmInstance *instance, uint64_t, SerialFn) {
    return busy(instance, kSave) ? -5 : -4;
}

int64_t __veskvm_view_build(VmInstance *instance, VmHandle, const char *, int64_t, const char *, int64_t) {
    return busy(instance, kViews) ? 2 : 3;
}

uint64_t __veskvm_view_count(VmInstance *) { return 0; }

const int64_t *__veskvm_view_node(VmInstance *, uint64_t, int64_t *out) {
    if (out)
        for (int i = 0; i < 5; i++) out[i] = 0;
    return nullptr;
}

int64_t __veskvm_view_handler(VmInstance *, VmHandle, uint64_t, const char *, int64_t, const char *, int64_t) { return -2; }

}  // extern "C"

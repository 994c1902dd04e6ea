// The family of the embedding interface this build does not hold yet: recorded views. Each
// export answers its failure code, and the instance's error record says the family is missing.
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

const char kViews[] = "views is not available in this build";

}  // namespace

extern "C" {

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

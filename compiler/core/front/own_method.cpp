// Lookups of methods a module declares itself.
#include "front/own_method.h"

#include <cstring>

namespace {

// Two empty texts are equal without a call to memcmp, so their pointers may be null.
bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || memcmp(a, b, a_len) == 0);
}

// The name after its last '.', or the whole name.
void last_part(const AstFn *f, const char **name, u32 *len) {
    *name = f->name;
    *len = f->name_len;
    // Scanning from the end finds the last dot first: "A.b.run" gives "run", and a name that ends
    // in a dot gives an empty part.
    for (u32 i = f->name_len; i > 0; i--) {
        if (f->name[i - 1] == '.') {
            *name = f->name + i;
            *len = f->name_len - i;
            return;
        }
    }
}

}  // namespace

AstFn *vesk_own_method_in_form(AstModule *module, const char *type_name, u32 type_name_len,
                               const char *method_name, u32 method_name_len, i32 form) {
    if (!module) return nullptr;
    for (AstFn *f = module->functions; f; f = f->next) {
        // Skipped functions do not count as the first match, so a later ordinary method of the
        // same name can still be found.
        if (!f->receiver || f->test_intrinsic || f->comptime) continue;
        if (!same(f->receiver, f->receiver_len, type_name, type_name_len)) continue;
        if (method_name_len) {
            const char *name;
            u32 len;
            last_part(f, &name, &len);
            if (!name || !same(name, len, method_name, method_name_len)) continue;
        }
        bool has_params = f->params && f->param_count;
        // Once a method has matched, a form other than 0 or 1 gives null.
        if (form == 0) return has_params ? nullptr : f;
        return form == 1 && has_params ? f : nullptr;
    }
    return nullptr;
}

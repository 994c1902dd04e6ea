#include "check/shapes.h"

bool type_holds_vec(const RType &type) {
    const RType *t = &type;
    for (;;) {
        switch (t->kind) {
        case RT_VEC: return true;
        case RT_SLICE:
        case RT_ARRAY:
        case RT_OPTIONAL:
            if (!t->inner) return false;
            t = t->inner;
            continue;
        case RT_FALLIBLE:
            if (t->inner && type_holds_vec(*t->inner)) return true;
            if (!t->err) return false;
            t = t->err;
            continue;
        case RT_FN_PTR:
            for (u32 i = 0; t->inner && i < t->param_count; i++)
                if (type_holds_vec(t->inner[i])) return true;
            if (!t->result) return false;
            t = t->result;
            continue;
        default: return false;
        }
    }
}

#include "check/type_kinds.h"

const char *rtype_kind_name(u32 kind) {
    const char *name = tac_rtype_name(kind);
    return name ? name : "?";
}

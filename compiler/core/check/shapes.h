// The shapes of types that decide where a value may live: a vector lives only in a local.
#pragma once

#include "check/check.h"

// A vec anywhere inside the type: through elements, payloads, both sides of a fallible, the
// parameters and result of a function type.
bool type_holds_vec(const RType &type);

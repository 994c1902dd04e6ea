// The shapes of types that decide where a value may live: a vector lives only in a local, and
// only plain data may start uninitialized.
#pragma once

#include "check/check.h"

// A vec anywhere inside the type: through elements, payloads, both sides of a fallible, the
// parameters and result of a function type.
bool type_holds_vec(const RType &type);
// Plain data: numbers, bools, pointers, enums, colors, vectors, and arrays and structs of them
// (nested at most 16 deep). Callers pass depth 0.
bool plain_data(const TcContext *ctx, const RType &type, u32 depth);

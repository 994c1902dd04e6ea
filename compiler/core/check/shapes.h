// The shapes of types that decide where a value may live: a vector lives only in a local, only
// plain data may start uninitialized, a thread's readonly parameter holds no raw pointer, and an
// async call copies only what it can copy whole.
#pragma once

#include "check/check.h"

// A vec anywhere inside the type: through elements, payloads, both sides of a fallible, the
// parameters and result of a function type.
bool type_holds_vec(const RType &type);
// Plain data: numbers, bools, pointers, enums, colors, vectors, and arrays and structs of them
// (nested at most 16 deep). Callers pass depth 0.
bool plain_data(const TcContext *ctx, const RType &type, u32 depth);
// A raw pointer anywhere inside: through elements and payloads (a slice of pointers too), the
// fields of structs and of tagged variants. Callers pass depth 0.
bool holds_raw_pointer(TcContext *ctx, const RType &type, u32 depth);
// A slice anywhere inside: through array elements, payloads and fields.
bool holds_slice(TcContext *ctx, const RType &type, u32 depth);
// An async call can copy the value into its task, or freeze it: a slice on its own or as a
// struct's field (however deep in structs) is, one inside an array, optional or tagged union is
// not. A null type is.
bool async_copyable(TcContext *ctx, const RType *type, u32 depth);

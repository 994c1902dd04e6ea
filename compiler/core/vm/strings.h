// The string instructions: copies, concatenation, appending, equality, number text and the
// one-step building of a string from pieces. Each returns false when it trapped (the Vm's
// error is set); the slot is the instruction's frame storage.
#pragma once

#include "vm/vm.h"

bool vm_string_copy(Vm *vm, const TacIns *in, u64 source, u64 *slot);
bool vm_string_concat(Vm *vm, const TacIns *in, u64 left, u64 right, u64 *slot);
// Appends the value at right to the value at target in place.
bool vm_string_append(Vm *vm, const TacIns *in, u64 target, u64 right);
// Whether the values at left and right hold the same text (two null values are equal).
bool vm_string_eq(Vm *vm, const TacIns *in, u64 left, u64 right, bool *out);
// The decimal text of the value into the slot (48 bytes when borrowed, the text after the
// value; else 24 bytes and a new block).
bool vm_int_to_str(Vm *vm, const TacIns *in, u64 value, u64 *slot);
// Builds (or, in append mode, extends) the string value at dest from the pieces; out is the
// value's address, or 0 for a null destination.
bool vm_string_build(Vm *vm, const TacIns *in, u64 pieces, u64 dest, u64 *out);

// Managed values: the types that own memory, the hooks a struct declares, the "#drop"
// functions made per type, and the sequences that drop a value at an address or copy one.
#pragma once

#include "lower/lower.h"

// Binds every struct's "_drop" and "_copy" hooks and settles the managed flags; once per
// module, after the functions exist.
void lwr_compute_managed(LowerCtx *ctx);
// How many "#drop" functions the module may make at most.
u32 lwr_drop_fn_bound(LowerCtx *ctx);
// Drops the value stored at the address; nothing for a kind that owns nothing.
void lwr_emit_drop_at(LowerCtx *ctx, u32 addr, const VKind *k, SrcPos pos);
// A deep copy of the value at src into the memory at dst (a byte copy when nothing is owned).
void lwr_emit_copy_into(LowerCtx *ctx, u32 dst, u32 src, const VKind *k, SrcPos pos);
// A fresh copy of the value in the register (the register itself for scalars).
u32 lwr_emit_copy_value(LowerCtx *ctx, u32 value, const VKind *k, SrcPos pos);
// Replaces the payload word of a 16-byte {tag, payload} pair by a copy when the tag is set.
void lwr_emit_copy_optional_payload(LowerCtx *ctx, u32 pair, const VKind *payload, SrcPos pos);
// Drops the payload of a 16-byte pair when its tag says present.
void lwr_emit_drop_optional(LowerCtx *ctx, u32 pair, const VKind *payload, SrcPos pos);
// Drops the value a local holds (its pair's payload for an optional local).
void lwr_emit_drop_local(LowerCtx *ctx, const LocalEntry *l, SrcPos pos);
// The kind a local's drop uses: the local's own kind, or for an optional its payload's.
void lwr_local_drop_kind(VKind *out, LowerCtx *ctx, const LocalEntry *l);

// Optionals in memory: the {tag, payload} pair values travel as, built from an expression, and
// viewed from a stored optional (tag word, payload bytes inline from offset 8).
#pragma once

#include "lower/lower.h"

// The pair of an expression for an optional of the kind: null an absent pair, an optional value
// as it is, anything else a present pair of the payload. Owned says whether the pair's payload
// is fresh (a copy was made, or the expression made it).
u32 lwr_lower_optional_pair(LowerCtx *ctx, const AstExpr *e, const VKind *opt, bool *owned);
// A pair sharing the payload of the stored optional at the address (no copy).
u32 lwr_emit_optional_view(LowerCtx *ctx, u32 addr, const VKind *opt, SrcPos pos);
// Whether a pair's payload word holds the payload's address (a wide or optional payload).
bool lwr_payload_by_address(const VKind *payload);

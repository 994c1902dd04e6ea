// Builtin calls (@name(...)) beside the expression checker's own inline rules: the builtins of
// constant-time code and CPU feature tests, code blobs, atomics and coroutine frames, and the
// fallback that tells a known builtin from an unknown one. Each check_*_builtin returns whether
// it took the call; when it did, it checked what it needed, reported every problem and wrote
// the call's type into *out; when it did not, it did nothing.
#pragma once

#include "check/check.h"

// The node's name is exactly the word.
bool builtin_is(const AstExpr *builtin, const char *name);

// @select, @declassify, @cpu_has.
bool check_ct_builtin(TcContext *ctx, AstExpr *builtin, RType *out);
// @bytes_of and @label_offset, which rewrite their node into a byte view or an integer.
bool check_blob_builtin(TcContext *ctx, AstExpr *builtin, RType *out);
// @atomic_load, @atomic_store, @atomic_add, @atomic_cas; writes the word kind into the node.
bool check_atomic_builtin(TcContext *ctx, AstExpr *builtin, RType *out);
// @frame_layout, @frame_save, @frame_load.
bool check_frame_builtin(TcContext *ctx, AstExpr *builtin, RType *out);
// True for a runtime builtin's name; otherwise reports the name at the call and is false.
bool check_builtin_known(TcContext *ctx, AstExpr *builtin);

// The ten processor features @cpu_has names, in the bit order of the run-time feature mask.
inline constexpr const char *kCpuFeatureNames[] = {"aes",   "clmul", "sha",  "sse41", "sse42",
                                                   "avx2",  "neon",  "crc32", "rdrand", "rdseed"};

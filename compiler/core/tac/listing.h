// The two text forms of a TAC module: the readable listing a person reads, and the lossless
// "tac-full 1" text that shows every field of every record, so that two compilations can be
// compared line by line. Both only read the module.
#pragma once

#include <cstdio>

#include "tac/tac.h"

// "<null module>" for a null module; else the strings, then every function.
void tac_dump_module(const TacModule *m, FILE *out);
// One function; the module (may be null) only supplies string texts and callee names.
void tac_dump_fn(const TacFn *fn, const TacModule *m, FILE *out);
// The "tac-full 1" text; returns 0.
int tac_dump_module_full(const TacModule *m, FILE *out);

// The quoting of "tac-full 1": "-" for null, else the bytes between double quotes with a
// backslash before '\' and '"' and "\xNN" for bytes outside 0x20..0x7E.
void put_str(FILE *out, const char *bytes, u64 len);
// A C signature block: " params=%u variadic=%d", then its result and parameter type lines.
void dump_cabi_sig(FILE *out, const CabiSig *sig);
// One type line (label, number unless -1) and its leaf lines, at the indent.
void dump_cabi_type(FILE *out, const char *indent, const char *label, i64 number, const CabiType *type);

// Type and byte hashes: FNV-1a 64 over bytes and over the spelled shape of AST types.
#pragma once

#include "front/ast.h"

inline constexpr u64 kLwrHashBasis = 0xcbf29ce484222325ull;
inline constexpr u64 kLwrHashPrime = 0x100000001b3ull;

u64 lwr_hash_bytes(u64 h, const void *bytes, u32 len);
u64 lwr_hash_type(u64 h, const TypeRef *type);

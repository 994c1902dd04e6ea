// Type and byte hashes.
#include "lower/hash.h"

// Folds bytes one at a time into a running 64-bit hash that the caller passes in and gets back, so
// hashes chain by feeding one result into the next call. The type hash works the same way over a
// type's kind, name and nested parts, and uses the byte hash for names.
static u64 mix_byte(u64 h, u8 x) { return (h ^ x) * kLwrHashPrime; }

static u64 mix_u32(u64 h, u32 v) {
    // Bytes go in from the lowest up, whatever the host's byte order: 0x0102 mixes 02, 01, 00, 00.
    for (u32 i = 0; i < 4; i++) h = mix_byte(h, u8(v >> (8 * i)));
    return h;
}

u64 lwr_hash_bytes(u64 h, const void *bytes, u32 len) {
    const u8 *p = static_cast<const u8 *>(bytes);
    for (u32 i = 0; i < len; i++) h = mix_byte(h, p[i]);
    return h;
}

// The chain of a type is walked in a loop; only fallible value sides and fnptr parameters
// recurse, and those are bounded by the parser's own nesting limit.
u64 lwr_hash_type(u64 h, const TypeRef *t) {
    for (;;) {
        if (!t) {
            h = mix_byte(h, 0xff);
            return (h ^ 0xff) * 0x8a97b0004e7feabull;
        }
        h = mix_u32(h, t->kind);
        switch (t->kind) {
        case TYPE_PRIM:
            return mix_u32(h, t->prim.prim);
        case TYPE_NAMED:
            return lwr_hash_bytes(h, t->named.name, t->named.name_len);
        case TYPE_ARRAY:
            if (t->array.size && t->array.size->kind == EXPR_INT) h = mix_u32(h, u32(t->array.size->int_lit.value));
            t = t->array.elem;
            break;
        case TYPE_OPTIONAL:
            t = t->optional.inner;
            break;
        case TYPE_FALLIBLE:
            h = lwr_hash_type(h, t->fallible.ok);
            t = t->fallible.err;
            break;
        case TYPE_FNPTR:
            for (u32 i = 0; i < t->fnptr.param_count; i++) h = lwr_hash_type(h, t->fnptr.params ? t->fnptr.params[i] : nullptr);
            t = t->fnptr.ret;
            break;
        case TYPE_PTR:
            // Constness is folded in before the pointee, so a const pointer and a mutable one to
            // the same type continue from different states.
            h = (h ^ t->ptr.const_) * 0x9ffaac085635bc91ull;
            t = t->ptr.inner;
            break;
        case TYPE_SLICE:
            h = (h ^ t->slice.const_) * 0x9ffaac085635bc91ull;
            t = t->slice.elem;
            break;
        default:
            return h;
        }
    }
}

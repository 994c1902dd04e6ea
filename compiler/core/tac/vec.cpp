// Vector operations lane by lane on little-endian 16-byte values. The AES tables are computed
// at compile time from the field arithmetic, so worker threads share them with nothing to set up.
#include "tac/vec.h"

#include <array>
#include <cstring>

#include "tac/tac.h"

namespace {

// ---------------------------------------------------------------------------------------------
// GF(2^8) modulo the AES polynomial 0x11b, and the tables built from it

constexpr u8 gf_mul(u8 a, u8 b) {
    // Shift and add without carries: each set bit of b XORs the matching doubling of a into p, and
    // the loop ends once no bits of b remain.
    u8 p = 0;
    while (b) {
        if (b & 1) p ^= a;
        // Doubling pushes bit 7 out, and XOR with 0x1b, the low byte of 0x11b, brings the product
        // back into the field: 0x80 becomes 0x100, then 0x1b after the cast.
        a = u8((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return p;
}

// The multiplicative inverse: a^254, 0 for 0.
constexpr u8 gf_inverse(u8 a) {
    // Square and multiply over the bits of 254. Since a^255 is 1 for nonzero a, a^254 is the
    // inverse.
    u8 r = 1, base = a;
    for (u32 e = 254; e; e >>= 1) {
        if (e & 1) r = gf_mul(r, base);
        base = gf_mul(base, base);
    }
    return a ? r : 0;
}

// v is promoted to int before the shift, so the cast has to cut the bits above 7: rotl8(0x81, 1)
// forms 0x103 and returns 0x03.
constexpr u8 rotl8(u8 v, u32 n) { return u8((v << n) | (v >> (8 - n))); }

struct AesTables {
    std::array<u8, 256> sbox{};
    std::array<u8, 256> inv_sbox{};
};

// Each entry is the inverse followed by the affine transformation with 0x63; the inverse table
// is written beside it.
constexpr AesTables make_aes_tables() {
    AesTables t;
    for (u32 i = 0; i < 256; i++) {
        u8 b = gf_inverse(u8(i));
        // For i = 1 the inverse is 1, the five rotations XOR to 0x1f, and 0x1f ^ 0x63 gives 0x7c.
        u8 s = u8(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
        t.sbox[i] = s;
        // The S-box is a permutation, so this store reaches every slot of inv_sbox exactly once.
        t.inv_sbox[s] = u8(i);
    }
    return t;
}

constexpr AesTables kAes = make_aes_tables();
// Known entries of both tables, checked while compiling: a slip in the field arithmetic stops the
// build instead of producing wrong ciphertext.
static_assert(kAes.sbox[0x00] == 0x63 && kAes.sbox[0x01] == 0x7c && kAes.sbox[0x53] == 0xed && kAes.sbox[0xff] == 0x16);
static_assert(kAes.inv_sbox[0x00] == 0x52 && kAes.inv_sbox[0x63] == 0x00 && kAes.inv_sbox[0xed] == 0x53);

// The state is FIPS-197's: byte r + 4c is row r of column c.
void shift_rows(u8 *s, bool inverse) {
    // The permutation is built in a copy because writing in place would overwrite bytes that later
    // columns still read. Row r takes its byte from r columns further on, or r columns back for
    // the inverse, where the + 4 keeps the unsigned index from wrapping. For r = 1, c = 0 that is
    // s[5] forward and s[13] inverse.
    u8 t[16];
    for (u32 c = 0; c < 4; c++)
        for (u32 r = 0; r < 4; r++) t[r + 4 * c] = s[r + 4 * ((inverse ? c + 4 - r : c + r) % 4)];
    std::memcpy(s, t, 16);
}

void sub_bytes(u8 *s, const std::array<u8, 256> &box) {
    for (u32 i = 0; i < 16; i++) s[i] = box[s[i]];
}

// Each column times the circulant matrix with first row m.
void aes_mix_columns(u8 *s, const u8 m[4]) {
    for (u32 c = 0; c < 4; c++) {
        // All four rows need the old column, so it is saved before s is overwritten.
        u8 col[4] = {s[4 * c], s[4 * c + 1], s[4 * c + 2], s[4 * c + 3]};
        for (u32 r = 0; r < 4; r++)
            s[4 * c + r] = u8(gf_mul(col[r], m[0]) ^ gf_mul(col[(r + 1) % 4], m[1]) ^ gf_mul(col[(r + 2) % 4], m[2]) ^
                              gf_mul(col[(r + 3) % 4], m[3]));
    }
}

constexpr u8 kMix[4] = {2, 3, 1, 1};
// The inverse matrix of kMix. The first diagonal entry of their product is 14*2 ^ 11*1 ^ 13*1 ^
// 9*3 = 0x1c ^ 0x0b ^ 0x0d ^ 0x1b = 1 in the field.
constexpr u8 kInvMix[4] = {14, 11, 13, 9};

u32 sub_word(u32 w) {
    u32 out = 0;
    for (u32 k = 0; k < 4; k++) out |= u32(kAes.sbox[(w >> (8 * k)) & 0xFF]) << (8 * k);
    return out;
}

u32 word_at(const u8 *v, u32 i) {
    u32 w;
    // Copying avoids any alignment demand on v.
    std::memcpy(&w, v + 4 * i, 4);
    return w;
}

// The 128-bit carry-less product of two 64-bit values.
void clmul(u64 a, u64 b, u8 *out) {
    // Every set bit i of b XORs a shifted left by i into the 128-bit pair hi:lo, so 3 times 3 is
    // 5, not 9.
    u64 lo = 0, hi = 0;
    for (u32 i = 0; i < 64; i++) {
        if (!((b >> i) & 1)) continue;
        lo ^= a << i;
        // The bits of a that left lo go to hi. For i = 0 nothing leaves, and a shift by 64 would
        // be undefined.
        if (i) hi ^= a >> (64 - i);
    }
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
}

// ---------------------------------------------------------------------------------------------
// Lanes

struct Lanes {
    u32 s;        // lane size in bytes
    u32 n;        // lanes in 16 bytes
    bool sign;    // i8, i16, i32, i64

    explicit Lanes(u32 kind) {
        s = vesk_type_size(kind);
        // A kind whose size does not fit a lane is treated as bytes. This keeps the division below
        // away from zero and keeps get and put within their 8-byte scalar.
        if (s < 1 || s > 8) s = 1;
        n = 16 / s;
        sign = kind == RT_I8 || kind == RT_I16 || kind == RT_I32 || kind == RT_I64;
    }
    u64 mask() const { return s == 8 ? ~u64(0) : (u64(1) << (8 * s)) - 1; }
};

// The zero-extended value of lane i of lanes of size s.
u64 get(const u8 *v, u32 s, u32 i) {
    // Only s bytes are copied, so r must start at zero for the upper bytes to be the zero
    // extension. Lane bytes land in the low end because the host is little-endian.
    u64 r = 0;
    std::memcpy(&r, v + i * s, s);
    return r;
}

i64 sign_extend(u64 v, u32 s) {
    if (s == 8) return i64(v);
    // Flipping the sign bit and subtracting it again extends it: for s = 1, 0xFE becomes 0x7E, and
    // 0x7E - 0x80 is -2. v must hold nothing above the lane.
    u64 sign = u64(1) << (8 * s - 1);
    return i64((v ^ sign) - sign);
}

// The lane's value: signed lanes sign-extended, others zero-extended.
i64 value(const u8 *v, const Lanes &l, u32 i) {
    u64 raw = get(v, l.s, i);
    return l.sign ? sign_extend(raw, l.s) : i64(raw);
}

// Stores the low s bytes and drops the rest, so callers can pass wrapped sums, sign-extended
// values or all ones without masking.
void put(u8 *v, u32 s, u32 i, u64 value) { std::memcpy(v + i * s, &value, s); }

bool less(const u8 *a, const u8 *b, const Lanes &l, u32 i) {
    return l.sign ? value(a, l, i) < value(b, l, i) : get(a, l.s, i) < get(b, l.s, i);
}

// An upper bound of 2^64 - 1 does not fit i64 and comes back as -1, but the callers convert to u64
// and recover the same bits.
i64 clamp(__int128 v, __int128 lo, __int128 hi) { return i64(v < lo ? lo : v > hi ? hi : v); }

// The saturating narrowing of 2n lanes into n halves: from a then b.
void narrow(u8 *r, const u8 *a, const u8 *b, const Lanes &l, bool signed_source, bool unsigned_target) {
    // One-byte lanes have no half, so r is left as the caller prepared it.
    u32 h = l.s / 2;
    if (!h) return;
    for (u32 i = 0; i < 2 * l.n; i++) {
        const u8 *src = i < l.n ? a : b;
        u32 k = i % l.n;
        // 128 bits hold both signed and unsigned 64-bit sources, so one clamp serves all. With
        // 2-byte signed lanes, 300 narrows to 127 for a signed target and 255 for an unsigned one,
        // and -5 to an unsigned target gives 0.
        __int128 v = signed_source ? __int128(sign_extend(get(src, l.s, k), l.s)) : __int128(get(src, l.s, k));
        i64 out = unsigned_target ? clamp(v, 0, (__int128(1) << (8 * h)) - 1)
                                  : clamp(v, -(__int128(1) << (8 * h - 1)), (__int128(1) << (8 * h - 1)) - 1);
        put(r, h, i, u64(out));
    }
}

void widen(u8 *r, const u8 *a, const Lanes &l, u32 first) {
    // Lanes of 8 bytes have no wider form here; r keeps its contents. Otherwise half the lanes,
    // starting at first, fill all 16 bytes, extended according to their sign.
    if (l.s == 8) return;
    for (u32 i = 0; i < l.n / 2; i++) put(r, 2 * l.s, i, u64(value(a, l, first + i)));
}

// Lane-wise add or subtract at a width known here, so the loop is a few machine instructions:
// the common vector arithmetic of loops must not pay for the general lane walk below.
template <class T>
void add_sub_lanes(u8 *result, const u8 *a, const u8 *b, bool sub) {
    constexpr u32 n = 16 / sizeof(T);
    // Both operands are copied in before result is written, so result may be the same memory as a
    // or b.
    T p[n], q[n];
    std::memcpy(p, a, 16);
    std::memcpy(q, b, 16);
    for (u32 i = 0; i < n; i++) p[i] = sub ? T(p[i] - q[i]) : T(p[i] + q[i]);
    std::memcpy(result, p, 16);
}

bool add_sub_fast(u32 op, u32 lane, u8 *result, const u8 *a, const u8 *b) {
    // False means nothing was written and the caller must take the general path, which also
    // handles null operands.
    if ((op != VOP_ADD && op != VOP_SUB) || !a || !b) return false;
    const bool sub = op == VOP_SUB;
    switch (vesk_type_size(lane)) {
    case 1: add_sub_lanes<u8>(result, a, b, sub); return true;
    case 2: add_sub_lanes<u16>(result, a, b, sub); return true;
    case 4: add_sub_lanes<u32>(result, a, b, sub); return true;
    case 8: add_sub_lanes<u64>(result, a, b, sub); return true;
    default: return false;
    }
}

}  // namespace

void tac_vec_exec(u32 op, u32 lane, u8 *result, const u8 *a_in, const u8 *b_in, u64 x, u64 y) {
    if (add_sub_fast(op, lane, result, a_in, b_in)) return;
    static const u8 zeros[16] = {};
    const u8 *a = a_in ? a_in : zeros, *b = b_in ? b_in : zeros;
    const Lanes l(lane);
    // The result is built here and copied out at the end, so an operand that overlaps result is
    // read intact throughout.
    u8 r[16];
    if (op == VOP_SET) std::memcpy(r, result, 16);
    else std::memset(r, 0, 16);
    const u32 bits = 8 * l.s;
    switch (op) {
    case VOP_SPLAT:
        for (u32 i = 0; i < l.n; i++) put(r, l.s, i, x);
        break;
    case VOP_ADD:
    case VOP_SUB:
    case VOP_MUL:
        for (u32 i = 0; i < l.n; i++) {
            u64 p = get(a, l.s, i), q = get(b, l.s, i);
            put(r, l.s, i, op == VOP_ADD ? p + q : op == VOP_SUB ? p - q : p * q);
        }
        break;
    case VOP_AND:
    case VOP_OR:
    case VOP_XOR:
        for (u32 i = 0; i < 16; i++) r[i] = op == VOP_AND ? a[i] & b[i] : op == VOP_OR ? a[i] | b[i] : a[i] ^ b[i];
        break;
    case VOP_NOT:
        for (u32 i = 0; i < 16; i++) r[i] = u8(~a[i]);
        break;
    case VOP_NEG:
        for (u32 i = 0; i < l.n; i++) put(r, l.s, i, 0 - get(a, l.s, i));
        break;
    case VOP_SHL:
        // Counts of the lane width or more give zero explicitly, since shifting a u64 by 64 or
        // more is undefined. Bits pushed above a narrow lane are dropped by put.
        for (u32 i = 0; i < l.n; i++) put(r, l.s, i, x < bits ? get(a, l.s, i) << x : 0);
        break;
    case VOP_SHR:
        for (u32 i = 0; i < l.n; i++) {
            // An oversized count on signed lanes becomes 63, which leaves only copies of the sign:
            // 0 or -1.
            if (l.sign) put(r, l.s, i, u64(value(a, l, i) >> (x < bits ? x : 63)));
            else put(r, l.s, i, x < bits ? get(a, l.s, i) >> x : 0);
        }
        break;
    case VOP_EQ:
    case VOP_LT:
    case VOP_GT:
        for (u32 i = 0; i < l.n; i++) {
            bool t = op == VOP_EQ ? get(a, l.s, i) == get(b, l.s, i) : op == VOP_LT ? less(a, b, l, i) : less(b, a, l, i);
            put(r, l.s, i, t ? ~u64(0) : 0);
        }
        break;
    case VOP_WIDEN_LO: widen(r, a, l, 0); break;
    case VOP_WIDEN_HI: widen(r, a, l, l.n / 2); break;
    case VOP_NARROW: narrow(r, a, b, l, l.sign, !l.sign); break;
    // Here the source lanes are read as signed even if the lane kind is unsigned, and negative
    // values become 0.
    case VOP_NARROW_US: narrow(r, a, b, l, true, true); break;
    case VOP_SET:
        // An index outside the lanes leaves the old bytes of result unchanged.
        if (i64(y) >= 0 && u64(y) < l.n) put(r, l.s, u32(y), x);
        break;
    case VOP_MIN:
    case VOP_MAX:
        for (u32 i = 0; i < l.n; i++) {
            bool a_less = less(a, b, l, i);
            // With a = 3 and b = 5, a_less is true, so min takes a and max takes b. Ties may take
            // either side, as the bytes are equal.
            put(r, l.s, i, get((op == VOP_MIN) == a_less ? a : b, l.s, i));
        }
        break;
    case VOP_AES_ENC:
    case VOP_AES_ENC_LAST:
        std::memcpy(r, a, 16);
        // Substitution works byte by byte, so its order with the row shift does not matter; the
        // column mix must follow both, and the round key in b goes in last.
        shift_rows(r, false);
        sub_bytes(r, kAes.sbox);
        if (op == VOP_AES_ENC) aes_mix_columns(r, kMix);
        for (u32 i = 0; i < 16; i++) r[i] ^= b[i];
        break;
    case VOP_AES_DEC:
    case VOP_AES_DEC_LAST:
        std::memcpy(r, a, 16);
        shift_rows(r, true);
        sub_bytes(r, kAes.inv_sbox);
        // The mix comes before the key is XORed in, so the keys for these rounds must themselves
        // have passed through VOP_AES_IMC.
        if (op == VOP_AES_DEC) aes_mix_columns(r, kInvMix);
        for (u32 i = 0; i < 16; i++) r[i] ^= b[i];
        break;
    case VOP_AES_IMC:
        std::memcpy(r, a, 16);
        aes_mix_columns(r, kInvMix);
        break;
    case VOP_AES_KEYGEN: {
        u32 rcon = u32(x & 0xFF);
        u32 s1 = sub_word(word_at(a, 1)), s3 = sub_word(word_at(a, 3));
        // Only words 1 and 3 of a are used. Each gives its substituted word and that word rotated
        // right by one byte with rcon XORed in; the rotation takes 0x04030201 to 0x01040302.
        u32 words[4] = {s1, ((s1 >> 8) | (s1 << 24)) ^ rcon, s3, ((s3 >> 8) | (s3 << 24)) ^ rcon};
        std::memcpy(r, words, 16);
        break;
    }
    case VOP_CLMUL_LO:
    case VOP_CLMUL_HI: {
        u32 half = op == VOP_CLMUL_LO ? 0 : 1;
        // The lane kind plays no part: both operands give the same 64-bit half.
        clmul(get(a, 8, half), get(b, 8, half), r);
        break;
    }
    case VOP_AVG:
        for (u32 i = 0; i < l.n; i++) {
            u64 p = get(a, l.s, i), q = get(b, l.s, i);
            // Averages unsigned lanes, rounding up, without forming p + q, which could overflow at
            // 64 bits: 255 and 254 give 127 + 127 + 1 = 255.
            put(r, l.s, i, (p >> 1) + (q >> 1) + ((p | q) & 1));
        }
        break;
    case VOP_ADD_SAT:
    case VOP_SUB_SAT:
        for (u32 i = 0; i < l.n; i++) {
            // In 128 bits, even 64-bit lanes cannot overflow before the clamp. For i8, 100 + 100 =
            // 200 is stored as 127; for u8, 10 - 20 is stored as 0.
            __int128 p = l.sign ? __int128(value(a, l, i)) : __int128(get(a, l.s, i));
            __int128 q = l.sign ? __int128(value(b, l, i)) : __int128(get(b, l.s, i));
            __int128 v = op == VOP_ADD_SAT ? p + q : p - q;
            __int128 lo = l.sign ? -(__int128(1) << (bits - 1)) : 0;
            __int128 hi = l.sign ? (__int128(1) << (bits - 1)) - 1 : (__int128(1) << bits) - 1;
            put(r, l.s, i, u64(clamp(v, lo, hi)));
        }
        break;
    case VOP_MUL_HI:
        // The product is formed in u64, where wrapping is defined, and shifted as i64 to keep its
        // sign. The shift is 16 for every lane kind: 0x4000 times 0x4000 gives 0x1000.
        for (u32 i = 0; i < l.n; i++) put(r, l.s, i, u64(i64(u64(value(a, l, i)) * u64(value(b, l, i))) >> 16));
        break;
    case VOP_MADD:
        for (u32 k = 0; k < 4; k++) {
            // Always reads i16 pairs and writes 32-bit sums. If all four inputs are -32768 the sum
            // is 2^31, which i64 holds and put stores as 0x80000000.
            i64 sum = i64(i16(get(a, 2, 2 * k))) * i16(get(b, 2, 2 * k)) +
                      i64(i16(get(a, 2, 2 * k + 1))) * i16(get(b, 2, 2 * k + 1));
            put(r, 4, k, u64(sum));
        }
        break;
    case VOP_ZIP_LO:
    case VOP_ZIP_HI: {
        u32 from = op == VOP_ZIP_LO ? 0 : l.n / 2;
        for (u32 k = 0; k < l.n / 2; k++) {
            // Lanes of a land at even positions and lanes of b at odd ones: a0 b0 a1 b1 for the
            // low half.
            put(r, l.s, 2 * k, get(a, l.s, from + k));
            put(r, l.s, 2 * k + 1, get(b, l.s, from + k));
        }
        break;
    }
    case VOP_EVEN:
    case VOP_ODD: {
        u32 odd = op == VOP_ODD ? 1 : 0;
        for (u32 k = 0; k < l.n / 2; k++) {
            // Picks from a fill the lower half of the result and picks from b the upper half.
            put(r, l.s, k, get(a, l.s, 2 * k + odd));
            put(r, l.s, l.n / 2 + k, get(b, l.s, 2 * k + odd));
        }
        break;
    }
    default:  // copy, get, any, all, min_lanes, max_lanes, and any op above 43
        std::memcpy(r, a, 16);
        break;
    }
    std::memcpy(result, r, 16);
}

i64 tac_vec_get_exec(u32 op, u32 lane, const u8 *src, i64 x) {
    const Lanes l(lane);
    switch (op) {
    // An index outside the lanes reads as 0.
    case VOP_GET: return x < 0 || u64(x) >= l.n ? 0 : value(src, l, u32(x));
    case VOP_ANY:
        // Looking at bytes is enough, because a lane is nonzero exactly when one of its bytes is.
        for (u32 i = 0; i < 16; i++)
            if (src[i]) return 1;
        return 0;
    case VOP_MIN_LANES:
    case VOP_MAX_LANES: {
        u32 best = 0;
        // best moves only on a strict comparison, so the first of equal lanes stays. Offsetting
        // the pointers lets less compare two lanes of one vector as lane 0 of each.
        for (u32 i = 1; i < l.n; i++)
            if (op == VOP_MIN_LANES ? less(src + i * l.s, src + best * l.s, l, 0) : less(src + best * l.s, src + i * l.s, l, 0))
                best = i;
        return value(src, l, best);
    }
    default:
        // Any other op is answered as all: the first zero lane gives 0.
        for (u32 i = 0; i < l.n; i++)
            if (!get(src, l.s, i)) return 0;
        return 1;
    }
}

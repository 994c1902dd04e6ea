/*
 * Turns the bits of a double into %g-style text with integer arithmetic alone. vesk_fmt_g expands
 * the value into an exact decimal big integer and a power of ten, takes the leading digits, rounds
 * them, trims trailing zeros and picks the fixed or exponent layout. Output passes through a
 * bounded writer that goes on counting past the end of the buffer, so the returned length does not
 * depend on cap.
 */
#include "numtext.h"

#include <cstring>

namespace {

const u32 kLimbBase = 1000000000u;  // each limb holds nine decimal digits
const u32 kLimbDigits = 9;
// Enough for every double: the largest needs 35 limbs, the subnormals at most 86.
const u32 kMaxLimbs = 96;
const u32 kPow5Step = 1220703125u;  // 5^13: limb * step + carry stays within 64 bits
const u32 kPow5StepExp = 13;
// 2^29 is the largest power of two below 10^9, so a multiplication by it adds at most one limb.
const u32 kPow2StepExp = 29;
const u32 kMaxPrecision = 17;

// An exact non-negative integer in base 10^9, least significant limb first.
struct BigDec {
    u32 limb[kMaxLimbs];
    // Limbs in use. The highest is non-zero, which the digit count in vesk_fmt_g relies on.
    u32 count;
};

void big_mul(BigDec *d, u32 m) {
    u64 carry = 0;
    for (u32 i = 0, n = d->count; i < n; i++) {
        u64 p = u64(d->limb[i]) * m + carry;
        carry = p / kLimbBase;  // one division per limb: the remainder follows from it
        d->limb[i] = u32(p - carry * kLimbBase);
    }
    // The carry is always below m, but 5^13 exceeds 10^9, so it can fill two new limbs.
    while (carry) {
        d->limb[d->count++] = u32(carry % kLimbBase);
        carry /= kLimbBase;
    }
}

// Callers stay at or below 5^12 = 244140625; a result past 32 bits would wrap.
u32 pow_u32(u32 base, u32 exp) {
    u32 r = 1;
    while (exp--) r *= base;
    return r;
}

// The bounded writer: characters land only while they fit before the NUL.
struct Out {
    char *buf;
    u64 cap;
    u64 len;
};

void put(Out *o, char c) {
    // The + 1 keeps room for the NUL that finish writes.
    if (o->len + 1 < o->cap) o->buf[o->len] = c;
    o->len++;
}

void put_text(Out *o, const char *s) {
    while (*s) put(o, *s++);
}

u64 finish(Out *o) {
    if (o->cap) o->buf[o->len < o->cap ? o->len : o->cap - 1] = '\0';
    return o->len;
}

}  // namespace

u64 vesk_fmt_g(char *buf, u64 cap, f64 x, u32 precision) {
    Out out = {buf, cap, 0};
    u64 bits;
    std::memcpy(&bits, &x, sizeof bits);
    bool negative = bits >> 63;
    u32 biased = u32(bits >> 52) & 0x7ff;
    u64 frac = bits & ((u64(1) << 52) - 1);

    if (biased == 0x7ff) {
        if (frac) put_text(&out, "nan");
        else put_text(&out, negative ? "-inf" : "inf");
        return finish(&out);
    }
    if (negative) put(&out, '-');
    if (biased == 0 && frac == 0) {
        put(&out, '0');
        return finish(&out);
    }

    // x = s * 2^e exactly; then x = D * 10^f with D a decimal big integer.
    u64 s = biased ? frac | (u64(1) << 52) : frac;
    // 1075 is the bias 1023 plus 52 fraction bits: 1.0 gives s = 2^52 and e = -52. Subnormals lack
    // the hidden bit and share the exponent of biased 1.
    i32 e = biased ? i32(biased) - 1075 : -1074;
    BigDec d;
    d.count = 0;
    while (s) {
        d.limb[d.count++] = u32(s % kLimbBase);
        s /= kLimbBase;
    }
    i32 f = 0;
    if (e < 0) {
        // s * 2^e = s * 5^-e * 10^e
        f = e;
        // For 0.5, s = 2^52 and e = -53, so D becomes 2^52 * 5^53 = 5 * 10^52.
        for (u32 left = u32(-e); left;) {
            u32 step = left < kPow5StepExp ? left : kPow5StepExp;
            big_mul(&d, step == kPow5StepExp ? kPow5Step : pow_u32(5, step));
            left -= step;
        }
    } else {
        for (u32 left = u32(e); left;) {
            u32 step = left < kPow2StepExp ? left : kPow2StepExp;
            big_mul(&d, u32(1) << step);
            left -= step;
        }
    }

    // The leading digits of D, enough to round to any precision, and whether any digit
    // after them is non-zero.
    char lead[kMaxPrecision + 1 + kLimbDigits * 2];
    u32 lead_len = 0;
    u32 top = d.limb[d.count - 1];
    char top_digits[kLimbDigits];
    u32 top_len = 0;
    for (; top; top /= 10) top_digits[top_len++] = char('0' + top % 10);
    while (top_len) lead[lead_len++] = top_digits[--top_len];
    // Lower limbs count nine digits each, leading zeros included: limbs 5 and 12 stand for
    // 12000000005, 2 + 9 = 11 digits.
    u32 ndigits = lead_len + kLimbDigits * (d.count - 1);
    bool sticky = false;
    // Limbs are unpacked until lead holds at least 18 digits, so lead[p] exists even at precision
    // 17; limbs below that matter only as zero or not.
    for (u32 i = d.count - 1; i-- > 0;) {
        if (lead_len <= kMaxPrecision) {
            for (u32 k = kLimbDigits, v = d.limb[i]; k-- > 0; v /= 10) lead[lead_len + k] = char('0' + v % 10);
            lead_len += kLimbDigits;
        } else if (d.limb[i]) {
            sticky = true;
            break;
        }
    }
    i32 exp10 = i32(ndigits) + f - 1;

    i32 signed_precision = i32(precision);
    u32 p = signed_precision < 1 ? 1 : signed_precision > i32(kMaxPrecision) ? kMaxPrecision : u32(signed_precision);
    char digits[kMaxPrecision];
    for (u32 i = 0; i < p; i++) digits[i] = i < lead_len ? lead[i] : '0';
    if (ndigits > p) {
        char first = lead[p];
        for (u32 i = p + 1; i < lead_len && !sticky; i++) sticky = lead[i] != '0';
        // At precision 1, 2.5 stays 2 and 3.5 becomes 4; a non-zero digit after the 5 rounds up
        // regardless.
        bool up = first > '5' || (first == '5' && (sticky || (digits[p - 1] - '0') % 2 == 1));
        if (up) {
            // A carry runs left over nines: 9.99 at precision 2 turns 99 into 00, then 10 with
            // exp10 raised to 1.
            u32 i = p;
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            if (i > 0) {
                digits[i - 1]++;
            } else {
                digits[0] = '1';
                exp10++;
            }
        }
    }
    u32 n = p;
    while (n > 1 && digits[n - 1] == '0') n--;

    // exp10 is tested after rounding, so 9.99 at precision 1 prints as 1e+01.
    if (exp10 < -4 || exp10 >= i32(p)) {
        put(&out, digits[0]);
        if (n > 1) {
            put(&out, '.');
            for (u32 i = 1; i < n; i++) put(&out, digits[i]);
        }
        put(&out, 'e');
        put(&out, exp10 < 0 ? '-' : '+');
        u32 mag = u32(exp10 < 0 ? -exp10 : exp10);
        if (mag >= 100) put(&out, char('0' + mag / 100));
        put(&out, char('0' + mag / 10 % 10));
        put(&out, char('0' + mag % 10));
    } else if (exp10 < 0) {
        put_text(&out, "0.");
        for (i32 i = 0; i < -exp10 - 1; i++) put(&out, '0');
        for (u32 i = 0; i < n; i++) put(&out, digits[i]);
    } else {
        u32 int_digits = u32(exp10) + 1;
        // Trimmed zeros before the point come back here: 100 is down to one digit and still prints
        // three.
        for (u32 i = 0; i < n || i < int_digits; i++) {
            if (i == int_digits) put(&out, '.');
            put(&out, i < n ? digits[i] : '0');
        }
    }
    return finish(&out);
}

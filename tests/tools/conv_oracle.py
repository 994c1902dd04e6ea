#!/usr/bin/env python3
"""stdlib/conv.vesk against python: bit patterns piped through conv_oracle.vesk under
`vesk run`, each text compared with the one python makes of the same bits.

f64: repr() of the value. f32: a search of its own over 1 to 9 significant digits, each
candidate rounded to f32 with exact fractions (to nearest, ties to even): the shortest that
reads back, the nearest of those, then the even one. (Packing float(text) as '<f' would round
twice.)

Inputs: boundary patterns (zeros, subnormal and normal ends, powers of 2 and 10 and their
neighbours, both sides of 1e16 and 1e-4, 2^53 and 2^24 and their neighbours, NaN payloads and
signs, infinities), then random patterns, half uniform over the bits and half uniform over the
exponents.

    conv_oracle.py <vesk> [--count N] [--seed S] [--long]
--count is the number of random patterns of each width (default 10000); --long runs millions
in batches, by hand."""
import argparse
import math
import os
import random
import struct
import subprocess
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, 'conv_oracle.vesk')


def f64_of(bits):
    return struct.unpack('<d', struct.pack('<Q', bits))[0]


def bits64(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def f64_text(bits):
    return repr(f64_of(bits))


# The exact value of finite, positive f32 bits.
def f32_value(bits):
    frac, exp = bits & 0x7FFFFF, (bits >> 23) & 0xFF
    if exp == 0:
        return Fraction(frac, 1 << 149)
    return Fraction((1 << 23) | frac) * Fraction(2) ** (exp - 150)


# The bits of the f32 nearest to a positive fraction, ties to even; an overflow is infinity.
def f32_round(v):
    e = v.numerator.bit_length() - v.denominator.bit_length()
    if Fraction(2) ** e > v:
        e -= 1
    e = max(e, -126)
    m = v / Fraction(2) ** (e - 23)
    whole = m.numerator // m.denominator
    rest = m - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole & 1):
        whole += 1
    if whole >= 1 << 24:
        whole >>= 1
        e += 1
    if whole < 1 << 23:
        return whole                      # a subnormal (or zero)
    if e + 127 >= 255:
        return 0x7F800000
    return ((e + 127) << 23) | (whole - (1 << 23))


def repr_layout(negative, digits, point):
    """digits × 10^(point - len(digits)) in the layout of python's repr."""
    n, x = len(digits), point - 1
    sign = '-' if negative else ''
    if -4 <= x < 16:
        if point <= 0:
            return sign + '0.' + '0' * -point + digits
        if point < n:
            return sign + digits[:point] + '.' + digits[point:]
        return sign + digits + '0' * (point - n) + '.0'
    mantissa = digits[0] + ('.' + digits[1:] if n > 1 else '')
    return '%s%se%s%02d' % (sign, mantissa, '-' if x < 0 else '+', abs(x))


def f32_text(bits):
    negative, b = bits >> 31, bits & 0x7FFFFFFF
    if b >> 23 == 0xFF:
        return 'nan' if b & 0x7FFFFF else ('-inf' if negative else 'inf')
    if b == 0:
        return '-0.0' if negative else '0.0'
    v = f32_value(b)
    # 10^x <= v < 10^(x+1)
    x = math.floor(math.log10(v.numerator) - math.log10(v.denominator))
    while Fraction(10) ** x > v:
        x -= 1
    while Fraction(10) ** (x + 1) <= v:
        x += 1
    for p in range(1, 10):
        unit = Fraction(10) ** (x - p + 1)
        low = math.floor(v / unit)
        found = [m for m in (low, low + 1) if m > 0 and f32_round(m * unit) == b]
        if found:
            best = min(found, key=lambda m: (abs(m * unit - v), m & 1))
            digits = str(best).rstrip('0')
            # best may have gained a digit (99 -> 100).
            point = x + 1 + (len(str(best)) - p)
            return repr_layout(negative, digits, point)
    raise AssertionError('no f32 text reads back to %08x' % bits)


def boundary():
    d, f = set(), set()
    for sign in (0, 1 << 63):
        for b in (0, 1, 2, 3, 0xFFFFFFFFFFFFF, 0x10000000000000, 0x10000000000001, 0x7FEFFFFFFFFFFFFF,
                  0x7FF0000000000000, 0x7FF0000000000001, 0x7FF8000000000000, 0x7FFFFFFFFFFFFFFF, 0x7FF4000000000000):
            d.add(sign | b)
    for e in range(-1074, 1024):
        for k in (-1, 0, 1):
            b = bits64(math.ldexp(1.0, e)) + k
            if 0 <= b < 0x7FF0000000000000:
                d.add(b)
    for e in range(-324, 309):
        x = float('1e%d' % e)
        for k in (-1, 0, 1):
            b = bits64(x) + k
            if 0 < b < 0x7FF0000000000000:
                d.add(b)
    for x in (1e16, 1e-4, 1e15, 1e-5, 9007199254740992.0, 9007199254740993.0, 16777216.0, 16777217.0,
              1234567890123456.0, 0.1, 0.2, 0.3, 2.0 / 3.0, 123456789012345678.0):
        for k in range(-3, 4):
            d.add(bits64(x) + k)
    d.add(bits64(2.0 ** 53 - 1))
    d.add(bits64(2.0 ** 53 + 2))
    for sign in (0, 1 << 31):
        for b in (0, 1, 2, 3, 0x7FFFFF, 0x800000, 0x800001, 0x7F7FFFFF, 0x7F800000, 0x7F800001,
                  0x7FC00000, 0x7FFFFFFF, 0x7FA00000):
            f.add(sign | b)
    for e in range(-149, 128):
        for k in (-1, 0, 1):
            b = struct.unpack('<I', struct.pack('<f', math.ldexp(1.0, e)))[0] + k
            if 0 <= b < 0x7F800000:
                f.add(b)
    for e in range(-45, 39):
        b = f32_round(Fraction(10) ** e) if e > -46 else 1
        for k in (-1, 0, 1):
            if 0 < b + k < 0x7F800000:
                f.add(b + k)
    for x in (16777216, 16777215, 16777217, 16777218, 1e16, 1e-4, 0.1):
        b = f32_round(Fraction(x))
        for k in range(-2, 3):
            f.add(b + k)
    return sorted(d), sorted(f)


def random_patterns(rng, count):
    d, f = [], []
    for i in range(count):
        if i & 1:
            d.append(rng.getrandbits(64))
            f.append(rng.getrandbits(32))
        else:
            d.append(rng.getrandbits(1) << 63 | rng.randrange(2047) << 52 | rng.getrandbits(52))
            f.append(rng.getrandbits(1) << 31 | rng.randrange(255) << 23 | rng.getrandbits(23))
    return d, f


def check(vesk, d, f):
    lines = ['d%016x' % b for b in d] + ['f%08x' % b for b in f]
    run = subprocess.run([vesk, 'run', PROGRAM], input=('\n'.join(lines) + '\n').encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        print('conv_oracle.vesk ended with %d:\n%s' % (run.returncode, run.stderr.decode(errors='replace')))
        return 1
    got = run.stdout.decode(errors='replace').split('\n')
    want = [f64_text(b) for b in d] + [f32_text(b) for b in f]
    if len(got) != len(want) + 1 or got[-1] != '':
        print('%d texts printed for %d patterns' % (len(got) - 1, len(want)))
        return 1
    bad = [(line, g, w) for line, g, w in zip(lines, got, want) if g != w]
    for line, g, w in bad[:20]:
        print('%s: conv wrote %r, python %r' % (line, g, w))
    if bad:
        print('%d of %d texts differ' % (len(bad), len(want)))
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('vesk')
    ap.add_argument('--count', type=int, default=10000)
    ap.add_argument('--seed', type=int, default=49)
    ap.add_argument('--long', action='store_true')
    args = ap.parse_args()
    d, f = boundary()
    if check(args.vesk, d, f):
        return 1
    rng = random.Random(args.seed)
    batches = 100 if args.long else 1
    count = 20000 if args.long else args.count
    for n in range(batches):
        d, f = random_patterns(rng, count)
        if check(args.vesk, d, f):
            return 1
        if args.long:
            print('batch %d of %d: %d values agree' % (n + 1, batches, 2 * count), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())

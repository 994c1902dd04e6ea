#!/usr/bin/env python3
"""The table of powers of ten that stdlib/conv.vesk formats floats with, made from exact
fractions: for each e from -292 to 324, g = floor(10^e * 2^(125 - floor(e * log2(10)))) + 1,
a 126-bit number stored as its high part (g >> 63) and its low 63 bits.

    conv_table.py            print the table as conv.vesk holds it
    conv_table.py --check F  fail unless F holds exactly that table"""
import math
import sys
from fractions import Fraction

E_MIN, E_MAX = -292, 324
BEGIN = '// The table of powers of ten (tests/tools/conv_table.py writes it).\n'


def table():
    words = []
    for e in range(E_MIN, E_MAX + 1):
        r = math.floor(Fraction(e) * Fraction(913124641741, 1 << 38))
        # The shift is floor(e * log2(10)) exactly over this range.
        assert Fraction(2) ** r <= Fraction(10) ** e < Fraction(2) ** (r + 1)
        g = math.floor(Fraction(10) ** e * Fraction(2) ** (125 - r)) + 1
        assert 1 << 125 <= g < 1 << 126
        words += [g >> 63, g & ((1 << 63) - 1)]
    lines = [BEGIN, 'const G_MIN: i64 = %d;\n' % E_MIN,
             'const G: [%d]u64 = [\n' % len(words)]
    for i in range(0, len(words), 4):
        lines.append('    ' + ' '.join('0x%016X,' % w for w in words[i:i + 4]) + '\n')
    lines.append('];\n')
    return ''.join(lines)


def main():
    text = table()
    if len(sys.argv) == 3 and sys.argv[1] == '--check':
        with open(sys.argv[2], encoding='utf-8') as f:
            source = f.read()
        at = source.find(BEGIN)
        if at < 0 or source[at:] != text:
            print('%s: the table of powers of ten is not the one conv_table.py makes' % sys.argv[2])
            return 1
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the benchmark listings of bench/vm/ ("tac-full 1" text) from the programs below, as
register code of the kind the optimiser leaves: scalars live in registers, loop-invariant
constants are hoisted, and operations take immediate operands where TAC admits them.
The Lua twins beside them (*.lua) are written by hand and compute the same results.
    bench/vm/make_listings.py     (rewrites every *.tac of its directory)
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def f64(v):
    return '#%d' % struct.unpack('<q', struct.pack('<d', v))[0]


class Fn:
    """One function: registers by name, blocks by label. Operands are '%name' (a register),
    '#n' (an immediate), '@label' (a block id) or a Python float (its f64 bits)."""

    def __init__(self, name, params=(), ret='i64', link_lib=None):
        self.name, self.ret, self.link_lib = name, ret, link_lib
        self.regs, self.kinds, self.blocks = {}, [], []
        for p, kind in params:
            self.reg(p, kind)
        self.params = len(params)

    def reg(self, name, kind='i64'):
        if name not in self.regs:
            self.regs[name] = len(self.kinds)
            self.kinds.append(kind)
        return self.regs[name]

    def block(self, label):
        self.blocks.append((label, []))

    def emit(self, op, d=None, a=None, b=None, x=0, c=None):
        self.blocks[-1][1].append((op, d, a, b, x, c))

    def text(self, index, fns):
        labels = {label: i for i, (label, _) in enumerate(self.blocks)}

        def operand(o):
            if o is None:
                return '-'
            if isinstance(o, float):
                return f64(o)
            if o.startswith('%'):
                return 'r%d' % self.regs[o[1:]]
            if o.startswith('@'):
                return '#%d' % labels[o[1:]]
            if o.startswith('&'):
                return '#%d' % fns[o[1:]]
            return o

        out = ['fn %d "%s"' % (index, self.name)]
        if self.link_lib:
            out.append('  link_lib "%s"' % self.link_lib)
        out.append('  layout params=%d regs=%d ret=%s' % (self.params, len(self.kinds), self.ret))
        if self.kinds:
            out.append('  reg_types ' + ' '.join(self.kinds))
        for i, (_, body) in enumerate(self.blocks):
            out.append('  block %d' % i)
            for op, d, a, b, x, c in body:
                line = '    %s d=%s a=%s b=%s' % (op, '%d' % self.regs[d] if d else '-', operand(a), operand(b))
                if c:
                    line += ' c=%d' % self.regs[c]
                out.append(line + ' x=%s' % (operand(x)[1:] if isinstance(x, str) else x))
        return out


def module(fns, strings=()):
    index = {f.name: i for i, f in enumerate(fns)}
    out = ['tac-full 1']
    if strings:
        out.append('strings')
        for i, s in enumerate(strings):
            out.append('  str %d "%s"' % (i, s))
    out.append('functions')
    for i, f in enumerate(fns):
        out += f.text(i, index)
    out.append('end')
    return '\n'.join(out) + '\n'


def put_fn(name, kind='i64'):
    return Fn(name, [('v', kind)], 'void', '__host__out')


def call(f, callee, args, d=None):
    for k, a in enumerate(args):
        f.emit('arg', a=a, b='#%d' % k)
    f.emit('call', d=d, a='&' + callee, x=len(args))


def fib():
    f = Fn('fib', [('n', 'i64')])
    for r in ('small', 'n1', 'f1', 'n2', 'f2', 'sum'):
        f.reg(r)
    f.block('entry')
    f.emit('cmp_lt', 'small', '%n', '#2')
    f.emit('branch', None, '%small', '@leaf', x='@more')
    f.block('leaf')
    f.emit('ret', a='%n')
    f.block('more')
    f.emit('sub', 'n1', '%n', '#1')
    call(f, 'fib', ['%n1'], 'f1')
    f.emit('sub', 'n2', '%n', '#2')
    call(f, 'fib', ['%n2'], 'f2')
    f.emit('add', 'sum', '%f1', '%f2')
    f.emit('ret', a='%sum')
    m = Fn('main')
    for r in ('n', 'result', 'zero'):
        m.reg(r)
    m.block('entry')
    m.emit('const_int', 'n', '#32')
    call(m, 'fib', ['%n'], 'result')
    call(m, 'put_i64', ['%result'])
    m.emit('const_int', 'zero', '#0')
    m.emit('ret', a='%zero')
    return module([f, m, put_fn('put_i64')])


def sieve():
    m = Fn('main')
    m.reg('flags', 'ptr')
    for r in ('n', 'size', 'count', 'i', 'one', 'more', 'at', 'flag', 'prime', 'j', 'inner', 'to', 'zero'):
        m.reg(r)
    m.block('entry')
    m.emit('const_int', 'n', '#10000000')
    m.emit('add', 'size', '%n', '#1')
    m.emit('heap_alloc', 'flags', '%size')
    m.emit('const_int', 'count', '#0')
    m.emit('const_int', 'i', '#2')
    m.emit('const_int', 'one', '#1')
    m.emit('jump', a='@outer')
    m.block('outer')
    m.emit('cmp_le', 'more', '%i', '%n')
    m.emit('branch', None, '%more', '@test', x='@done')
    m.block('test')
    m.emit('add', 'at', '%flags', '%i')
    m.emit('load_ptr', 'flag', '%at', x=1)
    m.emit('cmp_eq', 'prime', '%flag', '#0')
    m.emit('branch', None, '%prime', '@found', x='@next')
    m.block('found')
    m.emit('add', 'count', '%count', '#1')
    m.emit('mul', 'j', '%i', '%i')
    m.emit('jump', a='@inner')
    m.block('inner')
    m.emit('cmp_le', 'inner', '%j', '%n')
    m.emit('branch', None, '%inner', '@mark', x='@next')
    m.block('mark')
    m.emit('add', 'to', '%flags', '%j')
    m.emit('store_ptr', None, '%to', '%one', x=1)
    m.emit('add', 'j', '%j', '%i')
    m.emit('jump', a='@inner')
    m.block('next')
    m.emit('add', 'i', '%i', '#1')
    m.emit('jump', a='@outer')
    m.block('done')
    m.emit('heap_free', a='%flags')
    call(m, 'put_i64', ['%count'])
    m.emit('const_int', 'zero', '#0')
    m.emit('ret', a='%zero')
    return module([m, put_fn('put_i64')])


# The bodies of the n-body program: position, velocity, mass; the sun's velocity offsets the
# momentum of the planets.
SOLAR_MASS = 4 * math.pi * math.pi
DAYS_PER_YEAR = 365.24
BODY = 56  # seven f64 fields
FIELDS = ('x', 'y', 'z', 'vx', 'vy', 'vz', 'mass')
PLANETS = [
    (4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01, 1.66007664274403694e-03,
     7.69901118419740425e-03, -6.90460016972063023e-05, 9.54791938424326609e-04),
    (8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01, -2.76742510726862411e-03,
     4.99852801234917238e-03, 2.30417297573763929e-05, 2.85885980666130812e-04),
    (1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01, 2.96460137564761618e-03,
     2.37847173959480950e-03, -2.96589568540237556e-05, 4.36624404335156298e-05),
    (1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01, 2.68067772490389322e-03,
     1.62824170038242295e-03, -9.51592254519715870e-05, 5.15138902046611451e-05),
]
NBODY_STEPS = 500000


def nbody_bodies():
    bodies = [[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, SOLAR_MASS]]
    for p in PLANETS:
        bodies.append([p[0], p[1], p[2], p[3] * DAYS_PER_YEAR, p[4] * DAYS_PER_YEAR, p[5] * DAYS_PER_YEAR,
                       p[6] * SOLAR_MASS])
    px = py = pz = 0.0
    for b in bodies:
        px += b[3] * b[6]
        py += b[4] * b[6]
        pz += b[5] * b[6]
    bodies[0][3] = -px / SOLAR_MASS
    bodies[0][4] = -py / SOLAR_MASS
    bodies[0][5] = -pz / SOLAR_MASS
    return bodies


def field(f, op, reg, base, name):
    off = FIELDS.index(name) * 8
    if op == 'load':
        f.emit('load_field', reg, base, '#%d' % off)
    else:
        f.emit('store_field', None, base, reg, x=off)


def nbody():
    adv = Fn('advance', [('bodies', 'ptr'), ('dt', 'f64')], 'void')
    for r in ('bi', 'bj', 'end', 'inner_end'):
        adv.reg(r, 'ptr')
    for r in ('more', 'inner'):
        adv.reg(r, 'bool')
    for r in ('ix', 'iy', 'iz', 'ivx', 'ivy', 'ivz', 'im', 'jx', 'jy', 'jz', 'jvx', 'jvy', 'jvz', 'jm', 'dx', 'dy', 'dz',
              'd2', 't', 'dist', 'mag', 'bim', 'bjm', 'p', 'q'):
        adv.reg(r, 'f64')
    adv.block('entry')
    adv.emit('add', 'end', '%bodies', '#%d' % (5 * BODY))
    adv.emit('sub', 'inner_end', '%end', '#%d' % BODY)
    adv.emit('add', 'bi', '%bodies', '#0')
    adv.emit('jump', a='@outer')
    adv.block('outer')
    adv.emit('cmp_lt', 'more', '%bi', '%inner_end')
    adv.emit('branch', None, '%more', '@outer_body', x='@move')
    adv.block('outer_body')
    for n in ('x', 'y', 'z', 'vx', 'vy', 'vz', 'mass'):
        field(adv, 'load', 'i' + ('m' if n == 'mass' else n), '%bi', n)
    adv.emit('add', 'bj', '%bi', '#%d' % BODY)
    adv.emit('jump', a='@inner')
    adv.block('inner')
    adv.emit('cmp_lt', 'inner', '%bj', '%end')
    adv.emit('branch', None, '%inner', '@pair', x='@outer_next')
    adv.block('pair')
    for n in ('x', 'y', 'z', 'vx', 'vy', 'vz', 'mass'):
        field(adv, 'load', 'j' + ('m' if n == 'mass' else n), '%bj', n)
    adv.emit('sub', 'dx', '%ix', '%jx')
    adv.emit('sub', 'dy', '%iy', '%jy')
    adv.emit('sub', 'dz', '%iz', '%jz')
    adv.emit('mul', 'd2', '%dx', '%dx')
    adv.emit('mul', 't', '%dy', '%dy')
    adv.emit('add', 'd2', '%d2', '%t')
    adv.emit('mul', 't', '%dz', '%dz')
    adv.emit('add', 'd2', '%d2', '%t')
    adv.emit('fsqrt', 'dist', '%d2')
    adv.emit('mul', 't', '%d2', '%dist')
    adv.emit('div', 'mag', '%dt', '%t')
    adv.emit('mul', 'bim', '%im', '%mag')
    adv.emit('mul', 'bjm', '%jm', '%mag')
    for d, v, jv in (('dx', 'ivx', 'jvx'), ('dy', 'ivy', 'jvy'), ('dz', 'ivz', 'jvz')):
        adv.emit('mul', 'p', '%' + d, '%bjm')
        adv.emit('sub', v, '%' + v, '%p')
        adv.emit('mul', 'q', '%' + d, '%bim')
        adv.emit('add', jv, '%' + jv, '%q')
    for n in ('vx', 'vy', 'vz'):
        field(adv, 'store', '%j' + n, '%bj', n)
    adv.emit('add', 'bj', '%bj', '#%d' % BODY)
    adv.emit('jump', a='@inner')
    adv.block('outer_next')
    for n in ('vx', 'vy', 'vz'):
        field(adv, 'store', '%i' + n, '%bi', n)
    adv.emit('add', 'bi', '%bi', '#%d' % BODY)
    adv.emit('jump', a='@outer')
    adv.block('move')
    adv.emit('add', 'bi', '%bodies', '#0')
    adv.emit('jump', a='@move_head')
    adv.block('move_head')
    adv.emit('cmp_lt', 'more', '%bi', '%end')
    adv.emit('branch', None, '%more', '@move_body', x='@done')
    adv.block('move_body')
    for n in ('x', 'y', 'z'):
        field(adv, 'load', 'i' + n, '%bi', n)
        field(adv, 'load', 'iv' + n, '%bi', 'v' + n)
        adv.emit('mul', 'p', '%dt', '%iv' + n)
        adv.emit('add', 'i' + n, '%i' + n, '%p')
        field(adv, 'store', '%i' + n, '%bi', n)
    adv.emit('add', 'bi', '%bi', '#%d' % BODY)
    adv.emit('jump', a='@move_head')
    adv.block('done')
    adv.emit('ret')

    en = Fn('energy', [('bodies', 'ptr')], 'f64')
    for r in ('bi', 'bj', 'end'):
        en.reg(r, 'ptr')
    for r in ('more', 'inner'):
        en.reg(r, 'bool')
    for r in ('e', 'half', 'ix', 'iy', 'iz', 'ivx', 'ivy', 'ivz', 'im', 'jx', 'jy', 'jz', 'jm', 'dx', 'dy', 'dz', 'd2',
              't', 'v2', 'dist'):
        en.reg(r, 'f64')
    en.block('entry')
    en.emit('const_int', 'e', 0.0)
    en.emit('const_int', 'half', 0.5)
    en.emit('add', 'end', '%bodies', '#%d' % (5 * BODY))
    en.emit('add', 'bi', '%bodies', '#0')
    en.emit('jump', a='@outer')
    en.block('outer')
    en.emit('cmp_lt', 'more', '%bi', '%end')
    en.emit('branch', None, '%more', '@outer_body', x='@done')
    en.block('outer_body')
    for n in ('x', 'y', 'z', 'vx', 'vy', 'vz', 'mass'):
        field(en, 'load', 'i' + ('m' if n == 'mass' else n), '%bi', n)
    en.emit('mul', 'v2', '%ivx', '%ivx')
    en.emit('mul', 't', '%ivy', '%ivy')
    en.emit('add', 'v2', '%v2', '%t')
    en.emit('mul', 't', '%ivz', '%ivz')
    en.emit('add', 'v2', '%v2', '%t')
    en.emit('mul', 't', '%half', '%im')
    en.emit('mul', 't', '%t', '%v2')
    en.emit('add', 'e', '%e', '%t')
    en.emit('add', 'bj', '%bi', '#%d' % BODY)
    en.emit('jump', a='@inner')
    en.block('inner')
    en.emit('cmp_lt', 'inner', '%bj', '%end')
    en.emit('branch', None, '%inner', '@pair', x='@outer_next')
    en.block('pair')
    for n in ('x', 'y', 'z', 'mass'):
        field(en, 'load', 'j' + ('m' if n == 'mass' else n), '%bj', n)
    en.emit('sub', 'dx', '%ix', '%jx')
    en.emit('sub', 'dy', '%iy', '%jy')
    en.emit('sub', 'dz', '%iz', '%jz')
    en.emit('mul', 'd2', '%dx', '%dx')
    en.emit('mul', 't', '%dy', '%dy')
    en.emit('add', 'd2', '%d2', '%t')
    en.emit('mul', 't', '%dz', '%dz')
    en.emit('add', 'd2', '%d2', '%t')
    en.emit('fsqrt', 'dist', '%d2')
    en.emit('mul', 't', '%im', '%jm')
    en.emit('div', 't', '%t', '%dist')
    en.emit('sub', 'e', '%e', '%t')
    en.emit('add', 'bj', '%bj', '#%d' % BODY)
    en.emit('jump', a='@inner')
    en.block('outer_next')
    en.emit('add', 'bi', '%bi', '#%d' % BODY)
    en.emit('jump', a='@outer')
    en.block('done')
    en.emit('ret', a='%e')

    m = Fn('main')
    m.reg('bodies', 'ptr')
    m.reg('value', 'f64')
    for r in ('step', 'steps', 'more', 'zero'):
        m.reg(r)
    m.reg('dt', 'f64')
    m.block('entry')
    m.emit('heap_alloc', 'bodies', x=5 * BODY)
    for i, b in enumerate(nbody_bodies()):
        for k, v in enumerate(b):
            m.emit('const_int', 'value', v)
            m.emit('store_field', None, '%bodies', '%value', x=i * BODY + 8 * k)
    call(m, 'energy', ['%bodies'], 'value')
    call(m, 'put_f64', ['%value'])
    m.emit('const_int', 'dt', 0.01)
    m.emit('const_int', 'step', '#0')
    m.emit('const_int', 'steps', '#%d' % NBODY_STEPS)
    m.emit('jump', a='@head')
    m.block('head')
    m.emit('cmp_lt', 'more', '%step', '%steps')
    m.emit('branch', None, '%more', '@body', x='@done')
    m.block('body')
    call(m, 'advance', ['%bodies', '%dt'])
    m.emit('add', 'step', '%step', '#1')
    m.emit('jump', a='@head')
    m.block('done')
    call(m, 'energy', ['%bodies'], 'value')
    call(m, 'put_f64', ['%value'])
    m.emit('heap_free', a='%bodies')
    m.emit('const_int', 'zero', '#0')
    m.emit('ret', a='%zero')
    return module([adv, en, m, put_fn('put_f64', 'f64')])


QSORT_N = 1000000


def quicksort():
    q = Fn('qsort', [('a', 'ptr'), ('lo', 'i64'), ('hi', 'i64')], 'void')
    for r in ('go', 'mid', 'off', 'at', 'p', 'i', 'j', 'ai', 'aj', 'less', 'more', 'cross', 'ia', 'ja', 'left'):
        q.reg(r)
    q.block('entry')
    q.emit('jump', a='@loop')
    q.block('loop')
    q.emit('cmp_lt', 'go', '%lo', '%hi')
    q.emit('branch', None, '%go', '@part', x='@done')
    q.block('part')
    q.emit('add', 'mid', '%lo', '%hi')
    q.emit('shr', 'mid', '%mid', '#1')
    q.emit('shl', 'off', '%mid', '#3')
    q.emit('add', 'at', '%a', '%off')
    q.emit('load_ptr', 'p', '%at', x=8)
    q.emit('add', 'i', '%lo', '#0')
    q.emit('add', 'j', '%hi', '#0')
    q.emit('jump', a='@scan_i')
    q.block('scan_i')
    q.emit('shl', 'off', '%i', '#3')
    q.emit('add', 'ia', '%a', '%off')
    q.emit('load_ptr', 'ai', '%ia', x=8)
    q.emit('cmp_lt', 'less', '%ai', '%p')
    q.emit('branch', None, '%less', '@step_i', x='@scan_j')
    q.block('step_i')
    q.emit('add', 'i', '%i', '#1')
    q.emit('jump', a='@scan_i')
    q.block('scan_j')
    q.emit('shl', 'off', '%j', '#3')
    q.emit('add', 'ja', '%a', '%off')
    q.emit('load_ptr', 'aj', '%ja', x=8)
    q.emit('cmp_gt', 'more', '%aj', '%p')
    q.emit('branch', None, '%more', '@step_j', x='@swap_test')
    q.block('step_j')
    q.emit('sub', 'j', '%j', '#1')
    q.emit('jump', a='@scan_j')
    q.block('swap_test')
    q.emit('cmp_le', 'cross', '%i', '%j')
    q.emit('branch', None, '%cross', '@swap', x='@recurse')
    q.block('swap')
    q.emit('store_ptr', None, '%ia', '%aj', x=8)
    q.emit('store_ptr', None, '%ja', '%ai', x=8)
    q.emit('add', 'i', '%i', '#1')
    q.emit('sub', 'j', '%j', '#1')
    q.emit('cmp_le', 'cross', '%i', '%j')
    q.emit('branch', None, '%cross', '@scan_i', x='@recurse')
    q.block('recurse')
    call(q, 'qsort', ['%a', '%lo', '%j'])
    q.emit('add', 'lo', '%i', '#0')
    q.emit('jump', a='@loop')
    q.block('done')
    q.emit('ret')

    m = Fn('main')
    m.reg('a', 'ptr')
    for r in ('n', 'size', 'seed', 'i', 'more', 'off', 'at', 'last', 'mid', 'v', 'zero'):
        m.reg(r)
    m.block('entry')
    m.emit('const_int', 'n', '#%d' % QSORT_N)
    m.emit('shl', 'size', '%n', '#3')
    m.emit('heap_alloc', 'a', '%size')
    m.emit('const_int', 'seed', '#42')
    m.emit('const_int', 'i', '#0')
    m.emit('jump', a='@fill')
    m.block('fill')
    m.emit('cmp_lt', 'more', '%i', '%n')
    m.emit('branch', None, '%more', '@fill_body', x='@sort')
    m.block('fill_body')
    m.emit('mul', 'seed', '%seed', '#16807')
    m.emit('mod', 'seed', '%seed', '#2147483647')
    m.emit('shl', 'off', '%i', '#3')
    m.emit('add', 'at', '%a', '%off')
    m.emit('store_ptr', None, '%at', '%seed', x=8)
    m.emit('add', 'i', '%i', '#1')
    m.emit('jump', a='@fill')
    m.block('sort')
    m.emit('sub', 'last', '%n', '#1')
    m.emit('const_int', 'zero', '#0')
    call(m, 'qsort', ['%a', '%zero', '%last'])
    for idx in ('#0', '#%d' % (QSORT_N // 2), '#%d' % (QSORT_N - 1)):
        m.emit('load_field', 'v', '%a', '#%d' % (int(idx[1:]) * 8))
        call(m, 'put_i64', ['%v'])
    m.emit('heap_free', a='%a')
    m.emit('ret', a='%zero')
    return module([q, m, put_fn('put_i64')])


STRING_APPENDS = 1000000


def strings():
    m = Fn('main')
    for r in ('s', 'parts', 'built'):
        m.reg(r, 'ptr')
    for r in ('i', 'n', 'more', 'comma', 'kind', 'len', 'zero'):
        m.reg(r)
    m.block('entry')
    m.emit('alloca', 's', '#24')
    m.emit('alloca', 'parts', '#32')
    m.emit('const_str', 'comma', '#0')
    m.emit('store_field', None, '%parts', '%comma', x=16)
    m.emit('const_int', 'kind', '#1')
    m.emit('store_field', None, '%parts', '%kind', x=24)
    m.emit('const_int', 'kind', '#-2')
    m.emit('store_field', None, '%parts', '%kind', x=8)
    m.emit('const_int', 'i', '#0')
    m.emit('const_int', 'n', '#%d' % STRING_APPENDS)
    m.emit('jump', a='@head')
    m.block('head')
    m.emit('cmp_lt', 'more', '%i', '%n')
    m.emit('branch', None, '%more', '@body', x='@done')
    m.block('body')
    m.emit('store_field', None, '%parts', '%i', x=0)
    m.emit('string_build', 'built', '%parts', '#2', c='s', x=0x80000000)
    m.emit('add', 'i', '%i', '#1')
    m.emit('jump', a='@head')
    m.block('done')
    m.emit('load_field', 'len', '%s', '#8')
    call(m, 'put_i64', ['%len'])
    m.emit('string_drop', a='%s')
    m.emit('const_int', 'zero', '#0')
    m.emit('ret', a='%zero')
    return module([m, put_fn('put_i64')], strings=[','])


if __name__ == '__main__':
    for name, make in (('fib', fib), ('sieve', sieve), ('nbody', nbody), ('quicksort', quicksort),
                       ('strings', strings)):
        with open(os.path.join(HERE, name + '.tac'), 'w') as out:
            out.write(make())

"""The seeded generator of the differential tester: one seed, one Program (see program.py)
that terminates without undefined behaviour in either language.

What keeps a program well defined and short:
- expressions are pure: a call inside an expression goes to a function that writes nothing
  but its own locals, so the order C picks for operands cannot matter; calls that write
  globals, print, or write through pointers stand alone as statements, as the whole value of
  a declaration, or as operands of && and ||, whose order both languages fix;
- divisors have their lowest bit set, shift amounts and loop bounds are masked, indexes are
  taken modulo the length, and an optional is unwrapped only where it was tested;
- loops run a bounded number of times and the generator keeps an estimate of each
  function's cost, so that loops and calls inside loops stay cheap;
- recursion goes down a depth argument that is masked small;
- what may trap (the traps feature) stands alone, one operation to a statement, outside the
  pure functions: which operand runs first never decides which trap a program ends with.
"""

import random

from program import (BOOL, I8, I16, I32, I64, INTS, STRING, U8, U16, U32, U64, AddrOf, ArrayLit, ArrayT, Assign,
                     Bin, Block, Break, Call, Carry, Cast, Cmp, Continue, Decl, Deref, Divisor, ExprStmt, Field, Fn, For,
                     ForEach,
                     Defer, If, Index, IndexOf, Interp, IntT, IsSet, Lit, Logic, LooseIndex, Masked, Match, MethodCall, Mix, NonZero,
                     Null, OptConv, OptOr, OptT, Program, PtrT, Ref, Return, Say, Seq, SliceIndexOf, SliceLen, SliceOf, SliceT,
                     Some, StrByte, StrLen, StructLit, StructT,
                     Unary, Unwrap, Var, VecLanes, While, Widen, Conv, SignMix, constant, lit_only, mixes_signs, same_type,
                     widens)

# Every feature the generator can leave out. A leg that lacks one (or a feature that is known
# to fail, until it is mended) is switched off with --without.
FEATURES = {
    "globals": "module variables of every integer width",
    "structs": "structs by value, nested, with array fields",
    "methods": "methods with self by value and through a pointer",
    "pointers": "pointers to structs and arrays: fields and elements through them",
    "int_pointers": "pointers to integer variables, read and written through *p",
    "narrow_int_pointers": "pointers to signed integer variables narrower than i64",
    "arrays": "fixed arrays with in-range indexes",
    "foreach": "for over the elements of an array",
    "match": "match on integers, several values per arm, the wildcard anywhere",
    "while": "while loops with break and continue",
    "for": "counting for loops over ranges, .. and ..=",
    "recursion": "bounded recursion",
    "optionals": "optionals of i64 and `or`, tested then unwrapped",
    "narrow_optionals": "optionals of the other integer kinds",
    "struct_optionals": "optionals of structs",
    "optional_fields": "optionals of integers as fields of structs and as module variables, passed by value to "
                       "functions that write them",
    "optional_widening": "an optional of a narrower integer payload where a wider one is wanted",
    "strings": "strings built by interpolation: lengths, bytes, comparison, printing",
    "short_circuit": "&& and || with calls that have side effects",
    "casts": "casts between every pair of integer kinds and from bool",
    "division": "division and remainder by values that are not zero",
    "shifts": "shifts by amounts inside the width",
    "early_return": "returns from inside ifs and loops",
    "big_literals": "u64 literals above the i64 range and the most negative i64",
    "mixed_widths": "an operand of a narrower integer type beside a wider one, in arithmetic and comparisons",
    "mixed_signs": "an operand of the other signedness beside an integer (i64 and u64 too), in arithmetic, "
                   "division, compound assignments and comparisons, worked out as the type rules say",
    "mixed_ranges": "counting loops whose ends differ in sign: a signed start to a u64 end, a u64 start to a "
                    "signed end, across the top of the i64 range and up to the largest u64",
    "conversions": "values of another integer type declared, assigned, passed and returned",
    "defer": "defer blocks, run as their block is left by its end, return, break or continue",
    "inline": "@inline functions",
    "addr_of_deref": "pointers taken again from what a pointer points to, &(*p)",
    "struct_arrays": "arrays of structs, in locals, fields and module variables",
    "wide_globals": "module variables of struct and array types",
    "slices": "slices of arrays and of slices, []T and []const T: elements read and written through "
              "them, their length, passed to functions, walked by for",
    "slice_walks": "for over a slicing expression, for (x in arr[a..b])",
    "traps": "now and then a division by a value that may be zero, an index that may run past the end "
             "or an unwrap of an optional that may be null: the program ends there with the trap",
    "const_division": "division and remainder by constants: powers of two, small odd numbers, negative ones "
                      "and the type's extremes",
    "carries": "chains of @add_carry and @sub_borrow over two to four words, as 128-bit and wider sums and "
               "differences",
    "vectors": "vectors of every lane kind built from scalar values, combined lane-wise (+, -, *, &, |, ^, "
               "shifts by constants), a lane written, every lane read",
}

ARITH = ["+", "-", "*", "&", "|", "^"]
CMPS = ["==", "!=", "<", "<=", ">", ">="]
COMPOUND = ["+=", "-=", "*=", "&=", "|=", "^="]

# Estimated cost of one call of a function, in statements run; a program stays well below a
# million.
FN_BUDGET = 4000
MAIN_BUDGET = 60000
LOOP_MULT_LIMIT = 400


class Path:
    """A place as a variable and the steps from it: ("f", field), ("i", length), ("*",)."""

    def __init__(self, root, steps, t, writable=False):
        self.root, self.steps, self.t, self.writable = root, steps, t, writable

    def with_writable(self, w):
        return Path(self.root, self.steps, self.t, w)

    def is_var(self):
        return not self.steps


class Scope:
    def __init__(self, parent=None):
        self.vars = []
        self.parent = parent


class FnCtx:
    def __init__(self, fn, pure, budget):
        self.fn = fn
        self.pure = pure  # writes nothing but its locals
        self.scope = Scope()
        self.loops = 0
        self.mult = 1
        self.cost = 0
        self.budget = budget
        self.nonnull = set()  # optional lets tested to hold a value, in force here
        self.frozen = set()  # arrays walked by an enclosing for: left alone
        self.rec = None  # the function's own recursion: (fn, depth var)
        self.rec_calls = 0
        self.in_defer = False  # a defer body: no return, and no break or continue out of it


class Generator:
    def __init__(self, seed, without=()):
        self.r = random.Random(seed)
        self.features = set(FEATURES) - set(without)
        self.count = 0
        self.structs = []
        self.globals = []
        self.fns = []
        self.ctx = None
        self.index_depth = 0

    def on(self, feature):
        return feature in self.features

    def name(self, prefix):
        self.count += 1
        return "%s%d" % (prefix, self.count)

    def chance(self, p):
        return self.r.random() < p

    def pick(self, items):
        return items[self.r.randrange(len(items))]

    # -- types ---------------------------------------------------------------------------------

    def int_type(self):
        return self.pick(INTS) if self.chance(0.8) else I64

    def value_type(self, depth=0):
        """A type for a local or field: mostly integers."""
        r = self.r.random()
        if r < 0.12 and self.on("structs") and self.structs:
            return self.pick(self.structs)
        if r < 0.2 and self.on("arrays"):
            return self.array_type(6)
        if r < 0.25:
            return BOOL
        if r < 0.3 and self.opt_ok():
            return self.opt_type()
        return self.int_type()

    def array_type(self, most):
        if self.on("struct_arrays") and self.structs and self.chance(0.25):
            return ArrayT(self.pick(self.structs), self.r.randint(1, 3))
        return ArrayT(self.int_type(), self.r.randint(1, most))

    def constant_value(self, t):
        """A value a module variable starts from: literals, in struct and array literals."""
        if isinstance(t, StructT):
            return StructLit(t, [self.constant_value(ft) for _, ft in t.fields])
        if isinstance(t, ArrayT):
            return ArrayLit(t, [self.constant_value(t.elem) for _ in range(t.n)])
        if isinstance(t, OptT):
            return Null(t) if self.chance(0.3) else Some(self.constant_value(t.inner), t)
        return self.literal(t)

    def opt_ok(self):
        return self.on("optionals")

    def opt_type(self):
        if self.on("struct_optionals") and self.structs and self.chance(0.2):
            return OptT(self.pick(self.structs))
        if self.on("narrow_optionals") and self.chance(0.5):
            return OptT(self.pick(INTS))
        return OptT(I64)

    def make_struct(self):
        fields = []
        for i in range(self.r.randint(1, 4)):
            r = self.r.random()
            if r < 0.15 and self.structs:
                t = self.pick(self.structs)
            elif r < 0.3 and self.on("arrays"):
                t = self.array_type(4)
            elif r < 0.35:
                t = BOOL
            elif r < 0.45 and self.on("optional_fields") and self.opt_ok():
                t = OptT(self.pick(INTS) if self.on("narrow_optionals") else I64)
            else:
                t = self.int_type()
            fields.append(("f%d" % i, t))
        s = StructT(self.name("S"), fields)
        self.structs.append(s)
        return s

    # -- literals ------------------------------------------------------------------------------

    def literal(self, t):
        if t is BOOL:
            return Lit(BOOL, self.r.randint(0, 1))
        r = self.r.random()
        if r < 0.4:
            v = self.r.randint(-3, 9)
        elif r < 0.6:
            v = self.pick([t.lo, t.hi, t.lo + 1, t.hi - 1, 0, 1, -1, 1 << (t.bits - 1)])
        elif r < 0.8:
            v = self.r.randint(-300, 300)
        else:
            v = self.r.randint(t.lo, t.hi)
        v = t.wrap(v)
        if not self.on("big_literals"):
            if t is U64 and v > I64.hi:
                v = I64.hi
            if t is I64 and v == I64.lo:
                v += 1
        return Lit(t, v)

    # -- places --------------------------------------------------------------------------------

    def visible(self):
        s = self.ctx.scope
        while s:
            for v in reversed(s.vars):
                yield v
            s = s.parent
        for g in self.globals:
            yield g.var

    def places(self, writable, max_depth=2):
        """Every place reachable from a visible variable by fields, elements and pointers, as
        Paths; `build` makes the expression of the one chosen."""
        out = []
        for v in self.visible():
            if self.ctx.pure and v.kind == "global" and writable:
                continue
            w = v.mutable and v not in self.ctx.frozen
            self._reach(Path(v, (), v.t), w, out, max_depth)
        return [p for p in out if p.writable or not writable]

    def _reach(self, p, w, out, depth):
        t = p.t
        if isinstance(t, SliceT):
            # A slice is a value too: its elements are places, writable through a []T unless
            # the function is pure and the slice may lead out of it, or it views a frozen array.
            root = p.root
            target = root.target
            local = root.kind == "local" and target is not None and target.kind == "local"
            through = not t.const and (not self.ctx.pure or local) and (target is None or target not in self.ctx.frozen)
            out.append(Path(root, p.steps + (("s",),), t.elem, through))
            out.append(p.with_writable(w))
            return
        if isinstance(t, PtrT):
            # A pointer is a value: what it points to is a place, writable unless the function
            # is pure and the pointer may lead out of it, or it points into a frozen array.
            root = p.root
            through = (not self.ctx.pure or root.kind == "local") and root.target not in self.ctx.frozen
            if isinstance(t.target, (StructT, ArrayT)):
                self._reach_in(p, through, out, depth)
            elif isinstance(t.target, IntT):
                out.append(Path(root, p.steps + (("*",),), t.target, through))
            out.append(p.with_writable(w))
            return
        out.append(p.with_writable(w))
        self._reach_in(p, w, out, depth)

    def _reach_in(self, p, w, out, depth):
        t = p.t.target if isinstance(p.t, PtrT) else p.t
        if depth <= 0:
            return
        if isinstance(t, StructT):
            for n, ft in t.fields:
                self._reach(Path(p.root, p.steps + (("f", n),), ft), w, out, depth - 1)
        elif isinstance(t, ArrayT):
            self._reach(Path(p.root, p.steps + (("i", t.n),), t.elem), w, out, depth - 1)

    def build(self, path):
        e = Ref(path.root)
        for step in path.steps:
            if step[0] == "f":
                e = Field(e, step[1])
            elif step[0] == "*":
                e = Deref(e)
            elif step[0] == "s":
                self.index_depth += 1
                ix = self.expr(self.int_type(), 0) if self.index_depth < 2 else self.literal(self.int_type())
                self.index_depth -= 1
                e = Index(e, SliceIndexOf(ix, e))
            else:
                # An index inside an index is a literal, so that building a place ends.
                self.index_depth += 1
                ix = self.expr(self.int_type(), 0) if self.index_depth < 2 else self.literal(self.int_type())
                self.index_depth -= 1
                e = Index(e, IndexOf(ix, step[1]))
        return e

    def place_of(self, t, writable):
        cands = [p for p in self.places(writable) if same_type(p.t, t)]
        return self.build(self.pick(cands)) if cands else None

    # -- expressions ---------------------------------------------------------------------------

    def expr(self, t, depth):
        self.ctx.cost += 1
        if isinstance(t, IntT):
            return self.int_expr(t, depth)
        if t is BOOL:
            return self.bool_expr(depth)
        if isinstance(t, StructT):
            p = self.place_of(t, False) if self.chance(0.5) else None
            if p:
                return p
            call = self.call_returning(t, depth) if depth > 0 else None
            if call:
                return call
            return StructLit(t, [self.expr(ft, max(depth - 1, 0)) for _, ft in t.fields])
        if isinstance(t, ArrayT):
            p = self.place_of(t, False) if self.chance(0.5) else None
            if p:
                return p
            return ArrayLit(t, [self.expr(t.elem, max(depth - 1, 0)) for _ in range(t.n)])
        if isinstance(t, OptT):
            p = self.place_of(t, False) if self.chance(0.4) else None
            if p:
                return p
            call = self.call_returning(t, depth) if depth > 0 and self.chance(0.5) else None
            if call:
                return call
            if self.chance(0.3):
                return Null(t)
            return Some(self.expr(t.inner, depth), t)
        if isinstance(t, SliceT):
            return self.slice_value(t)
        if isinstance(t, PtrT):
            p = self.place_of(t, False) if self.chance(0.5) else None
            if p:
                return p
            target = self.place_of(t.target, True)
            if target is None:
                return None
            return AddrOf(target)
        raise AssertionError(t)

    def slice_sources(self, t):
        """Where a slice of type t can be taken: array places of its element type (writable
        ones for a []T) and local slices of a known length."""
        out = []
        for p in self.places(not t.const):
            if any(step[0] == "*" for step in p.steps):
                continue
            if isinstance(p.t, ArrayT) and same_type(p.t.elem, t.elem):
                out.append((p, p.t.n))
            elif (isinstance(p.t, SliceT) and p.is_var() and p.root.length and same_type(p.t.elem, t.elem) and
                  (t.const or not p.t.const)):
                out.append((p, p.root.length))
        return out

    def slicing(self, t):
        """A slicing expression of type t and its length, or None."""
        srcs = self.slice_sources(t)
        if not srcs:
            return None
        p, n = self.pick(srcs)
        lo = self.r.randint(0, n - 1)
        hi = self.r.randint(lo + 1, n)
        forms = ["lo..hi", "..="] + ([".."] if lo == 0 and hi == n else []) + (["lo.."] if hi == n else [])
        forms += ["..hi"] if lo == 0 else []
        return SliceOf(self.build(p), lo, hi, self.pick(forms), t), hi - lo

    def slice_value(self, t):
        """A value where a slice of type t is wanted: a slice variable or a slicing."""
        if self.chance(0.6):
            vs = [v for v in self.visible() if isinstance(v.t, SliceT) and same_type(v.t.elem, t.elem) and
                  (t.const or not v.t.const)]
            if vs:
                return Ref(self.pick(vs))
        made = self.slicing(t)
        return made[0] if made else None

    def operand(self, t, depth, left=False, compared=False):
        """An operand of an operation of type t (on its left with left): now and then one of a
        narrower type, which every value of it fits, or one of the other signedness that leaves
        the operation type t (any of them in a comparison, compared). A literal there would take
        the other type instead."""
        if self.on("mixed_signs") and self.chance(0.12):
            others = [n for n in INTS if (n.signed != t.signed if compared else mixes_signs(n, t, left))]
            if others:
                e = self.expr(self.pick(others), depth)
                if e is not None and not lit_only(e):
                    return SignMix(e, t)
        if self.on("mixed_widths") and self.chance(0.25):
            narrower = [n for n in INTS if widens(n, t)]
            if narrower:
                e = self.expr(self.pick(narrower), depth)
                if e is not None and not lit_only(e):
                    return Widen(e, t)
        return self.expr(t, depth)

    def operands(self, t, depth, compared=False):
        """Two operands of type t, one of which may be narrower or of the other signedness."""
        if self.chance(0.5):
            return self.operand(t, depth, True, compared), self.expr(t, depth)
        b = self.operand(t, depth, False, compared)
        return self.expr(t, depth), b

    def value(self, t, depth):
        """A value where one of type t is taken: now and then one of another integer type, which
        is converted there."""
        if isinstance(t, IntT) and self.on("conversions") and self.chance(0.15):
            e = self.expr(self.pick([n for n in INTS if n is not t]), depth)
            if e is not None and not constant(e):
                return Conv(e, t)
        if isinstance(t, OptT) and isinstance(t.inner, IntT) and self.on("optional_widening") and self.chance(0.3):
            narrower = [OptT(n) for n in INTS if widens(n, t.inner) and self.opt_kind_ok(OptT(n))]
            e = self.expr(self.pick(narrower), depth) if narrower else None
            if e is not None and not isinstance(e, (Null, Some)):
                return OptConv(e, t)
        return self.expr(t, depth)

    def int_leaf(self, t):
        if self.chance(0.6):
            p = self.place_of(t, False)
            if p is not None:
                return p
        return self.literal(t)

    def int_expr(self, t, depth):
        if depth <= 0:
            return self.int_leaf(t)
        d = depth - 1
        r = self.r.random()
        if r < 0.3:
            op = self.pick(ARITH)
            return Bin(op, *self.operands(t, d))
        if r < 0.38 and self.on("division"):
            if self.on("const_division") and self.chance(0.4):
                return Bin(self.pick(["/", "%"]), self.operand(t, d, True), self.divisor(t))
            # One operand at most of another type, or that type would be the division's.
            if self.chance(0.7):
                a, divisor = self.operand(t, d, True), self.expr(t, d)
            else:
                a, divisor = self.expr(t, d), self.operand(t, d)
            return Bin(self.pick(["/", "%"]), a, NonZero(divisor))
        if r < 0.45 and self.on("shifts"):
            amount = Masked(self.expr(self.int_type(), d), t.bits - 1)
            return Bin(self.pick(["<<", ">>"]), self.expr(t, d), amount)
        if r < 0.5:
            return Unary(self.pick(["-", "~"]), self.expr(t, d))
        if r < 0.6 and self.on("casts"):
            if self.chance(0.15):
                return Cast(self.bool_expr(d), t)
            return Cast(self.expr(self.pick(INTS), d), t)
        if r < 0.7:
            call = self.call_returning(t, d)
            if call:
                return call
        if r < 0.75 and self.opt_ok():
            e = self.opt_use(t, d)
            if e:
                return e
        if r < 0.78 and self.on("slices"):
            ss = [v for v in self.visible() if isinstance(v.t, SliceT)]
            if ss:
                e = SliceLen(Ref(self.pick(ss)))
                return e if same_type(e.t, t) else Cast(e, t)
        if r < 0.8 and self.on("strings"):
            s = self.place_of(STRING, False)
            if s is not None:
                e = StrLen(s) if self.chance(0.5) else StrByte(s, self.expr(self.int_type(), d))
                return e if same_type(e.t, t) else Cast(e, t)
        return self.int_leaf(t)

    def divisor(self, t):
        """A constant divisor of type t that is not zero."""
        cands = [1, 2, 3, 4, 5, 7, 8, 10, 16, 100, 255, 256, 641, 1000000007, 1 << (t.bits - 2), t.hi, t.hi - 1]
        if t.signed:
            cands += [-1, -2, -3, -7, -8, -16, -100, t.lo, t.lo + 1, -(1 << (t.bits - 2))]
        else:
            cands += [1 << (t.bits - 1), (1 << (t.bits - 1)) + 1]
        return Divisor(t, self.pick([v for v in cands if t.lo <= v <= t.hi and v != 0]))

    def carry_chain(self):
        """A sum or difference of two to four words through @add_carry or @sub_borrow, each
        word and the last carry into the checksum."""
        subtract = self.chance(0.4)
        c = Var(self.name("c"), U64, True, "local")
        stmts = [Decl(c, Lit(U64, self.pick([0, 0, 1])))]
        words = []
        for k in range(self.r.randint(2, 4)):
            a, b = self.expr(U64, 1), self.expr(U64, 1)
            cin = Lit(U64, self.pick([0, 1])) if k == 0 and self.chance(0.3) else Ref(c)
            w = Var(self.name("w"), U64, False, "local")
            stmts.append(Decl(w, Carry(subtract, a, b, cin, c)))
            words.append(w)
        for w in words:
            self.declare(w)
        self.declare(c)
        return Seq(stmts + [Mix(Ref(w)) for w in words] + [Mix(Ref(c))])

    def vec_lanes(self):
        lane = self.pick(INTS)
        n = 128 // lane.bits
        a_vals = [self.expr(lane, 1) for _ in range(n)]
        b_vals = [self.expr(lane, 1) for _ in range(n)]
        ops = ["+", "-", "&", "|", "^"] + (["*"] if lane.bits in (16, 32) else [])
        steps = []
        for _ in range(self.r.randint(1, 4)):
            if lane.bits > 8 and self.chance(0.25) and not (lane is I64):
                steps.append((self.pick(["<<", ">>"]), self.r.randint(0, lane.bits - 1)))
            elif lane.bits > 8 and self.chance(0.1):
                steps.append(("<<", self.r.randint(0, lane.bits - 1)))
            else:
                steps.append((self.pick(ops), self.pick(["a", "b", "b", "r"])))
        names = (self.name("va"), self.name("vb"), self.name("vr"))
        return VecLanes(names, lane, a_vals, b_vals, steps, self.r.randint(0, n - 1), self.expr(lane, 1))

    def opt_use(self, t, depth):
        """A value of t taken from an optional of t: `or`, or an unwrap where it was tested."""
        known = [v for v in self.ctx.nonnull if same_type(v.t.inner, t)]
        if known and self.chance(0.5):
            return Unwrap(Ref(self.pick(known)))
        ot = OptT(t)
        if not self.opt_kind_ok(ot):
            return None
        # The optional is a place or a call: a bare value would not be one in Vesk.
        o = self.place_of(ot, False) if self.chance(0.6) else None
        if o is None and depth > 0:
            o = self.call_returning(ot, depth)
        if o is None:
            return None
        return OptOr(o, self.expr(t, max(depth - 1, 0)))

    def opt_kind_ok(self, ot):
        if isinstance(ot.inner, StructT):
            return self.on("struct_optionals")
        return ot.inner is I64 or self.on("narrow_optionals")

    def bool_expr(self, depth, impure=False):
        """A condition; with impure, an operand of && and || (or of !) may be a call that has
        side effects, which both languages run in order, left to right, and only when the
        left operand leaves the result open."""
        if impure and self.on("short_circuit") and not self.ctx.pure and self.chance(0.3):
            fs = [f for f in self.callable(False) if not f.pure and f.ret is BOOL]
            call = self.call_of(self.pick(fs), max(depth - 1, 0)) if fs else None
            if call is not None:
                return call
        if depth <= 0:
            if self.chance(0.5):
                p = self.place_of(BOOL, False)
                if p is not None:
                    return p
            t = self.int_type()
            return Cmp(self.pick(CMPS), self.int_leaf(t), self.int_leaf(t))
        d = depth - 1
        r = self.r.random()
        if r < 0.5:
            t = self.int_type()
            return Cmp(self.pick(CMPS), *self.operands(t, d, True))
        if r < 0.65:
            return Logic(self.pick(["&&", "||"]), self.bool_expr(d, impure), self.bool_expr(d, impure))
        if r < 0.72:
            return Unary("!", self.bool_expr(d, impure))
        if r < 0.8 and self.opt_ok():
            opts = [p for p in self.places(False) if isinstance(p.t, OptT)]
            if opts:
                return IsSet(self.build(self.pick(opts)), self.chance(0.5))
        if r < 0.85 and self.on("strings"):
            ss = [p for p in self.places(False) if p.t is STRING]
            if ss:
                return Cmp(self.pick(["==", "!="]), self.build(self.pick(ss)), self.build(self.pick(ss)))
        if r < 0.92:
            call = self.call_returning(BOOL, d)
            if call:
                return call
        return self.bool_expr(0)

    # -- calls ---------------------------------------------------------------------------------

    def callable(self, pure):
        out = []
        for f in self.fns:
            if pure and not f.pure:
                continue
            if self.ctx.pure and not f.pure:
                continue
            if f.cost * self.ctx.mult + self.ctx.cost > self.ctx.budget:
                continue
            out.append(f)
        return out

    def args_for(self, f, depth, skip=0):
        args = []
        for p in f.params[skip:]:
            a = self.value(p.t, depth)
            if a is None:
                return None
            args.append(a)
        return args

    def call_of(self, f, depth):
        if f.rec_mask:
            # A small depth: the function calls itself at most twice on each level.
            d = Masked(Cast(self.expr(self.int_type(), max(depth - 1, 0)), I64), f.rec_mask)
            args = self.args_for(f, max(depth - 1, 0), 1)
            if args is None:
                return None
            self.ctx.cost += f.cost * self.ctx.mult
            return Call(f, [d] + args)
        if f.method:
            recv_t = f.owner
            if f.self_ptr:
                recv = self.place_of(PtrT(recv_t), False) if self.chance(0.3) else None
                if recv is None:
                    recv = self.place_of(recv_t, True)
            else:
                recv = self.expr(recv_t, max(depth - 1, 0)) if self.chance(0.3) else self.place_of(recv_t, False)
                if recv is None and self.on("pointers"):
                    recv = self.place_of(PtrT(recv_t), False)
            if recv is None:
                return None
            args = self.args_for(f, max(depth - 1, 0), 1)
            if args is None:
                return None
            e = MethodCall(f, recv, args)
        else:
            args = self.args_for(f, max(depth - 1, 0))
            if args is None:
                return None
            e = Call(f, args)
        self.ctx.cost += f.cost * self.ctx.mult
        return e

    def call_returning(self, t, depth, pure=True):
        rec = self.ctx.rec
        if rec and same_type(rec[0].ret, t) and self.ctx.loops == 0 and self.ctx.rec_calls < 2 and self.chance(0.3):
            self.ctx.rec_calls += 1
            return self.rec_call(depth)
        fs = [f for f in self.callable(pure) if f.ret is not None and same_type(f.ret, t)]
        if not fs:
            return None
        return self.call_of(self.pick(fs), depth)

    def rec_call(self, depth):
        f, dvar = self.ctx.rec
        down = Bin("-", Ref(dvar), Lit(I64, 1))
        down.fixed = True  # the reducer leaves the recursion's step alone
        rest = self.args_for(f, max(depth - 1, 0), 1)
        return Call(f, [down] + rest) if rest is not None else None

    # -- statements ----------------------------------------------------------------------------

    def declare(self, v):
        self.ctx.scope.vars.append(v)

    def block(self, n, depth, scope=True):
        if scope:
            self.ctx.scope = Scope(self.ctx.scope)
        nonnull = set(self.ctx.nonnull)
        stmts = []
        for _ in range(n):
            if self.ctx.cost > self.ctx.budget:
                break
            s = self.stmt(depth)
            if s is not None:
                stmts.append(s)
                if isinstance(s, (Return, Break, Continue)):
                    break
        self.ctx.nonnull = nonnull
        if scope:
            self.ctx.scope = self.ctx.scope.parent
        return Block(stmts)

    def stmt(self, depth):
        self.ctx.cost += self.ctx.mult
        if self.on("traps") and not self.ctx.pure and self.chance(0.03):
            s = self.trap_stmt()
            if s is not None:
                return s
        if self.on("defer") and not self.ctx.in_defer and depth > 0 and self.chance(0.05):
            return self.defer(depth)
        r = self.r.random()
        in_loop = self.ctx.loops > 0
        if r < 0.18:
            return self.decl(depth)
        if r < 0.36:
            return self.assign()
        if r < 0.46 and depth > 0:
            return self.if_stmt(depth)
        if r < 0.56 and depth > 0 and self.ctx.mult < LOOP_MULT_LIMIT:
            return self.loop(depth)
        if r < 0.6 and depth > 0 and self.on("match"):
            return self.match(depth)
        if r < 0.64 and in_loop and self.on("while"):
            return If([(self.bool_expr(1, True), Block([self.pick([Break(), Continue()])]))], None)
        if (r < 0.67 and self.ctx.fn.ret is not None and self.ctx.fn.name != "main" and self.on("early_return") and
                depth > 0 and not self.ctx.in_defer):
            return If([(self.bool_expr(1, True), Block([Return(self.value(self.ctx.fn.ret, 2))]))], None)
        if r < 0.7 and not self.ctx.pure and self.on("carries") and self.chance(0.2):
            return self.carry_chain()
        if r < 0.72 and not self.ctx.pure and self.on("vectors") and self.chance(0.2):
            return self.vec_lanes()
        if r < 0.75 and not self.ctx.pure:
            return Mix(self.expr(self.int_type(), 2))
        if r < 0.78 and not self.ctx.pure and self.on("strings"):
            return Say(self.interp(1, True))
        if r < 0.9 and not self.ctx.pure:
            e = self.impure_call()
            if e is not None:
                return ExprStmt(e)
        return self.assign()

    def trap_stmt(self):
        """A statement with one operation that traps for some values of what it reads: a
        division, an index, an unwrap. Its value goes into the checksum or a local, which
        nothing may read again: the trap must stay all the same."""
        kind = self.pick(["div", "div", "assign", "index", "unwrap"])
        e = None
        if kind in ("div", "assign"):
            t = self.int_type()
            d = self.expr(t, 1)
            if d is None or constant(d):
                return None
            d = Masked(d, self.pick([1, 3, 7, 15]))
            if kind == "assign":
                p = self.place_of(t, True)
                return Assign(p, self.pick(["/=", "%="]), d) if p is not None else None
            e = Bin(self.pick(["/", "%"]), self.operand(t, 1, True), d)
        elif kind == "index":
            arrays = [p for p in self.places(False) if isinstance(p.t, ArrayT)]
            if not arrays:
                return None
            arr = self.build(self.pick(arrays))
            ix = self.expr(self.int_type(), 1)
            if ix is None or constant(ix):
                return None
            e = Index(arr, LooseIndex(ix, arr.t.n, arr.t.n + self.r.randint(1, 2)))
        else:
            opts = [p for p in self.places(False) if isinstance(p.t, OptT)]
            if not opts:
                return None
            e = Unwrap(self.build(self.pick(opts)))
        if not (isinstance(e.t, IntT) or e.t is BOOL):
            leaves = self.scalars(e)
            if not leaves:
                return None
            e = self.pick(leaves)
        if self.chance(0.3):
            v = Var(self.name("t"), e.t, False, "local")
            return Decl(v, e)
        return Mix(e)

    def int_pointer_ok(self, t):
        if not self.on("int_pointers"):
            return False
        return self.on("narrow_int_pointers") or not t.signed or t.bits == 64

    def defer(self, depth):
        ctx = self.ctx
        loops = ctx.loops
        ctx.loops, ctx.in_defer = 0, True
        body = self.block(self.r.randint(1, 2), depth - 1)
        ctx.loops, ctx.in_defer = loops, False
        return Defer(body)

    def impure_call(self):
        fs = self.callable(False)
        fs = [f for f in fs if not f.pure] or fs
        if not fs:
            return None
        return self.call_of(self.pick(fs), 2)

    def decl(self, depth):
        t = self.value_type()
        if not self.ctx.pure and self.chance(0.15):
            e = self.impure_call()
            if e is not None and e.t is not None:
                v = Var(self.name("v"), e.t, self.chance(0.5), "local")
                self.declare(v)
                return Decl(v, e)
        if self.on("strings") and self.chance(0.1):
            v = Var(self.name("s"), STRING, False, "local")
            e = self.interp(self.r.randint(1, 3), False)
            self.declare(v)
            return Decl(v, e)
        if self.on("slices") and self.chance(0.15):
            st = SliceT(self.pick(INTS), self.chance(0.3))
            made = self.slicing(st)
            if made:
                e, n = made
                v = Var(self.name("sl"), st, False, "local", e.arr_root())
                v.length = n
                self.declare(v)
                return Decl(v, e)
        if self.on("addr_of_deref") and self.chance(0.05):
            ptrs = [v for v in self.visible() if isinstance(v.t, PtrT) and v.kind == "local" and v.target is not None]
            if ptrs:
                p = self.pick(ptrs)
                v = Var(self.name("p"), PtrT(p.t.target), False, "local", p.target)
                self.declare(v)
                return Decl(v, AddrOf(Deref(Ref(p))))
        if self.on("pointers") and self.chance(0.2):
            targets = [p for p in self.places(True, 1) if p.is_var() and p.root.kind == "local" and
                       (isinstance(p.t, (StructT, ArrayT)) or (isinstance(p.t, IntT) and self.int_pointer_ok(p.t)))]
            if targets:
                p = self.pick(targets)
                v = Var(self.name("p"), PtrT(p.t), False, "local", p.root)
                self.declare(v)
                d = Decl(v, AddrOf(Ref(p.root)))
                if isinstance(p.t, IntT) and self.chance(0.5):
                    # Written through at once, so that what follows reads the variable back.
                    value = self.value(p.t, 1)
                    if value is None:
                        return d
                    stmts = [d, Assign(Deref(Ref(v)), "=", value)]
                    wider = [w for w in INTS if widens(p.t, w)]
                    if wider and self.on("mixed_widths") and not self.ctx.pure:
                        w = self.pick(wider)
                        stmts.append(Mix(Bin(self.pick(ARITH), Widen(Ref(p.root), w), self.expr(w, 1))))
                    return Seq(stmts)
                return d
        init = self.value(t, 2)
        if init is None:
            return None
        mutable = self.chance(0.7)
        if isinstance(t, OptT) and not mutable and self.chance(0.5):
            # A tested optional: its value is read inside the test.
            v = Var(self.name("o"), t, False, "local")
            self.declare(v)
            self.ctx.nonnull.add(v)
            body = self.block(self.r.randint(1, 3), max(depth - 1, 0))
            self.ctx.nonnull.discard(v)
            return Seq([Decl(v, init), If([(IsSet(Ref(v), True), body)], None)])
        v = Var(self.name("v"), t, mutable, "local")
        self.declare(v)
        return Decl(v, init)

    def interp(self, n, line):
        texts = [self.pick(["", "a", "x=", " ", "k:", "-", ","]) for _ in range(n + 1)]
        if line:
            texts[-1] += "\\n"
        values = [self.expr(self.pick(INTS + [BOOL]), 1) for _ in range(n)]
        return Interp(texts, values)

    def assign(self):
        cands = [p for p in self.places(True)
                 if isinstance(p.t, IntT) or p.t is BOOL or
                 (isinstance(p.t, (StructT, ArrayT, OptT)) and self.chance(0.3))]
        if not cands:
            t = self.int_type()
            init = self.expr(t, 2)
            v = Var(self.name("v"), t, True, "local")
            self.declare(v)
            return Decl(v, init)
        p = self.build(self.pick(cands))
        t = p.t
        if isinstance(t, IntT) and self.chance(0.4):
            r = self.r.random()
            if r < 0.15 and self.on("division"):
                if self.on("const_division") and self.chance(0.4):
                    return Assign(p, self.pick(["/=", "%="]), self.divisor(t))
                return Assign(p, self.pick(["/=", "%="]), NonZero(self.operand(t, 1)))
            if r < 0.25 and self.on("shifts"):
                return Assign(p, self.pick(["<<=", ">>="]), Masked(self.expr(self.int_type(), 1), t.bits - 1))
            return Assign(p, self.pick(COMPOUND), self.operand(t, 2))
        e = self.value(t, 2)
        if e is None:
            return None
        return Assign(p, "=", e)

    def if_stmt(self, depth):
        arms = []
        for _ in range(self.r.randint(1, 3)):
            arms.append((self.bool_expr(2, True), self.block(self.r.randint(1, 3), depth - 1)))
        els = self.block(self.r.randint(1, 3), depth - 1) if self.chance(0.5) else None
        return If(arms, els)

    def loop(self, depth):
        kinds = []
        if self.on("for"):
            kinds.append("for")
        if self.on("while"):
            kinds.append("while")
        arrays = [Ref(p.root) for p in self.places(False, 1) if isinstance(p.t, ArrayT) and p.is_var()]
        if self.on("foreach") and arrays:
            kinds.append("foreach")
        slices = [Ref(p.root) for p in self.places(False, 1) if isinstance(p.t, SliceT) and p.is_var()]
        elems = [p.t.elem for p in self.places(False) if isinstance(p.t, ArrayT) and isinstance(p.t.elem, IntT)]
        walks = self.on("slice_walks") and elems
        if self.on("foreach") and self.on("slices") and (slices or walks):
            kinds.append("slice_foreach")
        if not kinds:
            return self.assign()
        kind = self.pick(kinds)
        ctx = self.ctx
        outer_mult = ctx.mult
        ctx.loops += 1
        ctx.scope = Scope(ctx.scope)
        if kind == "for":
            lo, hi = self.mixed_range() if self.on("mixed_ranges") and self.chance(0.3) else self.range_ends()
            inclusive = self.chance(0.3)
            ctx.mult *= 11
            v = Var(self.name("k"), I64, False, "loop")
            self.declare(v)
            body = self.block(self.r.randint(1, 4), depth - 1, scope=False)
            s = For(v, lo, hi, inclusive, body)
        elif kind == "while":
            bound = self.r.randint(1, 8)
            ctx.mult *= bound
            cond = self.bool_expr(1, True)
            body = self.block(self.r.randint(1, 4), depth - 1, scope=False)
            s = While(self.name("w"), bound, cond, body)
        elif kind == "slice_foreach":
            # Over a slice variable, or (slice_walks) over a slicing expression written there.
            made = self.slicing(SliceT(self.pick(elems), True)) if walks and (not slices or self.chance(0.5)) else None
            if made:
                sl, n = made
                target = sl.arr_root()
            elif slices:
                sl = self.pick(slices)
                target, n = sl.var.target, sl.var.length or 6
            else:
                sl = None
            if sl is None:
                ctx.scope = ctx.scope.parent
                ctx.loops -= 1
                return self.assign()
            ctx.mult *= n
            v = Var(self.name("x"), sl.t.elem, False, "loop")
            self.declare(v)
            fresh = target is not None and target not in ctx.frozen
            if fresh:
                ctx.frozen.add(target)
            body = self.block(self.r.randint(1, 4), depth - 1, scope=False)
            if fresh:
                ctx.frozen.discard(target)
            s = ForEach(v, sl, body)
        else:
            arr = self.pick(arrays)
            ctx.mult *= arr.t.n
            v = Var(self.name("x"), arr.t.elem, False, "loop")
            self.declare(v)
            fresh = arr.var not in ctx.frozen
            ctx.frozen.add(arr.var)
            body = self.block(self.r.randint(1, 4), depth - 1, scope=False)
            if fresh:
                ctx.frozen.discard(arr.var)
            s = ForEach(v, arr, body)
        ctx.scope = ctx.scope.parent
        ctx.loops -= 1
        ctx.mult = outer_mult
        return s

    def range_ends(self):
        """The i64 ends of a counting loop, at most ten apart."""
        lo = Lit(I64, self.r.randint(-2, 3))
        if self.chance(0.5):
            return lo, Lit(I64, lo.v + self.r.randint(0, 6))
        return lo, Bin("+", lo, Masked(Cast(self.expr(self.int_type(), 1), I64), 7))

    def mixed_range(self):
        """The ends of a counting loop that differ in sign, at most ten apart: a signed start and
        a u64 end, a u64 start and a signed end (maybe below it), a start below the top of the
        i64 range and an end above it, or a u64 range up to the largest u64."""
        st = self.pick([I8, I16, I32, I64])
        signed = Bin("-", Masked(self.expr(st, 1), 7), Lit(st, 3)) if self.chance(0.6) else Lit(I64, self.r.randint(-3, 3))
        small = Masked(self.expr(U64, 1), 7)
        form = self.r.random()
        if form < 0.4:
            return signed, small
        if form < 0.75:
            return small, signed
        if form < 0.9:
            return Lit(I64, I64.hi - self.r.randint(0, 4)), Bin("+", Lit(U64, 1 << 63), Masked(self.expr(U64, 1), 3))
        return Bin("-", Lit(U64, U64.hi), Masked(self.expr(U64, 1), 3)), Lit(U64, U64.hi - self.r.randint(0, 1))

    def match(self, depth):
        t = self.int_type()
        e = self.expr(t, 2)
        values = set()
        arms = []
        for _ in range(self.r.randint(1, 4)):
            vs = []
            for _ in range(self.r.randint(1, 3)):
                v = self.literal(t).v
                if v not in values:
                    values.add(v)
                    vs.append(v)
            if vs:
                arms.append((vs, self.block(self.r.randint(1, 2), depth - 1)))
        default = self.block(self.r.randint(0, 2), depth - 1)
        return Match(e, arms, default, self.r.randint(0, len(arms)))

    # -- functions -----------------------------------------------------------------------------

    def function(self, probe=False):
        """A function; a probe is one with side effects that answers a bool, for conditions."""
        pure = not probe and self.chance(0.55)
        method = None
        owner = None
        self_ptr = False
        if not probe and self.on("methods") and self.structs and self.chance(0.3):
            owner = self.pick(self.structs)
            method = self.name("m")
            self_ptr = self.on("pointers") and self.chance(0.5)
            if self_ptr:
                pure = False
        params = []
        if method:
            params.append(Var("self", PtrT(owner) if self_ptr else owner, False, "param"))
        for _ in range(self.r.randint(1 if probe else 0, 2 if probe else 3)):
            t = self.int_type() if probe else self.value_type()
            if self.on("pointers") and not pure and self.structs and self.chance(0.15):
                t = PtrT(self.pick(self.structs))
            elif not probe and self.on("slices") and self.chance(0.1):
                t = SliceT(self.pick(INTS), pure or self.chance(0.5))
            params.append(Var(self.name("a"), t, False, "param"))
        ret = BOOL if probe else None if (not pure and self.chance(0.3)) else self.value_type()
        name = "%s_%s" % (owner.name, method) if method else self.name("fun")
        f = Fn(name, params, ret, method, owner, self_ptr)
        f.inline = not method and self.on("inline") and self.chance(0.25)
        rec = None
        if self.on("recursion") and pure and not method and not f.inline and isinstance(ret, IntT) and self.chance(0.2):
            rec = Var(self.name("d"), I64, False, "param")
            f.params.insert(0, rec)
        self.ctx = FnCtx(f, pure, FN_BUDGET)
        for p in f.params:
            self.declare(p)
        if rec:
            # The base case first; the rest of the body runs at most eight levels deep.
            base = If([(Cmp("<=", Ref(rec), Lit(I64, 0)), Block([Return(self.expr(ret, 1))]))], None)
            self.ctx.rec = (f, rec)
            body = self.block(self.r.randint(1, 4), 2)
            body.stmts.insert(0, base)
        else:
            body = self.block(self.r.randint(2, 7), 3)
        if ret is not None:
            body.stmts.append(Return(self.value(ret, 2)))
        f.body = body
        f.pure = pure
        f.cost = max(1, self.ctx.cost)
        if rec:
            f.rec_mask = 3 if self.ctx.rec_calls > 1 else 7
            f.cost *= 16 if self.ctx.rec_calls > 1 else 8
        self.fns.append(f)
        return f

    def main(self):
        f = Fn("main", [], I32)
        self.ctx = FnCtx(f, False, MAIN_BUDGET)
        stmts = []
        for g in self.fns:
            if self.ctx.cost > self.ctx.budget:
                break
            if not self.chance(0.8):
                continue
            e = self.call_of(g, 2)
            if e is None:
                continue
            if e.t is None:
                stmts.append(ExprStmt(e))
            elif isinstance(e.t, IntT) or e.t is BOOL:
                stmts.append(Mix(e))
            else:
                v = Var(self.name("r"), e.t, False, "local")
                self.declare(v)
                stmts.append(Decl(v, e))
        body = self.block(self.r.randint(3, 10), 3)
        stmts += body.stmts
        for g in self.globals:
            stmts += [Mix(e) for e in self.scalars(Ref(g.var))]
        stmts.append(Say(Interp(["checksum ", "\\n"], [Ref(CHK)])))
        stmts.append(Return(Lit(I32, 0)))
        f.body = Block(stmts)
        return f

    def scalars(self, e):
        """The integers and bools a value is made of, as places."""
        if isinstance(e.t, StructT):
            return [x for n, _ in e.t.fields for x in self.scalars(Field(e, n))]
        if isinstance(e.t, ArrayT):
            return [x for i in range(e.t.n) for x in self.scalars(Index(e, IndexOf(Lit(I64, i), e.t.n)))]
        if isinstance(e.t, OptT) and isinstance(e.t.inner, IntT):
            return [IsSet(e, True), OptOr(e, Lit(e.t.inner, 0))]
        return [e] if isinstance(e.t, IntT) or e.t is BOOL else []

    def program(self):
        if self.on("structs"):
            for _ in range(self.r.randint(0, 3)):
                self.make_struct()
        if self.on("globals"):
            for _ in range(self.r.randint(0, 5)):
                t = self.int_type() if self.chance(0.85) else BOOL
                v = Var(self.name("g"), t, True, "global")
                self.globals.append(Decl(v, self.literal(t)))
            if self.on("wide_globals") and (self.structs or self.on("arrays")):
                for _ in range(self.r.randint(0, 2)):
                    if self.on("optional_fields") and self.opt_ok() and self.chance(0.25):
                        t = OptT(self.pick(INTS) if self.on("narrow_optionals") else I64)
                    elif self.structs and self.chance(0.5):
                        t = self.pick(self.structs)
                    else:
                        t = self.array_type(5)
                    v = Var(self.name("g"), t, True, "global")
                    self.globals.append(Decl(v, self.constant_value(t)))
        if self.on("short_circuit") and self.chance(0.7):
            self.function(probe=True)
        for _ in range(self.r.randint(1, 8)):
            self.function()
        m = self.main()
        return Program(self.structs, self.globals, self.fns, m)


CHK = Var("chk", U64, True, "global")


def generate(seed, without=()):
    return Generator(seed, without).program()

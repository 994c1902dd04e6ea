"""The program model of the differential tester: types, expressions, statements, functions
and whole programs, each with its Vesk text and the C text of its twin side by side, so that
the two stay the same program.

The C twin is built with -fwrapv. What C leaves undefined or to the implementation is written
out explicitly: signed division goes through helpers that give the wrapped quotient of the
most negative value by -1, left shifts run on the unsigned type, and every result is
converted back to its own width, as Vesk keeps every integer at its declared width.
"""

import dataclasses
import threading
from typing import List, Optional

# ---------------------------------------------------------------------------------------------
# Types


class Type:
    tag = ""

    def __deepcopy__(self, memo):
        # Scalar types are compared by identity: a copy of a program keeps them.
        return self

    def vesk(self):
        raise NotImplementedError

    def c(self):
        raise NotImplementedError


class IntT(Type):
    def __init__(self, name, bits, signed):
        self.name, self.bits, self.signed = name, bits, signed
        self.tag = name
        self.lo = -(1 << (bits - 1)) if signed else 0
        self.hi = (1 << (bits - 1)) - 1 if signed else (1 << bits) - 1

    def vesk(self):
        return self.name

    def c(self):
        return ("int%d_t" if self.signed else "uint%d_t") % self.bits

    def unsigned_c(self):
        return "uint%d_t" % self.bits

    def wrap(self, v):
        v &= (1 << self.bits) - 1
        if self.signed and v >= 1 << (self.bits - 1):
            v -= 1 << self.bits
        return v


class BoolT(Type):
    tag = "bool"

    def vesk(self):
        return "bool"

    def c(self):
        return "bool"


class StrT(Type):
    tag = "str"

    def vesk(self):
        return "string"

    def c(self):
        return "struct Str"


class StructT(Type):
    __deepcopy__ = None

    def __init__(self, name, fields):
        self.name = name
        self.tag = name
        self.fields = fields  # list of (name, Type)

    def field(self, name):
        for n, t in self.fields:
            if n == name:
                return t
        raise KeyError(name)

    def vesk(self):
        return self.name

    def c(self):
        return "struct " + self.name


class ArrayT(Type):
    __deepcopy__ = None

    def __init__(self, elem, n):
        self.elem, self.n = elem, n
        self.tag = "A%d_%s" % (n, elem.tag)

    def vesk(self):
        return "[%d]%s" % (self.n, self.elem.vesk())

    def c(self):
        return "struct " + self.tag


class SliceT(Type):
    """[]T or []const T of integers. Every slice the generator makes has an element at least: an
    index modulo its length is always in range. The twin has one C type for both."""

    __deepcopy__ = None

    def __init__(self, elem, const):
        self.elem, self.const = elem, const
        self.tag = "SL%s_%s" % ("c" if const else "", elem.tag)

    def vesk(self):
        return "[]%s%s" % ("const " if self.const else "", self.elem.vesk())

    def c(self):
        return "struct SL_" + self.elem.tag


class OptT(Type):
    __deepcopy__ = None

    def __init__(self, inner):
        self.inner = inner
        self.tag = "O_" + inner.tag

    def vesk(self):
        return "?" + self.inner.vesk()

    def c(self):
        return "struct " + self.tag


class PtrT(Type):
    __deepcopy__ = None

    def __init__(self, target):
        self.target = target
        self.tag = "P_" + target.tag

    def vesk(self):
        return "*" + self.target.vesk()

    def c(self):
        return self.target.c() + " *"


I8, I16, I32, I64 = IntT("i8", 8, True), IntT("i16", 16, True), IntT("i32", 32, True), IntT("i64", 64, True)
U8, U16, U32, U64 = IntT("u8", 8, False), IntT("u16", 16, False), IntT("u32", 32, False), IntT("u64", 64, False)
INTS = [I8, I16, I32, I64, U8, U16, U32, U64]
BOOL = BoolT()
STRING = StrT()


def same_type(a, b):
    return a is b or (a.tag == b.tag and type(a) is type(b))


# ---------------------------------------------------------------------------------------------
# Variables


class Var:
    """A local, parameter, loop variable or module variable. `mutable` is false for `let`,
    parameters and loop variables."""

    def __init__(self, name, t, mutable, kind, target=None):
        self.name, self.t, self.mutable, self.kind = name, t, mutable, kind
        self.target = target  # for a local pointer or slice: the variable it points into
        self.length = None  # for a local slice: its length, known when it was made


# ---------------------------------------------------------------------------------------------
# Expressions. Every expression has its type `t`; `kids` names the attributes holding the
# sub-expressions that the reducer may replace.


class Expr:
    kids = ()

    def vesk(self):
        raise NotImplementedError

    def c(self):
        raise NotImplementedError


LIT_ONLY = ()


def lit_only(e):
    """Whether the expression is made of integer literals alone: Vesk gives such an expression
    the type of the other operand, or i64, and works it out as i64."""
    if isinstance(e, Lit):
        return e.t is not BOOL
    return isinstance(e, LIT_ONLY) and all(lit_only(getattr(e, k)) for k in e.kids)


def sub(e, typed=False):
    """The Vesk text of a sub-expression. Literals of a literal-only expression carry their
    type (5 as i8), so that it is worked out at its own width, as the twin does; a single
    literal in range needs no such word."""
    if lit_only(e) and (typed or not isinstance(e, Lit)):
        return e.vesk(True)
    return e.vesk()


def int_text(t, v):
    """A literal of an integer type in Vesk."""
    return str(v)


def int_c(t, v):
    if t.bits == 64:
        if t.signed:
            return "INT64_C(%d)" % v if v != I64.lo else "INT64_MIN"
        return "UINT64_C(%d)" % v
    return "((%s)%d)" % (t.c(), v) if v >= -(1 << 31) else "((%s)(%d - 1))" % (t.c(), v + 1)


class Lit(Expr):
    def __init__(self, t, v):
        self.t, self.v = t, v

    def vesk(self, typed=False):
        if self.t is BOOL:
            return "true" if self.v else "false"
        s = int_text(self.t, self.v)
        if typed and self.t is not I64:
            return "(%s as %s)" % (s, self.t.vesk())
        # A negative literal stands in parentheses so that nothing binds into its sign.
        return "(%s)" % s if self.v < 0 and not s.startswith("(") else s

    def c(self):
        if self.t is BOOL:
            return "true" if self.v else "false"
        return int_c(self.t, self.v)


class Ref(Expr):
    """A variable read (or written, as a place)."""

    def __init__(self, var):
        self.var = var
        self.t = var.t

    def vesk(self):
        return self.var.name

    def c(self):
        return getattr(self.var, "c_name", None) or self.var.name


C_ARITH = {"+", "-", "*", "&", "|", "^"}


def widens(src, dst):
    """Whether every value of the integer type src is one of dst: a narrower signed type into a
    wider signed one, a narrower unsigned type into any wider one."""
    return src.bits < dst.bits and (src.signed == dst.signed or not src.signed)


class Widen(Expr):
    """An operand of a narrower integer type beside one of the wider type t: Vesk gives the
    operation the wider type itself, the twin converts the operand as written."""

    kids = ("a",)

    def __init__(self, a, t):
        self.a, self.t = a, t

    def vesk(self, typed=False):
        return sub(self.a, True)

    def c(self):
        return "((%s)(%s))" % (self.t.c(), self.a.c())


def mixes_signs(a, b, left):
    """Whether an operand of type a, on the left (left) or the right of one of type b of the other
    signedness, leaves the arithmetic b's type: a narrower one on either side, one as wide on the
    right (as wide, the left operand's type wins: i64 + u64 is an i64)."""
    if a.signed == b.signed:
        return False
    if left:
        return a.bits < b.bits
    return a.bits <= b.bits


class SignMix(Widen):
    """An operand of the other signedness beside one of type t: Vesk gives the operation type t
    (the wider type, or the left one's at one width) and computes it there, a division too, as
    the twin does with the operand converted; in a comparison each operand is first extended by
    its own type and the comparison is unsigned when either type is u64, signed otherwise. The
    twin writes those steps out, as C's own promotions differ."""

    def __init__(self, a, t):
        Widen.__init__(self, a, t)


def signs_c(a, b):
    """The C type a Vesk comparison of types a and b works in: 64 bits, unsigned when either is
    u64."""
    return "uint64_t" if U64 in (a, b) else "int64_t"


def operand_c(e, work):
    """An operand's C text extended by its own type to the 64-bit type work."""
    inner = e.a if isinstance(e, SignMix) else e
    return "((%s)(%s))" % (work, inner.c())


class Conv(Expr):
    """A value of another integer type where one of type t is taken (a declaration, an
    assignment, an argument, a return): Vesk converts it there, the twin as written."""

    kids = ("a",)

    def __init__(self, a, t):
        self.a, self.t = a, t

    def vesk(self, typed=False):
        return sub(self.a, True)

    def c(self):
        return "((%s)(%s))" % (self.t.c(), self.a.c())


def constant(e):
    """Whether the expression reads no variable and calls nothing: Vesk works such an expression
    out while checking, and refuses to convert the result to a type it does not fit."""
    if not isinstance(e, (Lit, Bin, Unary, Cast, NonZero, Divisor, Masked, Widen, Conv, IndexOf, LooseIndex, Cmp, Logic)):
        return False
    return all(constant(getattr(e, k)) for k in e.kids)


def pinned(e, other, typed):
    """The Vesk text of an operand beside `other`: beside a widened operand (a divisor too),
    literals carry the wider type, which a bare literal would take from the narrow one."""
    if isinstance(other, NonZero):
        other = other.a
    if isinstance(other, Widen) and lit_only(e):
        return "(%s as %s)" % (e.vesk(True), e.t.vesk())
    return sub(e, typed)


class Bin(Expr):
    """Arithmetic and bit operations on two operands of one integer type. The divisor of / and %
    is a NonZero, the amount of a shift a Masked."""

    kids = ("a", "b")

    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b
        self.t = a.t

    def vesk(self, typed=False):
        # The left operand of a shift gives the type: a literal there carries it.
        a = pinned(self.a, self.b, typed or self.op in ("<<", ">>"))
        return "(%s %s %s)" % (a, self.op, pinned(self.b, self.a, typed))

    def c(self):
        t = self.t
        a, b = self.a.c(), self.b.c()
        if self.op in C_ARITH:
            return "((%s)(%s %s %s))" % (t.c(), a, self.op, b)
        if self.op in ("/", "%"):
            return "%s_%s(%s, %s)" % ("div" if self.op == "/" else "mod", t.tag, a, b)
        if self.op == "<<":
            return "((%s)((%s)%s << %s))" % (t.c(), t.unsigned_c(), a, b)
        return "((%s)(%s >> %s))" % (t.c(), a, b)


class NonZero(Expr):
    """A divisor: the value with its lowest bit set, never zero."""

    kids = ("a",)

    def __init__(self, a):
        self.a = a
        self.t = a.t

    def vesk(self, typed=False):
        return "(%s | 1)" % sub(self.a, typed)

    def c(self):
        return "((%s)(%s | 1))" % (self.t.c(), self.a.c())


class Divisor(Expr):
    """A constant divisor, never zero: a power of two, a small odd number, a negative one or
    the type's extreme, which the native back ends turn into shifts and multiplications."""

    def __init__(self, t, v):
        assert v != 0
        self.t, self.v = t, v

    def vesk(self, typed=False):
        return Lit(self.t, self.v).vesk(typed)

    def c(self):
        return Lit(self.t, self.v).c()


class Masked(Expr):
    """A value kept below a power of two (a shift amount, a loop bound): value & mask."""

    kids = ("a",)

    def __init__(self, a, mask):
        self.a, self.mask = a, mask
        self.t = a.t

    def vesk(self, typed=False):
        return "(%s & %d)" % (sub(self.a, typed), self.mask)

    def c(self):
        return "((%s)(%s & %d))" % (self.t.c(), self.a.c(), self.mask)


class IndexOf(Expr):
    """An index kept inside an array of n elements: the value as u64, modulo n."""

    kids = ("a",)

    def __init__(self, a, n):
        self.a, self.n = a, n
        self.t = U64

    def vesk(self):
        return "((%s as u64) %% %d)" % (sub(self.a), self.n)

    def c(self):
        return "((uint64_t)(%s) %% %d)" % (self.a.c(), self.n)


class LooseIndex(Expr):
    """An index that may run one or two past an array of n elements: the value as u64, modulo m
    (above n). Vesk traps there; the twin checks it and traps the same way."""

    kids = ("a",)

    def __init__(self, a, n, m):
        self.a, self.n, self.m = a, n, m
        self.t = U64

    def vesk(self):
        return "((%s as u64) %% %d)" % (sub(self.a), self.m)

    def c(self):
        return "index_in((uint64_t)(%s) %% %d, %d)" % (self.a.c(), self.m, self.n)


class Cmp(Expr):
    kids = ("a", "b")

    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b
        self.t = BOOL

    def vesk(self):
        # Two literals compare as i64: they carry their type.
        typed = lit_only(self.a) and lit_only(self.b)
        return "(%s %s %s)" % (pinned(self.a, self.b, typed), self.op, pinned(self.b, self.a, typed))

    def c(self):
        if self.a.t is STRING:
            return "(%sstr_eq(%s, %s))" % ("!" if self.op == "!=" else "", self.a.c(), self.b.c())
        if isinstance(self.a, SignMix) or isinstance(self.b, SignMix):
            w = signs_c(self.a.a.t if isinstance(self.a, SignMix) else self.a.t,
                        self.b.a.t if isinstance(self.b, SignMix) else self.b.t)
            return "(%s %s %s)" % (operand_c(self.a, w), self.op, operand_c(self.b, w))
        return "(%s %s %s)" % (self.a.c(), self.op, self.b.c())


class Logic(Expr):
    kids = ("a", "b")

    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b
        self.t = BOOL

    def vesk(self):
        return "(%s %s %s)" % (sub(self.a), self.op, sub(self.b))

    def c(self):
        return "(%s %s %s)" % (self.a.c(), self.op, self.b.c())


class Unary(Expr):
    """-x and ~x on integers, !b on bools."""

    kids = ("a",)

    def __init__(self, op, a):
        self.op, self.a = op, a
        self.t = a.t

    def vesk(self, typed=False):
        return "(%s%s)" % (self.op, sub(self.a, typed))

    def c(self):
        if self.op == "!":
            return "(!%s)" % self.a.c()
        return "((%s)(%s%s))" % (self.t.c(), self.op, self.a.c())


class Cast(Expr):
    kids = ("a",)

    def __init__(self, a, t):
        self.a, self.t = a, t

    def vesk(self):
        return "(%s as %s)" % (sub(self.a), self.t.vesk())

    def c(self):
        return "((%s)%s)" % (self.t.c(), self.a.c())


class Call(Expr):
    kids = ("args",)

    def __init__(self, fn, args):
        self.fn, self.args = fn, args
        self.t = fn.ret

    def vesk(self):
        return "%s(%s)" % (self.fn.name, ", ".join(sub(a) for a in self.args))

    def c(self):
        return "%s(%s)" % (self.fn.name, ", ".join(self.fn.c_arg(i, a) for i, a in enumerate(self.args)))


class MethodCall(Expr):
    """recv.m(args): recv is a struct place or a pointer to one; the method takes self by value
    or by pointer."""

    kids = ("recv", "args")

    def __init__(self, fn, recv, args):
        self.fn, self.recv, self.args = fn, recv, args
        self.t = fn.ret

    def vesk(self):
        return "%s.%s(%s)" % (sub(self.recv), self.fn.method, ", ".join(sub(a) for a in self.args))

    def c(self):
        through = isinstance(self.recv.t, PtrT)
        r = self.recv.c()
        if self.fn.self_ptr:
            r = r if through else "&" + r
        else:
            r = "*" + r if through else r
        args = [r] + [self.fn.c_arg(i + 1, a) for i, a in enumerate(self.args)]
        return "%s(%s)" % (self.fn.name, ", ".join(args))


class Field(Expr):
    kids = ("obj",)

    def __init__(self, obj, name):
        self.obj, self.name = obj, name
        st = obj.t.target if isinstance(obj.t, PtrT) else obj.t
        self.t = st.field(name)

    def vesk(self):
        return "%s.%s" % (sub(self.obj), self.name)

    def c(self):
        return "%s%s%s" % (self.obj.c(), "->" if isinstance(self.obj.t, PtrT) else ".", self.name)


class Index(Expr):
    """arr[i] of an array place (or a pointer to one) or of a slice; the index is an IndexOf
    (a SliceIndexOf)."""

    kids = ("arr", "index")

    def __init__(self, arr, index):
        self.arr, self.index = arr, index
        at = arr.t.target if isinstance(arr.t, PtrT) else arr.t
        self.t = at.elem

    def vesk(self):
        return "%s[%s]" % (sub(self.arr), sub(self.index))

    def c(self):
        if isinstance(self.arr.t, PtrT):
            return "%s->v[%s]" % (self.arr.c(), self.index.c())
        if isinstance(self.arr.t, SliceT):
            return "%s.p[%s]" % (self.arr.c(), self.index.c())
        return "%s.v[%s]" % (self.arr.c(), self.index.c())


class SliceOf(Expr):
    """arr[lo..hi] of an array place, or of a slice whose length is known; lo < hi. `form` picks
    the spelling: "..", "lo..", "..hi", "..=" (lo..=hi-1) or "lo..hi"."""

    kids = ("arr",)

    def __init__(self, arr, lo, hi, form, t):
        self.arr, self.lo, self.hi, self.form, self.t = arr, lo, hi, form, t

    def arr_root(self):
        """The variable the slice views in the end."""
        e = self.arr
        while not isinstance(e, Ref):
            e = getattr(e, e.kids[0])
        v = e.var
        return v.target if isinstance(v.t, SliceT) else v

    def vesk(self):
        lo, hi = self.lo, self.hi
        bounds = {"..": "..", "lo..": "%d.." % lo, "..hi": "..%d" % hi, "..=": "%d..=%d" % (lo, hi - 1)}
        return "%s[%s]" % (sub(self.arr), bounds.get(self.form, "%d..%d" % (lo, hi)))

    def c(self):
        base = "%s.p" % self.arr.c() if isinstance(self.arr.t, SliceT) else "%s.v" % self.arr.c()
        return "((%s){ %s + %d, %d })" % (self.t.c(), base, self.lo, self.hi - self.lo)


class SliceIndexOf(Expr):
    """An index inside a slice: the value as u64, modulo the slice's length (never zero)."""

    kids = ("a",)

    def __init__(self, a, s):
        self.a, self.s = a, s
        self.t = U64

    def vesk(self):
        return "((%s as u64) %% (%s.len as u64))" % (sub(self.a), sub(self.s))

    def c(self):
        return "((uint64_t)(%s) %% (uint64_t)%s.len)" % (self.a.c(), self.s.c())


class SliceLen(Expr):
    kids = ("s",)

    def __init__(self, s):
        self.s = s
        self.t = I64

    def vesk(self):
        return "(%s.len as i64)" % sub(self.s)

    def c(self):
        return "((int64_t)%s.len)" % self.s.c()


class Deref(Expr):
    kids = ("p",)

    def __init__(self, p):
        self.p = p
        self.t = p.t.target

    def vesk(self):
        return "(*%s)" % sub(self.p)

    def c(self):
        return "(*%s)" % self.p.c()


class AddrOf(Expr):
    kids = ("place",)

    def __init__(self, place):
        self.place = place
        self.t = PtrT(place.t)

    def vesk(self):
        return "&%s" % sub(self.place)

    def c(self):
        return "(&%s)" % self.place.c()


class StructLit(Expr):
    kids = ("values",)

    def __init__(self, t, values):
        self.t, self.values = t, values

    def vesk(self):
        return "%s { %s }" % (self.t.name, ", ".join("%s: %s" % (n, sub(v)) for (n, _), v in zip(self.t.fields, self.values)))

    def c(self):
        return "((%s){ %s })" % (self.t.c(), ", ".join(v.c() for v in self.values))


class ArrayLit(Expr):
    kids = ("values",)

    def __init__(self, t, values):
        self.t, self.values = t, values

    def vesk(self):
        return "[%s]" % ", ".join(sub(v) for v in self.values)

    def c(self):
        return "((%s){ { %s } })" % (self.t.c(), ", ".join(v.c() for v in self.values))


class Null(Expr):
    def __init__(self, t):
        self.t = t

    def vesk(self):
        return "null"

    def c(self):
        return "((%s){ 0 })" % self.t.c()


class Some(Expr):
    """A value where an optional of its type is wanted: Vesk wraps it without a word."""

    kids = ("a",)

    def __init__(self, a, t):
        self.a, self.t = a, t

    def vesk(self):
        return sub(self.a)

    def c(self):
        return "((%s){ 1, %s })" % (self.t.c(), self.a.c())


class OptConv(Expr):
    """An optional of a narrower integer payload where one of t is wanted: Vesk converts it
    there, payload and all; the twin spells the conversion out."""

    kids = ("a",)

    def __init__(self, a, t):
        self.a, self.t = a, t

    def vesk(self):
        return sub(self.a)

    def c(self):
        return "({ %s _c = %s; (%s){ _c.has, (%s)_c.v }; })" % (self.a.t.c(), self.a.c(), self.t.c(), self.t.inner.c())


class OptOr(Expr):
    """o or { default }: the default is read only when o is null."""

    kids = ("o", "d")

    def __init__(self, o, d):
        self.o, self.d = o, d
        self.t = o.t.inner

    def vesk(self):
        return "(%s or { %s })" % (sub(self.o), sub(self.d))

    def c(self):
        return "({ %s _o = %s; _o.has ? _o.v : %s; })" % (self.o.t.c(), self.o.c(), self.d.c())


class Unwrap(Expr):
    """o! of an optional: one tested to hold a value, or, as a trap, any. The twin checks."""

    kids = ("o",)

    def __init__(self, o):
        self.o = o
        self.t = o.t.inner

    def vesk(self):
        return "%s!" % sub(self.o)

    def c(self):
        return "unwrap_%s(%s)" % (self.o.t.tag, self.o.c())


class IsSet(Expr):
    """o != null or o == null."""

    kids = ("o",)

    def __init__(self, o, present):
        self.o, self.present = o, present
        self.t = BOOL

    def vesk(self):
        return "(%s %s null)" % (sub(self.o), "!=" if self.present else "==")

    def c(self):
        return "(%s%s.has)" % ("" if self.present else "!", self.o.c())


class Interp(Expr):
    """A string built from text and integer (or bool) values: parts alternate text, value."""

    kids = ("values",)

    def __init__(self, texts, values):
        self.texts, self.values = texts, values  # len(texts) == len(values) + 1
        self.t = STRING

    def vesk(self):
        out = [self.texts[0]]
        for v, txt in zip(self.values, self.texts[1:]):
            # Nothing gives a literal here its type: it carries it.
            out.append("{%s}" % sub(v, True))
            out.append(txt)
        return '"%s"' % "".join(out)

    def c(self):
        fmt = [self.texts[0]]
        args = []
        for v, txt in zip(self.values, self.texts[1:]):
            if v.t is BOOL:
                fmt.append("%s")
                args.append('(%s ? "true" : "false")' % v.c())
            elif v.t.signed:
                fmt.append('%" PRId64 "')
                args.append("(int64_t)%s" % v.c())
            else:
                fmt.append('%" PRIu64 "')
                args.append("(uint64_t)%s" % v.c())
            fmt.append(txt)
        return 'str_fmt("%s"%s)' % ("".join(fmt), "".join(", " + a for a in args))


class StrLen(Expr):
    kids = ("s",)

    def __init__(self, s):
        self.s = s
        self.t = I64

    def vesk(self):
        return "%s.len" % sub(self.s)

    def c(self):
        return "%s.len" % self.s.c()


class StrByte(Expr):
    """s[i] of a string that is never empty, the index kept below its length."""

    kids = ("s", "i")

    def __init__(self, s, i):
        self.s, self.i = s, i
        self.t = U8

    def vesk(self):
        return "%s[(%s as u64) %% (%s.len as u64)]" % (sub(self.s), sub(self.i), sub(self.s))

    def c(self):
        return "(uint8_t)%s.b[(uint64_t)(%s) %% (uint64_t)%s.len]" % (self.s.c(), self.i.c(), self.s.c())


LIT_ONLY = (Bin, NonZero, Divisor, Masked, Unary)

# ---------------------------------------------------------------------------------------------
# Statements


class Carry(Expr):
    """One word of a multi-word sum or difference: @add_carry(a, b, carry in, &out) or
    @sub_borrow; it writes its carry (borrow) out, 0 or 1, into the u64 variable out."""

    kids = ("a", "b", "cin")

    def __init__(self, subtract, a, b, cin, out):
        self.subtract, self.a, self.b, self.cin, self.out = subtract, a, b, cin, out
        self.t = U64

    def vesk(self, typed=False):
        return "@%s(%s, %s, %s, &%s)" % ("sub_borrow" if self.subtract else "add_carry", sub(self.a), sub(self.b),
                                         sub(self.cin), self.out.name)

    def c(self):
        return "%s(%s, %s, %s, &%s)" % ("sub_borrow" if self.subtract else "add_carry", self.a.c(), self.b.c(),
                                        self.cin.c(), self.out.name)


def indent(lines):
    return ["    " + ln for ln in lines]


class Stmt:
    kids = ()
    blocks = ()

    def vesk(self):
        raise NotImplementedError

    def c(self):
        raise NotImplementedError


class Decl(Stmt):
    kids = ("init",)

    def __init__(self, var, init):
        self.var, self.init = var, init

    def vesk(self):
        kw = "var" if self.var.mutable else "let"
        return ["%s %s: %s = %s;" % (kw, self.var.name, self.var.t.vesk(), sub(self.init))]

    def c(self):
        return ["%s %s = %s;" % (self.var.t.c(), self.var.name, self.init.c())]


class Assign(Stmt):
    """place = value, or a compound assignment; for / and % the value is a NonZero, for << and
    >> a Masked."""

    kids = ("place", "value")

    def __init__(self, place, op, value):
        self.place, self.op, self.value = place, op, value

    def vesk(self):
        return ["%s %s %s;" % (sub(self.place), self.op, sub(self.value))]

    def c(self):
        p = self.place.c()
        if self.op == "=":
            return ["%s = %s;" % (p, self.value.c())]
        # The place is read once, as in Vesk: its address is taken first.
        t = self.place.t
        op = self.op[:-1]
        value = Bin(op, _CText(t, "(*_p)"), _CText(self.value.t, self.value.c())).c()
        return ["{ %s *_p = &%s; *_p = %s; }" % (t.c(), p, value)]


class _CText(Expr):
    """C text standing for an expression already rendered."""

    def __init__(self, t, text):
        self.t, self.text = t, text

    def c(self):
        return self.text


class ExprStmt(Stmt):
    kids = ("e",)

    def __init__(self, e):
        self.e = e

    def vesk(self):
        return [sub(self.e) + ";"]

    def c(self):
        return ["(void)%s;" % self.e.c()]


class Mix(Stmt):
    """The value goes into the checksum."""

    kids = ("e",)

    def __init__(self, e):
        self.e = e

    def vesk(self):
        return ["mix(%s as u64);" % sub(self.e)]

    def c(self):
        return ["mix((uint64_t)%s);" % self.e.c()]


class VecLanes(Stmt):
    """Two vectors of one lane kind built lane by lane from scalar values, combined lane-wise
    by a few steps (r = r op a, r op b or r op r; a shift by a constant), one lane of the result
    written, then every lane of it mixed into the checksum. The twin works on lane arrays in
    u64 arithmetic, converted back to the lane's width, as the vector instructions wrap."""

    kids = ("a_vals", "b_vals", "set_value")

    def __init__(self, names, lane, a_vals, b_vals, steps, set_index, set_value):
        self.names, self.lane = names, lane  # names: (a, b, r)
        self.a_vals, self.b_vals, self.steps = a_vals, b_vals, steps  # steps: (op, "a" | "b" | "r" | shift count)
        self.set_index, self.set_value = set_index, set_value
        self.n = 128 // lane.bits

    def vtype(self):
        return "%sx%d" % (self.lane.vesk(), self.n)

    def vesk(self):
        a, b, r = self.names
        vt = self.vtype()
        lines = ["{",
                 "    let %s: %s = [%s];" % (a, vt, ", ".join(sub(v, True) for v in self.a_vals)),
                 "    let %s: %s = [%s];" % (b, vt, ", ".join(sub(v, True) for v in self.b_vals)),
                 "    var %s: %s = %s;" % (r, vt, a)]
        for op, src in self.steps:
            rhs = str(src) if op in ("<<", ">>") else {"a": a, "b": b, "r": r}[src]
            lines.append("    %s = %s %s %s;" % (r, r, op, rhs))
        lines.append("    %s[%d] = %s;" % (r, self.set_index, sub(self.set_value, True)))
        lines += ["    mix(%s[%d] as u64);" % (r, i) for i in range(self.n)]
        return lines + ["}"]

    def c(self):
        a, b, r = self.names
        lt, n = self.lane.c(), self.n
        lines = ["{",
                 "    %s %s[%d] = { %s };" % (lt, a, n, ", ".join(v.c() for v in self.a_vals)),
                 "    %s %s[%d] = { %s };" % (lt, b, n, ", ".join(v.c() for v in self.b_vals)),
                 "    %s %s[%d];" % (lt, r, n),
                 "    for (int i = 0; i < %d; i++) %s[i] = %s[i];" % (n, r, a)]
        for op, src in self.steps:
            if op == "<<":
                e = "(%s)((uint64_t)%s[i] << %d)" % (lt, r, src)
            elif op == ">>":
                # Unsigned lanes shift in zeros, signed ones their sign.
                e = "(%s)((int64_t)%s[i] >> %d)" % (lt, r, src) if self.lane.signed else \
                    "(%s)((uint64_t)%s[i] >> %d)" % (lt, r, src)
            else:
                e = "(%s)((uint64_t)%s[i] %s (uint64_t)%s[i])" % (lt, r, op, {"a": a, "b": b, "r": r}[src])
            lines.append("    for (int i = 0; i < %d; i++) %s[i] = %s;" % (n, r, e))
        lines.append("    %s[%d] = %s;" % (r, self.set_index, self.set_value.c()))
        lines += ["    mix((uint64_t)%s[%d]);" % (r, i) for i in range(n)]
        return lines + ["}"]


class Say(Stmt):
    kids = ("s",)

    def __init__(self, s):
        self.s = s

    def vesk(self):
        return ["out.say(%s);" % sub(self.s)]

    def c(self):
        return ["say(%s);" % self.s.c()]


# The C twin runs a block's deferred statements where Vesk does: at the block's end and on each
# return, break and continue that leaves it. While a function's C text is written, each open
# scope is an entry [kind, defers] here, innermost last; kind is "block", or "loop" for the
# mark a loop leaves between its body and the scopes around it. The runner writes programs on
# several threads at once: each has its own.
_C_TEXT = threading.local()


def _c_scopes():
    if not hasattr(_C_TEXT, "scopes"):
        _C_TEXT.scopes = []
    return _C_TEXT.scopes


def _c_deferred(to_loop):
    """The C text of the deferred statements a jump runs, innermost scope first and each
    scope's latest first: up to the innermost loop, or all of them."""
    lines = []
    for kind, defers in reversed(_c_scopes()):
        if kind == "loop" and to_loop:
            break
        for d in reversed(defers):
            lines += d.body.c()
    return lines


def _c_in_loop(render):
    _c_scopes().append(["loop", []])
    try:
        return render()
    finally:
        _c_scopes().pop()


class Block:
    def __init__(self, stmts):
        self.stmts = stmts

    def vesk(self):
        return [ln for s in self.stmts for ln in s.vesk()]

    def c(self):
        _c_scopes().append(["block", []])
        try:
            lines = [ln for s in self.stmts for ln in s.c()]
        finally:
            _, defers = _c_scopes().pop()
        if not (self.stmts and isinstance(self.stmts[-1], (Return, Break, Continue))):
            for d in reversed(defers):
                lines += d.body.c()
        return lines


class Seq(Block):
    """Statements that stand as one in the enclosing block and share its scope (a declaration
    and the test that reads it)."""

    def c(self):
        return [ln for s in self.stmts for ln in s.c()]


class Defer(Stmt):
    """defer { body }: the body runs as the enclosing block is left, however it is left."""

    blocks = ("body",)

    def __init__(self, body):
        self.body = body

    def vesk(self):
        return ["defer {"] + indent(self.body.vesk()) + ["}"]

    def c(self):
        _c_scopes()[-1][1].append(self)
        return []


class If(Stmt):
    """if / else if / else: arms is a list of (condition, block), els a block or None."""

    kids = ("conds",)
    blocks = ("bodies", "els")

    def __init__(self, arms, els):
        self.conds = [c for c, _ in arms]
        self.bodies = [b for _, b in arms]
        self.els = els

    def _lines(self, lang):
        out = []
        for i, (cond, body) in enumerate(zip(self.conds, self.bodies)):
            head = "if (%s) {" % getattr(cond, lang)()
            out.append(head if i == 0 else "} else " + head)
            out += indent(getattr(body, lang)())
        if self.els is not None:
            out.append("} else {")
            out += indent(getattr(self.els, lang)())
        out.append("}")
        return out

    def vesk(self):
        return self._lines("vesk")

    def c(self):
        return self._lines("c")


class While(Stmt):
    """A while loop that runs at most `bound` times: a counter of its own, stepped first thing
    in the body, is part of its condition."""

    kids = ("cond",)
    blocks = ("body",)

    def __init__(self, counter, bound, cond, body):
        self.counter, self.bound, self.cond, self.body = counter, bound, cond, body

    def vesk(self):
        c = self.counter
        return (["var %s: i32 = 0;" % c, "while ((%s < %d) && %s) {" % (c, self.bound, sub(self.cond)),
                 "    %s += 1;" % c] + indent(self.body.vesk()) + ["}"])

    def c(self):
        c = self.counter
        return (["int32_t %s = 0;" % c, "while ((%s < %d) && %s) {" % (c, self.bound, self.cond.c()),
                 "    %s += 1;" % c] + indent(_c_in_loop(self.body.c)) + ["}"])


class For(Stmt):
    """for (i in lo..hi) or lo..=hi over bounds that are close; the end is read once. The ends
    may be of any integer types, one signed and one u64 too: the loop runs through the numbers
    between them, and i, an i64, holds each (wrapped, past the i64 range), which the twin
    counts in 128 bits."""

    kids = ("lo", "hi")
    blocks = ("body",)

    def __init__(self, var, lo, hi, inclusive, body):
        self.var, self.lo, self.hi, self.inclusive, self.body = var, lo, hi, inclusive, body

    def vesk(self):
        return (["for (%s in %s%s%s) {" % (self.var.name, sub(self.lo), "..=" if self.inclusive else "..", sub(self.hi))]
                + indent(self.body.vesk()) + ["}"])

    def c(self):
        i = self.var.name
        rel = "<=" if self.inclusive else "<"
        if U64 not in (self.lo.t, self.hi.t):
            return (["for (int64_t %s = %s, %s_end = %s; %s %s %s_end; %s++) {" % (i, self.lo.c(), i, self.hi.c(), i, rel, i, i)]
                    + indent(_c_in_loop(self.body.c)) + ["}"])
        return (["for (__int128 %s_v = (__int128)%s, %s_end = (__int128)%s; %s_v %s %s_end; %s_v++) {" %
                 (i, self.lo.c(), i, self.hi.c(), i, rel, i, i), "    int64_t %s = (int64_t)%s_v;" % (i, i)]
                + indent(_c_in_loop(self.body.c)) + ["}"])


class ForEach(Stmt):
    """for (x in arr) over an array place that the body leaves alone, or over a slice."""

    kids = ("arr",)
    blocks = ("body",)

    def __init__(self, var, arr, body):
        self.var, self.arr, self.body = var, arr, body

    def vesk(self):
        return ["for (%s in %s) {" % (self.var.name, sub(self.arr))] + indent(self.body.vesk()) + ["}"]

    def c(self):
        x = self.var.name
        if isinstance(self.arr.t, SliceT):
            # The slice is taken once, as the loop does, and its elements read as it goes.
            return (["{", "    %s %s_s = %s;" % (self.arr.t.c(), x, self.arr.c()),
                     "    for (int64_t %s_k = 0; %s_k < %s_s.len; %s_k++) {" % (x, x, x, x),
                     "        %s %s = %s_s.p[%s_k];" % (self.var.t.c(), x, x, x)]
                    + indent(indent(_c_in_loop(self.body.c))) + ["    }", "}"])
        head = "for (int64_t %s_k = 0; %s_k < %d; %s_k++) {" % (x, x, self.arr.t.n, x)
        if isinstance(self.var.t, (StructT, ArrayT)):
            # A struct or array element is viewed where it stands, not copied: what the body
            # changes in it (through a call, a pointer) reads back at once.
            self.var.c_name = "(*%s_at)" % x
            bind = "    %s *%s_at = &%s.v[%s_k];" % (self.var.t.c(), x, self.arr.c(), x)
        else:
            bind = "    %s %s = %s.v[%s_k];" % (self.var.t.c(), x, self.arr.c(), x)
        return [head, bind] + indent(_c_in_loop(self.body.c)) + ["}"]


class Break(Stmt):
    def vesk(self):
        return ["break;"]

    def c(self):
        deferred = _c_deferred(True)
        return ["{"] + indent(deferred + ["break;"]) + ["}"] if deferred else ["break;"]


class Continue(Stmt):
    def vesk(self):
        return ["continue;"]

    def c(self):
        deferred = _c_deferred(True)
        return ["{"] + indent(deferred + ["continue;"]) + ["}"] if deferred else ["continue;"]


class Return(Stmt):
    kids = ("e",)

    def __init__(self, e):
        self.e = e

    def vesk(self):
        return ["return;"] if self.e is None else ["return %s;" % sub(self.e)]

    def c(self):
        # The value is worked out before the deferred statements run.
        deferred = _c_deferred(False)
        if not deferred:
            return ["return;"] if self.e is None else ["return %s;" % self.e.c()]
        if self.e is None:
            return ["{"] + indent(deferred + ["return;"]) + ["}"]
        return ["{", "    %s _ret = %s;" % (self.e.t.c(), self.e.c())] + indent(deferred + ["return _ret;"]) + ["}"]


class Match(Stmt):
    """match on an integer: arms of distinct values, and the wildcard arm, which may stand
    anywhere among them (`at`)."""

    kids = ("e",)
    blocks = ("bodies", "default")

    def __init__(self, e, arms, default, at):
        self.e = e
        self.values = [vs for vs, _ in arms]
        self.bodies = [b for _, b in arms]
        self.default, self.at = default, at

    def vesk(self):
        out = ["match (%s) {" % sub(self.e)]
        arms = [(", ".join(self.pattern(v) for v in vs), b) for vs, b in zip(self.values, self.bodies)]
        arms.insert(min(self.at, len(arms)), ("_", self.default))
        for pat, body in arms:
            out.append("    %s => {" % pat)
            out += indent(indent(body.vesk()))
            out.append("    }")
        out.append("}")
        return out

    def pattern(self, v):
        """A value as a pattern: a literal, or now and then a sum of two the checker works out."""
        k = (abs(v) * 7 + 3) % 11
        if k < 4 and I64.lo + 8 <= v <= I64.hi:
            return "(%d + %d)" % (v - k - 1, k + 1)
        return int_text(self.e.t, v)

    def c(self):
        # A switch of its own: a break inside an arm leaves the enclosing loop in Vesk, so the
        # arms are an if chain on a copy of the value.
        t = self.e.t
        out = ["{", "    %s _m = %s;" % (t.c(), self.e.c())]
        first = True
        for vs, body in zip(self.values, self.bodies):
            cond = " || ".join("_m == %s" % int_c(t, v) for v in vs)
            out.append("    %sif (%s) {" % ("" if first else "} else ", cond))
            out += indent(indent(body.c()))
            first = False
        if first:
            out.append("    {")
        else:
            out.append("    } else {")
        out += indent(indent(self.default.c()))
        out += ["    }", "}"]
        return out


# ---------------------------------------------------------------------------------------------
# Functions and programs


class Fn:
    """A function, or a method of a struct (`method` its name, `self_ptr` whether self is a
    pointer). `params` are Vars; the first is self for a method."""

    def __init__(self, name, params, ret, method=None, owner=None, self_ptr=False):
        self.name, self.params, self.ret = name, params, ret
        self.method, self.owner, self.self_ptr = method, owner, self_ptr
        self.body = Block([])
        self.pure = True
        self.cost = 1
        self.rec_mask = 0  # for a recursive function: the mask of its depth argument
        self.inline = False

    def c_arg(self, i, a):
        return a.c()

    def vesk(self):
        ps = []
        for i, p in enumerate(self.params):
            if i == 0 and self.method:
                ps.append("*self" if self.self_ptr else "self")
            else:
                ps.append("%s: %s" % (p.name, p.t.vesk()))
        name = "%s.%s" % (self.owner.name, self.method) if self.method else self.name
        ret = "" if self.ret is None else " -> " + self.ret.vesk()
        head = "@inline fn" if self.inline else "fn"
        return ["%s %s(%s)%s {" % (head, name, ", ".join(ps), ret)] + indent(self.body.vesk()) + ["}"]

    def c_head(self):
        ps = ", ".join("%s %s" % (p.t.c(), p.name) for p in self.params) or "void"
        ret = "void" if self.ret is None else self.ret.c()
        return "static %s %s(%s)" % (ret, self.name, ps)

    def c(self):
        return [self.c_head() + " {"] + indent(self.body.c()) + ["}"]


@dataclasses.dataclass
class Program:
    structs: List[StructT]
    globals: List[Decl]
    fns: List[Fn]
    main: Optional[Fn] = None

    def vesk(self):
        out = ['import out from "lib/out";', ""]
        for s in self.structs:
            out.append("struct %s { %s }" % (s.name, " ".join("%s: %s;" % (n, t.vesk()) for n, t in s.fields)))
        out.append("var chk: u64 = 0;")
        for g in self.globals:
            out += g.vesk()
        out.append("fn mix(v: u64) { chk = (chk ^ v) * 1099511628211; }")
        for f in self.fns:
            out += f.vesk()
        out += self.main.vesk()
        return "\n".join(out) + "\n"

    def c(self):
        out = [C_PRELUDE]
        done = set()
        for t in all_types(self):
            declare_c_type(t, out, done)
        out.append("static uint64_t chk = 0;")
        for g in self.globals:
            out.append("static %s %s = %s;" % (g.var.t.c(), g.var.name, c_init(g.init)))
        out.append("static void mix(uint64_t v) { chk = (chk ^ v) * UINT64_C(1099511628211); }")
        for f in self.fns:
            out.append(f.c_head() + ";")
        for f in self.fns:
            out += f.c()
        body = self.main.body.c()
        out += ["int main(void) {"] + indent(body) + ["}"]
        return "\n".join(out) + "\n"


def c_init(e):
    """The C initializer of a module variable: braces all the way down, as C asks there."""
    if isinstance(e, StructLit):
        return "{ %s }" % ", ".join(c_init(v) for v in e.values)
    if isinstance(e, ArrayLit):
        return "{ { %s } }" % ", ".join(c_init(v) for v in e.values)
    return e.c()


C_PRELUDE = r"""#include <inttypes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A trap as the VM reports it, without the position: the runner compares the text.
static void trap(const char *what) {
    fflush(stdout);
    fprintf(stderr, "trap: %s\n", what);
    exit(101);
}
static uint64_t index_in(uint64_t i, uint64_t n) {
    if (i >= n) trap("index out of bounds");
    return i;
}

struct Str { int64_t len; char b[256]; };
__attribute__((format(printf, 1, 2))) static struct Str str_fmt(const char *fmt, ...);
#include <stdarg.h>
static struct Str str_fmt(const char *fmt, ...) {
    struct Str s;
    va_list ap;
    va_start(ap, fmt);
    s.len = vsnprintf(s.b, sizeof s.b, fmt, ap);
    va_end(ap);
    return s;
}
static bool str_eq(struct Str a, struct Str b) { return a.len == b.len && memcmp(a.b, b.b, (size_t)a.len) == 0; }
static void say(struct Str s) { fwrite(s.b, 1, (size_t)s.len, stdout); }
// @add_carry and @sub_borrow: a carry (borrow) in counts as 1 when it is not 0.
static uint64_t add_carry(uint64_t a, uint64_t b, uint64_t c, uint64_t *out) {
    uint64_t s = a + b, t = s + (c != 0);
    *out = s < a || t < s;
    return t;
}
static uint64_t sub_borrow(uint64_t a, uint64_t b, uint64_t c, uint64_t *out) {
    uint64_t d = a - b;
    *out = a < b || d < (uint64_t)(c != 0);
    return d - (c != 0);
}
""" + "".join(
    "static %(t)s div_%(n)s(%(t)s a, %(t)s b) { if (b == 0) trap(\"division by zero\"); return %(d)s; }\n"
    "static %(t)s mod_%(n)s(%(t)s a, %(t)s b) { if (b == 0) trap(\"division by zero\"); return %(m)s; }\n" % {
        "t": t.c(), "n": t.tag,
        "d": "b == -1 ? (%s)(0 - (%s)a) : (%s)(a / b)" % (t.c(), t.unsigned_c(), t.c()) if t.signed else "(%s)(a / b)" % t.c(),
        "m": "b == -1 ? 0 : (%s)(a %% b)" % t.c() if t.signed else "(%s)(a %% b)" % t.c()}
    for t in INTS)


def type_parts(t):
    """The types a type holds by value (whose C declarations must come first)."""
    if isinstance(t, StructT):
        return [ft for _, ft in t.fields]
    if isinstance(t, (ArrayT,)):
        return [t.elem]
    if isinstance(t, (OptT,)):
        return [t.inner]
    if isinstance(t, SliceT):
        return [t.elem]
    return []


def declare_c_type(t, out, done):
    if isinstance(t, PtrT):
        declare_c_type(t.target, out, done)
        return
    if isinstance(t, SliceT):
        if t.c() not in done:
            done.add(t.c())
            out.append("%s { %s *p; int64_t len; };" % (t.c(), t.elem.c()))
        return
    if t.tag in done or not isinstance(t, (StructT, ArrayT, OptT)):
        return
    done.add(t.tag)
    for p in type_parts(t):
        declare_c_type(p, out, done)
    if isinstance(t, StructT):
        out.append("struct %s { %s };" % (t.name, " ".join("%s %s;" % (ft.c(), n) for n, ft in t.fields)))
    elif isinstance(t, ArrayT):
        out.append("struct %s { %s v[%d]; };" % (t.tag, t.elem.c(), t.n))
    else:
        out.append("struct %s { bool has; %s v; };" % (t.tag, t.inner.c()))
        out.append("static %s unwrap_%s(struct %s o) { if (!o.has) trap(\"unwrap of null\"); return o.v; }"
                   % (t.inner.c(), t.tag, t.tag))


def walk(node):
    """Every node below and including node: expressions, statements and blocks."""
    yield node
    if isinstance(node, Block):
        for s in node.stmts:
            yield from walk(s)
        return
    for k in getattr(node, "kids", ()):
        v = getattr(node, k)
        for x in (v if isinstance(v, list) else [v]):
            if x is not None:
                yield from walk(x)
    for k in getattr(node, "blocks", ()):
        v = getattr(node, k)
        for x in (v if isinstance(v, list) else [v]):
            if x is not None:
                yield from walk(x)


def all_types(prog):
    seen = []
    tags = set()

    def add(t):
        if t is None or t.tag in tags:
            return
        tags.add(t.tag)
        for p in type_parts(t) + ([t.target] if isinstance(t, PtrT) else []):
            add(p)
        seen.append(t)

    for s in prog.structs:
        add(s)
    for f in prog.fns + [prog.main]:
        for p in f.params:
            add(p.t)
        add(f.ret)
        for n in walk(f.body):
            t = getattr(n, "t", None)
            if isinstance(t, Type):
                add(t)
            if isinstance(n, Decl):
                add(n.var.t)
    for g in prog.globals:
        add(g.var.t)
    return seen

#!/usr/bin/env python3
"""The differential tester's reducer: shrinks the program of a seed whose legs disagree to a
small one that still disagrees the same way, and writes it out as a fixture.

    reduce.py --vesk PATH --seed S [--legs ...] [--without F,...] [--with F,...] [--out DIR]

It works on the generated program itself, not its text: it drops statements, functions,
parameters, fields, globals and types, replaces a statement by the block inside it and an
expression by a literal or by one of its own operands, as long as the same legs disagree in
the same way (a wrong output stays a wrong output, a failed build the same message). What
keeps a program well defined is never taken apart: a divisor stays non-zero, a mask stays on
its shift amount, index or loop bound, a loop keeps its counter and a recursion its depth.
DIR (default: reduced-S) receives main.vesk with lib/out.vesk, the twin, and main.out, the
twin's output: what the program should print. A fixture under tests/e2e/run made from it
checks those values in the program and returns a status instead, for that group also runs
under wine, where the runtime the printing goes through is not there.
"""

import argparse
import concurrent.futures
import copy
import os
import queue
import re
import shutil
import sys
import tempfile

# The tester's own modules, without their compiled copies in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gen  # noqa: E402
import program as P  # noqa: E402
from legs import DEFAULT_LEGS, LEGS  # noqa: E402
from run import features_for, run_program, split  # noqa: E402

# Nodes that keep a program defined: their operand may shrink, they stay.
GUARDS = (P.NonZero, P.Divisor, P.Masked, P.IndexOf)
# Operands whose Vesk type is not the type they stand for: they stay where they are.
IMPLICIT = (P.Widen, P.Conv, P.OptConv)


def signature(results):
    """What a disagreement looks like, position-free: for each leg, whether it agreed with the
    reference and, if not, how it failed. None when the reference itself failed."""
    ref = dict(results).get("c", results[0][1])
    if not ref.ended():
        return None
    sig = []
    for name, o in results:
        if o.same(ref):
            sig.append((name, "same"))
        elif o.stage == "ok" and o.status == ref.status and o.trap() == ref.trap():
            sig.append((name, "output"))
        elif o.stage == "ok":
            # A failed compile or a trap: its first line, without positions.
            first = (o.err.strip().splitlines() or [""])[0]
            sig.append((name, "status %d %s" % (o.status, re.sub(r"[\w./-]*:\d+:\d+:?", "", first).strip())))
        else:
            sig.append((name, o.stage))
    return tuple(sig)


# -- validity ----------------------------------------------------------------------------------


def valid(prog):
    """Whether every name is declared where it is used, every break and continue is in a loop,
    and every function with a result ends with a return."""
    fns = {f.name for f in prog.fns} | {"main"}
    structs = {s.name for s in prog.structs}
    globals_ = {id(g.var) for g in prog.globals}

    def type_ok(t):
        if isinstance(t, P.StructT):
            return t.name in structs
        for inner in ([t.elem] if isinstance(t, P.ArrayT) else [t.inner] if isinstance(t, P.OptT)
                      else [t.target] if isinstance(t, P.PtrT) else []):
            if not type_ok(inner):
                return False
        return True

    def expr_ok(e, scope):
        if e is None:
            return True
        if isinstance(e, P.Ref):
            return id(e.var) in scope or id(e.var) in globals_ or e.var.name == gen.CHK.name
        if isinstance(e, (P.Call, P.MethodCall)) and e.fn.name not in fns:
            return False
        if isinstance(e.t, P.Type) and not type_ok(e.t):
            return False
        for k in e.kids:
            v = getattr(e, k)
            for x in (v if isinstance(v, list) else [v]):
                if isinstance(x, P.Expr) and not expr_ok(x, scope):
                    return False
        return True

    def block_ok(b, scope, loop):
        scope = set(scope)
        for s in b.stmts:
            if not stmt_ok(s, scope, loop):
                return False
        return True

    def stmt_ok(s, scope, loop):
        if isinstance(s, P.Seq):
            for x in s.stmts:
                if not stmt_ok(x, scope, loop):
                    return False
            return True
        if isinstance(s, (P.Break, P.Continue)):
            return loop
        for k in s.kids:
            v = getattr(s, k)
            for x in (v if isinstance(v, list) else [v]):
                if isinstance(x, P.Expr) and not expr_ok(x, scope):
                    return False
        if isinstance(s, P.Decl):
            if not type_ok(s.var.t):
                return False
            scope.add(id(s.var))
            return True
        inner = set(scope)
        is_loop = isinstance(s, (P.While, P.For, P.ForEach))
        if isinstance(s, P.Defer):
            # Nothing leaves a defer body but its end.
            loop = False
            if any(isinstance(n, P.Return) for n in P.walk(s.body)):
                return False
        if isinstance(s, (P.For, P.ForEach)):
            inner.add(id(s.var))
        for k in s.blocks:
            v = getattr(s, k)
            for x in (v if isinstance(v, list) else [v]):
                if x is not None and not block_ok(x, inner, loop or is_loop):
                    return False
        return True

    for s in prog.structs:
        if not all(type_ok(t) for _, t in s.fields):
            return False
    for f in prog.fns + [prog.main]:
        if not all(type_ok(p.t) for p in f.params) or (f.ret is not None and not type_ok(f.ret)):
            return False
        if f.ret is not None and (not f.body.stmts or not isinstance(f.body.stmts[-1], P.Return)):
            return False
        if not block_ok(f.body, {id(p) for p in f.params}, False):
            return False
    return True


# -- where a program can shrink -----------------------------------------------------------------


def blocks_of(prog):
    """Every statement list of the program, in a fixed order."""
    out = []

    def visit_block(b):
        out.append(b)
        for s in b.stmts:
            visit_stmt(s)

    def visit_stmt(s):
        if isinstance(s, P.Block):
            visit_block(s)
            return
        for k in s.blocks:
            v = getattr(s, k)
            for x in (v if isinstance(v, list) else [v]):
                if x is not None:
                    visit_block(x)

    for f in prog.fns + [prog.main]:
        visit_block(f.body)
    return out


def expr_slots(prog):
    """Every place an expression stands, as (holder, attribute, index or None), in a fixed
    order."""
    out = []

    def visit(holder):
        for k in getattr(holder, "kids", ()):
            v = getattr(holder, k)
            items = list(enumerate(v)) if isinstance(v, list) else [(None, v)]
            for i, x in items:
                if isinstance(x, P.Expr):
                    if not getattr(x, "fixed", False):
                        out.append((holder, k, i))
                    visit(x)

    for b in blocks_of(prog):
        for s in b.stmts:
            if not isinstance(s, P.Block):
                visit(s)
    return out


def get_slot(slot):
    holder, k, i = slot
    v = getattr(holder, k)
    return v if i is None else v[i]


def set_slot(slot, e):
    holder, k, i = slot
    if i is None:
        setattr(holder, k, e)
    else:
        getattr(holder, k)[i] = e


def simpler_exprs(e):
    """Smaller expressions of the same type to put where e stands."""
    out = []
    t = e.t
    if isinstance(t, P.IntT) or t is P.BOOL:
        # A guard keeps its promise: a divisor is not zero, an index or an amount in range.
        values = (1,) if isinstance(e, (P.NonZero, P.Divisor)) else (0,) if isinstance(e, GUARDS) else (0, 1)
        for v in values:
            if not (isinstance(e, P.Lit) and e.v == v):
                out.append(P.Lit(t, v))
    # An expression without a type of its own (a call of a function that returns nothing) has
    # nothing of its type to stand for it.
    if isinstance(e, GUARDS + IMPLICIT) or isinstance(e, (P.Ref, P.Lit)) or t is None:
        return out
    for k in e.kids:
        v = getattr(e, k)
        for x in (v if isinstance(v, list) else [v]):
            if (isinstance(x, P.Expr) and not isinstance(x, GUARDS + IMPLICIT) and x.t is not None and
                    P.same_type(x.t, t)):
                out.append(x)
    return out


def simpler_stmts(s):
    """Statements to put where s stands: the blocks inside it, or s with a part left out."""
    out = []
    if isinstance(s, P.If):
        for b in s.bodies + ([s.els] if s.els else []):
            out.append(P.Seq(b.stmts))
        if s.els is not None:
            c = copy.copy(s)
            c.els = None
            out.append(c)
        for i in range(len(s.conds)):
            if len(s.conds) > 1:
                c = copy.copy(s)
                c.conds = s.conds[:i] + s.conds[i + 1:]
                c.bodies = s.bodies[:i] + s.bodies[i + 1:]
                out.append(c)
    elif isinstance(s, (P.While, P.For, P.ForEach, P.Defer)):
        out.append(P.Seq(s.body.stmts))
    elif isinstance(s, P.Match):
        out.append(P.Seq(s.default.stmts))
        for i, b in enumerate(s.bodies):
            out.append(P.Seq(b.stmts))
            c = copy.copy(s)
            c.values = s.values[:i] + s.values[i + 1:]
            c.bodies = s.bodies[:i] + s.bodies[i + 1:]
            c.at = min(s.at, len(c.bodies))
            out.append(c)
    elif isinstance(s, P.Seq):
        out += [P.Seq(s.stmts[:i] + s.stmts[i + 1:]) for i in range(len(s.stmts))]
    return out


def uses(prog):
    """The functions, variables and struct fields the program refers to."""
    fns, vars_, fields = set(), set(), set()
    for f in prog.fns + [prog.main]:
        for n in P.walk(f.body):
            if isinstance(n, (P.Call, P.MethodCall)) and n.fn is not f:
                fns.add(n.fn.name)
            elif isinstance(n, P.Ref):
                vars_.add(id(n.var))
            elif isinstance(n, P.Field):
                st = n.obj.t.target if isinstance(n.obj.t, P.PtrT) else n.obj.t
                fields.add((st.name, n.name))
    return fns, vars_, fields


def types_used(prog):
    names = set()

    def add(t):
        if isinstance(t, P.StructT):
            names.add(t.name)
            for _, ft in t.fields:
                add(ft)
        for inner in ([t.elem] if isinstance(t, P.ArrayT) else [t.inner] if isinstance(t, P.OptT)
                      else [t.target] if isinstance(t, P.PtrT) else []):
            add(inner)

    for t in P.all_types(prog):
        if not isinstance(t, P.StructT):
            add(t)
    for f in prog.fns + [prog.main]:
        for p in f.params:
            add(p.t)
        if f.ret:
            add(f.ret)
        if f.owner:
            add(f.owner)
        for n in P.walk(f.body):
            if isinstance(n, P.Decl):
                add(n.var.t)
            t = getattr(n, "t", None)
            if isinstance(t, P.Type):
                add(t)
    for g in prog.globals:
        add(g.var.t)
    return names


# -- the search ---------------------------------------------------------------------------------


class Reducer:
    """Tries the mutations of each pass on copies of the program, `jobs` at a time, and keeps
    the first (in the pass's order) that still disagrees the same way."""

    def __init__(self, prog, legs, tools, jobs, log):
        self.prog = prog
        self.legs, self.tools, self.log = legs, tools, log
        self.jobs = max(1, jobs)
        self.tries = 0
        self.seen = set()
        self.dirs = queue.Queue()
        for _ in range(self.jobs):
            self.dirs.put(tempfile.mkdtemp(prefix="vesk-reduce-"))
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs)
        self.target = self.check(prog)
        if self.target is None or all(v == "same" for _, v in self.target):
            self.close()
            raise SystemExit("the seed's legs agree (or its reference fails): nothing to reduce")

    def close(self):
        self.pool.shutdown()
        while not self.dirs.empty():
            shutil.rmtree(self.dirs.get(), ignore_errors=True)

    def check(self, prog):
        d = self.dirs.get()
        try:
            return signature(run_program(prog, self.legs, self.tools, d))
        finally:
            self.dirs.put(d)

    def search(self, mutations):
        """mutations(prog) lists the pass's mutations of prog; returns whether one was kept."""
        changed = False
        at = 0
        while True:
            muts = mutations(self.prog)
            if at >= len(muts):
                return changed
            batch = []
            i = at
            while i < len(muts) and len(batch) < self.jobs:
                cand = copy.deepcopy(self.prog)
                if muts[i](cand) is not False and valid(cand):
                    text = cand.vesk()
                    if text not in self.seen:
                        self.seen.add(text)
                        batch.append((i, cand))
                i += 1
            self.tries += len(batch)
            sigs = list(self.pool.map(lambda ic: self.check(ic[1]), batch))
            kept = next(((i, c) for (i, c), s in zip(batch, sigs) if s == self.target), None)
            if kept:
                self.prog = kept[1]
                changed = True
                at = kept[0]
            else:
                at = i

    def run(self):
        rounds = 0
        while True:
            rounds += 1
            changed = self.search(decl_mutations)
            changed |= self.search(block_mutations)
            changed |= self.search(stmt_mutations)
            changed |= self.search(expr_mutations)
            self.log("round %d: %d lines, %d tries" % (rounds, len(self.prog.vesk().splitlines()), self.tries))
            if not changed:
                return self.prog


def block_mutations(prog):
    """Statements left out: the whole of each block, then halves, quarters and so on."""
    out = []
    for i, b in enumerate(blocks_of(prog)):
        keep_ret = b is prog.main.body or any(b is f.body for f in prog.fns if f.ret is not None)
        n = len(b.stmts) - (1 if keep_ret else 0)
        size = n
        while size >= 1:
            for j in range(0, n, size):
                def drop(c, i=i, j=j, size=size, n=n):
                    del blocks_of(c)[i].stmts[j:min(j + size, n)]
                out.append(drop)
            size //= 2
    return out


def stmt_mutations(prog):
    out = []
    for i, b in enumerate(blocks_of(prog)):
        for j, s in enumerate(b.stmts):
            for k in range(len(simpler_stmts(s))):
                def replace(c, i=i, j=j, k=k):
                    blk = blocks_of(c)[i]
                    blk.stmts[j] = simpler_stmts(blk.stmts[j])[k]
                out.append(replace)
    return out


def expr_mutations(prog):
    out = []
    for i, slot in enumerate(expr_slots(prog)):
        for k in range(len(simpler_exprs(get_slot(slot)))):
            def replace(c, i=i, k=k):
                s = expr_slots(c)[i]
                set_slot(s, simpler_exprs(get_slot(s))[k])
            out.append(replace)
    return out


def decl_mutations(prog):
    """Functions nothing calls, variables nothing reads, fields and types nothing uses,
    parameters a function never reads."""
    out = []
    fns, vars_, fields = uses(prog)
    for i, f in enumerate(prog.fns):
        if f.name not in fns:
            out.append(lambda c, i=i: c.fns.pop(i) and None)
    for i, g in enumerate(prog.globals):
        if id(g.var) not in vars_:
            out.append(lambda c, i=i: c.globals.pop(i) and None)
    for fi, f in enumerate(prog.fns):
        for pi, p in enumerate(f.params):
            if id(p) not in vars_ and not (f.method and pi == 0) and not (f.rec_mask and pi == 0):
                out.append(lambda c, fi=fi, pi=pi: drop_param(c, c.fns[fi], pi))
    for si, s in enumerate(prog.structs):
        for k, (name, _) in enumerate(s.fields):
            if (s.name, name) not in fields and len(s.fields) > 1:
                out.append(lambda c, si=si, k=k: drop_field(c, c.structs[si], k))
    used = types_used(prog)
    for si, s in enumerate(prog.structs):
        if s.name not in used:
            out.append(lambda c, si=si: c.structs.pop(si) and None)
    return out


def drop_param(prog, f, pi):
    del f.params[pi]
    for g in prog.fns + [prog.main]:
        for n in P.walk(g.body):
            if isinstance(n, P.Call) and n.fn is f:
                del n.args[pi]
            elif isinstance(n, P.MethodCall) and n.fn is f:
                del n.args[pi - 1]


def drop_field(prog, s, k):
    del s.fields[k]
    for g in prog.fns + [prog.main]:
        for n in P.walk(g.body):
            if isinstance(n, P.StructLit) and n.t.name == s.name:
                del n.values[k]
    # Every copy of the struct's type is the same record after deepcopy only within one
    # program; copies held by other nodes follow the same edit.
    for t in P.all_types(prog):
        if isinstance(t, P.StructT) and t.name == s.name and t is not s:
            t.fields = list(s.fields)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vesk", required=True)
    ap.add_argument("--cc", default="gcc")
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--legs", default=",".join(DEFAULT_LEGS))
    ap.add_argument("--without", default="")
    ap.add_argument("--with", dest="with_", default="")
    ap.add_argument("--out", help="where the reduced program goes (default reduced-SEED)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    legs = split(args.legs)
    off = features_for(legs, split(args.without), split(args.with_))
    tools = {"vesk": os.path.abspath(args.vesk), "cc": args.cc}
    prog = gen.generate(args.seed, off)
    r = Reducer(prog, legs, tools, args.jobs, lambda text: print(text, file=sys.stderr, flush=True))
    try:
        print("reducing seed %d: %s" % (args.seed, ", ".join("%s %s" % x for x in r.target)), file=sys.stderr)
        small = r.run()
        out = args.out or "reduced-%d" % args.seed
        os.makedirs(out, exist_ok=True)
        results = dict(run_program(small, legs, tools, out))
        for junk in ("twin",):
            if os.path.exists(os.path.join(out, junk)):
                os.remove(os.path.join(out, junk))
        ref = results.get("c") or next(iter(results.values()))
        with open(os.path.join(out, "main.out"), "w") as f:
            f.write(ref.out)
        sys.stdout.write(small.vesk())
        for name, o in results.items():
            print("// %s: %s" % (name, o.summary() if o.stage != "ok" or o.status else " | ".join(o.out.splitlines()[:4])))
        print("// written to %s" % out, file=sys.stderr)
    finally:
        r.close()


if __name__ == "__main__":
    main()

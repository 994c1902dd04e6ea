tac-full 1
functions
fn 0 "fib"
  layout params=1 regs=7 ret=i64
  reg_types i64 i64 i64 i64 i64 i64 i64
  block 0
    cmp_lt d=1 a=r0 b=#2 x=0
    branch d=- a=r1 b=#1 x=2
  block 1
    ret d=- a=r0 b=- x=0
  block 2
    sub d=2 a=r0 b=#1 x=0
    arg d=- a=r2 b=#0 x=0
    call d=3 a=#0 b=- x=1
    sub d=4 a=r0 b=#2 x=0
    arg d=- a=r4 b=#0 x=0
    call d=5 a=#0 b=- x=1
    add d=6 a=r3 b=r5 x=0
    ret d=- a=r6 b=- x=0
fn 1 "main"
  layout params=0 regs=3 ret=i64
  reg_types i64 i64 i64
  block 0
    const_int d=0 a=#32 b=- x=0
    arg d=- a=r0 b=#0 x=0
    call d=1 a=#0 b=- x=1
    arg d=- a=r1 b=#0 x=0
    call d=- a=#2 b=- x=1
    const_int d=2 a=#0 b=- x=0
    ret d=- a=r2 b=- x=0
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1 ret=void
  reg_types i64
end

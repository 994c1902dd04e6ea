tac-full 1
files 1
  file 0 "fib.vesk"
functions
fn 0 "fib"
  layout params=1 regs=10 ret=i64
  block 0
    cmp_lt d=1 a=r0 b=#2 @0:2:5
    branch a=r1 b=#1 x=2 @0:2:5
  block 1
    ret a=r0 @0:2:17
  block 2
    sub d=2 a=r0 b=#1 @0:3:12
    arg a=r2 b=#0 @0:3:12
    call d=3 a=#0 x=1 @0:3:12
    sub d=4 a=r0 b=#2 @0:3:23
    arg a=r4 b=#0 @0:3:23
    call d=5 a=#0 x=1 @0:3:23
    add d=6 a=r3 b=r5 @0:3:5
    ret a=r6 @0:3:5
fn 1 "main"
  layout regs=3 ret=i64
  block 0
    const_int d=0 a=#20 @0:6:5
    arg a=r0 b=#0 @0:6:5
    call d=1 a=#0 x=1 @0:6:5
    arg a=r1 b=#0 @0:7:5
    call a=#2 x=1 @0:7:5
    const_int d=2 a=#7
    ret a=r2
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

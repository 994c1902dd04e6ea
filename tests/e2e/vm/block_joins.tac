tac-full 1
functions
fn 0 "fall"
  layout params=1 regs=2 ret=i64
  block 0
    add d=1 a=r0 b=#1
    jump a=#2
  block 1
    const_int d=1 a=#5
    ret a=r1
  block 2
    add d=1 a=r1 b=#10
  block 3
    ret a=r1
fn 1 "hops"
  layout params=1 regs=3 ret=i64
  block 0
    cmp_lt d=1 a=r0 b=#0
    branch a=r1 b=#1 x=2
  block 1
    jump a=#3
  block 2
    jump a=#4
  block 3
    const_int d=2 a=#-1
    ret a=r2
  block 4
    const_int d=2 a=#1
    ret a=r2
fn 2 "main"
  layout regs=6 ret=i64
  block 0
    const_int d=0 a=#1
    arg a=r0 b=#0
    call d=1 a=#0 x=1
    arg a=r1 b=#0
    call a=#3 x=1
    const_int d=2 a=#-7
    arg a=r2 b=#0
    call d=3 a=#1 x=1
    arg a=r3 b=#0
    call a=#3 x=1
    const_int d=4 a=#7
    arg a=r4 b=#0
    call d=5 a=#1 x=1
    arg a=r5 b=#0
    call a=#3 x=1
    ret a=r5
fn 3 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

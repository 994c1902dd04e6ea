tac-full 1
functions
fn 0 "low"
  layout params=1 regs=2 ret=bool
  reg_types i32 bool
  block 0
    cmp_lt d=1 a=r0 b=#6
    ret a=r1
fn 1 "diff"
  layout params=2 regs=3 ret=i64
  block 0
    sub d=2 a=r1 b=r0
    ret a=r2
fn 2 "none"
  layout params=1 regs=1
  block 0
    ret
fn 3 "main"
  layout regs=8 ret=i64
  block 0
    const_int d=0 a=#4294967301
    arg a=r0 b=#0
    call d=1 a=#0 x=1
    arg a=r1 b=#0
    call a=#4 x=1
    const_int d=2 a=#10
    const_int d=3 a=#3
    arg a=r2 b=#1
    arg a=r3 b=#0
    call d=4 a=#1 x=2
    arg a=r4 b=#0
    call a=#4 x=1
    arg a=r2 b=#0
    const_int d=2 a=#100
    arg a=r3 b=#1
    call d=5 a=#1 x=2
    arg a=r5 b=#0
    call a=#4 x=1
    arg a=r2 b=#0
    call a=#4 x=1
    const_int d=6 a=#55
    arg a=r6 b=#0
    call d=6 a=#2 x=1
    arg a=r6 b=#0
    call a=#4 x=1
    const_int d=7 a=#0
    ret a=r7
fn 4 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

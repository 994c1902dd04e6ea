tac-full 1
strings 1
  str 0 "t"
functions
fn 0 "f"
  layout params=1 locals=2 regs=20 ret=i64
  reg_types i64 i64 i64 bool i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 string i64 i64 i64 i64 i64
  block 0
    arg a=r0 b=#0
    call d=1 a=#1 x=1
    arg a=r0 b=#0
    call d=5 a=#2 x=1
    store a=#1 b=r1
    const_int d=6 a=#0
    store a=#0 b=r6
    jump a=#1
  block 1
    load d=2 a=#0
    cmp_lt d=3 a=r2 b=r0
    branch a=r3 b=#2 x=3
  block 2
    arg a=r2 b=#0
    call d=4 a=#2 x=1
    load d=7 a=#1
    add d=8 a=r7 b=r4
    store a=#1 b=r8
    arg a=r2 b=#0
    call d=14 a=#3 x=1
    arg a=r2 b=#0
    call d=9 a=#4 x=1
    add d=15 a=r8 b=r9
    store a=#1 b=r15
    const_int d=10 a=#1
    add d=11 a=r2 b=r10
    store a=#0 b=r11
    jump a=#1
  block 3
    load d=12 a=#1
    add d=13 a=r12 b=r5
    ret a=r13
fn 1 "small"
  layout params=1 regs=3 ret=i64
  block 0
    const_int d=1 a=#3
    mul d=2 a=r0 b=r1
    ret a=r2
fn 2 "eleven"
  layout params=1 regs=13 ret=i64
  block 0
    add d=1 a=r0 b=r0
    add d=2 a=r1 b=r0
    add d=3 a=r2 b=r0
    add d=4 a=r3 b=r0
    add d=5 a=r4 b=r0
    add d=6 a=r5 b=r0
    add d=7 a=r6 b=r0
    add d=8 a=r7 b=r0
    add d=9 a=r8 b=r0
    add d=10 a=r9 b=r0
    ret a=r10
fn 3 "text"
  layout params=1 regs=2 ret=string
  block 0
    const_str d=1 a=#0
    ret a=r1
fn 4 "__own"
  layout params=1 regs=2 ret=i64
  block 0
    add d=1 a=r0 b=r0
    ret a=r1
end

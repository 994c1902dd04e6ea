tac-full 1
functions
fn 0 "f"
  layout params=1 locals=3 regs=12 ret=i64
  block 0
    store a=#0 b=r0
    const_int d=1 a=#5
    store a=#1 b=r1
    store a=#2 b=r1
    load d=2 a=#0
    const_int d=3 a=#0
    cmp_gt d=4 a=r2 b=r3
    branch a=r4 b=#1 x=2
  block 1
    load d=5 a=#0
    store a=#1 b=r5
    load d=6 a=#0
    const_int d=7 a=#3
    add d=8 a=r6 b=r7
    store a=#2 b=r8
    jump a=#2
  block 2
    load d=9 a=#1
    load d=10 a=#2
    add d=11 a=r9 b=r10
    ret a=r11
end

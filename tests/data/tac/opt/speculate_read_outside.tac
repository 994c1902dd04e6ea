tac-full 1
functions
fn 0 "f"
  layout params=1 locals=2 regs=9 ret=i64
  block 0
    store a=#0 b=r0
    store a=#1 b=r0
    load d=1 a=#0
    const_int d=2 a=#0
    const_int d=6 a=#100
    cmp_gt d=3 a=r1 b=r2
    branch a=r3 b=#1 x=2
  block 1
    load d=4 a=#1
    const_int d=5 a=#7
    add d=6 a=r4 b=r5
    store a=#1 b=r6
    jump a=#2
  block 2
    load d=7 a=#1
    add d=8 a=r7 b=r6
    ret a=r8
end

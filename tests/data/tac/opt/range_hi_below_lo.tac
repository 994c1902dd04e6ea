tac-full 1
functions
fn 0 "f"
  layout params=1 locals=1 regs=9 ret=i64
  block 0
    store a=#0 b=r0
    load d=1 a=#0
    const_int d=2 a=#30
    cmp_ge d=3 a=r1 b=r2
    branch a=r3 b=#1 x=3
  block 1
    load d=4 a=#0
    const_int d=5 a=#20
    cmp_le d=6 a=r4 b=r5
    branch a=r6 b=#2 x=3
  block 2
    const_int d=7 a=#1
    ret a=r7
  block 3
    const_int d=8 a=#0
    ret a=r8
end

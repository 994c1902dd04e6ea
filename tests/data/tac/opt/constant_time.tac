tac-full 1
globals 1
  global 0 "g" type=i64 has_init=1 init=5
functions
fn 0 "f"
  layout params=1 locals=1 regs=14 ret=i64
  flags constant_time=1
  block 0
    store a=#0 b=r0
    store_global a=#0 b=r0
    const_int d=9 a=#2
    mul d=10 a=r0 b=r9
    store_global a=#0 b=r10
    load_global d=11 a=#0
    load d=1 a=#0
    const_int d=2 a=#10
    cmp_ge d=3 a=r1 b=r2
    branch a=r3 b=#1 x=3
  block 1
    load d=4 a=#0
    const_int d=5 a=#20
    cmp_le d=6 a=r4 b=r5
    branch a=r6 b=#2 x=3
  block 2
    ret a=r11
  block 3
    const_int d=8 a=#0
    ret a=r8
end

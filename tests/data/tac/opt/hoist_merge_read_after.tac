tac-full 1
functions
fn 0 "f"
  layout params=2 locals=4 regs=24 ret=i64
  block 0
    store a=#0 b=r0
    store a=#1 b=r1
    const_int d=2 a=#0
    store a=#2 b=r2
    store a=#3 b=r2
    jump a=#1
  block 1
    load d=3 a=#2
    load d=5 a=#0
    load d=6 a=#1
    xor d=7 a=r5 b=r6
    load d=8 a=#3
    add d=9 a=r8 b=r7
    load d=10 a=#0
    load d=11 a=#1
    xor d=12 a=r10 b=r11
    add d=13 a=r9 b=r12
    store a=#3 b=r13
    const_int d=17 a=#1
    add d=18 a=r3 b=r17
    store a=#2 b=r18
    cmp_lt d=4 a=r18 b=r0
    branch a=r4 b=#1 x=2
  block 2
    load d=19 a=#3
    add d=20 a=r19 b=r12
    ret a=r20
end

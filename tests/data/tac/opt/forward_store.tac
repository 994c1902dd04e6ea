tac-full 1
functions
fn 0 "f"
  layout params=1 locals=4 regs=20 ret=i64
  reg_types i64 i64 i64 i64 bool i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  block 0
    const_int d=1 a=#5
    store a=#0 b=r1
    const_int d=2 a=#0
    store a=#1 b=r2
    store a=#2 b=r2
    jump a=#1
  block 1
    load d=3 a=#1
    cmp_lt d=4 a=r3 b=r0
    branch a=r4 b=#2 x=5
  block 2
    load d=5 a=#0
    load d=6 a=#2
    add d=7 a=r6 b=r5
    store a=#2 b=r7
    const_int d=8 a=#0
    cmp_gt d=9 a=r7 b=r8
    branch a=r9 b=#3 x=4
  block 3
    const_int d=10 a=#3
    store a=#3 b=r10
    jump a=#4
  block 4
    load d=11 a=#3
    load d=12 a=#1
    const_int d=13 a=#1
    add d=14 a=r12 b=r13
    store a=#1 b=r14
    jump a=#1
  block 5
    load d=15 a=#2
    ret a=r15
end

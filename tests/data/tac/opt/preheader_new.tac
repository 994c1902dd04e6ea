tac-full 1
functions
fn 0 "f"
  layout params=2 locals=3 regs=24 ret=i64
  reg_types i64 i64 i64 i64 bool i64 i64 i64 bool i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  block 0
    store a=#0 b=r0
    store a=#1 b=r1
    const_int d=2 a=#0
    store a=#2 b=r2
    const_int d=7 a=#5
    cmp_gt d=8 a=r1 b=r7
    branch a=r8 b=#1 x=2
  block 1
    store a=#2 b=r7
    jump a=#2
  block 2
    load d=3 a=#2
    cmp_lt d=4 a=r3 b=r0
    branch a=r4 b=#3 x=4
  block 3
    load d=5 a=#1
    const_int d=9 a=#3
    mul d=10 a=r5 b=r9
    add d=11 a=r3 b=r10
    const_int d=17 a=#1
    add d=18 a=r11 b=r17
    store a=#2 b=r18
    jump a=#2
  block 4
    load d=19 a=#2
    ret a=r19
end

tac-full 1
functions
fn 0 "f"
  layout params=2 locals=4 regs=26 ret=i64
  reg_types u64 u64 u64 u64 bool u64 u64 u64 u64 u64 u64 u64 bool u64 i64 i64 i64 bool i64 i64 i64 i64 i64 i64 i64 i64
  local_types u64 u64 i64 i64
  block 0
    store a=#0 b=r0
    store a=#1 b=r1
    load d=2 a=#0
    load d=3 a=#1
    cmp_lt d=4 a=r2 b=r3
    branch a=r4 b=#1 x=2
  block 1
    load d=5 a=#0
    const_int d=6 a=#1
    add d=7 a=r5 b=r6
    load d=8 a=#1
    mod d=9 a=r7 b=r8
    store a=#0 b=r9
    jump a=#2
  block 2
    cast d=14 a=r0 x=1289
    cast d=15 a=r1 x=1289
    store a=#2 b=r14
    store a=#3 b=r15
    load d=16 a=#2
    load d=18 a=#3
    cmp_lt d=17 a=r16 b=r18
    branch a=r17 b=#3 x=4
  block 3
    load d=19 a=#2
    const_int d=20 a=#1
    add d=21 a=r19 b=r20
    load d=22 a=#3
    mod d=23 a=r21 b=r22
    store a=#2 b=r23
    jump a=#4
  block 4
    load d=10 a=#0
    load d=24 a=#2
    cast d=11 a=r24 x=2309
    add d=13 a=r10 b=r11
    ret a=r13
end

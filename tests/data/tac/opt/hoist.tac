tac-full 1
functions
fn 0 "f"
  layout params=2 locals=4 regs=24 ret=i64
  reg_types i64 i64 i64 i64 bool i64 i64 i64 i64 f64 f64 f64 f64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  local_types i64 i64 i64 f64
  block 0
    store a=#0 b=r0
    store a=#1 b=r1
    const_int d=2 a=#0
    store a=#2 b=r2
    const_int d=20 a=#4607182418800017408
    store a=#3 b=r20
    jump a=#1
  block 1
    load d=3 a=#2
    cmp_lt d=4 a=r3 b=r0
    branch a=r4 b=#2 x=3
  block 2
    load d=5 a=#0
    load d=6 a=#1
    add d=7 a=r5 b=r6
    div d=8 a=r7 b=r6
    load d=9 a=#3
    const_int d=10 a=#4611686018427387904
    mul d=11 a=r9 b=r10
    store a=#3 b=r11
    const_int d=13 a=#3
    mul d=14 a=r3 b=r13
    add d=15 a=r14 b=r8
    add d=16 a=r15 b=r7
    store a=#1 b=r16
    const_int d=17 a=#1
    add d=18 a=r3 b=r17
    store a=#2 b=r18
    jump a=#1
  block 3
    load d=19 a=#1
    ret a=r19
end

tac-full 1
globals 2
  global 0 "read" type=i64 has_init=1 init=3
  global 1 "written" type=i64 has_init=1 init=4
functions
fn 0 "f"
  layout params=1 locals=2 regs=20 ret=i64
  reg_types i64 i64 i64 bool i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  block 0
    const_int d=1 a=#0
    store a=#0 b=r1
    store a=#1 b=r1
    jump a=#1
  block 1
    load d=2 a=#0
    cmp_lt d=3 a=r2 b=r0
    branch a=r3 b=#2 x=3
  block 2
    load_global d=4 a=#0
    load_global d=5 a=#1
    add d=6 a=r4 b=r5
    store_global a=#1 b=r6
    load d=7 a=#1
    add d=8 a=r7 b=r6
    store a=#1 b=r8
    const_int d=9 a=#1
    add d=10 a=r2 b=r9
    store a=#0 b=r10
    jump a=#1
  block 3
    load d=11 a=#1
    load_global d=12 a=#1
    add d=13 a=r11 b=r12
    ret a=r13
end

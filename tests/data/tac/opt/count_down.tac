tac-full 1
functions
fn 0 "f"
  layout params=1 locals=3 regs=20 ret=i64
  reg_types i64 i64 i64 bool i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  local_types i64 i64 i64
  block 0
    store a=#2 b=r0
    const_int d=1 a=#0
    store a=#0 b=r1
    store a=#1 b=r1
    jump a=#1
  block 1
    load d=2 a=#0
    load d=4 a=#2
    cmp_lt d=3 a=r2 b=r4
    branch a=r3 b=#2 x=3
  block 2
    load d=5 a=#1
    const_int d=6 a=#5
    add d=7 a=r5 b=r6
    store a=#1 b=r7
    load d=8 a=#0
    const_int d=9 a=#1
    add d=10 a=r8 b=r9
    store a=#0 b=r10
    jump a=#1
  block 3
    load d=11 a=#1
    ret a=r11
end

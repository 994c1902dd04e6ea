tac-full 1
functions
fn 0 "f"
  layout params=1 locals=2 regs=16 ret=i64
  reg_types i64 i64 i64 bool i64 ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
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
    alloca d=5 a=#24
    load_field d=6 a=r5 b=#8 x=8
    load d=7 a=#1
    add d=8 a=r7 b=r6
    store_field a=r5 b=r8 x=0
    store_field a=r5 b=r2 x=8
    load_field d=9 a=r5 b=#0 x=0
    load_field d=10 a=r5 b=#8 x=0
    add d=11 a=r9 b=r10
    store a=#1 b=r11
    const_int d=12 a=#1
    add d=13 a=r2 b=r12
    store a=#0 b=r13
    jump a=#1
  block 3
    load d=14 a=#1
    ret a=r14
end

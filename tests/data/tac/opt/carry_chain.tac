tac-full 1
functions
fn 0 "f"
  layout params=2 locals=4 regs=16 ret=i64
  block 0
    store a=#0 b=r0
    store a=#1 b=r1
    store a=#3 b=r0
    const_int d=2 a=#0
    load d=3 a=#0
    load d=4 a=#1
    addc d=5 a=r3 b=r4 c=2 x=0
    addc d=6 a=r3 b=r4 c=2 x=2
    store a=#2 b=r6
    load d=7 a=#1
    load d=8 a=#3
    load d=9 a=#2
    addc d=10 a=r7 b=r8 c=9 x=0
    addc d=11 a=r7 b=r8 c=9 x=2
    store a=#2 b=r11
    load d=12 a=#2
    add d=13 a=r5 b=r10
    add d=14 a=r13 b=r12
    ret a=r14
end

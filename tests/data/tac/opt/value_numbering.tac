tac-full 1
functions
fn 0 "f"
  layout params=1 locals=1 regs=14 ret=i64
  block 0
    store a=#0 b=r0
    load d=1 a=#0
    load d=2 a=#0
    const_int d=3 a=#9
    const_int d=4 a=#9
    add d=5 a=r1 b=r3
    add d=6 a=r2 b=r4
    store a=#0 b=r6
    load d=7 a=#0
    add d=8 a=r5 b=r7
    jump a=#1
  block 1
    const_int d=9 a=#9
    add d=10 a=r8 b=r9
    ret a=r10
end

tac-full 1
globals 2
  global 0 "a" type=i64 has_init=1 init=1
  global 1 "b" type=i64 has_init=1 init=2
functions
fn 0 "f"
  layout params=1 regs=12 ret=i64
  block 0
    add d=9 a=r0 b=r0
    store_global a=#0 b=r9
    const_int d=1 a=#3
    add d=2 a=r0 b=r1
    store_global a=#0 b=r2
    store_global a=#1 b=r0
    call d=3 a=#1 x=0
    store_global a=#1 b=r2
    load_global d=4 a=#0
    add d=5 a=r4 b=r3
    store_global a=#0 b=r5
    const_int d=6 a=#0
    div d=7 a=r5 b=r1
    store_global a=#0 b=r7
    load_global d=8 a=#1
    ret a=r8
fn 1 "g"
  layout regs=2 ret=i64
  block 0
    load_global d=0 a=#1
    ret a=r0
end

tac-full 1
functions
fn 0 "f"
  layout params=1 regs=12 ret=i64
  reg_types i64 ptr i64 ptr i64 i64 ptr i64 i64 i64 i64 i64
  block 0
    alloca d=1 a=#16
    store_field a=r1 b=r0 x=0
    arg a=r1 b=#0
    call d=2 a=#1 x=1
    alloca d=3 a=#16
    store_field a=r3 b=r0 x=0
    store_field a=r3 b=r0 x=4
    load_field d=4 a=r3 b=#0 x=0
    alloca d=6 a=#12
    store_field a=r6 b=r0 x=8
    load_field d=7 a=r6 b=#8 x=0
    add d=8 a=r4 b=r7
    add d=9 a=r8 b=r2
    ret a=r9
fn 1 "g"
  layout params=1 regs=2 ret=i64
  reg_types ptr i64
  block 0
    load_field d=1 a=r0 b=#0 x=0
    ret a=r1
end

tac-full 1
functions
fn 0 "f"
  layout params=1 regs=12 ret=i64
  reg_types i64 ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  block 0
    alloca d=1 a=#16
    store_volatile a=r1 b=r0 x=8
    store_volatile a=r1 b=r0 x=2
    load_volatile d=2 a=r1 x=8
    load_volatile d=3 a=r1 x=4
    load_volatile d=4 a=r1 x=1
    load_volatile d=5 a=r1 x=8
    store_volatile a=r1 b=r0 x=1
    add d=6 a=r2 b=r3
    ret a=r6
end

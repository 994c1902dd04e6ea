tac-full 1
functions
fn 0 "main"
  layout params=0 regs=14 ret=i64
  reg_types ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  block 0
    const_int d=1 a=#10000000 b=- x=0
    add d=2 a=r1 b=#1 x=0
    heap_alloc d=0 a=r2 b=- x=0
    const_int d=3 a=#0 b=- x=0
    const_int d=4 a=#2 b=- x=0
    const_int d=5 a=#1 b=- x=0
    jump d=- a=#1 b=- x=0
  block 1
    cmp_le d=6 a=r4 b=r1 x=0
    branch d=- a=r6 b=#2 x=7
  block 2
    add d=7 a=r0 b=r4 x=0
    load_ptr d=8 a=r7 b=- x=1
    cmp_eq d=9 a=r8 b=#0 x=0
    branch d=- a=r9 b=#3 x=6
  block 3
    add d=3 a=r3 b=#1 x=0
    mul d=10 a=r4 b=r4 x=0
    jump d=- a=#4 b=- x=0
  block 4
    cmp_le d=11 a=r10 b=r1 x=0
    branch d=- a=r11 b=#5 x=6
  block 5
    add d=12 a=r0 b=r10 x=0
    store_ptr d=- a=r12 b=r5 x=1
    add d=10 a=r10 b=r4 x=0
    jump d=- a=#4 b=- x=0
  block 6
    add d=4 a=r4 b=#1 x=0
    jump d=- a=#1 b=- x=0
  block 7
    heap_free d=- a=r0 b=- x=0
    arg d=- a=r3 b=#0 x=0
    call d=- a=#1 b=- x=1
    const_int d=13 a=#0 b=- x=0
    ret d=- a=r13 b=- x=0
fn 1 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1 ret=void
  reg_types i64
end

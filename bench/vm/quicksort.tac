tac-full 1
functions
fn 0 "qsort"
  layout params=3 regs=18 ret=void
  reg_types ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  block 0
    jump d=- a=#1 b=- x=0
  block 1
    cmp_lt d=3 a=r1 b=r2 x=0
    branch d=- a=r3 b=#2 x=10
  block 2
    add d=4 a=r1 b=r2 x=0
    shr d=4 a=r4 b=#1 x=0
    shl d=5 a=r4 b=#3 x=0
    add d=6 a=r0 b=r5 x=0
    load_ptr d=7 a=r6 b=- x=8
    add d=8 a=r1 b=#0 x=0
    add d=9 a=r2 b=#0 x=0
    jump d=- a=#3 b=- x=0
  block 3
    shl d=5 a=r8 b=#3 x=0
    add d=15 a=r0 b=r5 x=0
    load_ptr d=10 a=r15 b=- x=8
    cmp_lt d=12 a=r10 b=r7 x=0
    branch d=- a=r12 b=#4 x=5
  block 4
    add d=8 a=r8 b=#1 x=0
    jump d=- a=#3 b=- x=0
  block 5
    shl d=5 a=r9 b=#3 x=0
    add d=16 a=r0 b=r5 x=0
    load_ptr d=11 a=r16 b=- x=8
    cmp_gt d=13 a=r11 b=r7 x=0
    branch d=- a=r13 b=#6 x=7
  block 6
    sub d=9 a=r9 b=#1 x=0
    jump d=- a=#5 b=- x=0
  block 7
    cmp_le d=14 a=r8 b=r9 x=0
    branch d=- a=r14 b=#8 x=9
  block 8
    store_ptr d=- a=r15 b=r11 x=8
    store_ptr d=- a=r16 b=r10 x=8
    add d=8 a=r8 b=#1 x=0
    sub d=9 a=r9 b=#1 x=0
    cmp_le d=14 a=r8 b=r9 x=0
    branch d=- a=r14 b=#3 x=9
  block 9
    arg d=- a=r0 b=#0 x=0
    arg d=- a=r1 b=#1 x=0
    arg d=- a=r9 b=#2 x=0
    call d=- a=#0 b=- x=3
    add d=1 a=r8 b=#0 x=0
    jump d=- a=#1 b=- x=0
  block 10
    ret d=- a=- b=- x=0
fn 1 "main"
  layout params=0 regs=12 ret=i64
  reg_types ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  block 0
    const_int d=1 a=#1000000 b=- x=0
    shl d=2 a=r1 b=#3 x=0
    heap_alloc d=0 a=r2 b=- x=0
    const_int d=3 a=#42 b=- x=0
    const_int d=4 a=#0 b=- x=0
    jump d=- a=#1 b=- x=0
  block 1
    cmp_lt d=5 a=r4 b=r1 x=0
    branch d=- a=r5 b=#2 x=3
  block 2
    mul d=3 a=r3 b=#16807 x=0
    mod d=3 a=r3 b=#2147483647 x=0
    shl d=6 a=r4 b=#3 x=0
    add d=7 a=r0 b=r6 x=0
    store_ptr d=- a=r7 b=r3 x=8
    add d=4 a=r4 b=#1 x=0
    jump d=- a=#1 b=- x=0
  block 3
    sub d=8 a=r1 b=#1 x=0
    const_int d=11 a=#0 b=- x=0
    arg d=- a=r0 b=#0 x=0
    arg d=- a=r11 b=#1 x=0
    arg d=- a=r8 b=#2 x=0
    call d=- a=#0 b=- x=3
    load_field d=10 a=r0 b=#0 x=0
    arg d=- a=r10 b=#0 x=0
    call d=- a=#2 b=- x=1
    load_field d=10 a=r0 b=#4000000 x=0
    arg d=- a=r10 b=#0 x=0
    call d=- a=#2 b=- x=1
    load_field d=10 a=r0 b=#7999992 x=0
    arg d=- a=r10 b=#0 x=0
    call d=- a=#2 b=- x=1
    heap_free d=- a=r0 b=- x=0
    ret d=- a=r11 b=- x=0
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1 ret=void
  reg_types i64
end

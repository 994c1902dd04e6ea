tac-full 1
functions
fn 0 "dirty"
  layout regs=3 ret=i64
  block 0
    alloca d=0 a=#400
    const_int d=1 a=#171
    const_int d=2 a=#400
    fill_bytes d=0 a=r1 b=r2
    ret a=r2
fn 1 "fresh"
  layout regs=12 locals=1 ret=i64
  block 0
    alloca d=0 a=#24
    alloca d=1 a=#300
    load_field d=2 a=r0 b=#0 x=8
    load_field d=3 a=r0 b=#16 x=8
    add d=4 a=r2 b=r3
    const_int d=5 a=#296
    add d=6 a=r1 b=r5
    load_ptr d=7 a=r6 x=4
    add d=4 a=r4 b=r7
    store a=#0 b=r4
    const_int d=8 a=#3
  block 1
    cmp_gt d=9 a=r8 b=#0
    branch a=r9 b=#2 x=3
  block 2
    alloca d=10 a=#16
    load_field d=11 a=r10 b=#8 x=8
    load d=4 a=#0
    add d=4 a=r4 b=r11
    store a=#0 b=r4
    store_field a=r10 b=r8 x=8
    sub d=8 a=r8 b=#1
    jump a=#1
  block 3
    load d=4 a=#0
    ret a=r4
fn 2 "main"
  layout regs=3 ret=i64
  block 0
    call d=0 a=#0 x=0
    call d=1 a=#1 x=0
    arg a=r1 b=#0
    call a=#3 x=1
    const_int d=2 a=#0
    ret a=r2
fn 3 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

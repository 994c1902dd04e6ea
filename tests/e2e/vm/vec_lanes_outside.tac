tac-full 1
functions
fn 0 "main"
  layout regs=6 ret=i64
  reg_types ptr i64 i64 i64 i64 i64
  block 0
    alloca d=0 a=#16
    const_int d=1 a=#7
    vec d=0 a=r1 x=1537
    const_int d=2 a=#9
    const_int d=3 a=#100
    vec d=0 a=r3 b=r2 x=1554
    const_int d=3 a=#-1
    vec d=0 a=r3 b=r2 x=1554
    const_int d=3 a=#16
    vec d=0 a=r3 b=r2 x=1554
    vec d=0 a=#16 b=r2 x=1554
    const_int d=3 a=#1
    vec d=0 a=r3 b=r2 x=1554
    const_int d=3 a=#0
    vec_get d=4 a=r0 b=r3 x=1555
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=3 a=#1
    vec_get d=4 a=r0 b=r3 x=1555
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=3 a=#15
    vec_get d=4 a=r0 b=r3 x=1555
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=3 a=#16
    vec_get d=4 a=r0 b=r3 x=1555
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=3 a=#100
    vec_get d=4 a=r0 b=r3 x=1555
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=3 a=#-1
    vec_get d=4 a=r0 b=r3 x=1555
    arg a=r4 b=#0
    call a=#1 x=1
    vec_get d=4 a=r0 b=#16 x=1555
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=5 a=#0
    ret a=r5
fn 1 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

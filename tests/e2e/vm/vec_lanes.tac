tac-full 1
functions
fn 0 "main"
  layout regs=7 ret=i64
  reg_types ptr i64 i64 i64 i64 i64 i64
  block 0
    alloca d=0 a=#16
    const_int d=1 a=#7
    vec d=0 a=r1 x=1025
    const_int d=2 a=#3
    const_int d=3 a=#4
    const_int d=4 a=#-1
    const_int d=6 a=#99
    vec d=0 a=r2 b=r6 x=1042
    vec d=0 a=r3 b=r6 x=1042
    vec d=0 a=r4 b=r6 x=1042
    vec d=0 a=#9 b=r6 x=1042
    vec_get d=5 a=r0 b=r2 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    vec_get d=5 a=r0 b=r3 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    vec_get d=5 a=r0 b=r4 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    vec_get d=5 a=r0 b=#7 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    vec_get d=5 a=r0 b=#0 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    vec_get d=5 a=r0 b=#1 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    const_int d=5 a=#0
    ret a=r5
fn 1 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

tac-full 1
functions
fn 0 "main"
  layout regs=9 ret=i64
  reg_types ptr ptr ptr i64 i64 i64 i64 u64 i64
  block 0
    alloca d=0 a=#16
    alloca d=1 a=#16
    alloca d=2 a=#16
    const_int d=3 a=#200
    vec d=0 a=r3 x=1537
    const_int d=3 a=#100
    vec d=1 a=r3 x=1537
    vec d=2 a=r0 b=r1 x=1572
    const_int d=4 a=#3
    vec_get d=5 a=r2 b=r4 x=1555
    arg a=r5 b=#0
    call a=#1 x=1
    const_int d=3 a=#-8
    vec d=0 a=r3 x=1025
    vec d=2 a=r0 b=#40 x=1035
    vec_get d=5 a=r2 b=#2 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    vec d=2 a=#1 b=r4 x=1042
    vec_get d=5 a=r2 b=#1 x=1043
    arg a=r5 b=#0
    call a=#1 x=1
    vec_get d=5 a=r2 x=1045
    arg a=r5 b=#0
    call a=#1 x=1
    cpu_features d=7
    and d=7 a=r7 b=#-1024
    arg a=r7 b=#0
    call a=#1 x=1
    const_int d=8 a=#0
    ret a=r8
fn 1 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

tac-full 1
functions
fn 0 "main"
  layout regs=21 ret=i64
  reg_types i64 i32 f64 i64 i64 i32 f32 i64 i64 u8 f64 i64 i64 i16 f32 i64 i64 u32 f64 i64 i64
  block 0
    const_int d=0 a=#2147483647
    add d=1 a=r0 b=#1
    cast d=2 a=r1 x=2820
    or d=3 a=r2 b=#0
    arg a=r3 b=#0
    call a=#1 x=1
    const_int d=4 a=#2147483647
    add d=5 a=r4 b=#1
    cast d=6 a=r5 x=2564
    or d=7 a=r6 b=#0
    arg a=r7 b=#0
    call a=#1 x=1
    const_int d=8 a=#255
    add d=9 a=r8 b=#2
    cast d=10 a=r9 x=2822
    or d=11 a=r10 b=#0
    arg a=r11 b=#0
    call a=#1 x=1
    const_int d=12 a=#32767
    add d=13 a=r12 b=#1
    cast d=14 a=r13 x=2563
    or d=15 a=r14 b=#0
    arg a=r15 b=#0
    call a=#1 x=1
    const_int d=16 a=#4294967295
    add d=17 a=r16 b=#1
    cast d=18 a=r17 x=2824
    or d=19 a=r18 b=#0
    arg a=r19 b=#0
    call a=#1 x=1
    const_int d=20 a=#0
    ret a=r20
fn 1 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

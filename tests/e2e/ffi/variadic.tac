tac-full 1
strings 4
  str 0 "%d %u %lld %.2f %s %c|%5.1f %x %llx %.3e\x0a"
  str 1 "str"
  str 2 "ddddddddddil"
  str 3 "vsum %.3f\x0a"
functions 3
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "t_vsum"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=f64
  cabi params=1 variadic=1
    ret kind=f64 size=8 align=8 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 2 "main"
  layout params=0 regs=29 ret=i64
  reg_types ptr i32 u32 i64 f32 ptr u8 f64 i16 u64 f64 i32 ptr f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 i8 i64 f64 ptr i32 i64
  block 0
    const_str d=0 a=#0
    const_int d=1 a=#-42
    const_int d=2 a=#4000000000
    const_int d=3 a=#-9000000000
    const_int d=4 a=#1075838976
    const_str d=5 a=#1
    const_int d=6 a=#90
    const_int d=7 a=#4614500768194494464
    const_int d=8 a=#255
    const_int d=9 a=#244837814094590
    const_int d=10 a=#4668012722585352536
    arg a=r0 b=#0
    arg a=r1 b=#1
    arg a=r2 b=#2
    arg a=r3 b=#3
    arg a=r4 b=#4
    arg a=r5 b=#5
    arg a=r6 b=#6
    arg a=r7 b=#7
    arg a=r8 b=#8
    arg a=r9 b=#9
    arg a=r10 b=#10
    call d=11 a=#0 x=11
    const_str d=12 a=#2
    const_int d=13 a=#4602678819172646912
    const_int d=14 a=#4607182418800017408
    const_int d=15 a=#4609434218613702656
    const_int d=16 a=#4611686018427387904
    const_int d=17 a=#4612811918334230528
    const_int d=18 a=#4613937818241073152
    const_int d=19 a=#4615063718147915776
    const_int d=20 a=#4616189618054758400
    const_int d=21 a=#4616752568008179712
    const_int d=22 a=#4617315517961601024
    const_int d=23 a=#-7
    const_int d=24 a=#1099511627776
    arg a=r12 b=#0
    arg a=r13 b=#1
    arg a=r14 b=#2
    arg a=r15 b=#3
    arg a=r16 b=#4
    arg a=r17 b=#5
    arg a=r18 b=#6
    arg a=r19 b=#7
    arg a=r20 b=#8
    arg a=r21 b=#9
    arg a=r22 b=#10
    arg a=r23 b=#11
    arg a=r24 b=#12
    call d=25 a=#1 x=13
    const_str d=26 a=#3
    arg a=r26 b=#0
    arg a=r25 b=#1
    call d=27 a=#0 x=2
    const_int d=28 a=#0
    ret a=r28
end

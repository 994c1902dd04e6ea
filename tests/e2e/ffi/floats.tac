tac-full 1
strings 4
  str 0 "f32 %.4f\x0a"
  str 1 "f64 %.6f\x0a"
  str 2 "mixed %.3f\x0a"
  str 3 "interleave %.2f\x0a"
functions 6
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "t_f32"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=f32
  cabi params=2 variadic=0
    ret kind=f32 size=4 align=4 leaves=0
    param 0 kind=f32 size=4 align=4 leaves=0
    param 1 kind=f32 size=4 align=4 leaves=0
  reg_types f32 f32
fn 2 "t_f64"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=f64
  cabi params=2 variadic=0
    ret kind=f64 size=8 align=8 leaves=0
    param 0 kind=f64 size=8 align=8 leaves=0
    param 1 kind=f64 size=8 align=8 leaves=0
  reg_types f64 f64
fn 3 "t_mixed"
  link_lib "vesk_ffi_testlib"
  layout params=4 regs=4 ret=f64
  cabi params=4 variadic=0
    ret kind=f64 size=8 align=8 leaves=0
    param 0 kind=i32 size=4 align=4 leaves=0
    param 1 kind=f64 size=8 align=8 leaves=0
    param 2 kind=f32 size=4 align=4 leaves=0
    param 3 kind=i64 size=8 align=8 leaves=0
  reg_types i32 f64 f32 i64
fn 4 "t_interleave"
  link_lib "vesk_ffi_testlib"
  layout params=18 regs=18 ret=f64
  cabi params=18 variadic=0
    ret kind=f64 size=8 align=8 leaves=0
    param 0 kind=i8 size=1 align=1 leaves=0
    param 1 kind=f32 size=4 align=4 leaves=0
    param 2 kind=i64 size=8 align=8 leaves=0
    param 3 kind=f64 size=8 align=8 leaves=0
    param 4 kind=u16 size=2 align=2 leaves=0
    param 5 kind=f32 size=4 align=4 leaves=0
    param 6 kind=i32 size=4 align=4 leaves=0
    param 7 kind=f64 size=8 align=8 leaves=0
    param 8 kind=i64 size=8 align=8 leaves=0
    param 9 kind=f32 size=4 align=4 leaves=0
    param 10 kind=u8 size=1 align=1 leaves=0
    param 11 kind=f64 size=8 align=8 leaves=0
    param 12 kind=i64 size=8 align=8 leaves=0
    param 13 kind=f32 size=4 align=4 leaves=0
    param 14 kind=i16 size=2 align=2 leaves=0
    param 15 kind=f64 size=8 align=8 leaves=0
    param 16 kind=i64 size=8 align=8 leaves=0
    param 17 kind=f64 size=8 align=8 leaves=0
  reg_types i8 f32 i64 f64 u16 f32 i32 f64 i64 f32 u8 f64 i64 f32 i16 f64 i64 f64
fn 5 "main"
  layout params=0 regs=39 ret=i64
  reg_types f32 f32 f32 ptr i32 f64 f64 f64 ptr i32 i32 f64 f32 i64 f64 ptr i32 i8 f32 i64 f64 u16 f32 i32 f64 i64 f32 u8 f64 i64 f32 i16 f64 i64 f64 f64 ptr i32 i64
  block 0
    const_int d=0 a=#1069547520
    const_int d=1 a=#3222274048
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#1 x=2
    const_str d=3 a=#0
    arg a=r3 b=#0
    arg a=r2 b=#1
    call d=4 a=#0 x=2
    const_int d=5 a=#4607182418800017408
    const_int d=6 a=#4613937818241073152
    arg a=r5 b=#0
    arg a=r6 b=#1
    call d=7 a=#2 x=2
    const_str d=8 a=#1
    arg a=r8 b=#0
    arg a=r7 b=#1
    call d=9 a=#0 x=2
    const_int d=10 a=#-7
    const_int d=11 a=#4612811918334230528
    const_int d=12 a=#1082130432
    const_int d=13 a=#1000
    arg a=r10 b=#0
    arg a=r11 b=#1
    arg a=r12 b=#2
    arg a=r13 b=#3
    call d=14 a=#3 x=4
    const_str d=15 a=#2
    arg a=r15 b=#0
    arg a=r14 b=#1
    call d=16 a=#0 x=2
    const_int d=17 a=#1
    const_int d=18 a=#1073741824
    const_int d=19 a=#3
    const_int d=20 a=#4616189618054758400
    const_int d=21 a=#5
    const_int d=22 a=#1086324736
    const_int d=23 a=#7
    const_int d=24 a=#4620693217682128896
    const_int d=25 a=#9
    const_int d=26 a=#1092616192
    const_int d=27 a=#11
    const_int d=28 a=#4622945017495814144
    const_int d=29 a=#13
    const_int d=30 a=#1096810496
    const_int d=31 a=#15
    const_int d=32 a=#4625196817309499392
    const_int d=33 a=#17
    const_int d=34 a=#4625759767262920704
    arg a=r17 b=#0
    arg a=r18 b=#1
    arg a=r19 b=#2
    arg a=r20 b=#3
    arg a=r21 b=#4
    arg a=r22 b=#5
    arg a=r23 b=#6
    arg a=r24 b=#7
    arg a=r25 b=#8
    arg a=r26 b=#9
    arg a=r27 b=#10
    arg a=r28 b=#11
    arg a=r29 b=#12
    arg a=r30 b=#13
    arg a=r31 b=#14
    arg a=r32 b=#15
    arg a=r33 b=#16
    arg a=r34 b=#17
    call d=35 a=#4 x=18
    const_str d=36 a=#3
    arg a=r36 b=#0
    arg a=r35 b=#1
    call d=37 a=#0 x=2
    const_int d=38 a=#0
    ret a=r38
end

tac-full 1
strings 10
  str 0 "i8 %d\x0a"
  str 1 "u8 %u\x0a"
  str 2 "i16 %d\x0a"
  str 3 "u16 %u\x0a"
  str 4 "i32 %d\x0a"
  str 5 "u32 %u\x0a"
  str 6 "i64 %lld\x0a"
  str 7 "u64 %llu\x0a"
  str 8 "bool %d %d\x0a"
  str 9 "widths %lld\x0a"
functions 12
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "t_i8"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=i8
  cabi params=2 variadic=0
    ret kind=i8 size=1 align=1 leaves=0
    param 0 kind=i8 size=1 align=1 leaves=0
    param 1 kind=i8 size=1 align=1 leaves=0
  reg_types i8 i8
fn 2 "t_u8"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=u8
  cabi params=2 variadic=0
    ret kind=u8 size=1 align=1 leaves=0
    param 0 kind=u8 size=1 align=1 leaves=0
    param 1 kind=u8 size=1 align=1 leaves=0
  reg_types u8 u8
fn 3 "t_i16"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=i16
  cabi params=2 variadic=0
    ret kind=i16 size=2 align=2 leaves=0
    param 0 kind=i16 size=2 align=2 leaves=0
    param 1 kind=i16 size=2 align=2 leaves=0
  reg_types i16 i16
fn 4 "t_u16"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=u16
  cabi params=2 variadic=0
    ret kind=u16 size=2 align=2 leaves=0
    param 0 kind=u16 size=2 align=2 leaves=0
    param 1 kind=u16 size=2 align=2 leaves=0
  reg_types u16 u16
fn 5 "t_i32"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=i32
  cabi params=2 variadic=0
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=i32 size=4 align=4 leaves=0
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types i32 i32
fn 6 "t_u32"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=u32
  cabi params=2 variadic=0
    ret kind=u32 size=4 align=4 leaves=0
    param 0 kind=u32 size=4 align=4 leaves=0
    param 1 kind=u32 size=4 align=4 leaves=0
  reg_types u32 u32
fn 7 "t_i64"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=i64
  cabi params=2 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
  reg_types i64 i64
fn 8 "t_u64"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=u64
  cabi params=2 variadic=0
    ret kind=u64 size=8 align=8 leaves=0
    param 0 kind=u64 size=8 align=8 leaves=0
    param 1 kind=u64 size=8 align=8 leaves=0
  reg_types u64 u64
fn 9 "t_bool"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=bool
  cabi params=2 variadic=0
    ret kind=bool size=1 align=1 leaves=0
    param 0 kind=bool size=1 align=1 leaves=0
    param 1 kind=bool size=1 align=1 leaves=0
  reg_types bool bool
fn 10 "t_widths"
  link_lib "vesk_ffi_testlib"
  layout params=9 regs=9 ret=i64
  cabi params=9 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i8 size=1 align=1 leaves=0
    param 1 kind=u8 size=1 align=1 leaves=0
    param 2 kind=i16 size=2 align=2 leaves=0
    param 3 kind=u16 size=2 align=2 leaves=0
    param 4 kind=i32 size=4 align=4 leaves=0
    param 5 kind=u32 size=4 align=4 leaves=0
    param 6 kind=i64 size=8 align=8 leaves=0
    param 7 kind=u64 size=8 align=8 leaves=0
    param 8 kind=bool size=1 align=1 leaves=0
  reg_types i8 u8 i16 u16 i32 u32 i64 u64 bool
fn 11 "main"
  layout params=0 regs=61 ret=i64
  reg_types i8 i8 i8 ptr i32 u8 u8 u8 ptr i32 i16 i16 i16 ptr i32 u16 u16 u16 ptr i32 i32 i32 i32 ptr i32 u32 u32 u32 ptr i32 i64 i64 i64 ptr i32 u64 u64 u64 ptr i32 bool bool bool bool bool bool ptr i32 i8 u8 i16 u16 i32 u32 i64 u64 bool i64 ptr i32 i64
  block 0
    const_int d=0 a=#509
    const_int d=1 a=#50
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#1 x=2
    const_str d=3 a=#0
    arg a=r3 b=#0
    arg a=r2 b=#1
    call d=4 a=#0 x=2
    const_int d=5 a=#456
    const_int d=6 a=#100
    arg a=r5 b=#0
    arg a=r6 b=#1
    call d=7 a=#2 x=2
    const_str d=8 a=#1
    arg a=r8 b=#0
    arg a=r7 b=#1
    call d=9 a=#0 x=2
    const_int d=10 a=#-300
    const_int d=11 a=#200
    arg a=r10 b=#0
    arg a=r11 b=#1
    call d=12 a=#3 x=2
    const_str d=13 a=#2
    arg a=r13 b=#0
    arg a=r12 b=#1
    call d=14 a=#0 x=2
    const_int d=15 a=#523752
    const_int d=16 a=#1000
    arg a=r15 b=#0
    arg a=r16 b=#1
    call d=17 a=#4 x=2
    const_str d=18 a=#3
    arg a=r18 b=#0
    arg a=r17 b=#1
    call d=19 a=#0 x=2
    const_int d=20 a=#100000
    const_int d=21 a=#100000
    arg a=r20 b=#0
    arg a=r21 b=#1
    call d=22 a=#5 x=2
    const_str d=23 a=#4
    arg a=r23 b=#0
    arg a=r22 b=#1
    call d=24 a=#0 x=2
    const_int d=25 a=#4000000000
    const_int d=26 a=#500000000
    arg a=r25 b=#0
    arg a=r26 b=#1
    call d=27 a=#6 x=2
    const_str d=28 a=#5
    arg a=r28 b=#0
    arg a=r27 b=#1
    call d=29 a=#0 x=2
    const_int d=30 a=#-5
    const_int d=31 a=#7
    arg a=r30 b=#0
    arg a=r31 b=#1
    call d=32 a=#7 x=2
    const_str d=33 a=#6
    arg a=r33 b=#0
    arg a=r32 b=#1
    call d=34 a=#0 x=2
    const_int d=35 a=#-1
    const_int d=36 a=#3
    arg a=r35 b=#0
    arg a=r36 b=#1
    call d=37 a=#8 x=2
    const_str d=38 a=#7
    arg a=r38 b=#0
    arg a=r37 b=#1
    call d=39 a=#0 x=2
    const_int d=40 a=#1
    const_int d=41 a=#0
    arg a=r40 b=#0
    arg a=r41 b=#1
    call d=42 a=#9 x=2
    const_int d=43 a=#257
    const_int d=44 a=#1
    arg a=r43 b=#0
    arg a=r44 b=#1
    call d=45 a=#9 x=2
    const_str d=46 a=#8
    arg a=r46 b=#0
    arg a=r42 b=#1
    arg a=r45 b=#2
    call d=47 a=#0 x=3
    const_int d=48 a=#65535
    const_int d=49 a=#511
    const_int d=50 a=#-2
    const_int d=51 a=#262143
    const_int d=52 a=#-3
    const_int d=53 a=#8589934591
    const_int d=54 a=#-4
    const_int d=55 a=#5
    const_int d=56 a=#769
    arg a=r48 b=#0
    arg a=r49 b=#1
    arg a=r50 b=#2
    arg a=r51 b=#3
    arg a=r52 b=#4
    arg a=r53 b=#5
    arg a=r54 b=#6
    arg a=r55 b=#7
    arg a=r56 b=#8
    call d=57 a=#10 x=9
    const_str d=58 a=#9
    arg a=r58 b=#0
    arg a=r57 b=#1
    call d=59 a=#0 x=2
    const_int d=60 a=#0
    ret a=r60
end

tac-full 1
strings 21
  str 0 "\x0a"
  str 1 "\xd4\xfe"
  str 2 "\x01\x02\x03"
  str 3 "`y\xfe\xff"
  str 4 "\x01\x00\xfe\xff\x03\x00"
  str 5 "\x0b\x00\x00\x00\xea\xff\xff\xff"
  str 6 "\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"
  str 7 "\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x01\x00\x00"
  str 8 "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
  str 9 "\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
  str 10 "\x00\x00\xc0?"
  str 11 "\x00\x00\xc0?\x00\x00 \xc0"
  str 12 "\x00\x00\x00?\x00\x00\xc0?\x00\x00 @"
  str 13 "\x00\x00\x00\x00\x00\x00\xd0?\x00\x00\x00\x00\x00\x00!\xc0"
  str 14 "\x00\x00\x00\x00\x00\x00\xf0?\x00\x00\x00\x00\x00\x00\x00@\x00\x00\x00\x00\x00\x00\x08@\x00\x00\x00\x00\x00\x00\x10@"
  str 15 "\xfb\xff\xff\xff\x00\x00 @"
  str 16 "\x00\x00\xc0?\x00\x00\xc0\xbf\x09\x00\x00\x00"
  str 17 "\x00\x00\x00\x00\x00\x00\x0a@\xf7\xff\xff\xff\xff\xff\xff\xff"
  str 18 "\x06\x00\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00"
  str 19 "\x08\x00\x00\x00\x09\x00\x00\x00\x0a\x00\x00\x00"
  str 20 "late %lld\x0a"
functions 22
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "t_dump"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=void
  cabi params=2 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
  reg_types ptr i64
fn 2 "t_S1"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=1 align=1 leaves=1
      leaf 0 off=0 kind=u8
    param 0 kind=struct size=1 align=1 leaves=1
      leaf 0 off=0 kind=u8
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 3 "t_S2"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=2 align=2 leaves=1
      leaf 0 off=0 kind=i16
    param 0 kind=struct size=2 align=2 leaves=1
      leaf 0 off=0 kind=i16
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 4 "t_S3"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=3 align=1 leaves=3
      leaf 0 off=0 kind=u8
      leaf 1 off=1 kind=u8
      leaf 2 off=2 kind=u8
    param 0 kind=struct size=3 align=1 leaves=3
      leaf 0 off=0 kind=u8
      leaf 1 off=1 kind=u8
      leaf 2 off=2 kind=u8
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 5 "t_S4"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=4 align=4 leaves=1
      leaf 0 off=0 kind=i32
    param 0 kind=struct size=4 align=4 leaves=1
      leaf 0 off=0 kind=i32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 6 "t_S6"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=6 align=2 leaves=3
      leaf 0 off=0 kind=i16
      leaf 1 off=2 kind=i16
      leaf 2 off=4 kind=i16
    param 0 kind=struct size=6 align=2 leaves=3
      leaf 0 off=0 kind=i16
      leaf 1 off=2 kind=i16
      leaf 2 off=4 kind=i16
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 7 "t_S8"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=8 align=4 leaves=2
      leaf 0 off=0 kind=i32
      leaf 1 off=4 kind=i32
    param 0 kind=struct size=8 align=4 leaves=2
      leaf 0 off=0 kind=i32
      leaf 1 off=4 kind=i32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 8 "t_S12"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=12 align=4 leaves=3
      leaf 0 off=0 kind=i32
      leaf 1 off=4 kind=i32
      leaf 2 off=8 kind=i32
    param 0 kind=struct size=12 align=4 leaves=3
      leaf 0 off=0 kind=i32
      leaf 1 off=4 kind=i32
      leaf 2 off=8 kind=i32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 9 "t_S16"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=i64
      leaf 1 off=8 kind=i64
    param 0 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=i64
      leaf 1 off=8 kind=i64
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 10 "t_S20"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=20 align=1 leaves=20
      leaf 0 off=0 kind=u8
      leaf 1 off=1 kind=u8
      leaf 2 off=2 kind=u8
      leaf 3 off=3 kind=u8
      leaf 4 off=4 kind=u8
      leaf 5 off=5 kind=u8
      leaf 6 off=6 kind=u8
      leaf 7 off=7 kind=u8
      leaf 8 off=8 kind=u8
      leaf 9 off=9 kind=u8
      leaf 10 off=10 kind=u8
      leaf 11 off=11 kind=u8
      leaf 12 off=12 kind=u8
      leaf 13 off=13 kind=u8
      leaf 14 off=14 kind=u8
      leaf 15 off=15 kind=u8
      leaf 16 off=16 kind=u8
      leaf 17 off=17 kind=u8
      leaf 18 off=18 kind=u8
      leaf 19 off=19 kind=u8
    param 0 kind=struct size=20 align=1 leaves=20
      leaf 0 off=0 kind=u8
      leaf 1 off=1 kind=u8
      leaf 2 off=2 kind=u8
      leaf 3 off=3 kind=u8
      leaf 4 off=4 kind=u8
      leaf 5 off=5 kind=u8
      leaf 6 off=6 kind=u8
      leaf 7 off=7 kind=u8
      leaf 8 off=8 kind=u8
      leaf 9 off=9 kind=u8
      leaf 10 off=10 kind=u8
      leaf 11 off=11 kind=u8
      leaf 12 off=12 kind=u8
      leaf 13 off=13 kind=u8
      leaf 14 off=14 kind=u8
      leaf 15 off=15 kind=u8
      leaf 16 off=16 kind=u8
      leaf 17 off=17 kind=u8
      leaf 18 off=18 kind=u8
      leaf 19 off=19 kind=u8
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 11 "t_S24"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=24 align=8 leaves=3
      leaf 0 off=0 kind=i64
      leaf 1 off=8 kind=i64
      leaf 2 off=16 kind=i64
    param 0 kind=struct size=24 align=8 leaves=3
      leaf 0 off=0 kind=i64
      leaf 1 off=8 kind=i64
      leaf 2 off=16 kind=i64
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 12 "t_F4"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=4 align=4 leaves=1
      leaf 0 off=0 kind=f32
    param 0 kind=struct size=4 align=4 leaves=1
      leaf 0 off=0 kind=f32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 13 "t_F8"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=8 align=4 leaves=2
      leaf 0 off=0 kind=f32
      leaf 1 off=4 kind=f32
    param 0 kind=struct size=8 align=4 leaves=2
      leaf 0 off=0 kind=f32
      leaf 1 off=4 kind=f32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 14 "t_F12"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=12 align=4 leaves=3
      leaf 0 off=0 kind=f32
      leaf 1 off=4 kind=f32
      leaf 2 off=8 kind=f32
    param 0 kind=struct size=12 align=4 leaves=3
      leaf 0 off=0 kind=f32
      leaf 1 off=4 kind=f32
      leaf 2 off=8 kind=f32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 15 "t_D16"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
    param 0 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 16 "t_D32"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=32 align=8 leaves=4
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
      leaf 2 off=16 kind=f64
      leaf 3 off=24 kind=f64
    param 0 kind=struct size=32 align=8 leaves=4
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
      leaf 2 off=16 kind=f64
      leaf 3 off=24 kind=f64
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 17 "t_M8"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=8 align=4 leaves=2
      leaf 0 off=0 kind=i32
      leaf 1 off=4 kind=f32
    param 0 kind=struct size=8 align=4 leaves=2
      leaf 0 off=0 kind=i32
      leaf 1 off=4 kind=f32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 18 "t_M12"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=12 align=4 leaves=3
      leaf 0 off=0 kind=f32
      leaf 1 off=4 kind=f32
      leaf 2 off=8 kind=i32
    param 0 kind=struct size=12 align=4 leaves=3
      leaf 0 off=0 kind=f32
      leaf 1 off=4 kind=f32
      leaf 2 off=8 kind=i32
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 19 "t_M16"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=i64
    param 0 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=i64
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types ptr i32
fn 20 "t_late_struct"
  link_lib "vesk_ffi_testlib"
  layout params=7 regs=7 ret=i64
  cabi params=7 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
    param 2 kind=i64 size=8 align=8 leaves=0
    param 3 kind=i64 size=8 align=8 leaves=0
    param 4 kind=i64 size=8 align=8 leaves=0
    param 5 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=i64
      leaf 1 off=8 kind=i64
    param 6 kind=struct size=12 align=4 leaves=3
      leaf 0 off=0 kind=i32
      leaf 1 off=4 kind=i32
      leaf 2 off=8 kind=i32
  reg_types i64 i64 i64 i64 i64 ptr ptr
fn 21 "main"
  layout params=0 regs=83 ret=i64
  reg_types ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr i32 ptr i64 ptr ptr i64 i64 i64 i64 i64 i64 ptr i32 i64
  block 0
    const_str d=0 a=#0
    const_int d=1 a=#7
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#2 x=2
    const_int d=3 a=#1
    arg a=r2 b=#0
    arg a=r3 b=#1
    call a=#1 x=2
    const_str d=4 a=#1
    const_int d=5 a=#7
    arg a=r4 b=#0
    arg a=r5 b=#1
    call d=6 a=#3 x=2
    const_int d=7 a=#2
    arg a=r6 b=#0
    arg a=r7 b=#1
    call a=#1 x=2
    const_str d=8 a=#2
    const_int d=9 a=#7
    arg a=r8 b=#0
    arg a=r9 b=#1
    call d=10 a=#4 x=2
    const_int d=11 a=#3
    arg a=r10 b=#0
    arg a=r11 b=#1
    call a=#1 x=2
    const_str d=12 a=#3
    const_int d=13 a=#7
    arg a=r12 b=#0
    arg a=r13 b=#1
    call d=14 a=#5 x=2
    const_int d=15 a=#4
    arg a=r14 b=#0
    arg a=r15 b=#1
    call a=#1 x=2
    const_str d=16 a=#4
    const_int d=17 a=#7
    arg a=r16 b=#0
    arg a=r17 b=#1
    call d=18 a=#6 x=2
    const_int d=19 a=#6
    arg a=r18 b=#0
    arg a=r19 b=#1
    call a=#1 x=2
    const_str d=20 a=#5
    const_int d=21 a=#7
    arg a=r20 b=#0
    arg a=r21 b=#1
    call d=22 a=#7 x=2
    const_int d=23 a=#8
    arg a=r22 b=#0
    arg a=r23 b=#1
    call a=#1 x=2
    const_str d=24 a=#6
    const_int d=25 a=#7
    arg a=r24 b=#0
    arg a=r25 b=#1
    call d=26 a=#8 x=2
    const_int d=27 a=#12
    arg a=r26 b=#0
    arg a=r27 b=#1
    call a=#1 x=2
    const_str d=28 a=#7
    const_int d=29 a=#7
    arg a=r28 b=#0
    arg a=r29 b=#1
    call d=30 a=#9 x=2
    const_int d=31 a=#16
    arg a=r30 b=#0
    arg a=r31 b=#1
    call a=#1 x=2
    const_str d=32 a=#8
    const_int d=33 a=#7
    arg a=r32 b=#0
    arg a=r33 b=#1
    call d=34 a=#10 x=2
    const_int d=35 a=#20
    arg a=r34 b=#0
    arg a=r35 b=#1
    call a=#1 x=2
    const_str d=36 a=#9
    const_int d=37 a=#7
    arg a=r36 b=#0
    arg a=r37 b=#1
    call d=38 a=#11 x=2
    const_int d=39 a=#24
    arg a=r38 b=#0
    arg a=r39 b=#1
    call a=#1 x=2
    const_str d=40 a=#10
    const_int d=41 a=#7
    arg a=r40 b=#0
    arg a=r41 b=#1
    call d=42 a=#12 x=2
    const_int d=43 a=#4
    arg a=r42 b=#0
    arg a=r43 b=#1
    call a=#1 x=2
    const_str d=44 a=#11
    const_int d=45 a=#7
    arg a=r44 b=#0
    arg a=r45 b=#1
    call d=46 a=#13 x=2
    const_int d=47 a=#8
    arg a=r46 b=#0
    arg a=r47 b=#1
    call a=#1 x=2
    const_str d=48 a=#12
    const_int d=49 a=#7
    arg a=r48 b=#0
    arg a=r49 b=#1
    call d=50 a=#14 x=2
    const_int d=51 a=#12
    arg a=r50 b=#0
    arg a=r51 b=#1
    call a=#1 x=2
    const_str d=52 a=#13
    const_int d=53 a=#7
    arg a=r52 b=#0
    arg a=r53 b=#1
    call d=54 a=#15 x=2
    const_int d=55 a=#16
    arg a=r54 b=#0
    arg a=r55 b=#1
    call a=#1 x=2
    const_str d=56 a=#14
    const_int d=57 a=#7
    arg a=r56 b=#0
    arg a=r57 b=#1
    call d=58 a=#16 x=2
    const_int d=59 a=#32
    arg a=r58 b=#0
    arg a=r59 b=#1
    call a=#1 x=2
    const_str d=60 a=#15
    const_int d=61 a=#7
    arg a=r60 b=#0
    arg a=r61 b=#1
    call d=62 a=#17 x=2
    const_int d=63 a=#8
    arg a=r62 b=#0
    arg a=r63 b=#1
    call a=#1 x=2
    const_str d=64 a=#16
    const_int d=65 a=#7
    arg a=r64 b=#0
    arg a=r65 b=#1
    call d=66 a=#18 x=2
    const_int d=67 a=#12
    arg a=r66 b=#0
    arg a=r67 b=#1
    call a=#1 x=2
    const_str d=68 a=#17
    const_int d=69 a=#7
    arg a=r68 b=#0
    arg a=r69 b=#1
    call d=70 a=#19 x=2
    const_int d=71 a=#16
    arg a=r70 b=#0
    arg a=r71 b=#1
    call a=#1 x=2
    const_str d=72 a=#18
    const_str d=73 a=#19
    const_int d=74 a=#1
    const_int d=75 a=#2
    const_int d=76 a=#3
    const_int d=77 a=#4
    const_int d=78 a=#5
    arg a=r74 b=#0
    arg a=r75 b=#1
    arg a=r76 b=#2
    arg a=r77 b=#3
    arg a=r78 b=#4
    arg a=r72 b=#5
    arg a=r73 b=#6
    call d=79 a=#20 x=7
    const_str d=80 a=#20
    arg a=r80 b=#0
    arg a=r79 b=#1
    call d=81 a=#0 x=2
    const_int d=82 a=#0
    ret a=r82
end

tac-full 1
strings 14
  str 0 "trap: C called 'cmp' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 1 "trap: C called 'wide' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 2 "trap: C called 's24' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 3 "trap: C called 'd16' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 4 "trap: C called 'm16' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 5 "trap: C called 'fsum' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 6 "sorted %lld %lld %lld %lld %lld %lld %lld %lld\x0a"
  str 7 "one stub per function %d %d\x0a"
  str 8 "stack arguments %lld\x0a"
  str 9 "through the stub %lld\x0a"
  str 10 "\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
  str 11 "\x00\x00\x00\x00\x00\x00\xf8?\x00\x00\x00\x00\x00\x00\x04@"
  str 12 "\x00\x00\x00\x00\x00\x00\x0c@\x0a\x00\x00\x00\x00\x00\x00\x00"
  str 13 "f32 callback %.2f\x0a"
cabi_sigs 1
  sig 0 params=18 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
    param 2 kind=i64 size=8 align=8 leaves=0
    param 3 kind=i64 size=8 align=8 leaves=0
    param 4 kind=i64 size=8 align=8 leaves=0
    param 5 kind=i64 size=8 align=8 leaves=0
    param 6 kind=i64 size=8 align=8 leaves=0
    param 7 kind=i64 size=8 align=8 leaves=0
    param 8 kind=f64 size=8 align=8 leaves=0
    param 9 kind=f64 size=8 align=8 leaves=0
    param 10 kind=f64 size=8 align=8 leaves=0
    param 11 kind=f64 size=8 align=8 leaves=0
    param 12 kind=f64 size=8 align=8 leaves=0
    param 13 kind=f64 size=8 align=8 leaves=0
    param 14 kind=f64 size=8 align=8 leaves=0
    param 15 kind=f64 size=8 align=8 leaves=0
    param 16 kind=f64 size=8 align=8 leaves=0
    param 17 kind=f64 size=8 align=8 leaves=0
functions 22
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "__veskrt_on_vesk_thread"
  link_lib "veskrt100"
  layout params=0 regs=0 ret=i64
fn 2 "t_dump"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=void
  cabi params=2 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
  reg_types ptr i64
fn 3 "t_sort"
  link_lib "vesk_ffi_testlib"
  layout params=3 regs=3 ret=void
  cabi params=3 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
    param 2 kind=ptr size=8 align=8 leaves=0
  reg_types ptr i64 ptr
fn 4 "t_call_many"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i64
  cabi params=1 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 5 "t_call_s24"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=24 align=8 leaves=3
      leaf 0 off=0 kind=i64
      leaf 1 off=8 kind=i64
      leaf 2 off=16 kind=i64
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=struct size=24 align=8 leaves=3
      leaf 0 off=0 kind=i64
      leaf 1 off=8 kind=i64
      leaf 2 off=16 kind=i64
  reg_types ptr ptr
fn 6 "t_call_d16"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
  reg_types ptr ptr
fn 7 "t_call_m16"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=ptr
  cabi params=2 variadic=0
    ret kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=i64
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=i64
  reg_types ptr ptr
fn 8 "t_call_f32"
  link_lib "vesk_ffi_testlib"
  layout params=3 regs=3 ret=f32
  cabi params=3 variadic=0
    ret kind=f32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=f32 size=4 align=4 leaves=0
    param 2 kind=f64 size=8 align=8 leaves=0
  reg_types ptr f32 f64
fn 9 "cmp"
  layout params=2 regs=9 ret=i32
  reg_types ptr ptr i64 i64 bool bool i32 i32 i32
  block 0
    load_ptr d=2 a=r0 x=8
    load_ptr d=3 a=r1 x=8
    cmp_gt d=4 a=r2 b=r3
    cmp_lt d=5 a=r2 b=r3
    cast d=6 a=r4 x=1025
    cast d=7 a=r5 x=1025
    sub d=8 a=r6 b=r7
    ret a=r8
fn 10 "__cabi$cmp"
  layout params=2 regs=4 ret=i32
  flags cabi_entry=1
  cabi params=2 variadic=0
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=ptr size=8 align=8 leaves=0
  reg_types ptr ptr i64 i32
  block 0
    call d=2 a=#1 x=0
    branch a=r2 b=#1 x=2
  block 1
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=3 a=#9 x=2
    ret a=r3
  block 2
    trap a=#0
    ret
fn 11 "wide"
  layout params=18 regs=32 ret=i64
  reg_types i64 i64 i64 i64 i64 i64 i64 i64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 i64 i64 i64 i64 i64 i64 f64 f64 i64 f64 f64 i64 i64 i64
  block 0
    const_int d=18 a=#10000
    mul d=19 a=r0 b=r18
    const_int d=20 a=#10
    mul d=21 a=r7 b=r20
    add d=22 a=r19 b=r21
    add d=23 a=r22 b=r6
    const_int d=24 a=#4636737291354636288
    mul d=25 a=r16 b=r24
    cast d=26 a=r25 x=1291
    const_int d=27 a=#4652007308841189376
    mul d=28 a=r17 b=r27
    cast d=29 a=r28 x=1291
    add d=30 a=r23 b=r26
    add d=31 a=r30 b=r29
    ret a=r31
fn 12 "__cabi$wide"
  layout params=18 regs=20 ret=i64
  flags cabi_entry=1
  cabi params=18 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
    param 2 kind=i64 size=8 align=8 leaves=0
    param 3 kind=i64 size=8 align=8 leaves=0
    param 4 kind=i64 size=8 align=8 leaves=0
    param 5 kind=i64 size=8 align=8 leaves=0
    param 6 kind=i64 size=8 align=8 leaves=0
    param 7 kind=i64 size=8 align=8 leaves=0
    param 8 kind=f64 size=8 align=8 leaves=0
    param 9 kind=f64 size=8 align=8 leaves=0
    param 10 kind=f64 size=8 align=8 leaves=0
    param 11 kind=f64 size=8 align=8 leaves=0
    param 12 kind=f64 size=8 align=8 leaves=0
    param 13 kind=f64 size=8 align=8 leaves=0
    param 14 kind=f64 size=8 align=8 leaves=0
    param 15 kind=f64 size=8 align=8 leaves=0
    param 16 kind=f64 size=8 align=8 leaves=0
    param 17 kind=f64 size=8 align=8 leaves=0
  reg_types i64 i64 i64 i64 i64 i64 i64 i64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 i64 i64
  block 0
    call d=18 a=#1 x=0
    branch a=r18 b=#1 x=2
  block 1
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
    arg a=r11 b=#11
    arg a=r12 b=#12
    arg a=r13 b=#13
    arg a=r14 b=#14
    arg a=r15 b=#15
    arg a=r16 b=#16
    arg a=r17 b=#17
    call d=19 a=#11 x=18
    ret a=r19
  block 2
    trap a=#1
    ret
fn 13 "s24"
  layout params=2 regs=10 ret=struct
  reg_types ptr i32 ptr i64 i64 i64 i64 i64 i64 i64
  block 0
    alloca d=2 a=#24
    cast d=3 a=r1 x=1284
    load_field d=4 a=r0 b=#0 x=8
    mul d=5 a=r4 b=r3
    store_field a=r2 b=r5 x=0
    load_field d=6 a=r0 b=#8 x=8
    add d=7 a=r6 b=r3
    store_field a=r2 b=r7 x=8
    load_field d=8 a=r0 b=#16 x=8
    sub d=9 a=r8 b=r3
    store_field a=r2 b=r9 x=16
    ret a=r2
fn 14 "__cabi$s24"
  layout params=2 regs=4 ret=struct
  flags cabi_entry=1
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
  reg_types ptr i32 i64 struct
  block 0
    call d=2 a=#1 x=0
    branch a=r2 b=#1 x=2
  block 1
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=3 a=#13 x=2
    ret a=r3
  block 2
    trap a=#2
    ret
fn 15 "d16"
  layout params=1 regs=6 ret=struct
  reg_types ptr ptr f64 f64 f64 f64
  block 0
    alloca d=1 a=#16
    load_field d=2 a=r0 b=#0 x=8
    load_field d=3 a=r0 b=#8 x=8
    const_int d=4 a=#4611686018427387904
    mul d=5 a=r2 b=r4
    store_field a=r1 b=r3 x=0
    store_field a=r1 b=r5 x=8
    ret a=r1
fn 16 "__cabi$d16"
  layout params=1 regs=3 ret=struct
  flags cabi_entry=1
  cabi params=1 variadic=0
    ret kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
    param 0 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=f64
  reg_types ptr i64 struct
  block 0
    call d=1 a=#1 x=0
    branch a=r1 b=#1 x=2
  block 1
    arg a=r0 b=#0
    call d=2 a=#15 x=1
    ret a=r2
  block 2
    trap a=#3
    ret
fn 17 "m16"
  layout params=2 regs=9 ret=struct
  reg_types i8 ptr ptr f64 i64 f64 i64 f64 i64
  block 0
    alloca d=2 a=#16
    cast d=3 a=r0 x=2818
    cast d=4 a=r0 x=1282
    load_field d=5 a=r1 b=#0 x=8
    load_field d=6 a=r1 b=#8 x=8
    mul d=7 a=r5 b=r3
    mul d=8 a=r6 b=r4
    store_field a=r2 b=r7 x=0
    store_field a=r2 b=r8 x=8
    ret a=r2
fn 18 "__cabi$m16"
  layout params=2 regs=4 ret=struct
  flags cabi_entry=1
  cabi params=2 variadic=0
    ret kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=i64
    param 0 kind=i8 size=1 align=1 leaves=0
    param 1 kind=struct size=16 align=8 leaves=2
      leaf 0 off=0 kind=f64
      leaf 1 off=8 kind=i64
  reg_types i8 ptr i64 struct
  block 0
    call d=2 a=#1 x=0
    branch a=r2 b=#1 x=2
  block 1
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=3 a=#17 x=2
    ret a=r3
  block 2
    trap a=#4
    ret
fn 19 "fsum"
  layout params=3 regs=7 ret=f32
  reg_types f32 f64 u16 f32 f32 f32 f32
  block 0
    cast d=3 a=r1 x=2571
    cast d=4 a=r2 x=2567
    add d=5 a=r0 b=r3
    add d=6 a=r5 b=r4
    ret a=r6
fn 20 "__cabi$fsum"
  layout params=3 regs=5 ret=f32
  flags cabi_entry=1
  cabi params=3 variadic=0
    ret kind=f32 size=4 align=4 leaves=0
    param 0 kind=f32 size=4 align=4 leaves=0
    param 1 kind=f64 size=8 align=8 leaves=0
    param 2 kind=u16 size=2 align=2 leaves=0
  reg_types f32 f64 u16 i64 f32
  block 0
    call d=3 a=#1 x=0
    branch a=r3 b=#1 x=2
  block 1
    arg a=r0 b=#0
    arg a=r1 b=#1
    arg a=r2 b=#2
    call d=4 a=#19 x=3
    ret a=r4
  block 2
    trap a=#5
    ret
fn 21 "main"
  layout params=0 regs=70 ret=i64
  reg_types ptr i64 i64 i64 i64 i64 i64 i64 i64 fn_ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 ptr i32 fn_ptr fn_ptr bool bool ptr i32 i64 ptr i32 i64 i64 i64 i64 i64 i64 i64 i64 i64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 ptr i32 fn_ptr ptr ptr i64 fn_ptr ptr ptr i64 fn_ptr ptr ptr i64 fn_ptr f32 f64 f32 ptr i32 i64
  block 0
    alloca d=0 a=#64
    const_int d=1 a=#42
    store_field a=r0 b=r1 x=0
    const_int d=2 a=#-7
    store_field a=r0 b=r2 x=8
    const_int d=3 a=#1000000000000
    store_field a=r0 b=r3 x=16
    const_int d=4 a=#0
    store_field a=r0 b=r4 x=24
    const_int d=5 a=#3
    store_field a=r0 b=r5 x=32
    const_int d=6 a=#-7
    store_field a=r0 b=r6 x=40
    const_int d=7 a=#99
    store_field a=r0 b=r7 x=48
    const_int d=8 a=#-5000
    store_field a=r0 b=r8 x=56
    fn_addr d=9 a=#10 x=0
    const_int d=10 a=#8
    arg a=r0 b=#0
    arg a=r10 b=#1
    arg a=r9 b=#2
    call a=#3 x=3
    load_field d=11 a=r0 b=#0 x=8
    load_field d=12 a=r0 b=#8 x=8
    load_field d=13 a=r0 b=#16 x=8
    load_field d=14 a=r0 b=#24 x=8
    load_field d=15 a=r0 b=#32 x=8
    load_field d=16 a=r0 b=#40 x=8
    load_field d=17 a=r0 b=#48 x=8
    load_field d=18 a=r0 b=#56 x=8
    const_str d=19 a=#6
    arg a=r19 b=#0
    arg a=r11 b=#1
    arg a=r12 b=#2
    arg a=r13 b=#3
    arg a=r14 b=#4
    arg a=r15 b=#5
    arg a=r16 b=#6
    arg a=r17 b=#7
    arg a=r18 b=#8
    call d=20 a=#0 x=9
    fn_addr d=21 a=#10 x=0
    fn_addr d=22 a=#12 x=0
    cmp_eq d=23 a=r9 b=r21
    cmp_ne d=24 a=r9 b=r22
    const_str d=25 a=#7
    arg a=r25 b=#0
    arg a=r23 b=#1
    arg a=r24 b=#2
    call d=26 a=#0 x=3
    arg a=r22 b=#0
    call d=27 a=#4 x=1
    const_str d=28 a=#8
    arg a=r28 b=#0
    arg a=r27 b=#1
    call d=29 a=#0 x=2
    const_int d=31 a=#9
    arg a=r31 b=#0
    const_int d=32 a=#4
    arg a=r32 b=#1
    const_int d=33 a=#0
    arg a=r33 b=#2
    const_int d=34 a=#0
    arg a=r34 b=#3
    const_int d=35 a=#0
    arg a=r35 b=#4
    const_int d=36 a=#0
    arg a=r36 b=#5
    const_int d=37 a=#0
    arg a=r37 b=#6
    const_int d=38 a=#0
    arg a=r38 b=#7
    const_int d=39 a=#0
    arg a=r39 b=#8
    const_int d=40 a=#0
    arg a=r40 b=#9
    const_int d=41 a=#0
    arg a=r41 b=#10
    const_int d=42 a=#0
    arg a=r42 b=#11
    const_int d=43 a=#0
    arg a=r43 b=#12
    const_int d=44 a=#0
    arg a=r44 b=#13
    const_int d=45 a=#0
    arg a=r45 b=#14
    const_int d=46 a=#0
    arg a=r46 b=#15
    const_int d=47 a=#0
    arg a=r47 b=#16
    const_int d=48 a=#0
    arg a=r48 b=#17
    call_ind d=30 a=r22 b=#1 x=18
    const_str d=49 a=#9
    arg a=r49 b=#0
    arg a=r30 b=#1
    call d=50 a=#0 x=2
    fn_addr d=51 a=#14 x=0
    const_str d=52 a=#10
    arg a=r51 b=#0
    arg a=r52 b=#1
    call d=53 a=#5 x=2
    const_int d=54 a=#24
    arg a=r53 b=#0
    arg a=r54 b=#1
    call a=#2 x=2
    fn_addr d=55 a=#16 x=0
    const_str d=56 a=#11
    arg a=r55 b=#0
    arg a=r56 b=#1
    call d=57 a=#6 x=2
    const_int d=58 a=#16
    arg a=r57 b=#0
    arg a=r58 b=#1
    call a=#2 x=2
    fn_addr d=59 a=#18 x=0
    const_str d=60 a=#12
    arg a=r59 b=#0
    arg a=r60 b=#1
    call d=61 a=#7 x=2
    const_int d=62 a=#16
    arg a=r61 b=#0
    arg a=r62 b=#1
    call a=#2 x=2
    fn_addr d=63 a=#20 x=0
    const_int d=64 a=#1067450368
    const_int d=65 a=#4602678819172646912
    arg a=r63 b=#0
    arg a=r64 b=#1
    arg a=r65 b=#2
    call d=66 a=#8 x=3
    const_str d=67 a=#13
    arg a=r67 b=#0
    arg a=r66 b=#1
    call d=68 a=#0 x=2
    const_int d=69 a=#0
    ret a=r69
end

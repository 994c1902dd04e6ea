tac-full 1
strings 7
  str 0 "trap: C called 'by_value' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 1 "hello %s %d %.2f\x0a"
  str 2 "libc"
  str 3 "%s-%05d-%x"
  str 4 "vesk"
  str 5 "snprintf wrote %d, strlen says %zu\x0a"
  str 6 "qsort: %d %d %d %d %d %d\x0a"
functions 9
fn 0 "__veskrt_on_vesk_thread"
  link_lib "veskrt100"
  layout params=0 regs=0 ret=i64
fn 1 "printf"
  link_lib "libc.so.6"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 2 "snprintf"
  link_lib "libc.so.6"
  layout params=3 regs=3 ret=i32
  cabi params=3 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=u64 size=8 align=8 leaves=0
    param 2 kind=ptr size=8 align=8 leaves=0
  reg_types ptr u64 ptr
fn 3 "puts"
  link_lib "libc.so.6"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=0
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 4 "strlen"
  link_lib "libc.so.6"
  layout params=1 regs=1 ret=u64
  cabi params=1 variadic=0
    ret kind=u64 size=8 align=8 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 5 "qsort"
  link_lib "libc.so.6"
  layout params=4 regs=4 ret=void
  cabi params=4 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=u64 size=8 align=8 leaves=0
    param 2 kind=u64 size=8 align=8 leaves=0
    param 3 kind=ptr size=8 align=8 leaves=0
  reg_types ptr u64 u64 ptr
fn 6 "by_value"
  layout params=2 regs=5 ret=i32
  reg_types ptr ptr i32 i32 i32
  block 0
    load_ptr d=2 a=r0 x=4
    load_ptr d=3 a=r1 x=4
    sub d=4 a=r2 b=r3
    ret a=r4
fn 7 "__cabi$by_value"
  layout params=2 regs=4 ret=i32
  flags cabi_entry=1
  cabi params=2 variadic=0
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=ptr size=8 align=8 leaves=0
  reg_types ptr ptr i64 i32
  block 0
    call d=2 a=#0 x=0
    branch a=r2 b=#1 x=2
  block 1
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=3 a=#6 x=2
    ret a=r3
  block 2
    trap a=#0
    ret
fn 8 "main"
  layout params=0 regs=35 ret=i64
  reg_types ptr ptr i32 f64 i32 ptr u64 ptr ptr i32 u32 i32 i32 u64 ptr i32 ptr i32 i32 i32 i32 i32 i32 fn_ptr u64 u64 i32 i32 i32 i32 i32 i32 ptr i32 i64
  block 0
    const_str d=0 a=#1
    const_str d=1 a=#2
    const_int d=2 a=#42
    const_int d=3 a=#4614256650576692846
    arg a=r0 b=#0
    arg a=r1 b=#1
    arg a=r2 b=#2
    arg a=r3 b=#3
    call d=4 a=#1 x=4
    alloca d=5 a=#64
    const_int d=6 a=#64
    const_str d=7 a=#3
    const_str d=8 a=#4
    const_int d=9 a=#77
    const_int d=10 a=#48879
    arg a=r5 b=#0
    arg a=r6 b=#1
    arg a=r7 b=#2
    arg a=r8 b=#3
    arg a=r9 b=#4
    arg a=r10 b=#5
    call d=11 a=#2 x=6
    arg a=r5 b=#0
    call d=12 a=#3 x=1
    arg a=r5 b=#0
    call d=13 a=#4 x=1
    const_str d=14 a=#5
    arg a=r14 b=#0
    arg a=r11 b=#1
    arg a=r13 b=#2
    call d=15 a=#1 x=3
    alloca d=16 a=#24
    const_int d=17 a=#5
    store_field a=r16 b=r17 x=1073741824
    const_int d=18 a=#-1
    store_field a=r16 b=r18 x=1073741828
    const_int d=19 a=#3
    store_field a=r16 b=r19 x=1073741832
    const_int d=20 a=#100
    store_field a=r16 b=r20 x=1073741836
    const_int d=21 a=#0
    store_field a=r16 b=r21 x=1073741840
    const_int d=22 a=#-42
    store_field a=r16 b=r22 x=1073741844
    fn_addr d=23 a=#7 x=0
    const_int d=24 a=#6
    const_int d=25 a=#4
    arg a=r16 b=#0
    arg a=r24 b=#1
    arg a=r25 b=#2
    arg a=r23 b=#3
    call a=#5 x=4
    load_field d=26 a=r16 b=#0 x=260
    load_field d=27 a=r16 b=#4 x=260
    load_field d=28 a=r16 b=#8 x=260
    load_field d=29 a=r16 b=#12 x=260
    load_field d=30 a=r16 b=#16 x=260
    load_field d=31 a=r16 b=#20 x=260
    const_str d=32 a=#6
    arg a=r32 b=#0
    arg a=r26 b=#1
    arg a=r27 b=#2
    arg a=r28 b=#3
    arg a=r29 b=#4
    arg a=r30 b=#5
    arg a=r31 b=#6
    call d=33 a=#1 x=7
    const_int d=34 a=#0
    ret a=r34
end

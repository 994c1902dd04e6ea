tac-full 1
files 1
  file 0 "strings.vesk"
strings
  str 0 "ab"
  str 1 ""
functions
fn 0 "main"
  layout regs=12 ret=i64
  reg_types ptr ptr i64 i64 ptr i64 i64 i64 i64 i64 i64 i64
  block 0
    alloca d=0 a=#24
    alloca d=1 a=#64
    const_str d=2 a=#0
    store_field a=r1 b=r2 x=0
    const_int d=3 a=#2
    store_field a=r1 b=r3 x=8
    const_int d=3 a=#-5
    store_field a=r1 b=r3 x=16
    const_int d=3 a=#-2
    store_field a=r1 b=r3 x=24
    const_int d=3 a=#1
    store_field a=r1 b=r3 x=32
    const_int d=3 a=#-4
    store_field a=r1 b=r3 x=40
    const_int d=3 a=#-1
    store_field a=r1 b=r3 x=48
    const_int d=3 a=#-3
    store_field a=r1 b=r3 x=56
    string_build d=4 a=r1 b=#4 c=0 x=16 @0:3:5
    arg a=r4 b=#0
    call a=#1 x=1
    load_field d=5 a=r0 b=#8
    arg a=r5 b=#0
    call a=#2 x=1
    load_field d=5 a=r0 b=#16
    arg a=r5 b=#0
    call a=#2 x=1
    string_drop a=r0
    string_drop a=r0
    load_field d=5 a=r0 b=#16
    arg a=r5 b=#0
    call a=#2 x=1
    const_int d=3 a=#0
    store_field a=r1 b=r3 x=8
    string_build d=4 a=r1 b=#1 c=0 x=16
    load_field d=5 a=r0 b=#0
    arg a=r5 b=#0
    call a=#2 x=1
    const_int d=3 a=#2
    store_field a=r1 b=r3 x=8
    string_build d=4 a=r1 b=#1 c=0 x=1
    string_build d=4 a=r1 b=#1 c=0 x=2147483648
    arg a=r4 b=#0
    call a=#1 x=1
    load_field d=5 a=r0 b=#16
    arg a=r5 b=#0
    call a=#2 x=1
    string_drop a=r0
    string_build d=4 a=r1 b=#1 c=0 x=2
    const_int d=3 a=#1
    store_field a=r1 b=r3 x=8
    string_build d=4 a=r1 b=#1 c=0 x=2147483648
    arg a=r4 b=#0
    call a=#1 x=1
    load_field d=5 a=r0 b=#16
    arg a=r5 b=#0
    call a=#2 x=1
    string_drop a=r0
    store_field a=r0 b=r2 x=0
    const_int d=3 a=#2
    store_field a=r0 b=r3 x=8
    store_field a=r1 b=r3 x=8
    string_build d=4 a=r1 b=#1 c=0 x=2147483648
    arg a=r4 b=#0
    call a=#1 x=1
    load_field d=5 a=r0 b=#16
    arg a=r5 b=#0
    call a=#2 x=1
    alloca d=6 a=#24
    store_field a=r6 b=r2 x=0
    store_field a=r6 b=r3 x=8
    arg a=r6 b=#0
    call a=#1 x=1
    string_drop a=r0
    const_int d=7 a=#0
    ret a=r7
fn 1 "put_str"
  link_lib "__host__out"
  layout params=1 regs=1
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

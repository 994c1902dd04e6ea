tac-full 1
strings 2
  str 0 "optional %lld %lld\x0a"
  str 1 "fallible %lld %lld\x0a"
functions 4
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "t_opt"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=optional
  cabi params=1 variadic=0
    ret kind=optional size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64
fn 2 "t_opt_fallible" symbol "t_opt"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=fallible
  cabi params=1 variadic=0
    ret kind=fallible size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64
fn 3 "main"
  layout params=0 regs=19 ret=i64
  reg_types optional i64 i64 i64 ptr i32 optional i64 i64 i64 ptr i32 fallible i64 i64 i64 ptr i32 i64
  block 0
    alloca d=0 a=#16
    const_int d=1 a=#5
    arg a=r1 b=#0
    call d=0 a=#1 x=1
    load_field d=2 a=r0 b=#0 x=8
    load_field d=3 a=r0 b=#8 x=8
    const_str d=4 a=#0
    arg a=r4 b=#0
    arg a=r2 b=#1
    arg a=r3 b=#2
    call d=5 a=#0 x=3
    alloca d=6 a=#16
    const_int d=7 a=#-2
    arg a=r7 b=#0
    call d=6 a=#1 x=1
    load_field d=8 a=r6 b=#0 x=8
    load_field d=9 a=r6 b=#8 x=8
    const_str d=10 a=#0
    arg a=r10 b=#0
    arg a=r8 b=#1
    arg a=r9 b=#2
    call d=11 a=#0 x=3
    alloca d=12 a=#16
    const_int d=13 a=#9
    arg a=r13 b=#0
    call d=12 a=#2 x=1
    load_field d=14 a=r12 b=#0 x=8
    load_field d=15 a=r12 b=#8 x=8
    const_str d=16 a=#1
    arg a=r16 b=#0
    arg a=r14 b=#1
    arg a=r15 b=#2
    call d=17 a=#0 x=3
    const_int d=18 a=#0
    ret a=r18
end

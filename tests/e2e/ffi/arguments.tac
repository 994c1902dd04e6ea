tac-full 1
strings 1
  str 0 "%lld arguments: %s %s, past them %lld\x0a"
functions 5
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "__veskrt_args_count"
  link_lib "some_library"
  layout params=0 regs=0 ret=i64
fn 2 "__veskrt_arg_get"
  link_lib "another_library"
  layout params=1 regs=1 ret=ptr
  reg_types i64
fn 3 "t_heap_free"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=void
  reg_types ptr
fn 4 "main"
  layout params=0 regs=11 ret=i64
  reg_types i64 i64 ptr i64 ptr i64 ptr i64 ptr i32 i64
  block 0
    call d=0 a=#1 x=0
    const_int d=1 a=#1
    arg a=r1 b=#0
    call d=2 a=#2 x=1
    const_int d=3 a=#2
    arg a=r3 b=#0
    call d=4 a=#2 x=1
    const_int d=5 a=#3
    arg a=r5 b=#0
    call d=6 a=#2 x=1
    cast d=7 a=r6 x=1292
    const_str d=8 a=#0
    arg a=r8 b=#0
    arg a=r0 b=#1
    arg a=r2 b=#2
    arg a=r4 b=#3
    arg a=r7 b=#4
    call d=9 a=#0 x=5
    arg a=r2 b=#0
    call a=#3 x=1
    arg a=r4 b=#0
    call a=#3 x=1
    const_int d=10 a=#0
    ret a=r10
end

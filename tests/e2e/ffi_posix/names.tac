tac-full 1
strings 1
  str 0 "%lld %lld\x0a"
functions 4
fn 0 "t_printf"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "t_add"
  link_lib "libvesk_ffi_testlib.so"
  layout params=2 regs=2 ret=i64
  reg_types i64 i64
fn 2 "t_add_again" symbol "t_add"
  link_lib "libvesk_ffi_testlib"
  layout params=2 regs=2 ret=i64
  reg_types i64 i64
fn 3 "main"
  layout params=0 regs=9 ret=i64
  reg_types i64 i64 i64 i64 i64 i64 ptr i32 i64
  block 0
    const_int d=0 a=#40
    const_int d=1 a=#2
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#1 x=2
    const_int d=3 a=#-1
    const_int d=4 a=#1
    arg a=r3 b=#0
    arg a=r4 b=#1
    call d=5 a=#2 x=2
    const_str d=6 a=#0
    arg a=r6 b=#0
    arg a=r2 b=#1
    arg a=r5 b=#2
    call d=7 a=#0 x=3
    const_int d=8 a=#0
    ret a=r8
end

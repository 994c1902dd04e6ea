tac-full 1
strings 2
  str 0 "trap: C called 'tripled' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 1 "from a C thread %lld\x0a"
functions 6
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
fn 2 "t_thread_call"
  link_lib "vesk_ffi_testlib"
  layout params=2 regs=2 ret=i64
  cabi params=2 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
    param 1 kind=i64 size=8 align=8 leaves=0
  reg_types ptr i64
fn 3 "tripled"
  layout params=1 regs=4 ret=i64
  reg_types i64 string i64 i64
  block 0
    int_to_str d=1 a=r0 x=0
    string_drop a=r1
    const_int d=2 a=#3
    mul d=3 a=r0 b=r2
    ret a=r3
fn 4 "__cabi$tripled"
  layout params=1 regs=3 ret=i64
  flags cabi_entry=1
  cabi params=1 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64 i64 i64
  block 0
    call d=1 a=#1 x=0
    branch a=r1 b=#1 x=2
  block 1
    arg a=r0 b=#0
    call d=2 a=#3 x=1
    ret a=r2
  block 2
    trap a=#0
    ret
fn 5 "main"
  layout params=0 regs=6 ret=i64
  reg_types fn_ptr i64 i64 ptr i32 i64
  block 0
    fn_addr d=0 a=#4 x=0
    const_int d=1 a=#14
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#2 x=2
    const_str d=3 a=#1
    arg a=r3 b=#0
    arg a=r2 b=#1
    call d=4 a=#0 x=2
    const_int d=5 a=#0
    ret a=r5
end

tac-full 1
strings 2
  str 0 "trap: C called 'bump' on a thread vesk did not start (mark it @any_thread)\x0a"
  str 1 "8 workers counted %lld, spawn results %lld\x0a"
globals 2
  global 0 "counter" type=i64
  global 1 "done" type=i64
functions 7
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
fn 2 "t_sleep_ms"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=void
  cabi params=1 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64
fn 3 "__veskrt_thread_spawn"
  link_lib "veskrt100"
  layout params=2 regs=2 ret=i64
  reg_types fn_ptr i64
fn 4 "bump"
  layout params=1 regs=10 ret=i64
  reg_types i64 ptr i64 i64 i64 bool i64 ptr i64 i64
  block 0
    global_addr d=1 a=#0
    const_int d=2 a=#1
    const_int d=3 a=#0
    const_int d=4 a=#1000
    jump a=#1
  block 1
    cmp_lt d=5 a=r3 b=r4
    branch a=r5 b=#2 x=3
  block 2
    atomic_add d=6 a=r1 b=r2 x=8
    add d=3 a=r3 b=r2
    jump a=#1
  block 3
    global_addr d=7 a=#1
    atomic_add d=8 a=r7 b=r2 x=8
    const_int d=9 a=#0
    ret a=r9
fn 5 "__cabi$bump"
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
    call d=2 a=#4 x=1
    ret a=r2
  block 2
    trap a=#0
    ret
fn 6 "main"
  layout params=0 regs=15 ret=i64
  reg_types fn_ptr i64 i64 i64 i64 bool i64 ptr i64 bool ptr i64 ptr i32 i64
  block 0
    fn_addr d=0 a=#5 x=0
    const_int d=1 a=#0
    const_int d=2 a=#0
    const_int d=3 a=#8
    const_int d=4 a=#1
    jump a=#1
  block 1
    cmp_lt d=5 a=r2 b=r3
    branch a=r5 b=#2 x=3
  block 2
    arg a=r0 b=#0
    arg a=r2 b=#1
    call d=6 a=#3 x=2
    add d=1 a=r1 b=r6
    add d=2 a=r2 b=r4
    jump a=#1
  block 3
    global_addr d=7 a=#1
    atomic_load d=8 a=r7 x=8
    cmp_lt d=9 a=r8 b=r3
    branch a=r9 b=#4 x=5
  block 4
    arg a=r4 b=#0
    call a=#2 x=1
    jump a=#3
  block 5
    global_addr d=10 a=#0
    atomic_load d=11 a=r10 x=8
    const_str d=12 a=#1
    arg a=r12 b=#0
    arg a=r11 b=#1
    arg a=r1 b=#2
    call d=13 a=#0 x=3
    const_int d=14 a=#0
    ret a=r14
end

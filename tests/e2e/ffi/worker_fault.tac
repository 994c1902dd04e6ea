tac-full 1
files 1
  file 0 "worker_fault.vesk"
strings 1
  str 0 "trap: C called 'wild' on a thread vesk did not start (mark it @any_thread)\x0a"
functions 6
fn 0 "__veskrt_on_vesk_thread"
  link_lib "veskrt100"
  layout params=0 regs=0 ret=i64
fn 1 "t_sleep_ms"
  link_lib "vesk_ffi_testlib"
  layout params=1 regs=1 ret=void
  cabi params=1 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64
fn 2 "__veskrt_thread_spawn"
  link_lib "veskrt100"
  layout params=2 regs=2 ret=i64
  reg_types fn_ptr i64
fn 3 "wild"
  layout params=1 regs=2 ret=i64
  reg_types ptr i64
  block 0
    load_ptr d=1 a=r0 x=8 @0:8:12
    ret a=r1
fn 4 "__cabi$wild"
  layout params=1 regs=3 ret=i64
  flags cabi_entry=1
  cabi params=1 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64 i64 i64
  block 0
    call d=1 a=#0 x=0
    branch a=r1 b=#1 x=2
  block 1
    arg a=r0 b=#0
    call d=2 a=#3 x=1
    ret a=r2
  block 2
    trap a=#0
    ret
fn 5 "main"
  layout params=0 regs=8 ret=i64
  reg_types fn_ptr i64 i64 i64 i64 i64 bool i64
  block 0
    fn_addr d=0 a=#4 x=0
    const_int d=1 a=#4611686018427387904
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#2 x=2
    const_int d=3 a=#0
    const_int d=4 a=#10000
    const_int d=5 a=#1
    jump a=#1
  block 1
    cmp_lt d=6 a=r3 b=r4
    branch a=r6 b=#2 x=3
  block 2
    arg a=r5 b=#0
    call a=#1 x=1
    add d=3 a=r3 b=r5
    jump a=#1
  block 3
    const_int d=7 a=#0
    ret a=r7
end

tac-full 1
files 1
  file 0 "support.vesk"
strings
  str 0 "support.vesk:3:5"
  str 1 "x > 1"
  str 2 "a == b"
  str 3 "parse(text)"
  str 4 "NotFound"
  str 5 "Other"
  str 6 "the list is empty"
  str 7 "trap: boom at support.vesk:9:2\x0a"
functions
fn 0 "__vkt_at"
  layout params=1 regs=1
fn 1 "__vkt_assert_fail"
  layout params=1 regs=1
fn 2 "__vkt_assert_fail_cmp"
  layout params=3 regs=3
fn 3 "__vkt_assert_err_fail"
  layout params=3 regs=3
fn 4 "__vkt_fail"
  layout params=1 regs=1
fn 5 "__vkt_trap_begin"
  layout regs=1
fn 6 "__vkt_trap_end"
  layout regs=1 ret=i64
fn 7 "__vkt_unknown"
  layout regs=1 ret=i64
fn 8 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
fn 9 "boom"
  layout regs=1
  block 0
    trap a=#7 @0:9:2
    ret
fn 10 "main"
  layout regs=12 ret=i64
  reg_types ptr ptr ptr i64 i64 ptr ptr ptr ptr i64 i64 i64
  block 0
    const_str d=0 a=#0
    arg a=r0 b=#0
    call a=#0 x=1
    const_str d=1 a=#1
    arg a=r1 b=#0
    call a=#1 x=1
    const_str d=2 a=#2
    const_int d=3 a=#3
    const_int d=4 a=#4
    arg a=r2 b=#0
    arg a=r3 b=#1
    arg a=r4 b=#2
    call a=#2 x=3
    const_str d=5 a=#3
    const_str d=6 a=#4
    alloca d=7 a=#24
    const_str d=8 a=#5
    store_field a=r7 b=r8 x=0
    const_int d=9 a=#5
    store_field a=r7 b=r9 x=8
    arg a=r5 b=#0
    arg a=r6 b=#1
    arg a=r7 b=#2
    call a=#3 x=3
    const_str d=8 a=#6
    store_field a=r7 b=r8 x=0
    const_int d=9 a=#17
    store_field a=r7 b=r9 x=8
    arg a=r7 b=#0
    call a=#4 x=1
    call a=#5 x=0
    call a=#9 x=0
    call d=10 a=#6 x=0
    arg a=r10 b=#0
    call a=#8 x=1
    call d=10 a=#6 x=0
    arg a=r10 b=#0
    call a=#8 x=1
    call d=11 a=#7 x=0
    ret a=r11
end

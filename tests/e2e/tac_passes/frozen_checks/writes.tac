tac-full 1
files 1
  file 0 "f.vesk"
globals 2
  global 0 "__rt_fz_min" type=i64
  global 1 "__rt_fz_max" type=i64
functions 10
fn 0 "rt_frozen_check"
  layout params=3 regs=3 module=1
  block 0
    ret
fn 1 "task_freeze"
  layout params=2 regs=2 module=1
  block 0
    store_global a=#0 b=r0
    store_global a=#1 b=r1
    ret
fn 2 "main"
  layout params=0 regs=2
  block 0
    const_int d=0 a=#0
    const_int d=1 a=#0
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=- a=#1 x=2
    ret
fn 3 "field"
  layout params=2 regs=2
  block 0
    store_field a=r0 b=r1 x=1073741832 @0:3:5
    ret @0:4:1
fn 4 "frame"
  layout params=1 regs=4 locals=1
  block 0
    alloca d=1 a=#16 @0:6:1
    store_ptr a=r1 b=r0 x=8 @0:6:2
    local_addr d=2 a=#0 @0:6:3
    store_ptr a=r2 b=r0 x=4 @0:6:4
    alloca d=3 a=#8 @0:6:5
    branch a=r0 b=#1 x=2 @0:6:6
  block 1
    load_field d=3 a=r0 b=#0 @0:7:1
    jump a=#2
  block 2
    store_ptr a=r3 b=r0 @0:8:1
    ret
fn 5 "staged"
  layout params=3 regs=3
  block 0
    arg a=r0 b=#0 @0:10:1
    store_ptr a=r1 b=r2 x=2 @0:10:2
    arg a=r2 b=#1 @0:10:3
    call d=- a=#3 x=2 @0:10:4
    ret
fn 6 "three"
  layout params=3 regs=3
  block 0
    vec d=0 a=r1 b=r2 x=514 @0:12:1
    move_bytes d=0 a=r1 b=r2 @0:12:2
    atomic_add d=2 a=r1 b=r2 x=4 @0:12:3
    ret a=r2 @0:12:4
fn 7 "strings"
  layout params=3 regs=5
  block 0
    string_append d=3 a=r0 b=r1 @0:14:1
    string_build d=4 a=r1 b=#2 c=2 x=2147483648 @0:14:2
    call_ind d=2 a=r1 b=#-1 x=0 @0:14:3
    ret @0:14:4
fn 8 "__veskrt_copy"
  layout params=2 regs=2
  block 0
    store_ptr a=r0 b=r1
    ret
fn 9 "threads_helper"
  layout params=2 regs=2 module=1
  block 0
    store_ptr a=r0 b=r1
    ret
end

tac-full 1
globals 2
  global 0 "__rt_fz_min" type=i64
  global 1 "__rt_fz_max" type=i64
functions 4
fn 0 "rt_frozen_check"
  layout params=3 regs=3 module=1
  block 0
    ret
fn 1 "task_freeze"
  layout params=2 regs=2 module=1
  block 0
    ret
fn 2 "main"
  layout params=0 regs=2
  block 0
    fn_addr d=0 a=#1
    const_int d=1 a=#0
    arg a=r1 b=#0
    arg a=r1 b=#1
    call_ind d=- a=r0 x=2
    ret
fn 3 "write"
  layout params=2 regs=2
  block 0
    store_ptr a=r0 b=r1
    ret
end

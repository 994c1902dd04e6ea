tac-full 1
functions
fn 0 "twice"
  layout params=1 regs=2
  block 0
    add d=1 a=r0 b=r0
    ret a=r1
fn 1 "main"
  layout regs=4 ret=i64
  block 0
    fn_addr d=0 a=#0
    const_int d=1 a=#21
    arg a=r1 b=#0
    call_ind d=2 a=r0 x=1
    arg a=r2 b=#0
    call a=#2 x=1
    arg a=r0 b=#0
    call a=#2 x=1
    const_int d=3 a=#0
    call_ind d=2 a=r3 x=0
    ret a=r2
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

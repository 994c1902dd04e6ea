tac-full 1
functions
fn 0 "main"
  layout regs=1 ret=i64
  block 0
    const_int d=0 a=#4
    arg a=r0 b=#0
    call a=#1 x=1
    ret a=r0
fn 1 "printf"
  link_lib "libc.so.6"
  layout params=1 regs=1 ret=i32
end

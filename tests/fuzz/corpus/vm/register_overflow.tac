tac-full 1
functions
fn 0 "main"
  layout regs=2 locals=1 ret=i64
  block 0
    const_int d=0 a=#4
    const_int d=2 a=#1
    ret a=r0
end

tac-full 1
functions
fn 0 "main"
  layout regs=1 ret=i64
  block 0
    add d=0 a=r0 b=r7
    jump a=#4
end

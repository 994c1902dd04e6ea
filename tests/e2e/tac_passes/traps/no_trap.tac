tac-full 1
functions 1
fn 0 "main"
  layout params=0 regs=1
  block 0
    const_int d=0 a=#7
    ret a=r0
end

tac-full 1
functions
fn 0 "main"
  block 0
    call a=#1
    ret
fn 1 "victim"
  layout locals=2 regs=3
  block 0
    const_int d=0 a=#7
    ret a=r0
end

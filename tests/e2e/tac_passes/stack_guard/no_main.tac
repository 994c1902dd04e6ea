tac-full 1
functions 2
fn 0 "main"
  layout params=0 regs=0
fn 1 "start"
  layout params=0 regs=0
  block 0
    ret
end

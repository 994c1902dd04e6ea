tac-full 1
module stack_size=8388608
functions 1
fn 0 "main"
  layout params=0 regs=0
  block 0
    ret
end

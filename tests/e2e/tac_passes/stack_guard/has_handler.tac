tac-full 1
functions 2
fn 0 "main"
  layout params=0 regs=0
  block 0
    ret
fn 1 "__vesk_stack_handler"
  layout params=3 regs=3
end

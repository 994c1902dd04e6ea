tac-full 1
functions 2
fn 0 "__vesk_trap"
  layout params=2 regs=2
  block 0
    ret
fn 1 "main"
  layout params=0 regs=0
  block 0
    ret
end

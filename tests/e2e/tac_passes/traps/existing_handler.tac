tac-full 1
strings 1
  str 0 "trap: division by zero at b.vesk:1:1\x0a"
functions 3
fn 0 "__vesk_trap"
  layout params=2 regs=2
fn 1 "main"
  layout params=0 regs=0
  block 0
    trap a=#0
    ret
fn 2 "__vesk_trap"
  layout params=2 regs=2
  block 0
    ret
end

tac-full 1
strings 3
  str 0 "trap: division by zero at d.vesk:2:3\x0a"
  str 1 "x"
  str 2 "trap: division by zero at d.vesk:2:3\x0a"
functions 1
fn 0 "main"
  layout params=0 regs=1
  block 0
    const_str d=0 a=#1
    trap a=#2
    trap a=#0
    ret
end

tac-full 1
strings 1
  str 0 "trap: division by zero at b.vesk:1:1\x0a"
globals 1
  global 0 "__veskrt_trap_hook" type=i64 extern=1
functions 1
fn 0 "main"
  layout params=0 regs=0
  block 0
    trap a=#0
    ret
end

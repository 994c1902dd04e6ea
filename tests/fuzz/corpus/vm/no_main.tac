tac-full 1
strings
  str 0 "trap: never\x0a"
functions
fn 0 "main"
  link_lib "__host__out"
  layout regs=1
fn 1 "__vesk_init"
  layout regs=1
  block 0
    trap a=#0
    ret
end

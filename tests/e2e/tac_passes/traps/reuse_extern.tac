tac-full 1
strings 1
  str 0 "trap: division by zero at b.vesk:1:1\x0a"
functions 4
fn 0 "main"
  layout params=0 regs=0
  block 0
    trap a=#0
    ret
fn 1 "WriteFile"
  link_lib "kernel32.dll"
  layout params=5 regs=5 ret=i32
  flags dead=1
fn 2 "GetStdHandle"
  link_lib "kernel32.dll"
  layout params=2 regs=2 ret=i64
fn 3 "ExitProcess"
  link_lib "user32.dll"
  layout params=1 regs=1
end

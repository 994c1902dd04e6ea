tac-full 1
files 1
  file 0 "a.vesk"
strings 2
  str 0 "trap: unwrap of null at a.vesk:2:5\x0a"
  str 1 "trap: index out of bounds at a.vesk:3:9\x0a"
globals 1
  global 0 "__veskrt_trap_hook" type=i64
functions 2
fn 0 "main"
  layout params=1 regs=2
  block 0
    add d=1 a=r0 b=r0 @0:2:1
    trap a=#0 @0:2:5
    ret a=r0 @0:2:9
fn 1 "twice"
  layout params=0 regs=0
  block 0
    trap a=#1 @0:3:9
    trap a=#99 @0:4:1
    ret @0:4:2
end

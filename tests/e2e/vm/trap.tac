tac-full 1
files 1
  file 0 "trap.vesk"
strings
  str 0 "trap: boom at trap.vesk:3:5\x0a"
functions
fn 0 "explode"
  layout regs=1
  block 0
    trap a=#0 @0:3:5
    ret
fn 1 "main"
  layout regs=2 ret=i64
  block 0
    const_int d=0 a=#1
    arg a=r0 b=#0
    call a=#2 x=1
    call d=1 a=#0 x=0 @0:7:5
    arg a=r0 b=#0
    call a=#2 x=1
    ret a=r1
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

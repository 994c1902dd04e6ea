tac-full 1
files 1
  file 0 "depth.vesk"
functions
fn 0 "down"
  layout params=1 regs=3
  block 0
    add d=1 a=r0 b=#1 @0:2:5
    arg a=r1 b=#0 @0:2:5
    call d=2 a=#0 x=1 @0:2:12
    ret a=r2
fn 1 "main"
  layout regs=2 ret=i64
  block 0
    const_int d=0 a=#0
    arg a=r0 b=#0
    call d=1 a=#0 x=1 @0:5:5
    ret a=r1
end

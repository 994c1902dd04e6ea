tac-full 1
files 1
  file 0 "fuel.vesk"
functions
fn 0 "main"
  layout regs=1 ret=i64
  block 0
    const_int d=0 a=#0 @0:2:5
    jump a=#1 @0:2:5
  block 1
    add d=0 a=r0 b=#1 @0:3:9
    jump a=#1 @0:4:5
end

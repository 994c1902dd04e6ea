tac-full 1
files 1
  file 0 "null.vesk"
functions
fn 0 "main"
  layout regs=3 ret=i64
  block 0
    const_int d=0 a=#0 @0:2:5
    const_int d=1 a=#5 @0:3:5
    store_field a=r0 b=r1 x=8 @0:4:5
    ret a=r1
end

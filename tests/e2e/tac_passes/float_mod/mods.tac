tac-full 1
files 1
  file 0 "m.vesk"
functions 3
fn 0 "rem64"
  layout params=2 regs=4 ret=f64
  reg_types f64 f64 f64 f64
  block 0
    const_int d=3 a=#0 @0:1:1
    mod d=2 a=r0 b=r1 @0:2:7
    add d=3 a=r2 b=r2 @0:3:1
    ret a=r3 @0:3:5
fn 1 "twice32"
  layout params=2 regs=4 ret=f32
  reg_types f32 f32 f32 f32
  block 0
    mod d=2 a=r0 b=r1 @0:5:3
    mod d=3 a=r2 b=r1 @0:5:9
    ret a=r3 @0:5:12
fn 2 "ints"
  layout params=2 regs=4 ret=f64
  reg_types i64 f64 i64 f64
  block 0
    mod d=2 a=r0 b=r0
    mod d=3 a=r1 b=#2
    ret a=r3
end

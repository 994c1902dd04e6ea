tac-full 1
files 1
  file 0 "build.vesk"
functions
fn 0 "main"
  layout regs=4 ret=i64
  reg_types ptr ptr i64 ptr
  block 0
    alloca d=0 a=#24
    alloca d=1 a=#16
    const_int d=2 a=#-1
    store_field a=r1 b=r2 x=8
    string_build d=3 a=r1 b=#1 c=0 x=0 @0:4:9
    ret a=r2
end

tac-full 1
files 1
  file 0 "limit.vesk"
strings
  str 0 "0123456789X"
functions
fn 0 "main"
  layout regs=6 ret=i64
  reg_types ptr ptr i64 i64 ptr i64
  block 0
    alloca d=0 a=#24
    alloca d=1 a=#16
    const_str d=2 a=#0
    store_field a=r1 b=r2 x=0
    const_int d=3 a=#10
    store_field a=r1 b=r3 x=8
    string_build d=4 a=r1 b=#1 c=0 x=0 @0:2:5
    arg a=r4 b=#0
    call a=#1 x=1
    string_drop a=r0
    const_int d=3 a=#11
    store_field a=r1 b=r3 x=8
    string_build d=4 a=r1 b=#1 c=0 x=0 @0:3:5
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=5 a=#0
    ret a=r5
fn 1 "put_str"
  link_lib "__host__out"
  layout params=1 regs=1
end

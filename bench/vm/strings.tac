tac-full 1
strings
  str 0 ","
functions
fn 0 "main"
  layout params=0 regs=10 ret=i64
  reg_types ptr ptr ptr i64 i64 i64 i64 i64 i64 i64
  block 0
    alloca d=0 a=#24 b=- x=0
    alloca d=1 a=#32 b=- x=0
    const_str d=6 a=#0 b=- x=0
    store_field d=- a=r1 b=r6 x=16
    const_int d=7 a=#1 b=- x=0
    store_field d=- a=r1 b=r7 x=24
    const_int d=7 a=#-2 b=- x=0
    store_field d=- a=r1 b=r7 x=8
    const_int d=3 a=#0 b=- x=0
    const_int d=4 a=#1000000 b=- x=0
    jump d=- a=#1 b=- x=0
  block 1
    cmp_lt d=5 a=r3 b=r4 x=0
    branch d=- a=r5 b=#2 x=3
  block 2
    store_field d=- a=r1 b=r3 x=0
    string_build d=2 a=r1 b=#2 c=0 x=2147483648
    add d=3 a=r3 b=#1 x=0
    jump d=- a=#1 b=- x=0
  block 3
    load_field d=8 a=r0 b=#8 x=0
    arg d=- a=r8 b=#0 x=0
    call d=- a=#1 b=- x=1
    string_drop d=- a=r0 b=- x=0
    const_int d=9 a=#0 b=- x=0
    ret d=- a=r9 b=- x=0
fn 1 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1 ret=void
  reg_types i64
end

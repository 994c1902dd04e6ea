tac-full 1
files 1
  file 0 "inits.vesk"
strings
  str 0 "trap: the second initialiser failed at inits.vesk:9:1\x0a"
functions
fn 0 "__vesk_init"
  layout regs=1
  block 0
    const_int d=0 a=#1
    arg a=r0 b=#0
    call a=#3 x=1
    ret
fn 1 "__vesk_init"
  layout regs=1
  block 0
    trap a=#0 @0:9:1
    ret
fn 2 "main"
  layout regs=1 ret=i64
  block 0
    const_int d=0 a=#3
    arg a=r0 b=#0
    call a=#3 x=1
    ret a=r0
fn 3 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
fn 4 "__vesk_init"
  layout regs=1
  block 0
    const_int d=0 a=#2
    arg a=r0 b=#0
    call a=#3 x=1
    ret
end

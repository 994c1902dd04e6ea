tac-full 1
strings 1
  str 0 "cos %.3f powf %.1f ldexp %.6f\x0a"
functions 5
fn 0 "printf"
  link_lib "libc.so.6"
  layout params=1 regs=1 ret=i32
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  reg_types ptr
fn 1 "cos"
  link_lib "libm.so.6"
  layout params=1 regs=1 ret=f64
  cabi params=1 variadic=0
    ret kind=f64 size=8 align=8 leaves=0
    param 0 kind=f64 size=8 align=8 leaves=0
  reg_types f64
fn 2 "powf"
  link_lib "libm.so.6"
  layout params=2 regs=2 ret=f32
  cabi params=2 variadic=0
    ret kind=f32 size=4 align=4 leaves=0
    param 0 kind=f32 size=4 align=4 leaves=0
    param 1 kind=f32 size=4 align=4 leaves=0
  reg_types f32 f32
fn 3 "ldexp"
  link_lib "libm.so.6"
  layout params=2 regs=2 ret=f64
  cabi params=2 variadic=0
    ret kind=f64 size=8 align=8 leaves=0
    param 0 kind=f64 size=8 align=8 leaves=0
    param 1 kind=i32 size=4 align=4 leaves=0
  reg_types f64 i32
fn 4 "main"
  layout params=0 regs=11 ret=i64
  reg_types f64 f64 f32 f32 f32 f64 i32 f64 ptr i32 i64
  block 0
    const_int d=0 a=#0
    arg a=r0 b=#0
    call d=1 a=#1 x=1
    const_int d=2 a=#1073741824
    const_int d=3 a=#1092616192
    arg a=r2 b=#0
    arg a=r3 b=#1
    call d=4 a=#2 x=2
    const_int d=5 a=#4604930618986332160
    const_int d=6 a=#-3
    arg a=r5 b=#0
    arg a=r6 b=#1
    call d=7 a=#3 x=2
    const_str d=8 a=#0
    arg a=r8 b=#0
    arg a=r1 b=#1
    arg a=r4 b=#2
    arg a=r7 b=#3
    call d=9 a=#0 x=4
    const_int d=10 a=#0
    ret a=r10
end

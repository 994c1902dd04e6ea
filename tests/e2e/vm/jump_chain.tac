tac-full 1
files 1
  file 0 "jump_chain.vesk"
functions
fn 0 "work"
  layout params=1 regs=3 ret=i64
  block 0
    const_int d=1 a=#0
    jump a=#1
  block 1
    cmp_lt d=2 a=r1 b=r0
    branch a=r2 b=#2 x=3
  block 2
    add d=1 a=r1 b=#1
    jump a=#1
  block 3
    ret a=r1
fn 1 "main"
  layout regs=20 ret=i64
  block 0
    const_int d=10 a=#1
    arg a=r10 b=#0
    call d=0 a=#0 x=1
    const_int d=11 a=#2
    arg a=r11 b=#0
    call d=1 a=#0 x=1
    const_int d=12 a=#3
    arg a=r12 b=#0
    call d=2 a=#0 x=1
    const_int d=13 a=#4
    arg a=r13 b=#0
    call d=3 a=#0 x=1
    const_int d=14 a=#5
    arg a=r14 b=#0
    call d=4 a=#0 x=1
    const_int d=15 a=#6
    arg a=r15 b=#0
    call d=5 a=#0 x=1
    const_int d=16 a=#0
    arg a=r16 b=#0
    call d=6 a=#0 x=1
    const_int d=7 a=#0
    const_int d=8 a=#0
    jump a=#1
  block 1
    jump a=#2
  block 2
    jump a=#3
  block 3
    jump a=#4
  block 4
    jump a=#5
  block 5
    jump a=#6
  block 6
    jump a=#7
  block 7
    jump a=#8
  block 8
    jump a=#9
  block 9
    jump a=#10
  block 10
    jump a=#11
  block 11
    cmp_lt d=9 a=r8 b=#3
    branch a=r9 b=#12 x=13
  block 12
    add d=7 a=r7 b=r0
    add d=7 a=r7 b=r1
    add d=7 a=r7 b=r2
    add d=7 a=r7 b=r3
    add d=7 a=r7 b=r4
    add d=7 a=r7 b=r5
    add d=8 a=r8 b=#1
    jump a=#11
  block 13
    add d=7 a=r7 b=r6
    arg a=r7 b=#0
    call a=#2 x=1
    const_int d=17 a=#0
    ret a=r17
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

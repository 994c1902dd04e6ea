tac-full 1
functions
fn 0 "main"
  layout regs=6 ret=i64
  block 0
    cpuid d=0 a=#0 b=#0
    arg a=r0 b=#0
    call a=#1 x=1
    cpuid d=1 a=#1 b=#1
    arg a=r1 b=#0
    call a=#1 x=1
    cpuid d=2 a=#1 b=#2
    arg a=r2 b=#0
    call a=#1 x=1
    cpuid d=3 a=#7 b=#0
    arg a=r3 b=#0
    call a=#1 x=1
    cpuid d=4 a=#7 b=#1
    arg a=r4 b=#0
    call a=#1 x=1
    cpuid d=5 a=#-1 b=#0
    arg a=r5 b=#0
    call a=#1 x=1
    ret a=r5
fn 1 "put_hex"
  link_lib "__host__out"
  layout params=1 regs=1
end

tac-full 1
functions 3
fn 0 "__vesk_cpu_features"
  layout params=0 regs=0 ret=u64
fn 1 "main"
  layout params=0 regs=1 ret=u64
  block 0
    cpu_features d=0
    ret a=r0
fn 2 "__vesk_cpu_features"
  layout params=0 regs=1 ret=u64
  block 0
    const_int d=0 a=#1
    ret a=r0
end

tac-full 1
files 1
  file 0 "c.vesk"
globals 1
  global 0 "$cpu" type=u64
functions 2
fn 0 "__vesk_init"
  layout params=0 regs=1
  reg_types u64
  block 0
    cpu_features d=0 @0:1:1
    store_global a=#0 b=r0 @0:1:1
    ret @0:1:1
fn 1 "main"
  layout params=0 regs=2 ret=u64
  reg_types u64 u64
  block 0
    cpu_features d=0 @0:4:3
    cpu_features d=1 @0:5:3
    ret a=r1 @0:6:1
end

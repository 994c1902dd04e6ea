tac-full 1
functions 1
fn 0 "main"
  layout params=0 regs=2
  block 0
    const_int d=0 a=#0
    string_drop a=r0
    string_eq d=1 a=r0 b=r0
    ret
end

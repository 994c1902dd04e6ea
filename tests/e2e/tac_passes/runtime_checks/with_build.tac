tac-full 1
functions 2
fn 0 "rt_string_build"
  layout params=4 regs=4
  block 0
    ret
fn 1 "main"
  layout params=0 regs=2
  block 0
    const_int d=0 a=#0
    string_build d=1 a=r0 b=#0 c=0
    ret
end

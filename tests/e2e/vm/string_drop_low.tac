tac-full 1
functions
fn 0 "main"
  layout regs=2 ret=i64
  block 0
    const_int d=0 a=#72
    string_drop a=r0
    const_int d=1 a=#0
    ret a=r1
end

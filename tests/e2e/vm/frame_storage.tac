tac-full 1
functions
fn 0 "big"
  layout regs=1
  block 0
    alloca d=0 a=#2097152
    ret
fn 1 "main"
  layout regs=1 ret=i64
  block 0
    call a=#0 x=0
    const_int d=0 a=#0
    ret a=r0
end

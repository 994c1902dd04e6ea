tac-full 1
functions
fn 0 "main"
  layout regs=1
  block 0
    const_int d=0 a=#0
    arg a=r0 b=#0
    const_int d=0 a=#1
    call a=#1 x=1
    ret
fn 1 "pick"
  layout params=1 regs=1
  block 0
    branch a=r0 b=#1 x=2
  block 1
    call a=#2
    ret
  block 2
    call a=#3
    ret
fn 2 "when_set"
  block 0
    ret
fn 3 "when_clear"
  block 0
    ret
end

tac-full 1
functions
fn 0 "main"
  layout regs=2
  block 0
    fn_addr d=0 a=#2
    const_int d=1 a=#0
    arg a=r1 b=#0
    call a=#1 x=1
    ret
fn 1 "called_with_zero"
  layout params=1 regs=1
  block 0
    branch a=r0 b=#1 x=2
  block 1
    call a=#3
    ret
  block 2
    ret
fn 2 "taken"
  layout params=1 regs=1
  block 0
    branch a=r0 b=#1 x=2
  block 1
    call a=#4
    ret
  block 2
    ret
fn 3 "behind_zero"
  block 0
    ret
fn 4 "behind_taken"
  block 0
    ret
end

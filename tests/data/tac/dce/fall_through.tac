tac-full 1
functions
fn 0 "__test_fallthrough"
  layout regs=1
  block 0
    const_int d=0 a=#0
  block 1
    ret
  block 2
    call a=#1
    ret
fn 1 "after_the_return"
  block 0
    ret
end

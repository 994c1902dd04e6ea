tac-full 1
functions
fn 0 "main"
  layout regs=1
  block 0
    const_int d=0 a=#5
    arg a=r0 b=#0
    call a=#1 x=1
    arg a=r0 b=#0
    call a=#2 x=1
    ret
fn 1 "through_slot"
  layout params=1 locals=1 regs=2
  block 0
    store a=#0 b=r0
    jump a=#1
  block 1
    load d=1 a=#0
    branch a=r1 b=#2 x=3
  block 2
    call a=#3
    ret
  block 3
    call a=#4
    ret
fn 2 "slot_address_taken"
  layout params=1 locals=1 regs=3
  block 0
    store a=#0 b=r0
    local_addr d=2 a=#0
    load d=1 a=#0
    branch a=r1 b=#1 x=2
  block 1
    ret
  block 2
    call a=#5
    ret
fn 3 "set_side"
  block 0
    ret
fn 4 "clear_side"
  block 0
    ret
fn 5 "clear_side_kept"
  block 0
    ret
end

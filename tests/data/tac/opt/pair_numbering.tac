tac-full 1
functions
fn 0 "f"
  layout locals=1 regs=7 ret=i64
  reg_types ptr i64 ptr fn_ptr i64 ptr i64
  local_types ptr
  block 0
    alloca d=0 a=#16
    store a=#0 b=r0
    store a=#0 b=r0
    load d=2 a=#0
    load d=5 a=#0
    fn_addr d=3 a=#1
    call_ind d=5 a=r3 b=#-1 x=0
    load_field d=4 a=r2 b=#8 x=0
    ret a=r4
fn 1 "h"
  layout regs=2 ret=optional
  reg_types ptr i64
  block 0
    alloca d=0 a=#16
    const_int d=1 a=#7
    store_field a=r0 b=r1 x=8
    ret a=r0
end

tac-full 1
functions
fn 0 "f"
  layout params=1 locals=3 regs=10 ret=i64
  local_types i64 u32 i64
  block 0
    local_addr d=1 a=#0
    store_ptr a=r1 b=r0 x=8
    local_addr d=2 a=#1
    store_ptr a=r2 b=r0 x=8
    local_addr d=3 a=#2
    store_ptr a=r3 b=r0 x=8
    load_ptr d=4 a=r3 x=8
    load d=5 a=#0
    load d=6 a=#1
    add d=7 a=r5 b=r6
    add d=8 a=r7 b=r4
    ret a=r8
end

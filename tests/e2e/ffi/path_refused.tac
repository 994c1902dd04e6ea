tac-full 1
functions 2
fn 0 "t_add"
  link_lib "./libvesk_ffi_testlib.so"
  layout params=2 regs=2 ret=i64
  reg_types i64 i64
fn 1 "main"
  layout params=0 regs=3 ret=i64
  reg_types i64 i64 i64
  block 0
    const_int d=0 a=#1
    const_int d=1 a=#2
    arg a=r0 b=#0
    arg a=r1 b=#1
    call d=2 a=#0 x=2
    ret a=r2
end

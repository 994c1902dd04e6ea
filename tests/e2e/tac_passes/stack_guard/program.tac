tac-full 1
globals 1
  global 0 "__veskrt_thread_guard" type=i64
functions 1
fn 0 "main"
  layout params=0 regs=1 ret=i64
  block 0
    const_int d=0 a=#0
    ret a=r0
end

tac-full 1
functions
fn 0 "main"
  layout regs=3 ret=i64
  block 0
    heap_alloc d=0 x=64
    heap_alloc d=1 x=16
    heap_free a=r1
    const_int d=2 a=#0
    ret a=r2
end

tac-full 1
files 1
  file 0 "memory.vesk"
functions
fn 0 "main"
  layout regs=3 ret=i64
  block 0
    heap_alloc d=0 x=800 @0:2:5
    heap_alloc d=1 x=300 @0:3:5
    const_int d=2 a=#0
    ret a=r2
end

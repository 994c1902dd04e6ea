tac-full 1
files 1
  file 0 "own.vesk"
functions 3
fn 0 "rt_alloc"
  layout params=1 regs=1
fn 1 "rt_string_build"
  layout params=4 regs=4
fn 2 "main"
  layout params=0 regs=3
  block 0
    const_int d=0 a=#0
    string_build d=1 a=r0 b=#0 c=0 @0:3:9
    string_build d=2 a=r0 b=#0 c=0 @0:4:9
    string_build d=2 a=r0 b=#0 c=0 @0:5:9
    heap_alloc d=2 x=8
    ret
end

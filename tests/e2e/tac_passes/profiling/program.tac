tac-full 1
module root_fn_offset=4 root_fn_count=3
files 1
  file 0 "p.vesk"
module_stems 2
  stem 0 "p" path="p.vesk"
  stem 1 "files" path="lib/files.vesk"
functions 8
fn 0 "__prof_add_symbol"
  layout params=3 regs=3 module=1
  block 0
    ret
fn 1 "__prof_begin"
  layout params=2 regs=2 module=1
  block 0
    ret
fn 2 "__prof_end"
  layout params=0 regs=0 module=1
  block 0
    ret
fn 3 "open"
  layout params=0 regs=0 module=1
  block 0
    ret
fn 4 "main"
  layout params=1 regs=1 ret=i64 module=0
  block 0
    branch a=r0 b=#1 x=2 @0:2:3
  block 1
    ret a=r0 @0:3:5
  block 2
    ret a=r0 @0:4:5
fn 5 "len"
  receiver "Buf"
  layout params=1 regs=1 module=0
  block 0
    ret a=r0
fn 6 "Buf.cap"
  receiver "Buf"
  layout params=1 regs=1 module=0
  block 0
    ret a=r0
fn 7 "write"
  link_lib "libc.so.6"
  layout params=3 regs=3 module=1
end

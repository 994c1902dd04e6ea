tac-full 1
functions
fn 0 "main"
  link_lib "libc.so.6"
fn 1 "helper"
  block 0
    ret
end

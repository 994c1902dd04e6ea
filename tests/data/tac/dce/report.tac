tac-full 1
module_stems
  stem 0 "app" path="/src/app.vesk"
  stem 1 "a_module_stem_that_is_far_longer_than_sixty_bytes_so_it_is_cut_short" path=""
strings
  str 0 "twice dropped"
  str 1 "twice dropped"
  str 2 "kept and dropped"
  str 3 "kept and dropped"
  str 4 "runtime text"
  str 5 ""
functions
fn 0 "main"
  layout regs=1 module=0
  block 0
    const_str d=0 a=#2
    call a=#3
    ret
fn 1 "drop_a"
  layout regs=1 module=0
  block 0
    const_str d=0 a=#0
    const_str d=0 a=#3
    ret
fn 2 "drop_b"
  layout regs=1 module=1
  block 0
    const_str d=0 a=#1
    const_str d=0 a=#5
    ret
fn 3 "rt_helper"
  layout regs=1 module=4294967295
  block 0
    ret
fn 4 "rt_dead"
  layout regs=1 module=4294967295
  block 0
    const_str d=0 a=#4
    ret
fn 5 "elsewhere"
  layout module=9
  block 0
    ret
fn 6 "extern_stays_out"
  link_lib "libc.so.6"
end

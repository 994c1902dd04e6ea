tac-full 1
module root_fn_offset=1 root_fn_count=2
comps
comp 0 "Panel"
  fns alloc=3 free=-1 vtable=-1 init_vars=-1 drop_fields=-1 init_props=-1 init_view=-1 on_mount=-1 on_unmount=-1
  meta scriptable=1
comp 1 "Hidden"
  fns alloc=4 free=-1 vtable=-1 init_vars=-1 drop_fields=-1 init_props=-1 init_view=-1 on_mount=-1 on_unmount=-1
  meta scriptable=0
functions
fn 0 "pub_outside_root"
  flags pub=1
  block 0
    ret
fn 1 "pub_in_root"
  flags pub=1
  block 0
    ret
fn 2 "private_in_root"
  block 0
    ret
fn 3 "Panel$alloc"
  block 0
    ret
fn 4 "Hidden$alloc"
  block 0
    ret
fn 5 "exported"
  flags export=1
  block 0
    ret
fn 6 "rt_alloc"
  block 0
    ret
fn 7 "__vkt_assert_fail"
  block 0
    ret
fn 8 "__vkt_"
  block 0
    ret
fn 9 "code"
  asm bodies=1
    conv 0 len=1 calls=1 bytes=c3
      asm_call at=0 fn=10
    conv 1 len=0 calls=0 bytes=-
  flags export=1
  block 0
    asm
fn 10 "called_from_code"
  block 0
    ret
end

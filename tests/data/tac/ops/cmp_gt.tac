tac-full 1
module root_fn_offset=0 root_fn_count=0 freestanding=0 profiling=0 dce_done=0 dce_stub=0 str_relocs_applied=0 want_symbol_map=0 stack_size=0
library_name -
library_api -
symbol_map -
files 1
  file 0 "ops.vesk"
module_stems 0
strings 2
  str 0 len=12 align=1 "hello\x09world\""
  str 1 len=27 align=1 "trap: boom at ops.vesk:3:4\x0a"
str_relocs 0
globals 2
  global 0 "counter" type=i64 has_init=1 init=-1 array_count=0 data_size=0 data_align=0 extern=0 alloc_counter=0
  global 1 "table" type=ptr has_init=0 init=0 array_count=0 data_size=64 data_align=16 extern=0 alloc_counter=0
cabi_sigs 1
  sig 0 params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
comps 0
functions 3
fn 0 "test"  symbol -
  receiver -
  link_lib -
  layout params=2 locals=1 regs=5 ret=i64 module=0
  flags export=0 pub=0 lib_export=0 lib_import=0 inline=0 host_adapter=0 constant_time=0 any_thread=0 import_stub=0 cabi_entry=0 link_only=0 dead=0 drop_fn=0
  part variant=0 base=0
  cabi -
  asm -
  reg_types i64 u64 i32 bool bool
  local_types i64
  blocks 1
  block 0 id=0 instrs=3
    cmp_gt d=3 a=r0 b=r1 x=0 unsigned=1 @0:3:5
    cmp_gt d=4 a=r0 b=r2 x=0 unsigned=0 @0:3:5
    ret d=- a=r2 b=- x=0 @0:3:5
fn 1 "callee"  symbol -
  receiver -
  link_lib -
  layout params=2 locals=0 regs=2 ret=i64 module=0
  flags export=0 pub=0 lib_export=0 lib_import=0 inline=0 host_adapter=0 constant_time=0 any_thread=0 import_stub=0 cabi_entry=0 link_only=0 dead=0 drop_fn=0
  part variant=0 base=0
  cabi -
  asm -
  reg_types i64 i64
  local_types
  blocks 1
  block 0 id=0 instrs=1
    ret d=- a=r0 b=- x=0 @-:0:0
fn 2 "printf"  symbol -
  receiver -
  link_lib "libc.so.6"
  layout params=1 locals=0 regs=1 ret=i32 module=0
  flags export=0 pub=0 lib_export=0 lib_import=0 inline=0 host_adapter=0 constant_time=0 any_thread=0 import_stub=0 cabi_entry=0 link_only=0 dead=0 drop_fn=0
  part variant=0 base=0
  cabi params=1 variadic=1
    ret kind=i32 size=4 align=4 leaves=0
    param 0 kind=ptr size=8 align=8 leaves=0
  asm -
  reg_types i64
  local_types
  blocks 0
end

tac-full 1
strings
  str 0 "ab"
  str 1 "cd"
  str 2 "xyz"
functions
fn 0 "main"
  layout regs=16 ret=i64
  reg_types ptr ptr ptr ptr ptr ptr i64 i64 ptr i64 i64 ptr ptr ptr ptr i64
  block 0
    alloca d=0 a=#24
    const_str d=8 a=#0
    store_field a=r0 b=r8 x=0
    const_int d=6 a=#2
    store_field a=r0 b=r6 x=8
    const_int d=6 a=#0
    store_field a=r0 b=r6 x=16
    alloca d=1 a=#24
    const_str d=8 a=#1
    store_field a=r1 b=r8 x=0
    const_int d=6 a=#2
    store_field a=r1 b=r6 x=8
    const_int d=6 a=#0
    store_field a=r1 b=r6 x=16
    string_concat d=2 a=r0 b=r1 x=0
    arg a=r2 b=#0
    call a=#1 x=1
    string_copy d=3 a=r2
    string_drop a=r2
    string_append d=4 a=r3 b=r0
    arg a=r4 b=#0
    call a=#1 x=1
    const_int d=7 a=#0
    jump a=#1
  block 1
    string_append d=4 a=r3 b=r1
    const_int d=6 a=#1
    add d=7 a=r7 b=r6
    const_int d=6 a=#30
    cmp_lt d=9 a=r7 b=r6
    branch a=r9 b=#1 x=2
  block 2
    load_field d=10 a=r3 b=#8
    arg a=r10 b=#0
    call a=#2 x=1
    string_append d=4 a=r3 b=r3
    load_field d=10 a=r3 b=#8
    arg a=r10 b=#0
    call a=#2 x=1
    string_concat d=11 a=r3 b=r0 x=16
    load_field d=10 a=r11 b=#8
    arg a=r10 b=#0
    call a=#2 x=1
    string_copy d=12 a=r3
    string_eq d=10 a=r12 b=r3
    arg a=r10 b=#0
    call a=#2 x=1
    string_eq d=10 a=r11 b=r3
    arg a=r10 b=#0
    call a=#2 x=1
    string_eq d=10 a=r0 b=r1
    arg a=r10 b=#0
    call a=#2 x=1
    alloca d=5 a=#24
    const_str d=8 a=#2
    store_field a=r5 b=r8 x=0
    const_int d=6 a=#3
    store_field a=r5 b=r6 x=8
    const_int d=6 a=#0
    store_field a=r5 b=r6 x=16
    string_append d=4 a=r5 b=r1
    arg a=r5 b=#0
    call a=#1 x=1
    arg a=r0 b=#0
    call a=#1 x=1
    const_int d=6 a=#0
    int_to_str d=13 a=r6 x=0
    arg a=r13 b=#0
    call a=#1 x=1
    string_drop a=r13
    const_int d=6 a=#-9223372036854775808
    int_to_str d=13 a=r6 x=0
    arg a=r13 b=#0
    call a=#1 x=1
    string_drop a=r13
    const_int d=6 a=#-1
    int_to_str d=13 a=r6 x=1
    arg a=r13 b=#0
    call a=#1 x=1
    string_drop a=r13
    const_int d=6 a=#-1
    int_to_str d=13 a=r6 x=0
    arg a=r13 b=#0
    call a=#1 x=1
    string_drop a=r13
    string_drop a=r3
    string_drop a=r5
    string_drop a=r11
    string_drop a=r12
    const_int d=15 a=#0
    ret a=r15
fn 1 "put_str"
  link_lib "__host__out"
  layout params=1 regs=1
fn 2 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

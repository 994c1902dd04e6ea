tac-full 1
strings
  str 0 "abc"
  str 1 "abcdefgh"
  str 2 "x"
  str 3 "abcabc"
functions
fn 0 "main"
  layout regs=123 ret=i64
  reg_types ptr ptr i64 i64 ptr ptr i64 i64 ptr ptr i64 i64 ptr i64 i64 ptr i64 i64 i64 i64 i64 ptr i64 i64 ptr i64 i64 i64 i64 i64 ptr i64 i64 i64 ptr i64 i64 ptr ptr ptr ptr ptr i64 i64 ptr i64 i64 ptr i64 i64 ptr i64 i64 ptr i64 i64 ptr i64 i64 ptr i64 i64 ptr i64 i64 ptr i64 i64 ptr i64 i64 i64 i64 ptr ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 ptr ptr i64 i64 i64 i64 ptr i64 i64 i64 i64 ptr i64 i64 i64 i64 ptr i64 i64 i64 i64 ptr i64 i64 i64 i64 ptr i64 i64 i64 ptr i64 i64 i64 i64 i64
  block 0
    alloca d=0 a=#24
    const_str d=1 a=#0
    store_field a=r0 b=r1 x=0
    const_int d=2 a=#3
    store_field a=r0 b=r2 x=8
    const_int d=3 a=#0
    store_field a=r0 b=r3 x=16
    alloca d=4 a=#24
    const_str d=5 a=#1
    store_field a=r4 b=r5 x=0
    const_int d=6 a=#8
    store_field a=r4 b=r6 x=8
    const_int d=7 a=#0
    store_field a=r4 b=r7 x=16
    alloca d=8 a=#24
    const_str d=9 a=#2
    store_field a=r8 b=r9 x=0
    const_int d=10 a=#1
    store_field a=r8 b=r10 x=8
    const_int d=11 a=#0
    store_field a=r8 b=r11 x=16
    alloca d=12 a=#24
    const_int d=13 a=#0
    store_field a=r12 b=r13 x=0
    store_field a=r12 b=r13 x=8
    store_field a=r12 b=r13 x=16
    const_int d=14 a=#0
    string_copy d=15 a=r0
    arg a=r15 b=#0
    call a=#2 x=1
    load_field d=16 a=r15 b=#8
    arg a=r16 b=#0
    call a=#1 x=1
    load_field d=17 a=r15 b=#16
    arg a=r17 b=#0
    call a=#1 x=1
    load_field d=18 a=r15 b=#0
    load_field d=19 a=r0 b=#0
    cmp_eq d=20 a=r18 b=r19
    arg a=r20 b=#0
    call a=#1 x=1
    string_concat d=21 a=r0 b=r0
    arg a=r21 b=#0
    call a=#2 x=1
    load_field d=22 a=r21 b=#8
    arg a=r22 b=#0
    call a=#1 x=1
    load_field d=23 a=r21 b=#16
    arg a=r23 b=#0
    call a=#1 x=1
    string_copy d=24 a=r21
    arg a=r24 b=#0
    call a=#2 x=1
    load_field d=25 a=r24 b=#8
    arg a=r25 b=#0
    call a=#1 x=1
    load_field d=26 a=r24 b=#16
    arg a=r26 b=#0
    call a=#1 x=1
    load_field d=27 a=r24 b=#0
    load_field d=28 a=r21 b=#0
    cmp_eq d=29 a=r27 b=r28
    arg a=r29 b=#0
    call a=#1 x=1
    string_concat d=30 a=r12 b=r12
    load_field d=31 a=r30 b=#0
    arg a=r31 b=#0
    call a=#1 x=1
    load_field d=32 a=r30 b=#8
    arg a=r32 b=#0
    call a=#1 x=1
    load_field d=33 a=r30 b=#16
    arg a=r33 b=#0
    call a=#1 x=1
    string_concat d=34 a=r0 b=r8 x=5
    arg a=r34 b=#0
    call a=#2 x=1
    load_field d=35 a=r34 b=#8
    arg a=r35 b=#0
    call a=#1 x=1
    load_field d=36 a=r34 b=#16
    arg a=r36 b=#0
    call a=#1 x=1
    string_concat d=37 a=r14 b=r0
    string_concat d=38 a=r0 b=r14
    string_copy d=39 a=r14
    string_append d=40 a=r14 b=r0
    arg a=r37 b=#0
    call a=#1 x=1
    arg a=r38 b=#0
    call a=#1 x=1
    arg a=r39 b=#0
    call a=#1 x=1
    arg a=r40 b=#0
    call a=#1 x=1
    string_concat d=41 a=r4 b=r12
    arg a=r41 b=#0
    call a=#2 x=1
    load_field d=42 a=r41 b=#8
    arg a=r42 b=#0
    call a=#1 x=1
    load_field d=43 a=r41 b=#16
    arg a=r43 b=#0
    call a=#1 x=1
    string_append d=44 a=r41 b=r8
    load_field d=45 a=r41 b=#8
    arg a=r45 b=#0
    call a=#1 x=1
    load_field d=46 a=r41 b=#16
    arg a=r46 b=#0
    call a=#1 x=1
    string_append d=47 a=r41 b=r8
    load_field d=48 a=r41 b=#8
    arg a=r48 b=#0
    call a=#1 x=1
    load_field d=49 a=r41 b=#16
    arg a=r49 b=#0
    call a=#1 x=1
    string_append d=50 a=r41 b=r8
    load_field d=51 a=r41 b=#8
    arg a=r51 b=#0
    call a=#1 x=1
    load_field d=52 a=r41 b=#16
    arg a=r52 b=#0
    call a=#1 x=1
    string_append d=53 a=r41 b=r8
    load_field d=54 a=r41 b=#8
    arg a=r54 b=#0
    call a=#1 x=1
    load_field d=55 a=r41 b=#16
    arg a=r55 b=#0
    call a=#1 x=1
    string_append d=56 a=r41 b=r8
    load_field d=57 a=r41 b=#8
    arg a=r57 b=#0
    call a=#1 x=1
    load_field d=58 a=r41 b=#16
    arg a=r58 b=#0
    call a=#1 x=1
    string_append d=59 a=r41 b=r8
    load_field d=60 a=r41 b=#8
    arg a=r60 b=#0
    call a=#1 x=1
    load_field d=61 a=r41 b=#16
    arg a=r61 b=#0
    call a=#1 x=1
    string_append d=62 a=r41 b=r8
    load_field d=63 a=r41 b=#8
    arg a=r63 b=#0
    call a=#1 x=1
    load_field d=64 a=r41 b=#16
    arg a=r64 b=#0
    call a=#1 x=1
    string_append d=65 a=r41 b=r8
    load_field d=66 a=r41 b=#8
    arg a=r66 b=#0
    call a=#1 x=1
    load_field d=67 a=r41 b=#16
    arg a=r67 b=#0
    call a=#1 x=1
    string_append d=68 a=r41 b=r8
    load_field d=69 a=r41 b=#8
    arg a=r69 b=#0
    call a=#1 x=1
    load_field d=70 a=r41 b=#16
    arg a=r70 b=#0
    call a=#1 x=1
    arg a=r41 b=#0
    call a=#2 x=1
    load_field d=71 a=r41 b=#8
    arg a=r71 b=#0
    call a=#1 x=1
    load_field d=72 a=r41 b=#16
    arg a=r72 b=#0
    call a=#1 x=1
    string_copy d=73 a=r0
    string_append d=74 a=r73 b=r8
    arg a=r73 b=#0
    call a=#2 x=1
    load_field d=75 a=r73 b=#8
    arg a=r75 b=#0
    call a=#1 x=1
    load_field d=76 a=r73 b=#16
    arg a=r76 b=#0
    call a=#1 x=1
    load_field d=77 a=r73 b=#0
    load_field d=78 a=r0 b=#0
    cmp_eq d=79 a=r77 b=r78
    arg a=r79 b=#0
    call a=#1 x=1
    string_eq d=80 a=r14 b=r14
    arg a=r80 b=#0
    call a=#1 x=1
    string_eq d=81 a=r14 b=r12
    arg a=r81 b=#0
    call a=#1 x=1
    string_eq d=82 a=r12 b=r14
    arg a=r82 b=#0
    call a=#1 x=1
    string_eq d=83 a=r0 b=r15
    arg a=r83 b=#0
    call a=#1 x=1
    string_eq d=84 a=r21 b=r24
    arg a=r84 b=#0
    call a=#1 x=1
    string_eq d=85 a=r0 b=r21
    arg a=r85 b=#0
    call a=#1 x=1
    string_eq d=86 a=r12 b=r30
    arg a=r86 b=#0
    call a=#1 x=1
    alloca d=87 a=#24
    const_str d=88 a=#3
    store_field a=r87 b=r88 x=0
    const_int d=89 a=#6
    store_field a=r87 b=r89 x=8
    const_int d=90 a=#0
    store_field a=r87 b=r90 x=16
    string_eq d=91 a=r21 b=r87
    arg a=r91 b=#0
    call a=#1 x=1
    const_int d=92 a=#0
    int_to_str d=93 a=r92
    arg a=r93 b=#0
    call a=#2 x=1
    load_field d=94 a=r93 b=#8
    arg a=r94 b=#0
    call a=#1 x=1
    load_field d=95 a=r93 b=#16
    arg a=r95 b=#0
    call a=#1 x=1
    string_drop a=r93
    load_field d=96 a=r93 b=#16
    arg a=r96 b=#0
    call a=#1 x=1
    const_int d=97 a=#-9223372036854775808
    int_to_str d=98 a=r97
    arg a=r98 b=#0
    call a=#2 x=1
    load_field d=99 a=r98 b=#8
    arg a=r99 b=#0
    call a=#1 x=1
    load_field d=100 a=r98 b=#16
    arg a=r100 b=#0
    call a=#1 x=1
    string_drop a=r98
    load_field d=101 a=r98 b=#16
    arg a=r101 b=#0
    call a=#1 x=1
    const_int d=102 a=#-1
    int_to_str d=103 a=r102 x=1
    arg a=r103 b=#0
    call a=#2 x=1
    load_field d=104 a=r103 b=#8
    arg a=r104 b=#0
    call a=#1 x=1
    load_field d=105 a=r103 b=#16
    arg a=r105 b=#0
    call a=#1 x=1
    string_drop a=r103
    load_field d=106 a=r103 b=#16
    arg a=r106 b=#0
    call a=#1 x=1
    const_int d=107 a=#-1
    int_to_str d=108 a=r107
    arg a=r108 b=#0
    call a=#2 x=1
    load_field d=109 a=r108 b=#8
    arg a=r109 b=#0
    call a=#1 x=1
    load_field d=110 a=r108 b=#16
    arg a=r110 b=#0
    call a=#1 x=1
    string_drop a=r108
    load_field d=111 a=r108 b=#16
    arg a=r111 b=#0
    call a=#1 x=1
    const_int d=112 a=#12345
    int_to_str d=113 a=r112 x=2
    arg a=r113 b=#0
    call a=#2 x=1
    load_field d=114 a=r113 b=#8
    arg a=r114 b=#0
    call a=#1 x=1
    load_field d=115 a=r113 b=#16
    arg a=r115 b=#0
    call a=#1 x=1
    const_int d=116 a=#-9223372036854775808
    int_to_str d=117 a=r116 x=3
    arg a=r117 b=#0
    call a=#2 x=1
    load_field d=118 a=r117 b=#8
    arg a=r118 b=#0
    call a=#1 x=1
    load_field d=119 a=r117 b=#16
    arg a=r119 b=#0
    call a=#1 x=1
    string_drop a=r15
    string_drop a=r21
    string_drop a=r24
    string_drop a=r30
    string_drop a=r34
    string_drop a=r41
    string_drop a=r73
    string_drop a=r21
    string_drop a=r41
    arg a=r21 b=#0
    call a=#2 x=1
    load_field d=120 a=r21 b=#8
    arg a=r120 b=#0
    call a=#1 x=1
    load_field d=121 a=r21 b=#16
    arg a=r121 b=#0
    call a=#1 x=1
    const_int d=122 a=#0
    ret a=r122
fn 1 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
fn 2 "put_str"
  link_lib "__host__out"
  layout params=1 regs=1
fn 3 "rt_alloc"
  layout params=1 regs=2 ret=i64
  reg_types i64 i64
  block 0
    const_int d=1 a=#1
    arg a=r1 b=#0
    arg a=r0 b=#1
    call d=1 a=#5 x=2
    ret a=r1
fn 4 "rt_free"
  layout params=2 regs=3
  reg_types i64 i64 i64
  block 0
    arg a=r0 b=#0
    call a=#6 x=1
    ret
fn 5 "calloc"
  link_lib "libc.so.6"
  layout params=2 regs=2 ret=i64
  cabi params=2 variadic=0
    ret kind=i64 size=8 align=8 leaves=0
    param 0 kind=u64 size=8 align=8 leaves=0
    param 1 kind=u64 size=8 align=8 leaves=0
  reg_types i64 i64
fn 6 "free"
  link_lib "libc.so.6"
  layout params=1 regs=1
  cabi params=1 variadic=0
    ret kind=void size=0 align=0 leaves=0
    param 0 kind=i64 size=8 align=8 leaves=0
  reg_types i64
end

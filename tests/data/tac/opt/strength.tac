tac-full 1
functions
fn 0 "f"
  layout params=1 locals=3 regs=90 ret=i64
  reg_types i64 i64 i64 ptr i64 bool i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 ptr ptr i64 i64 i64 i64 i64 i64 i64 i64 ptr ptr i64 i64 i64 i64 i64 i64 i64 i64 ptr ptr i64 ptr i64 i64 i64 i64 i64 i64 ptr ptr i64 ptr i64 i64 i64 i64 i64 i64 ptr ptr i64 i64 i64 i64 i64 i64 i64 i64 ptr ptr i64 ptr i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
  local_types ptr i64 i64
  block 0
    heap_alloc d=3 x=240
    store a=#0 b=r3
    const_int d=1 a=#0
    store a=#1 b=r1
    store a=#2 b=r1
    jump a=#1
  block 1
    load d=4 a=#1
    cmp_lt d=5 a=r4 b=r0
    branch a=r5 b=#2 x=3
  block 2
    load d=20 a=#1
    const_int d=21 a=#24
    mul d=22 a=r20 b=r21
    load d=23 a=#0
    add d=24 a=r23 b=r22
    load_ptr d=26 a=r24 x=8
    load d=27 a=#2
    add d=28 a=r27 b=r26
    store a=#2 b=r28
    load d=30 a=#1
    const_int d=31 a=#8
    mul d=32 a=r30 b=r31
    load d=33 a=#0
    add d=34 a=r33 b=r32
    load_ptr d=36 a=r34 x=8
    load d=37 a=#2
    add d=38 a=r37 b=r36
    store a=#2 b=r38
    load d=40 a=#1
    const_int d=41 a=#24
    mul d=42 a=r40 b=r41
    load d=43 a=#0
    add d=44 a=r43 b=r42
    const_int d=45 a=#8
    add d=46 a=r44 b=r45
    store_ptr a=r46 b=r40 x=8
    load d=50 a=#1
    const_int d=51 a=#24
    mul d=52 a=r50 b=r51
    load d=53 a=#0
    add d=54 a=r53 b=r52
    const_int d=55 a=#16
    add d=56 a=r54 b=r55
    store_ptr a=r56 b=r50 x=8
    load d=60 a=#1
    const_int d=61 a=#24
    mul d=62 a=r60 b=r61
    load d=63 a=#0
    add d=64 a=r63 b=r62
    load_ptr d=66 a=r64 x=8
    load d=67 a=#2
    add d=68 a=r67 b=r66
    store a=#2 b=r68
    load d=70 a=#1
    const_int d=71 a=#24
    mul d=72 a=r70 b=r71
    load d=73 a=#0
    add d=74 a=r73 b=r72
    const_int d=75 a=#8
    add d=76 a=r74 b=r75
    store_ptr a=r76 b=r70 x=8
    load d=6 a=#1
    const_int d=7 a=#1
    add d=8 a=r6 b=r7
    store a=#1 b=r8
    jump a=#1
  block 3
    load d=9 a=#0
    load_ptr d=10 a=r9 x=8
    load d=11 a=#2
    add d=12 a=r10 b=r11
    heap_free a=r9
    ret a=r12
end

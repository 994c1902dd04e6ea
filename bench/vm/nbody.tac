tac-full 1
functions
fn 0 "advance"
  layout params=2 regs=33 ret=void
  reg_types ptr f64 ptr ptr ptr ptr bool bool f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64
  block 0
    add d=4 a=r0 b=#280 x=0
    sub d=5 a=r4 b=#56 x=0
    add d=2 a=r0 b=#0 x=0
    jump d=- a=#1 b=- x=0
  block 1
    cmp_lt d=6 a=r2 b=r5 x=0
    branch d=- a=r6 b=#2 x=6
  block 2
    load_field d=8 a=r2 b=#0 x=0
    load_field d=9 a=r2 b=#8 x=0
    load_field d=10 a=r2 b=#16 x=0
    load_field d=11 a=r2 b=#24 x=0
    load_field d=12 a=r2 b=#32 x=0
    load_field d=13 a=r2 b=#40 x=0
    load_field d=14 a=r2 b=#48 x=0
    add d=3 a=r2 b=#56 x=0
    jump d=- a=#3 b=- x=0
  block 3
    cmp_lt d=7 a=r3 b=r4 x=0
    branch d=- a=r7 b=#4 x=5
  block 4
    load_field d=15 a=r3 b=#0 x=0
    load_field d=16 a=r3 b=#8 x=0
    load_field d=17 a=r3 b=#16 x=0
    load_field d=18 a=r3 b=#24 x=0
    load_field d=19 a=r3 b=#32 x=0
    load_field d=20 a=r3 b=#40 x=0
    load_field d=21 a=r3 b=#48 x=0
    sub d=22 a=r8 b=r15 x=0
    sub d=23 a=r9 b=r16 x=0
    sub d=24 a=r10 b=r17 x=0
    mul d=25 a=r22 b=r22 x=0
    mul d=26 a=r23 b=r23 x=0
    add d=25 a=r25 b=r26 x=0
    mul d=26 a=r24 b=r24 x=0
    add d=25 a=r25 b=r26 x=0
    fsqrt d=27 a=r25 b=- x=0
    mul d=26 a=r25 b=r27 x=0
    div d=28 a=r1 b=r26 x=0
    mul d=29 a=r14 b=r28 x=0
    mul d=30 a=r21 b=r28 x=0
    mul d=31 a=r22 b=r30 x=0
    sub d=11 a=r11 b=r31 x=0
    mul d=32 a=r22 b=r29 x=0
    add d=18 a=r18 b=r32 x=0
    mul d=31 a=r23 b=r30 x=0
    sub d=12 a=r12 b=r31 x=0
    mul d=32 a=r23 b=r29 x=0
    add d=19 a=r19 b=r32 x=0
    mul d=31 a=r24 b=r30 x=0
    sub d=13 a=r13 b=r31 x=0
    mul d=32 a=r24 b=r29 x=0
    add d=20 a=r20 b=r32 x=0
    store_field d=- a=r3 b=r18 x=24
    store_field d=- a=r3 b=r19 x=32
    store_field d=- a=r3 b=r20 x=40
    add d=3 a=r3 b=#56 x=0
    jump d=- a=#3 b=- x=0
  block 5
    store_field d=- a=r2 b=r11 x=24
    store_field d=- a=r2 b=r12 x=32
    store_field d=- a=r2 b=r13 x=40
    add d=2 a=r2 b=#56 x=0
    jump d=- a=#1 b=- x=0
  block 6
    add d=2 a=r0 b=#0 x=0
    jump d=- a=#7 b=- x=0
  block 7
    cmp_lt d=6 a=r2 b=r4 x=0
    branch d=- a=r6 b=#8 x=9
  block 8
    load_field d=8 a=r2 b=#0 x=0
    load_field d=11 a=r2 b=#24 x=0
    mul d=31 a=r1 b=r11 x=0
    add d=8 a=r8 b=r31 x=0
    store_field d=- a=r2 b=r8 x=0
    load_field d=9 a=r2 b=#8 x=0
    load_field d=12 a=r2 b=#32 x=0
    mul d=31 a=r1 b=r12 x=0
    add d=9 a=r9 b=r31 x=0
    store_field d=- a=r2 b=r9 x=8
    load_field d=10 a=r2 b=#16 x=0
    load_field d=13 a=r2 b=#40 x=0
    mul d=31 a=r1 b=r13 x=0
    add d=10 a=r10 b=r31 x=0
    store_field d=- a=r2 b=r10 x=16
    add d=2 a=r2 b=#56 x=0
    jump d=- a=#7 b=- x=0
  block 9
    ret d=- a=- b=- x=0
fn 1 "energy"
  layout params=1 regs=26 ret=f64
  reg_types ptr ptr ptr ptr bool bool f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64
  block 0
    const_int d=6 a=#0 b=- x=0
    const_int d=7 a=#4602678819172646912 b=- x=0
    add d=3 a=r0 b=#280 x=0
    add d=1 a=r0 b=#0 x=0
    jump d=- a=#1 b=- x=0
  block 1
    cmp_lt d=4 a=r1 b=r3 x=0
    branch d=- a=r4 b=#2 x=6
  block 2
    load_field d=8 a=r1 b=#0 x=0
    load_field d=9 a=r1 b=#8 x=0
    load_field d=10 a=r1 b=#16 x=0
    load_field d=11 a=r1 b=#24 x=0
    load_field d=12 a=r1 b=#32 x=0
    load_field d=13 a=r1 b=#40 x=0
    load_field d=14 a=r1 b=#48 x=0
    mul d=24 a=r11 b=r11 x=0
    mul d=23 a=r12 b=r12 x=0
    add d=24 a=r24 b=r23 x=0
    mul d=23 a=r13 b=r13 x=0
    add d=24 a=r24 b=r23 x=0
    mul d=23 a=r7 b=r14 x=0
    mul d=23 a=r23 b=r24 x=0
    add d=6 a=r6 b=r23 x=0
    add d=2 a=r1 b=#56 x=0
    jump d=- a=#3 b=- x=0
  block 3
    cmp_lt d=5 a=r2 b=r3 x=0
    branch d=- a=r5 b=#4 x=5
  block 4
    load_field d=15 a=r2 b=#0 x=0
    load_field d=16 a=r2 b=#8 x=0
    load_field d=17 a=r2 b=#16 x=0
    load_field d=18 a=r2 b=#48 x=0
    sub d=19 a=r8 b=r15 x=0
    sub d=20 a=r9 b=r16 x=0
    sub d=21 a=r10 b=r17 x=0
    mul d=22 a=r19 b=r19 x=0
    mul d=23 a=r20 b=r20 x=0
    add d=22 a=r22 b=r23 x=0
    mul d=23 a=r21 b=r21 x=0
    add d=22 a=r22 b=r23 x=0
    fsqrt d=25 a=r22 b=- x=0
    mul d=23 a=r14 b=r18 x=0
    div d=23 a=r23 b=r25 x=0
    sub d=6 a=r6 b=r23 x=0
    add d=2 a=r2 b=#56 x=0
    jump d=- a=#3 b=- x=0
  block 5
    add d=1 a=r1 b=#56 x=0
    jump d=- a=#1 b=- x=0
  block 6
    ret d=- a=r6 b=- x=0
fn 2 "main"
  layout params=0 regs=7 ret=i64
  reg_types ptr f64 i64 i64 i64 i64 f64
  block 0
    heap_alloc d=0 a=- b=- x=280
    const_int d=1 a=#0 b=- x=0
    store_field d=- a=r0 b=r1 x=0
    const_int d=1 a=#0 b=- x=0
    store_field d=- a=r0 b=r1 x=8
    const_int d=1 a=#0 b=- x=0
    store_field d=- a=r0 b=r1 x=16
    const_int d=1 a=#-4667585285551237389 b=- x=0
    store_field d=- a=r0 b=r1 x=24
    const_int d=1 a=#-4653673150589924869 b=- x=0
    store_field d=- a=r0 b=r1 x=32
    const_int d=1 a=#4537685806907361905 b=- x=0
    store_field d=- a=r0 b=r1 x=40
    const_int d=1 a=#4630752910647379422 b=- x=0
    store_field d=- a=r0 b=r1 x=48
    const_int d=1 a=#4617136985637443884 b=- x=0
    store_field d=- a=r0 b=r1 x=56
    const_int d=1 a=#-4615467600764216452 b=- x=0
    store_field d=- a=r0 b=r1 x=64
    const_int d=1 a=#-4631240860977730576 b=- x=0
    store_field d=- a=r0 b=r1 x=72
    const_int d=1 a=#4603636522180398268 b=- x=0
    store_field d=- a=r0 b=r1 x=80
    const_int d=1 a=#4613514450253485211 b=- x=0
    store_field d=- a=r0 b=r1 x=88
    const_int d=1 a=#-4640446117579192555 b=- x=0
    store_field d=- a=r0 b=r1 x=96
    const_int d=1 a=#4585593052079010776 b=- x=0
    store_field d=- a=r0 b=r1 x=104
    const_int d=1 a=#4620886515960171111 b=- x=0
    store_field d=- a=r0 b=r1 x=112
    const_int d=1 a=#4616330128746480048 b=- x=0
    store_field d=- a=r0 b=r1 x=120
    const_int d=1 a=#-4622431185293064580 b=- x=0
    store_field d=- a=r0 b=r1 x=128
    const_int d=1 a=#-4616141094713322430 b=- x=0
    store_field d=- a=r0 b=r1 x=136
    const_int d=1 a=#4610900871547424531 b=- x=0
    store_field d=- a=r0 b=r1 x=144
    const_int d=1 a=#4576004977915405236 b=- x=0
    store_field d=- a=r0 b=r1 x=152
    const_int d=1 a=#4577659745833829943 b=- x=0
    store_field d=- a=r0 b=r1 x=160
    const_int d=1 a=#4623448502799161807 b=- x=0
    store_field d=- a=r0 b=r1 x=168
    const_int d=1 a=#-4598675596822288770 b=- x=0
    store_field d=- a=r0 b=r1 x=176
    const_int d=1 a=#-4626158513131520608 b=- x=0
    store_field d=- a=r0 b=r1 x=184
    const_int d=1 a=#4607555276345777135 b=- x=0
    store_field d=- a=r0 b=r1 x=192
    const_int d=1 a=#4605999890795117509 b=- x=0
    store_field d=- a=r0 b=r1 x=200
    const_int d=1 a=#-4645973824767902084 b=- x=0
    store_field d=- a=r0 b=r1 x=208
    const_int d=1 a=#4565592097032511155 b=- x=0
    store_field d=- a=r0 b=r1 x=216
    const_int d=1 a=#4624847617829197610 b=- x=0
    store_field d=- a=r0 b=r1 x=224
    const_int d=1 a=#-4595383180696444384 b=- x=0
    store_field d=- a=r0 b=r1 x=232
    const_int d=1 a=#4595626498235032896 b=- x=0
    store_field d=- a=r0 b=r1 x=240
    const_int d=1 a=#4606994084859067466 b=- x=0
    store_field d=- a=r0 b=r1 x=248
    const_int d=1 a=#4603531791922690979 b=- x=0
    store_field d=- a=r0 b=r1 x=256
    const_int d=1 a=#-4638202354754755082 b=- x=0
    store_field d=- a=r0 b=r1 x=264
    const_int d=1 a=#4566835785178257836 b=- x=0
    store_field d=- a=r0 b=r1 x=272
    arg d=- a=r0 b=#0 x=0
    call d=1 a=#1 b=- x=1
    arg d=- a=r1 b=#0 x=0
    call d=- a=#3 b=- x=1
    const_int d=6 a=#4576918229304087675 b=- x=0
    const_int d=2 a=#0 b=- x=0
    const_int d=3 a=#500000 b=- x=0
    jump d=- a=#1 b=- x=0
  block 1
    cmp_lt d=4 a=r2 b=r3 x=0
    branch d=- a=r4 b=#2 x=3
  block 2
    arg d=- a=r0 b=#0 x=0
    arg d=- a=r6 b=#1 x=0
    call d=- a=#0 b=- x=2
    add d=2 a=r2 b=#1 x=0
    jump d=- a=#1 b=- x=0
  block 3
    arg d=- a=r0 b=#0 x=0
    call d=1 a=#1 b=- x=1
    arg d=- a=r1 b=#0 x=0
    call d=- a=#3 b=- x=1
    heap_free d=- a=r0 b=- x=0
    const_int d=5 a=#0 b=- x=0
    ret d=- a=r5 b=- x=0
fn 3 "put_f64"
  link_lib "__host__out"
  layout params=1 regs=1 ret=void
  reg_types f64
end

tac-full 1
functions
fn 0 "f"
  layout params=1 regs=178 locals=1 ret=i64
  block 0
    alloca d=175 a=#40000
    load_field d=1 a=r0 b=#0 x=8
    load_field d=2 a=r0 b=#8 x=8
    load_field d=3 a=r0 b=#16 x=8
    load_field d=4 a=r0 b=#24 x=8
    load_field d=5 a=r0 b=#32 x=8
    load_field d=6 a=r0 b=#40 x=8
    load_field d=7 a=r0 b=#48 x=8
    load_field d=8 a=r0 b=#56 x=8
    load_field d=9 a=r0 b=#64 x=8
    load_field d=10 a=r0 b=#72 x=8
    load_field d=11 a=r0 b=#80 x=8
    load_field d=12 a=r0 b=#88 x=8
    load_field d=13 a=r0 b=#96 x=8
    load_field d=14 a=r0 b=#104 x=8
    load_field d=15 a=r0 b=#112 x=8
    load_field d=16 a=r0 b=#120 x=8
    load_field d=17 a=r0 b=#128 x=8
    load_field d=18 a=r0 b=#136 x=8
    load_field d=19 a=r0 b=#144 x=8
    load_field d=20 a=r0 b=#152 x=8
    load_field d=21 a=r0 b=#160 x=8
    load_field d=22 a=r0 b=#168 x=8
    load_field d=23 a=r0 b=#176 x=8
    load_field d=24 a=r0 b=#184 x=8
    load_field d=25 a=r0 b=#192 x=8
    load_field d=26 a=r0 b=#200 x=8
    load_field d=27 a=r0 b=#208 x=8
    load_field d=28 a=r0 b=#216 x=8
    load_field d=29 a=r0 b=#224 x=8
    load_field d=30 a=r0 b=#232 x=8
    load_field d=31 a=r0 b=#240 x=8
    load_field d=32 a=r0 b=#248 x=8
    load_field d=33 a=r0 b=#256 x=8
    load_field d=34 a=r0 b=#264 x=8
    load_field d=35 a=r0 b=#272 x=8
    load_field d=36 a=r0 b=#280 x=8
    load_field d=37 a=r0 b=#288 x=8
    load_field d=38 a=r0 b=#296 x=8
    load_field d=39 a=r0 b=#304 x=8
    load_field d=40 a=r0 b=#312 x=8
    load_field d=41 a=r0 b=#320 x=8
    load_field d=42 a=r0 b=#328 x=8
    load_field d=43 a=r0 b=#336 x=8
    load_field d=44 a=r0 b=#344 x=8
    load_field d=45 a=r0 b=#352 x=8
    load_field d=46 a=r0 b=#360 x=8
    load_field d=47 a=r0 b=#368 x=8
    load_field d=48 a=r0 b=#376 x=8
    load_field d=49 a=r0 b=#384 x=8
    load_field d=50 a=r0 b=#392 x=8
    load_field d=51 a=r0 b=#400 x=8
    load_field d=52 a=r0 b=#408 x=8
    load_field d=53 a=r0 b=#416 x=8
    load_field d=54 a=r0 b=#424 x=8
    load_field d=55 a=r0 b=#432 x=8
    load_field d=56 a=r0 b=#440 x=8
    load_field d=57 a=r0 b=#448 x=8
    load_field d=58 a=r0 b=#456 x=8
    load_field d=59 a=r0 b=#464 x=8
    load_field d=60 a=r0 b=#472 x=8
    load_field d=61 a=r0 b=#480 x=8
    load_field d=62 a=r0 b=#488 x=8
    load_field d=63 a=r0 b=#496 x=8
    load_field d=64 a=r0 b=#504 x=8
    load_field d=65 a=r0 b=#512 x=8
    load_field d=66 a=r0 b=#520 x=8
    load_field d=67 a=r0 b=#528 x=8
    load_field d=68 a=r0 b=#536 x=8
    load_field d=69 a=r0 b=#544 x=8
    load_field d=70 a=r0 b=#552 x=8
    load_field d=71 a=r0 b=#560 x=8
    load_field d=72 a=r0 b=#568 x=8
    load_field d=73 a=r0 b=#576 x=8
    load_field d=74 a=r0 b=#584 x=8
    load_field d=75 a=r0 b=#592 x=8
    load_field d=76 a=r0 b=#600 x=8
    load_field d=77 a=r0 b=#608 x=8
    load_field d=78 a=r0 b=#616 x=8
    load_field d=79 a=r0 b=#624 x=8
    load_field d=80 a=r0 b=#632 x=8
    const_int d=174 a=#3
    arg a=r175 b=#0
    arg a=r174 b=#1
    call d=81 a=#1 x=2
    store a=#0 b=r3
    cmp_lt d=173 a=r1 b=r2
    branch a=r173 b=#1 x=2
  block 1
    store a=#0 b=r4
    jump a=#2
  block 2
    add d=82 a=r81 b=r1
    add d=83 a=r82 b=r2
    add d=84 a=r83 b=r3
    add d=85 a=r84 b=r4
    add d=86 a=r85 b=r5
    add d=87 a=r86 b=r6
    add d=88 a=r87 b=r7
    add d=89 a=r88 b=r8
    add d=90 a=r89 b=r9
    add d=91 a=r90 b=r10
    add d=92 a=r91 b=r11
    add d=93 a=r92 b=r12
    add d=94 a=r93 b=r13
    add d=95 a=r94 b=r14
    add d=96 a=r95 b=r15
    add d=97 a=r96 b=r16
    add d=98 a=r97 b=r17
    add d=99 a=r98 b=r18
    add d=100 a=r99 b=r19
    add d=101 a=r100 b=r20
    add d=102 a=r101 b=r21
    add d=103 a=r102 b=r22
    add d=104 a=r103 b=r23
    add d=105 a=r104 b=r24
    add d=106 a=r105 b=r25
    add d=107 a=r106 b=r26
    add d=108 a=r107 b=r27
    add d=109 a=r108 b=r28
    add d=110 a=r109 b=r29
    add d=111 a=r110 b=r30
    add d=112 a=r111 b=r31
    add d=113 a=r112 b=r32
    add d=114 a=r113 b=r33
    add d=115 a=r114 b=r34
    add d=116 a=r115 b=r35
    add d=117 a=r116 b=r36
    add d=118 a=r117 b=r37
    add d=119 a=r118 b=r38
    add d=120 a=r119 b=r39
    add d=121 a=r120 b=r40
    add d=122 a=r121 b=r41
    add d=123 a=r122 b=r42
    add d=124 a=r123 b=r43
    add d=125 a=r124 b=r44
    add d=126 a=r125 b=r45
    add d=127 a=r126 b=r46
    add d=128 a=r127 b=r47
    add d=129 a=r128 b=r48
    add d=130 a=r129 b=r49
    add d=131 a=r130 b=r50
    add d=132 a=r131 b=r51
    add d=133 a=r132 b=r52
    add d=134 a=r133 b=r53
    add d=135 a=r134 b=r54
    add d=136 a=r135 b=r55
    add d=137 a=r136 b=r56
    add d=138 a=r137 b=r57
    add d=139 a=r138 b=r58
    add d=140 a=r139 b=r59
    add d=141 a=r140 b=r60
    add d=142 a=r141 b=r61
    add d=143 a=r142 b=r62
    add d=144 a=r143 b=r63
    add d=145 a=r144 b=r64
    add d=146 a=r145 b=r65
    add d=147 a=r146 b=r66
    add d=148 a=r147 b=r67
    add d=149 a=r148 b=r68
    add d=150 a=r149 b=r69
    add d=151 a=r150 b=r70
    add d=152 a=r151 b=r71
    add d=153 a=r152 b=r72
    add d=154 a=r153 b=r73
    add d=155 a=r154 b=r74
    add d=156 a=r155 b=r75
    add d=157 a=r156 b=r76
    add d=158 a=r157 b=r77
    add d=159 a=r158 b=r78
    add d=160 a=r159 b=r79
    add d=161 a=r160 b=r80
    const_int d=162 a=#5
    store_field a=r0 b=r161 x=2147483648
    store_field a=r0 b=r162 x=2147483656
    load_field d=163 a=r0 b=#16 x=8
    load_field d=164 a=r0 b=#24 x=8
    add d=165 a=r163 b=r164
    store_field a=r175 b=r165 x=2147483648
    store_field a=r175 b=r161 x=2147483656
    load_field d=166 a=r175 b=#39992 x=8
    load_field d=176 a=r175 b=#8 x=8
    add d=167 a=r165 b=r166
    load d=172 a=#0
    add d=177 a=r167 b=r172
    add d=171 a=r177 b=r176
    ret a=r171
fn 1 "g"
  layout params=2 regs=6 ret=i64
  block 0
    const_int d=2 a=#0
    cmp_eq d=3 a=r1 b=r2
    branch a=r3 b=#1 x=2
  block 1
    const_int d=4 a=#1000
    store_field a=r0 b=r4 x=2147523640
    ret a=r4
  block 2
    const_int d=4 a=#1
    sub d=5 a=r1 b=r4
    arg a=r0 b=#0
    arg a=r5 b=#1
    call d=4 a=#1 x=2
    ret a=r4
fn 2 "main"
  layout regs=8 ret=i64
  block 0
    alloca d=0 a=#1024
    const_int d=1 a=#0
    const_int d=2 a=#3
    const_int d=3 a=#1024
    fill_bytes d=0 a=r2 b=r3
    arg a=r0 b=#0
    call d=4 a=#0 x=1
    arg a=r4 b=#0
    call a=#3 x=1
    load_field d=5 a=r0 b=#0 x=8
    arg a=r5 b=#0
    call a=#3 x=1
    load_field d=6 a=r0 b=#8 x=8
    arg a=r6 b=#0
    call a=#3 x=1
    ret a=r1
fn 3 "put_i64"
  link_lib "__host__out"
  layout params=1 regs=1
end

tac-full 1
strings 12
  str 0 "a"
  str 1 "b"
  str 2 "a"
  str 3 "ab"
  str 4 "aligned\x00\x00\x00\x00\x00\x00\x00\x00\x00"
  str 5 align=16 "aligned\x00\x00\x00\x00\x00\x00\x00\x00\x00"
  str 6 ""
  str 7 ""
  str 8 "table:\x00\x00\x00\x00\x00\x00\x00\x00"
  str 9 "table:\x00\x00\x00\x00\x00\x00\x00\x00"
  str 10 "b"
  str 11 "trap: x at d.vesk:1:1\x0a"
str_relocs 1
  reloc 0 str=8 off=6 target=10 kind=str
functions 1
fn 0 "main"
  layout params=0 regs=9
  block 0
    const_str d=0 a=#0
    const_str d=1 a=#2
    const_str d=2 a=#3
    const_str d=3 a=#5
    const_str d=4 a=#7
    const_str d=5 a=#9
    const_str d=6 a=#10
    const_str d=7 a=#4
    const_str d=8 a=#1
    trap a=#11
    ret
end

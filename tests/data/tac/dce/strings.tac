tac-full 1
strings
  str 0 "used by main"
  str 1 "only in a dead function"
  str 2 "table: ........"
  str 3 "reached through the table"
  str 4 "in an unreachable block of main"
  str 5 "trap: never at x.vesk:1:1\x0a"
str_relocs
  reloc 0 str=2 off=7 target=3 kind=str
  reloc 1 str=1 off=0 target=4 kind=str
functions
fn 0 "main"
  layout regs=2
  block 0
    const_str d=0 a=#0
    const_str d=1 a=#2
    ret
  block 1
    const_str d=1 a=#4
    trap a=#5
    ret
fn 1 "dead"
  layout regs=1
  block 0
    const_str d=0 a=#1
    ret
end

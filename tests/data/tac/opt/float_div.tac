tac-full 1
functions
fn 0 "f"
  layout params=1 regs=9 ret=f64
  reg_types f64 f64 f64 f64 f64 f64 f64 f64 f64
  block 0
    const_int d=1 a=#4620693217682128896
    div d=2 a=r0 b=r1
    const_int d=3 a=#4613937818241073152
    div d=4 a=r2 b=r3
    const_int d=5 a=#-4598175219545276416
    div d=6 a=r4 b=r5
    const_int d=7 a=#4620693217682128896
    div d=8 a=r6 b=r7
    add d=8 a=r8 b=r7
    ret a=r8
end

tac-full 1
functions
fn 0 "main"
  block 0
    frobnicate d=0
end

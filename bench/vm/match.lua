local function step(x, op)
  local tag = op.tag
  if tag == "add" then return x + op.v
  elseif tag == "mul" then return x * op.v
  elseif tag == "mod" then return x % op.v
  elseif tag == "twice" then return x + x
  end
  return x
end

local n = tonumber(arg and arg[1]) or 5000000
local ops = { { tag = "add", v = 7 }, { tag = "mul", v = 3 }, { tag = "twice" }, { tag = "add", v = 1000003 },
  { tag = "mod", v = 1000003 } }
local x = 1
for i = 0, n - 1 do x = step(x, ops[i % 5 + 1]) end
print(string.format("%d", x))

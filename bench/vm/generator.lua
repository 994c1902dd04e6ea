local function numbers(n)
  return coroutine.wrap(function()
    local seed = 42
    for _ = 1, n do
      seed = (seed * 16807) % 2147483647
      coroutine.yield(seed % 1000)
    end
  end)
end

local n = tonumber(arg and arg[1]) or 3000000
local sum = 0
for v in numbers(n) do sum = sum + v end
print(string.format("%d", sum))

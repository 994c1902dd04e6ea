-- The twin of bench/programs/floats.vesk: the same doubles, formatted with
-- string.format("%.17g"); prints the nanoseconds the formatting took and the bytes it wrote.
local n = tonumber(arg and arg[1]) or 1000000
local values = {}
local x = 0x9E3779B97F4A7C15
for i = 1, n do
  x = x ~ (x << 13)
  x = x ~ (x >> 7)
  x = x ~ (x << 17)
  local bits = (x & 0x800FFFFFFFFFFFFF) | (((((x >> 52) & 0x7FF) % 2046) + 1) << 52)
  values[i] = string.unpack("<d", string.pack("<i8", bits))
end
local format = string.format
local start = os.clock()
local bytes = 0
for i = 1, n do
  bytes = bytes + #format("%.17g", values[i])
end
local took = os.clock() - start
print(string.format("%d %d", math.floor(took * 1e9), bytes))

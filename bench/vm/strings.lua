local t = {}
local n = 0
for i = 0, (tonumber(arg and arg[1]) or 1000000) - 1 do
  n = n + 1
  t[n] = i
  n = n + 1
  t[n] = ","
end
local s = table.concat(t)
print(#s)

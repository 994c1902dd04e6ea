local t = {}
local n = 0
for i = 0, 999999 do
  n = n + 1
  t[n] = i
  n = n + 1
  t[n] = ","
end
local s = table.concat(t)
print(#s)

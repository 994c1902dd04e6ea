local n = tonumber(arg and arg[1]) or 10000000
local flags = {}
for i = 1, n do flags[i] = false end
local count = 0
for i = 2, n do
  if not flags[i] then
    count = count + 1
    for j = i * i, n, i do flags[j] = true end
  end
end
print(count)

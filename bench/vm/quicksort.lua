local function qsort(a, lo, hi)
  while lo < hi do
    local p = a[math.floor((lo + hi - 2) / 2) + 1]
    local i, j = lo, hi
    repeat
      while a[i] < p do i = i + 1 end
      while a[j] > p do j = j - 1 end
      if i <= j then
        a[i], a[j] = a[j], a[i]
        i = i + 1
        j = j - 1
      end
    until i > j
    qsort(a, lo, j)
    lo = i
  end
end

local n = tonumber(arg and arg[1]) or 1000000
local a = {}
local seed = 42
for i = 1, n do
  seed = (seed * 16807) % 2147483647
  a[i] = seed
end
qsort(a, 1, n)
print(a[1])
print(a[n / 2 + 1])
print(a[n])

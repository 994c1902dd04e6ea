local Square = {}
Square.__index = Square
function Square.new(side) return setmetatable({ side = side }, Square) end
function Square:area(k) return self.side * self.side + k end

local Rect = {}
Rect.__index = Rect
function Rect.new(w, h) return setmetatable({ w = w, h = h }, Rect) end
function Rect:area(k) return self.w * self.h - k end

local function total(a, b, n)
  local t = 0
  for i = 0, n - 1 do
    t = t + a:area(i % 8)
    t = t + b:area(i % 4)
  end
  return t
end

local n = tonumber(arg and arg[1]) or 5000000
print(string.format("%d", total(Square.new(3), Rect.new(4, 2), n)))

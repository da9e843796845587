-- The twin of calls.rvl: 1e6 calls of a one-line function.
local function addone(x)
  return x + 1
end

function bench()
  local x = 0
  for _ = 1, 1000000 do
    x = addone(x)
  end
  return x
end

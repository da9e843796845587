-- The twin of indexloop.rvl: the same recurrence over a table of 1e6 numbers.
function setup()
  local x = {}
  for k = 1, 1000000 do
    x[k] = 0.0
  end
  return x
end

function bench(x)
  local n = #x
  for k = 2, n do
    x[k] = x[k - 1] + k
  end
  return x[n]
end

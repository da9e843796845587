-- The twin of scalarloop.rvl: the same sum over 1e7 iterations.
function bench()
  local s = 0.0
  for k = 1, 10000000 do
    s = s + 1.0 / (k * k)
  end
  return s
end

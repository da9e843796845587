-- The twin of fieldloop.rvl: two fields of a table updated 1e6 times.
function bench()
  local s = {count = 0, total = 0}
  for k = 1, 1000000 do
    s.count = s.count + 1
    s.total = s.total + k
  end
  return s.total / s.count
end

-- The twin of append_index.rvl: 1000000 appends to a table.
function bench()
  local t = {}
  for k = 1, 1000000 do
    t[#t + 1] = k
  end
  return t[#t]
end

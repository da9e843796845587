-- The twin of append_cell.rvl: 100000 appends to a table.
function bench()
  local t = {}
  for k = 1, 100000 do
    t[#t + 1] = k
  end
  return t[#t]
end

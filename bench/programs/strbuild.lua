-- The twin of strbuild.rvl: 2e4 concatenations of two characters.
function bench()
  local s = ""
  for _ = 1, 20000 do
    s = s .. "ab"
  end
  return #s
end

-- wrk: every request asks for one path, chosen at random, of the file named by the script's first argument
-- (one path a line).
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("number", counter)
end

local paths = {}

function init(args)
  for line in io.lines(args[1]) do
    if #line > 0 then paths[#paths + 1] = line end
  end
  math.randomseed(os.time() * 1000 + number)
end

function request()
  return wrk.format("GET", paths[math.random(#paths)])
end

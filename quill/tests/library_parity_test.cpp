// the sandbox's own forms of library functions (pattern matching, table loops, rep, sort, load, setmetatable)
// against the stock Lua library: same results, same errors.
#include "test_util.hpp"

#include <lua.hpp>

#include <random>

namespace tarn::quill {
namespace {

// Evaluates each expression, protected, and writes its results (or its error) as one line of text.
constexpr std::string_view kEvaluator = R"lua(
local exprs = ...
local function show(v)
  local t = type(v)
  if t == "string" then return string.format("%q", v) end
  if t ~= "table" then return tostring(v) end
  local parts, n = {}, 0
  for _, x in ipairs(v) do parts[#parts + 1] = show(x) end
  for _ in pairs(v) do n = n + 1 end
  return "{" .. table.concat(parts, ",") .. "}#" .. n
end
local function pack(...) return select("#", ...), { ... } end
local out = {}
for i, expr in ipairs(exprs) do
  local f, err = load("return " .. expr, "=case")
  local line
  if not f then
    line = "load: " .. err
  else
    local n, r = pack(pcall(f))
    local parts = {}
    for j = 1, n do parts[j] = show(r[j]) end
    line = table.concat(parts, " ")
  end
  out[i] = line
end
return table.concat(out, "\n")
)lua";

// Compiles kEvaluator as a text-only chunk and passes it a single 1-based table of the expression
// strings. It returns the evaluator's joined lines. If the evaluator itself fails to load or run,
// it returns one line prefixed "load failed: " or "run failed: " instead, and that line then shows
// up as a mismatch in the caller.
std::string evaluate(lua_State* L, const std::vector<std::string>& exprs) {
  if (luaL_loadbufferx(L, kEvaluator.data(), kEvaluator.size(), "=evaluator", "t") != LUA_OK) {
    return std::string("load failed: ") + lua_tostring(L, -1);
  }
  // The evaluator walks this table with ipairs, so the strings must sit at indices 1..n with no
  // gaps; the array part is sized to exprs.size() up front.
  lua_createtable(L, static_cast<int>(exprs.size()), 0);
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    lua_pushlstring(L, exprs[i].data(), exprs[i].size());
    // rawseti stores the string on top into the table just beneath it and pops the string. After
    // each step the table is alone on top again, ready to be the chunk's only argument.
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  // One argument, one result, no message handler. Each expression's errors are already caught by
  // the evaluator's own pcall, so a failure here means the evaluator as a whole broke.
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) return std::string("run failed: ") + lua_tostring(L, -1);
  // The text is copied into a std::string before the pop, because the Lua string may be collected
  // once nothing on the stack refers to it.
  std::string out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return out;
}

// The lines of `exprs` in a stock state and in the sandbox, for comparison line by line.
std::pair<std::vector<std::string>, std::vector<std::string>> both(const std::vector<std::string>& exprs) {
  // Splits on every newline, so a text with k newlines gives k + 1 lines. For example, "a\nb"
  // gives {"a", "b"}, and an empty text gives one empty line.
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find('\n', start);
      // On the last piece end is npos, and substr clamps the length to the rest of the text.
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) return lines;
      start = end + 1;
    }
  };
  // The reference state opens only the base, table and string libraries, the same set
  // OnlyBaseTableAndStringAreOpened checks for the sandbox. This keeps lookups of other globals in
  // agreement.
  lua_State* stock = luaL_newstate();
  // With glb set to 1, luaL_requiref also stores each module as a global. Each call leaves a copy
  // of the module on the stack, which settop(0) clears.
  luaL_requiref(stock, "_G", luaopen_base, 1);
  luaL_requiref(stock, LUA_TABLIBNAME, luaopen_table, 1);
  luaL_requiref(stock, LUA_STRLIBNAME, luaopen_string, 1);
  lua_settop(stock, 0);
  std::string expected = evaluate(stock, exprs);
  lua_close(stock);

  RenderLimits limits;
  limits.time = std::chrono::minutes(5);  // thousands of cases, under sanitizers
  auto rt = TemplateRuntime::create(limits);
  std::string actual;
  // Running the evaluator inside the runtime's protected call means its load, string and table
  // calls are whatever the sandbox provides, while the stock state above used the plain libraries.
  auto ran = rt->protect([&](lua_State* L) { actual = evaluate(L, exprs); });
  // If the runtime itself reports an error, the whole output becomes that single error text. The
  // size check in expect_same then fails and prints it.
  if (!ran) actual = ran.error().text();
  return {split(expected), split(actual)};
}

// Compares line counts first, then each expression's line against the stock one, naming the
// expression on a mismatch.
void expect_same(const std::vector<std::string>& exprs) {
  auto [expected, actual] = both(exprs);
  // Stops before the indexed loop when the counts differ. The first line of the sandbox output,
  // usually the error that ended the whole run, is shown as the message.
  ASSERT_EQ(expected.size(), actual.size()) << (actual.empty() ? "" : actual.front());
  for (std::size_t i = 0; i < exprs.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << exprs[i];
}

// Each string is one expression. Every value pcall returns must print the same in both states: the
// success flag, all results and tables with their key counts, or the error text.
TEST(LibraryParity, PatternFunctions) {
  expect_same({
      // find: plain and pattern, init, anchors, captures, position captures
      "string.find('hello world', 'o w')",
      "string.find('hello', 'l+')",
      "string.find('hello', 'l', 1, true)",
      "string.find('a.b', '.', 1, true)",
      "string.find('a.b', '%.')",
      "string.find('abc', '', 10)",
      "string.find('abc', '', 4)",
      "string.find('abc', 'c', -1)",
      "string.find('abc', 'a', -10)",
      "string.find('abc', 'b', 0)",
      "string.find('', '')",
      "string.find('abc', '^b')",
      "string.find('abc', '^a')",
      "string.find('abc', 'c$')",
      "string.find('a$c', '$c')",
      "string.find('abc', '()b()')",
      "string.find('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.find('a\\0b', '\\0')",
      "string.find('a\\0b', '%z')",
      "string.find('a+b', '+', 1, true)",
      "string.find('aaa', 'a-', 2)",
      "string.find('aaab', 'a-b')",
      // match and classes
      "string.match('2024-06-01', '(%d+)-(%d+)-(%d+)')",
      "string.match('  trim  ', '^%s*(.-)%s*$')",
      "string.match('THE (quick) fox', '%((%a+)%)')",
      "string.match('x = [[y]]', '%[%[(.-)%]%]')",
      "string.match('abc123', '[%a]+')",
      "string.match('abc123', '[^%a]+')",
      "string.match('a-b', '[a%-]+')",
      "string.match('a]b', '[]]')",
      "string.match('a^b', '[b^]+')",
      "string.match('z', '[a-]')",
      "string.match('-', '[a-]')",
      "string.match('THE', '%u+')",
      "string.match('tab\\tx', '%c')",
      "string.match('a,b;c', '%p')",
      "string.match('ff00zz', '%x+')",
      "string.match('hello', '%W')",
      "string.match('hello world', '%f[%w]%w+', 2)",
      "string.match('THE (quick) fox', '%f[%a]%a+%f[%A]')",
      "string.match('f(a(b)c)d', '%b()')",
      "string.match('abcabc', '(abc)%1')",
      "string.match('abab', '(a)(b)%1%2')",
      "string.match('xyz', '()y()')",
      "string.match('aaa', 'a?a?a?a')",
      "string.match('', '.-')",
      "string.match('hello', '.-l')",
      "string.match('hello', '.*l')",
      "string.match('abc', 'x*')",
      // gmatch
      "(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end return "
      "t end)()",
      "(function() local t = {} for w in string.gmatch('one two  three', '%a*') do t[#t + 1] = w end return t end)()",
      "(function() local t = {} for w in string.gmatch('abc', '') do t[#t + 1] = w end return t end)()",
      "(function() local t = {} for w in string.gmatch('abcabc', 'b', 3) do t[#t + 1] = w end return t end)()",
      "(function() local t = {} for w in string.gmatch('abc', '.', 10) do t[#t + 1] = w end return t end)()",
      "(function() local t = {} for w in string.gmatch('^a^a', '^a') do t[#t + 1] = w end return t end)()",
      "(function() local t = {} for p in string.gmatch('abc', '()') do t[#t + 1] = p end return t end)()",
      // gsub: every kind of replacement, counts, anchors, empty matches
      "string.gsub('hello world', 'o', '0')",
      "string.gsub('hello world', 'o', '0', 1)",
      "string.gsub('hello', '', '-')",
      "string.gsub('abc', '%w', '%0%0')",
      "string.gsub('abc', '(%w)', '[%1]')",
      "string.gsub('abc', 'b', '%%')",
      "string.gsub('abc', '()', '%1')",
      "string.gsub('hello world', '^h', 'H')",
      "string.gsub('abc', 'x*', '-')",
      "string.gsub('abc', '.', { a = 1, b = true })",
      "string.gsub('abc', '.', { a = false })",
      "string.gsub('abc', '%w', string.upper)",
      "string.gsub('abc', '(b)(c)', function(x, y) return y .. x end)",
      "string.gsub('abc', '.', function() end)",
      "string.gsub('abc', 'b', 5)",
      "string.gsub('a b', ' ', '%0', 0)",
      "string.gsub('a b', ' ', '%0', -1)",
      "string.gsub('abc', '', '', 2.0)",
      "('x'):gsub('x', '%%1')",
      // errors
      "string.find('abc', '%')",
      "string.find('abc', '[a')",
      "string.find('abc', '[')",
      "string.find('abc', '(')",
      "string.find('abc', ')')",
      "string.find('abc', '%1')",
      "string.find('abc', '(a)%2')",
      "string.find('abc', '%f')",
      "string.find('abc', '%fa')",
      "string.find('abc', '%b')",
      "string.find('abc', '%bx')",
      "string.match('abc', string.rep('(', 33))",
      "string.match(string.rep('a', 300), string.rep('a?', 300))",
      "string.gsub('abc', 'a', '%2')",
      "string.gsub('abc', '(a)', '%2')",
      "string.gsub('abc', 'a', '%')",
      "string.gsub('abc', 'a', '%x')",
      "string.gsub('abc', 'a', true)",
      "string.gsub('abc', 'a', { a = {} })",
      "string.gsub('abc', 'a', function() return {} end)",
      "string.gsub('abc', 'a', 'x', 'y')",
      "string.find(nil, 'a')",
      "string.find('a')",
      "string.find('a', 'a', 'x')",
      "string.match({}, 'a')",
      "string.gmatch('a')",
      "('abc'):find(nil)",
      "string.find(123, 2)",
      "string.gsub(1234, 3, 9)",
  });
}

// Besides ordinary calls, this covers positions out of range, integer extremes, tables whose
// __index, __newindex and __len metamethods log or fake values, and sort comparators that break
// ordering. The order of metamethod calls and the error texts must match too.
TEST(LibraryParity, TableAndBaseFunctions) {
  expect_same({
      "(function() local t = { 1, 2, 3 } table.insert(t, 4) return t end)()",
      "(function() local t = { 1, 2, 3 } table.insert(t, 1, 0) return t end)()",
      "(function() local t = { 1, 2, 3 } table.insert(t, 4, 9) return t end)()",
      "table.insert({ 1 }, 5, 1)",
      "table.insert({ 1 }, 0, 1)",
      "table.insert({}, 1, 2, 3)",
      "table.insert({})",
      "table.insert(1, 2)",
      "table.insert({}, 'x', 1)",
      "(function() local t = { 1, 2, 3 } local r = table.remove(t) return r, t end)()",
      "(function() local t = { 1, 2, 3 } local r = table.remove(t, 1) return r, t end)()",
      "(function() local t = { 1, 2, 3 } local r = table.remove(t, 4) return r, t end)()",
      "(function() local t = {} local r = table.remove(t) return r, t end)()",
      "(function() local t = {} local r = table.remove(t, 0) return r, t end)()",
      "table.remove({ 1 }, 5)",
      "table.remove({}, 5)",
      "table.remove({}, -1)",
      "table.remove(nil)",
      "table.move({ 1, 2, 3 }, 1, 3, 2)",
      "table.move({ 1, 2, 3 }, 2, 3, 1)",
      "table.move({ 1, 2, 3 }, 1, 3, 1, {})",
      "table.move({ 1, 2, 3 }, 3, 1, 1)",
      "table.move({ 1, 2 }, 1, 2, 3, { 9 })",
      "table.move({}, -1, 0x7fffffffffffffff, 1)",
      "table.move({}, 1, 2, 0x7fffffffffffffff)",
      "table.move({}, 1, 2)",
      "table.move(1, 1, 2, 3)",
      "table.move({}, 1, 2, 3, 4)",
      "(function() local log = {} local src = setmetatable({}, { __index = function(_, k) return k * 10 end })"
      " local dst = setmetatable({}, { __newindex = function(t, k, v) rawset(t, k, v) log[#log + 1] = k end })"
      " table.move(src, 1, 3, 5, dst) return dst, log end)()",
      "(function() local t = setmetatable({}, { __len = function() return 2 end, __index = function(_, k) return k end "
      "})"
      " table.insert(t, 1, 'x') return rawget(t, 1), rawget(t, 2), rawget(t, 3), rawget(t, 4) end)()",
      "(function() local t = { 3, 1, 2 } table.sort(t) return t end)()",
      "(function() local t = { 'b', 'a', 'c' } table.sort(t, function(a, b) return a > b end) return t end)()",
      "table.sort({ 1, 'x' })",
      "table.sort({ 1, 2 }, 3)",
      "table.sort({ {}, {} })",
      "table.sort({ 3, 2, 1, 5, 4, 7, 6 }, function() return true end)",
      "(function() local t = {} for i = 1, 200 do t[i] = (i * 37) % 101 end table.sort(t) return t end)()",
      "(function() local t = {} for i = 1, 150 do t[i] = { k = i % 7, i = i } end"
      " table.sort(t, function(a, b) return a.k < b.k end) local r = {} for i, v in ipairs(t) do r[i] = v.i end return "
      "r end)()",
      "string.rep('ab', 3, ',')",
      "string.rep('', 5)",
      "string.rep('', 5, '')",
      "string.rep('x', 0)",
      "string.rep('x', -2, ',')",
      "string.rep('', 1.5)",
      "string.rep()",
      "string.rep('a', 2^63)",
      "string.rep(5, 2)",
      "load('return 1')()",
      "select(2, load('x x'))",
      "select(2, load(1))",
      "load(nil)",
      "load()",
      "setmetatable({}, nil)",
      "setmetatable({}, 1)",
      "setmetatable({})",
      "xpcall(error, function(m) return 'handled ' .. m end, 'x')",
      "xpcall(function(...) return ... end, print, 1, 2)",
      "xpcall(error, 1)",
      "xpcall()",
      "xpcall(error, function() error('again') end, 'x')",
      "select(2, xpcall(error, function(m) return m end, setmetatable({}, { __tostring = function() return 'T' end "
      "})))",
  });
}

// Random patterns and subjects over a small alphabet, through find, match, gmatch and gsub.
TEST(LibraryParity, RandomPatterns) {
  // Besides valid items, the pieces include fragments that make patterns malformed: a lone '%',
  // unbalanced '[' or parentheses, and back-references to captures that may not exist. Many
  // generated patterns are therefore errors, and those error texts are compared as well.
  const std::vector<std::string> pieces = {"a",    "b",      "(",  ")",  "%a", "%d", ".", "[ab]",
                                           "[^a]", "[%d)]",  "*",  "+",  "-",  "?",  "^", "$",
                                           "%b()", "%f[%w]", "%1", "%2", "()", "%",  "[", "]"};
  // A fixed seed yields the same 3000 cases on every run, so a reported mismatch can be
  // reproduced.
  std::mt19937 rng(20240601);
  // The length is uniform over 0..max_len, so empty subjects are among the cases.
  auto random_text = [&](std::string_view alphabet, int max_len) {
    std::string s;
    int len = std::uniform_int_distribution<int>(0, max_len)(rng);
    for (int i = 0; i < len; ++i)
      s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return s;
  };
  // Wraps the text in single quotes and puts a backslash before each quote or backslash; for
  // example, a'b becomes 'a\'b'. Neither the pieces nor the alphabet hold a newline, so the result
  // is always one valid short string.
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) {
      if (c == '\'' || c == '\\') q += '\\';
      q += c;
    }
    return q + "'";
  };
  std::vector<std::string> exprs;
  // Five expressions per iteration, 15000 lines in each state.
  for (int i = 0; i < 3000; ++i) {
    std::string pattern;
    // Between one and six pieces, so a pattern runs from one to a few dozen characters.
    int n = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int j = 0; j < n; ++j)
      pattern += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    // The alphabet holds parentheses, a digit and a space, so %b(), %d, [%d)] and %f[%w] can all
    // find matches in subjects of up to 12 characters.
    std::string subject = random_text("ab()1 ", 12);
    std::string p = quote(pattern), s = quote(subject);
    // Starts from -4 to 6 cover negative, zero, in-range and past-the-end init values.
    int init = std::uniform_int_distribution<int>(-4, 6)(rng);
    exprs.push_back("string.find(" + s + ", " + p + ", " + std::to_string(init) + ")");
    exprs.push_back("string.match(" + s + ", " + p + ")");
    // Shows the first two captures of each step, or nil for those the pattern lacks. The loop ends
    // once 51 entries are collected, which keeps each line short.
    exprs.push_back("(function() local t = {} for a, b in string.gmatch(" + s + ", " + p +
                    ") do t[#t + 1] = tostring(a) .. '/' .. tostring(b) if #t > 50 then break end end return t end)()");
    // '<%0>' exercises whole-match substitution, including empty matches between characters.
    exprs.push_back("string.gsub(" + s + ", " + p + ", '<%0>')");
    // The function gets every capture, so its result is the capture count, a number gsub turns
    // into text. The final argument 3 caps the replacements, which checks the count limit.
    exprs.push_back("string.gsub(" + s + ", " + p + ", function(...) return select('#', ...) end, 3)");
  }
  auto [expected, actual] = both(exprs);
  // Stops before indexing if the line counts differ.
  ASSERT_EQ(expected.size(), actual.size());
  int failures = 0;
  // At most 20 mismatches are reported, so one systematic difference does not flood the log; lines
  // after the twentieth failure go unchecked.
  for (std::size_t i = 0; i < exprs.size() && failures < 20; ++i) {
    if (actual[i] != expected[i]) {
      ++failures;
      ADD_FAILURE() << exprs[i] << "\n  stock:   " << expected[i] << "\n  sandbox: " << actual[i];
    }
  }
}

}  // namespace
}  // namespace tarn::quill

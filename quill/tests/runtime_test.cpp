// the run-time, the page data and the engine errors.
#include "test_util.hpp"

#include <stdexcept>

namespace tarn::quill {
namespace {

using testing::TempDirTest;

// The fixture builds on TempDirTest, whose runtime() and write() the tests use. render gets a
// fresh runtime for every call, so nothing carries over between checks, while render_in reuses the
// runtime the test gives it.
class Runtime : public TempDirTest {
 protected:
  std::string render(const std::string& text, const Value& data = Value::object()) {
    auto rt = runtime();
    return render_in(rt, text, data);
  }
  // Failures from either compiling or rendering come back as "ERR " plus the error text, so each
  // check compares one string.
  std::string render_in(TemplateRuntime& rt, const std::string& text, const Value& data = Value::object()) {
    // A new name each time: the compiled-code cache is keyed by the root path.
    auto compiled = compile_template(
        rt, TemplateSource::named(normalize_template_path("page" + std::to_string(++n_) + ".html"), text));
    if (!compiled) return "ERR " + compiled.error().text();
    auto html = rt.render(*compiled, data);
    if (!html) return "ERR " + html.error().text();
    return *html;
  }
  // Starts at 0, so the first name is page1.html. It is kept per fixture instance, so every name
  // within one test is distinct.
  int n_ = 0;
};

// nil and missing keys write nothing, while booleans and numbers write their tostring. The five
// HTML characters become entities, and an entity already in the text is escaped again: "&amp;"
// becomes "&amp;amp;". Non-ASCII text passes through unchanged.
TEST_F(Runtime, EscapeOfNilTrueNumberAndStrings) {
  EXPECT_EQ(render("[{{ nil }}]"), "[]");
  EXPECT_EQ(render("[{{ ctx.missing }}]"), "[]");
  EXPECT_EQ(render("[{{ true }}]"), "[true]");
  EXPECT_EQ(render("[{{ false }}]"), "[false]");
  EXPECT_EQ(render("[{{ 3 }}]"), "[3]");
  EXPECT_EQ(render("[{{ 2.5 }}]"), "[2.5]");
  EXPECT_EQ(render("{{ ctx.s }}", Value::object({{"s", "a&b<c>d\"e'f &amp;"}})),
            "a&amp;b&lt;c&gt;d&#34;e&#39;f &amp;amp;");
  EXPECT_EQ(render("{{ ctx.s }}", Value::object({{"s", "中文 plain"}})), "中文 plain");
}

// The count comes from the last replacement step alone. "a<'b'" holds two quotes, hence 2. "<<"
// had two characters replaced in an earlier step but holds no quote, hence 0.
TEST_F(Runtime, EscapeReturnsTheCountOfTheLastStepSecond) {
  EXPECT_EQ(render("{[ local s, n = __escape(\"a<'b'\") ]}{= s =}|{= n =}"), "a&lt;&#39;b&#39;|2");
  EXPECT_EQ(render("{[ local s, n = __escape(\"<<\") ]}{= n =}"), "0");
  EXPECT_EQ(render("{[ local s, n = __escape(\"plain\") ]}{= n =}"), "0");
}

// A table has no string form, so escaping fails with a traceback instead of writing the table's
// address.
TEST_F(Runtime, EscapeOfATableIsARunTimeError) {
  std::string out = render("{{ {} }}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("stack traceback:"), std::string::npos) << out;
}

// What the prelude's form gives for values that are no text, number, boolean or nil: its own string-method
// call, which a metatable may answer.
TEST_F(Runtime, EscapeOfOtherValuesCallsTheirGsub) {
  // The table's gsub returns its two arguments joined, so the output "&&amp;" is the pattern '&'
  // followed by its replacement '&amp;', as passed to the table's own method.
  EXPECT_EQ(render("{{ setmetatable({}, { __index = { gsub = function(self, a, b) return a .. b end } }) }}"),
            "&&amp;");
  // A function has no string methods, so the call fails while indexing, and the message names the
  // local 'raw'.
  std::string out = render("{{ print }}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("attempt to index a function value (local 'raw')"), std::string::npos) << out;
  // With no argument the output is empty, and an extra argument is ignored. Floats print as
  // tostring does: 1e15 as "1e+15", and 2^53 with 14 significant digits as "9.007199254741e+15".
  EXPECT_EQ(render("[{= __escape() =}|{= __escape('<', 'x') =}|{= __escape(1e15) =}|{= __escape(2^53) =}]"),
            "[|&lt;|1e+15|9.007199254741e+15]");
}

// The raw form skips nil and writes numbers as they are. true reaches table.concat, which rejects
// it, so the error names 'concat'.
TEST_F(Runtime, RawNilWritesNothingRawTrueFailsInConcat) {
  EXPECT_EQ(render("[{= nil =}]"), "[]");
  EXPECT_EQ(render("[{= 42 =}{= 1.5 =}]"), "[421.5]");
  std::string out = render("[{= true =}]");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("invalid value"), std::string::npos) << out;
  EXPECT_NE(out.find("'concat'"), std::string::npos) << out;
}

TEST_F(Runtime, AddingATableToCtxLeavesCtxUnchanged) {
  Value data = Value::object({{"a", 1}, {"b", "x"}});
  EXPECT_EQ(render("{[ local t = ctx + { a = 2, c = 3 } ]}{= t.a =},{= t.b =},{= t.c =}|{= ctx.a =},{= ctx.c =}", data),
            "2,x,3|1,");
  // The result has ctx's metatable, so it can be added to again.
  EXPECT_EQ(render("{[ local t = (ctx + { a = 2 }) + { a = 5 } ]}{= t.a =}{= ctx.a =}", data), "51");
  EXPECT_EQ(render("{= tostring(getmetatable(ctx + {}) == getmetatable(ctx)) =}", data), "true");
  // A plain table on the left gives a table without metatable.
  EXPECT_EQ(render("{= tostring(getmetatable({ z = 1 } + ctx) == nil) =}", data), "true");
  // Nested tables are shared, not copied.
  EXPECT_EQ(render("{= tostring((ctx + {}).n == ctx.n) =}", Value::object({{"n", Value::object({{"k", 1}})}})), "true");
  // Anything but a table on the right raises.
  EXPECT_TRUE(render("{= (ctx + 1).a =}", data).starts_with("ERR runtime error: "));
}

// The marker set during the first render is gone in the second render on the same runtime, so the
// lookup writes nothing.
TEST_F(Runtime, TheMetatableIsMadeAnewForEveryRender) {
  auto rt = runtime();
  EXPECT_EQ(render_in(rt, "{[ getmetatable(ctx).marker = 1 ]}ok"), "ok");
  auto compiled = compile_template(
      rt, TemplateSource::named(normalize_template_path("q.html"), std::string("{= getmetatable(ctx).marker =}")));
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(*rt.render(*compiled, Value::object()), "");
}

// Every other library is absent, so reaching math.floor fails by indexing a nil global whose name
// appears in the message.
TEST_F(Runtime, OnlyBaseTableAndStringAreOpened) {
  EXPECT_EQ(render("{= type(math) =} {= type(io) =} {= type(os) =} {= type(utf8) =} {= type(coroutine) =} "
                   "{= type(package) =} {= type(debug) =} {= type(require) =}"),
            "nil nil nil nil nil nil nil nil");
  EXPECT_EQ(render("{= type(table.concat) =} {= (\"abc\"):sub(2) =} {= select('#', 1, 2) =} {= "
                   "tostring(tostring(pcall) ~= nil) =}"),
            "function bc 2 true");
  std::string out = render("{= math.floor(1.5) =}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("math"), std::string::npos) << out;
}

// The compiled text fails at load time, before any rendering, and the message must contain the
// text "quill/func/rt/runtime.cpp:".
TEST_F(Runtime, ASyntaxErrorFailsAtLoading) {
  std::string out = render("{{ 1 + }}");
  EXPECT_TRUE(out.starts_with("ERR syntax error: ")) << out;
  EXPECT_NE(out.find("quill/func/rt/runtime.cpp:"), std::string::npos) << out;
}

// A non-string error object cannot be put into text, so the message names its type instead.
TEST_F(Runtime, ARunTimeErrorCarriesItsTraceback) {
  std::string out = render("{[ error('boom') ]}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("boom\nstack traceback:\n"), std::string::npos) << out;
  out = render("{= ctx.a.b =}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("attempt to index a nil value (field 'a')"), std::string::npos) << out;
  out = render("{[ error({}) ]}");
  EXPECT_NE(out.find("(error object is a table value)"), std::string::npos) << out;
}

// Page data must convert to a table, and each rejected value's Lua type appears in the text. An
// empty array is accepted and renders the page.
TEST_F(Runtime, ThePageDataMustBeATable) {
  auto rt = runtime();
  auto compiled = compile_template(rt, TemplateSource::anonymous(std::string("x")));
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(rt.render(*compiled, Value("s")).error().text(), "error converting Lua string to Table");
  EXPECT_EQ(rt.render(*compiled, Value()).error().text(), "error converting Lua nil to Table");
  EXPECT_EQ(rt.render(*compiled, Value(3)).error().text(), "error converting Lua integer to Table");
  EXPECT_EQ(rt.render(*compiled, Value(true)).error().text(), "error converting Lua boolean to Table");
  EXPECT_EQ(*rt.render(*compiled, Value::array()), "x");
}

// The finished page is checked as UTF-8, so a lone 0xff byte fails the render instead of reaching
// the caller.
TEST_F(Runtime, TheResultMustBeUtf8) {
  std::string out = render("{= \"\\xff\" =}");
  EXPECT_EQ(out, "ERR error converting Lua string to String (invalid utf-8)");
}

TEST_F(Runtime, PageDataBecomesTables) {
  Value data = Value::object({
      {"s", "text"},
      {"i", -7},
      {"u", std::uint64_t{18446744073709551615ULL}},
      {"f", 0.5},
      {"b", false},
      {"nothing", nullptr},
      {"list", Value::array({1, "two", Value::object({{"k", "v"}})})},
      {"empty", Value::array()},
      {"dup", 1},
      {"dup", 2},
  });
  EXPECT_EQ(render("{= ctx.s =} {= ctx.i =} {{ ctx.u > 1e19 }} {= ctx.f =} "
                   "{= tostring(ctx.b) =} {{ ctx.nothing == nil }} {= #ctx.list =} {= ctx.list[2] =} "
                   "{= ctx.list[3].k =} {= #ctx.empty =} {= ctx.dup =}",
                   data),
            "text -7 true 0.5 false true 3 two v 0 2");
  EXPECT_EQ(render("{[ for i, v in ipairs(ctx.list) do ]}{= i =}{[ end ]}", data), "123");
  Value built;
  built.set("items", Value::array()).push_back("a");
  EXPECT_EQ(render("{= ctx.items[1] =}", built), "a");
  // A uint64 that fits a signed 64-bit integer stays an integer; 2^63 and above becomes a float.
  EXPECT_EQ(Value(std::uint64_t{5}).lua_type_name(), "integer");
  EXPECT_EQ(Value(std::uint64_t{1} << 63).lua_type_name(), "number");
}

// The pusher builds the table that becomes ctx directly on the stack, with no Value in between.
TEST_F(Runtime, RenderWithAPusher) {
  auto rt = runtime();
  auto compiled = compile_template(rt, TemplateSource::anonymous(std::string("{= ctx.v =}")));
  ASSERT_TRUE(compiled.has_value());
  auto html = rt.render_with(*compiled, [](lua_State* L) {
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "pushed");
    lua_setfield(L, -2, "v");
  });
  ASSERT_TRUE(html.has_value()) << html.error().text();
  EXPECT_EQ(*html, "pushed");
}

// luaL_checkinteger raises "bad argument #1 to 'twice'" for anything that is not an integer, and
// the render reports it as a runtime error.
int lua_twice(lua_State* L) {
  lua_Integer n = luaL_checkinteger(L, 1);
  lua_pushinteger(L, n * 2);
  return 1;
}

// An exception thrown out of a registered function becomes a runtime error carrying its what()
// text, while bad_alloc becomes "not enough memory".
int lua_throws(lua_State*) { throw std::runtime_error("thrown in C++"); }

int lua_throws_bad_alloc(lua_State*) { throw std::bad_alloc(); }

TEST_F(Runtime, RegisteredFunctions) {
  auto rt = runtime();
  ASSERT_TRUE(rt.register_function("twice", lua_twice).has_value());
  ASSERT_TRUE(rt.register_function("throws", lua_throws).has_value());
  ASSERT_TRUE(rt.register_function("throws_bad_alloc", lua_throws_bad_alloc).has_value());
  EXPECT_EQ(render_in(rt, "{= twice(21) =}"), "42");
  std::string out = render_in(rt, "{= twice('x') =}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("bad argument #1 to 'twice'"), std::string::npos) << out;
  out = render_in(rt, "{= throws() =}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("thrown in C++"), std::string::npos) << out;
  out = render_in(rt, "{= throws_bad_alloc() =}");
  EXPECT_TRUE(out.starts_with("ERR runtime error: ")) << out;
  EXPECT_NE(out.find("not enough memory"), std::string::npos) << out;
}

// The stack is empty after both success and failure. A Lua error keeps its traceback, other C++
// exceptions become runtime errors, and bad_alloc alone becomes a memory error.
TEST_F(Runtime, ProtectTurnsErrorsIntoValues) {
  auto rt = runtime();
  auto ok = rt.protect([](lua_State* L) { lua_pushinteger(L, 1); });
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(lua_gettop(rt.lua()), 0);
  auto lua_err = rt.protect([](lua_State* L) { luaL_error(L, "raised %d", 5); });
  ASSERT_FALSE(lua_err.has_value());
  EXPECT_TRUE(lua_err.error().text().starts_with("runtime error: raised 5\nstack traceback:\n"))
      << lua_err.error().text();
  auto cxx_err = rt.protect([](lua_State*) { throw std::logic_error("cxx"); });
  ASSERT_FALSE(cxx_err.has_value());
  EXPECT_TRUE(cxx_err.error().text().starts_with("runtime error: cxx")) << cxx_err.error().text();
  auto mem = rt.protect([](lua_State*) { throw std::bad_alloc(); });
  ASSERT_FALSE(mem.has_value());
  EXPECT_EQ(mem.error().text(), "memory error: not enough memory");
  EXPECT_EQ(lua_gettop(rt.lua()), 0);
}

TEST_F(Runtime, OutOfMemoryIsAnErrorNeverAnAbort) {
  // Creating the state under every small cap: either a runtime or a memory error.
  bool saw_error = false, saw_ok = false;
  // Caps from 256 bytes up to just under 64 KiB, in 256-byte steps. Both outcomes must occur, so
  // the range spans the size a new state needs.
  for (std::size_t limit = 256; limit < 64 * 1024; limit += 256) {
    RenderLimits limits;
    limits.memory_bytes = limit;
    auto rt = TemplateRuntime::create(limits);
    if (rt) {
      saw_ok = true;
    } else {
      saw_error = true;
      EXPECT_TRUE(rt.error().text().starts_with("memory error: ")) << limit << " " << rt.error().text();
    }
  }
  EXPECT_TRUE(saw_error);
  EXPECT_TRUE(saw_ok);

  // Registering, pushing data and rendering under a cap.
  auto rt = runtime();
  auto compiled = compile_template(
      rt, TemplateSource::anonymous(std::string("{[ local s = 'x' for i = 1, 40 do s = s .. s end ]}{= #s =}")));
  ASSERT_TRUE(compiled.has_value());
  // Allows 256 KiB beyond current use; forty doublings of 'x' would need 2^40 bytes, so the render
  // must fail with a memory error.
  rt.set_memory_limit(rt.memory_used() + 256 * 1024);
  auto html = rt.render(*compiled, Value::object());
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().text(), "memory error: not enough memory");

  Value big;
  // 20000 strings of 64 bytes are far more than the remaining cap allows, so converting the data
  // itself fails.
  for (int i = 0; i < 20000; ++i) big.push_back(std::string(64, 'x'));
  auto pushed = rt.render(*compiled, big);
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().text(), "memory error: not enough memory");

  // With the cap at exactly current use, even interning the new name fails, and registration
  // reports a memory error instead of aborting.
  rt.set_memory_limit(rt.memory_used());
  auto reg = rt.register_function("f_with_a_long_name_that_must_be_interned", lua_twice);
  ASSERT_FALSE(reg.has_value());
  EXPECT_EQ(reg.error().text(), "memory error: not enough memory");

  // Every render step under every cap in a range: an error or the page, nothing else.
  for (std::size_t extra = 0; extra < 48 * 1024; extra += 512) {
    // A fresh runtime per step, with caps from 0 to 47.5 KiB above its use in 512-byte steps.
    // Every step must give either the exact page or a memory error.
    auto r = runtime();
    auto c = compile_template(r, TemplateSource::anonymous(std::string("<p>{{ ctx.a }}{= ctx.b[1] =}</p>")));
    ASSERT_TRUE(c.has_value());
    r.set_memory_limit(r.memory_used() + extra);
    auto out = r.render(*c, Value::object({{"a", "<x>"}, {"b", Value::array({"y"})}}));
    if (out) {
      EXPECT_EQ(*out, "<p>&lt;x&gt;y</p>");
    } else {
      EXPECT_TRUE(out.error().text().starts_with("memory error: ")) << out.error().text();
    }
  }
}

// Both move construction and move assignment must leave a runtime that still compiles and renders.
TEST_F(Runtime, ARuntimeMoves) {
  auto rt = runtime();
  TemplateRuntime moved = std::move(rt);
  EXPECT_EQ(render_in(moved, "ok"), "ok");
  auto other = runtime();
  other = std::move(moved);
  EXPECT_EQ(render_in(other, "again"), "again");
}

// Pins the exact text each error variant formats to, prefix and punctuation included.
TEST_F(Runtime, EveryVariantsText) {
  using E = TemplateError;
  EXPECT_EQ(E(E::Lua{E::Lua::Kind::Syntax, "m"}).text(), "syntax error: m");
  EXPECT_EQ(E(E::Lua{E::Lua::Kind::Runtime, "m"}).text(), "runtime error: m");
  EXPECT_EQ(E(E::Lua{E::Lua::Kind::Memory, "m"}).text(), "memory error: m");
  EXPECT_EQ(E(E::Lua::conversion("boolean", "String", "why")).text(), "error converting Lua boolean to String (why)");
  EXPECT_EQ(E(E::Lua::conversion("nil", "Table")).text(), "error converting Lua nil to Table");
  EXPECT_EQ(E(E::Io{"No such file or directory (os error 2)", 2, "/t/x.html"}).text(),
            "Io Error: No such file or directory (os error 2) /t/x.html");
  EXPECT_EQ(E(E::CircularExtending{"/t/a.html"}).text(), "Circular extending: /t/a.html");
  EXPECT_EQ(E(E::CircularIncluding{"/t/a.html"}).text(), "Circular including: /t/a.html");
  EXPECT_EQ(E(E::UnexpectedClosingDelimiter{"main |}", "/t/a.html"}).text(),
            "Unexpected closing delimiter: `main |}` in `/t/a.html`");
  EXPECT_EQ(E(E::UnclosedDelimiter{"/t/a.html"}).text(), "Unclosed delimiter: `/t/a.html`");
  EXPECT_EQ(E(E::Parse{E::Parse::Kind::Fail, "{| x |}"}).text(),
            "Parsing Error: Error { input: \"{| x |}\", code: Fail }");
}

// index.html extends base.html and fills its body block. The includes resolve within the tpl
// folder, and each include's table adds keys to what the partial sees as ctx: the footer reads
// both ctx.com and ctx.year.
TEST_F(Runtime, AWholePageWithBaseBlocksAndIncludes) {
  write("templates/tpl/base.html",
        "<html><title>{{ ctx.com.title }}</title>{| block body |}{| end block body |}"
        "{| include(\"foot.html\", { year = 2024 }) |}</html>");
  write("templates/tpl/foot.html", "<footer>{{ ctx.com.title }} {{ ctx.year }}</footer>");
  write("templates/tpl/card.html", "<li>{{ ctx.item.title }}</li>");
  write("templates/tpl/index.html",
        "{| extend(\"base.html\") |}{| block body |}<ul>{[ for _, it in ipairs(ctx.items) do ]}"
        "{| include(\"card.html\", { item = it }) |}{[ end ]}</ul>{| end block body |}");
  Value data =
      Value::object({{"com", Value::object({{"title", "T&C"}})},
                     {"items", Value::array({Value::object({{"title", "a<b"}}), Value::object({{"title", "c"}})})}});
  auto rt = runtime();
  auto compiled = compile_template(rt, TemplateSource::path(normalize_template_path("templates/tpl/index.html")));
  ASSERT_TRUE(compiled.has_value()) << compiled.error().text();
  auto html = rt.render(*compiled, data);
  ASSERT_TRUE(html.has_value()) << html.error().text();
  EXPECT_EQ(*html,
            "<html><title>T&amp;C</title><ul><li>a&lt;b</li><li>c</li></ul><footer>T&amp;C 2024</footer></html>");
}

}  // namespace
}  // namespace tarn::quill

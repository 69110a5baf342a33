// the compiler, and the four deliberate changes.
#include "test_util.hpp"

namespace tarn::quill {
namespace {

using testing::TempDirTest;

// Test fixture whose helpers compile or render one template and turn the outcome into something a
// test can compare; the runtime(), write and dir it uses are not defined in this class.
class Compile : public TempDirTest {
 protected:
  // Registers `text` as the Named template `name` and compiles it.
  std::expected<CompiledTemplate, TemplateError> compile_named(TemplateRuntime& rt, const std::string& name,
                                                               const std::string& text) {
    // The template is registered and compiled in one call, and a failure comes back as the
    // expected's error rather than as a test failure, so a test can inspect it.
    return compile_template(rt, TemplateSource::named(normalize_template_path(name), text));
  }
  void add_named(TemplateRuntime& rt, const std::string& name, const std::string& text) {
    // An ASSERT in a void helper returns only from the helper, so a failed registration marks the
    // test failed, but the calling test body keeps running.
    auto chain = add_template(rt, TemplateSource::named(normalize_template_path(name), text));
    ASSERT_TRUE(chain.has_value()) << chain.error().text();
  }
  // Compiles and renders with `data`; the error's text on failure.
  std::string render(TemplateRuntime& rt, TemplateSource source, const Value& data = Value::object()) {
    // Both a compile failure and a render failure become "ERR " plus the error text, so a test
    // checks either outcome with one string comparison; the prefix does not tell the two apart.
    auto compiled = compile_template(rt, std::move(source));
    if (!compiled) return "ERR " + compiled.error().text();
    auto html = rt.render(*compiled, data);
    if (!html) return "ERR " + html.error().text();
    return *html;
  }
  std::string render_named(const std::string& name, const std::string& text, const Value& data = Value::object()) {
    // A new runtime per call, so nothing compiled or registered by an earlier call of this helper
    // is seen here.
    auto rt = runtime();
    return render(rt, TemplateSource::named(normalize_template_path(name), text), data);
  }
  std::string render_file(const std::string& name, const Value& data = Value::object()) {
    auto rt = runtime();
    // Unlike render_named, the text is not given: the source is only a path, and the test writes
    // the file beforehand.
    return render(rt, TemplateSource::path(normalize_template_path(name)), data);
  }
};

// Counts matches that may overlap, because each search restarts one byte after the last match;
// "aaa" holds "aa" twice.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(Compile, ATemplateWithoutParentGivesItsStatementsInTokenOrder) {
  auto rt = runtime();
  auto c = compile_named(rt, "page.html", "a{{ x }}{= y =}{[ local z = 1 ]}{# c #}{| block b |}B{| end block b |}");
  ASSERT_TRUE(c.has_value()) << c.error().text();
  std::string name = render_function_name(normalize_template_path("page.html"));
  EXPECT_EQ(*c->name, name);
  // Text becomes a long-bracket literal, Escaped is wrapped in __escape with its spaces kept, Raw
  // is appended verbatim, Code is a line of its own, and the comment and both block tags emit
  // nothing; without a parent, the block's body B stays in place.
  EXPECT_EQ(*c->code, "local function " + name +
                          "(ctx)\n"
                          "local __escape = __escape\n"
                          "local __T_ = {}\n"
                          "__T_[#__T_ + 1] = [[a]]\n"
                          "__T_[#__T_ + 1] = __escape( x )\n"
                          "__T_[#__T_ + 1] =  y \n"
                          " local z = 1 \n"
                          "__T_[#__T_ + 1] = [[B]]\n"
                          "return table.concat(__T_)\n"
                          "end\n");
}

TEST_F(Compile, TheFunctionNameIsAStableHashOfTheRootPath) {
  TemplatePath p("/srv/templates/default/index.html");
  EXPECT_EQ(render_function_name(p), render_function_name(TemplatePath("/srv/templates/default/index.html")));
  EXPECT_NE(render_function_name(p), render_function_name(TemplatePath("/srv/templates/default/index.htm")));
  // The empty path hashes to the FNV-1a 64-bit offset basis, which shows the name is "render_"
  // followed by the hash in lowercase hex.
  EXPECT_EQ(render_function_name(TemplatePath("")), "render_cbf29ce484222325");  // FNV-1a offset basis
  std::string n = render_function_name(p);
  EXPECT_TRUE(n.starts_with("render_"));
  EXPECT_NE(n[7], '0');
  // Everything after the seven-character "render_" prefix is a lowercase hex digit.
  EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

TEST_F(Compile, UnbalancedBlocksInASingleTemplateRaiseNothing) {
  // Without a parent, an end tag with no open block and a block never closed are both ignored and
  // the surrounding text renders; the later extend cases report the same imbalance as errors.
  EXPECT_EQ(render_named("p.html", "a{| end block x |}b{| block y |}c"), "abc");
}

TEST_F(Compile, ChildTextOutsideBlocksAndUnknownChildBlocksAreDropped) {
  write("templates/base.html", "<h>{| block main |}base{| end block main |}</h>");
  write("templates/page.html",
        "{| extend(\"base.html\") |}outside{| block main |}child{| end block main |}after"
        "{| block unknown |}nobody{| end block unknown |}");
  // Only the bodies of blocks the parent also has are used: "outside", "after" and the block
  // unknown to the parent all vanish.
  EXPECT_EQ(render_file("templates/page.html"), "<h>child</h>");
}

TEST_F(Compile, AnEmptyBlockEmptiesAMissingBlockKeeps) {
  write("templates/base.html", "[{| block a |}A{| end block a |}|{| block b |}B{| end block b |}]");
  write("templates/page.html", "{| extend(\"base.html\") |}{| block a |}{| end block a |}");
  // The child's empty block a replaces A with nothing, and b, which the child does not name, keeps
  // the parent's B.
  EXPECT_EQ(render_file("templates/page.html"), "[|B]");
}

TEST_F(Compile, ThreeLevels) {
  write("templates/root.html", "<{| block content |}root content{| end block content |}>");
  write("templates/child.html",
        "{| extend(\"root.html\") |}{| block content |}c1 {| block side |}child side{| end block side |}"
        " c2{| end block content |}");
  write("templates/grand.html", "{| extend(\"child.html\") |}{| block side |}grand side{| end block side |}");
  // side exists only inside child's replacement of content, so grand's block can replace it only
  // if child is merged over root first and grand over that result.
  EXPECT_EQ(render_file("templates/grand.html"), "<c1 grand side c2>");
  EXPECT_EQ(render_file("templates/child.html"), "<c1 child side c2>");
}

TEST_F(Compile, ANestedBlockReplacedWithItsBodyCannotBeReplacedFurther) {
  write("templates/root.html", "<{| block content |}a{| block side |}s{| end block side |}b{| end block content |}>");
  write("templates/child.html", "{| extend(\"root.html\") |}{| block content |}C{| end block content |}");
  write("templates/grand.html", "{| extend(\"child.html\") |}{| block side |}G{| end block side |}");
  // child's content body replaces the root's, which held side, so grand's side finds no block left
  // and is dropped.
  EXPECT_EQ(render_file("templates/grand.html"), "<C>");
}

TEST_F(Compile, LongStringLevels) {
  EXPECT_EQ(long_string_level("plain"), 0u);
  EXPECT_EQ(long_string_level("a]]b"), 1u);
  EXPECT_EQ(long_string_level("a[[b"), 1u);
  // At level 1 the closing bracket is "]=]", which the text already holds, so the level goes up to
  // 2.
  EXPECT_EQ(long_string_level("a]]b]=]c"), 2u);
  EXPECT_EQ(long_string_level("a]]b[=[c"), 2u);
  std::string out;
  append_lua_text_literal(out, "x]]y");
  EXPECT_EQ(out, "[=[x]]y]=]");
  out.clear();
  append_lua_text_literal(out, "x]]y]=]");
  EXPECT_EQ(out, "[==[x]]y]=]]==]");
  out.clear();
  append_lua_text_literal(out, "\nz");
  // Lua drops a line feed that directly follows an opening long bracket, so a text starting with
  // one gets a second line feed to make up for it.
  EXPECT_EQ(out, "[[\n\nz]]");
  for (std::string text : {"a]]b", "a]]b]=]c", "a[[b]]", "[==[ ]==]"}) EXPECT_EQ(render_named("p.html", text), text);
}

TEST_F(Compile, ALeadingLineFeedIsKept) {
  EXPECT_EQ(render_named("p.html", "\nline\n"), "\nline\n");
  // The text token after the expression is "\n\nx", and both of its leading line feeds reach the
  // output.
  EXPECT_EQ(render_named("p.html", "{{ 1 }}\n\nx"), "1\n\nx");
}

TEST_F(Compile, IncludeWithoutAndWithArguments) {
  write("templates/part.html", "[{{ ctx.a }}]");
  write("templates/page.html", "{| include(\"part.html\") |}{| include(\"part.html\", { a = 1 }) |}");
  auto rt = runtime();
  auto c = compile_template(rt, TemplateSource::path(normalize_template_path("templates/page.html")));
  ASSERT_TRUE(c.has_value()) << c.error().text();
  std::string part = render_function_name(normalize_template_path("templates/part.html"));
  EXPECT_NE(c->code->find("__T_[#__T_ + 1] = __P_." + part + "(ctx)\n"), std::string::npos);
  // With arguments, the partial gets ctx + ARGS, where ARGS keeps its leading space verbatim; the
  // render below shows the argument a = 1 winning over the page's a = "z".
  EXPECT_NE(c->code->find("__T_[#__T_ + 1] = __P_." + part + "(ctx +  { a = 1 })\n"), std::string::npos);
  // The partial is included twice but defined once.
  EXPECT_EQ(count(*c->code, "__P_." + part + " = function(ctx)\n"), 1u);
  auto html = rt.render(*c, Value::object({{"a", "z"}}));
  ASSERT_TRUE(html.has_value()) << html.error().text();
  EXPECT_EQ(*html, "[z][1]");
}

TEST_F(Compile, IncludedCodeSitsInsideTheIncludingFunctionInFirstIncludeOrder) {
  // Each partial is a field of the includer's local table __P_, defined before the statements.
  write("templates/x.html", "x");
  write("templates/y.html", "y");
  write("templates/page.html", "{| include(\"y.html\") |}{| include(\"x.html\") |}{| include(\"y.html\") |}");
  auto rt = runtime();
  auto c = compile_template(rt, TemplateSource::path(normalize_template_path("templates/page.html")));
  ASSERT_TRUE(c.has_value());
  const std::string& code = *c->code;
  std::string y = "__P_." + render_function_name(normalize_template_path("templates/y.html")) + " = function(ctx)\n";
  std::string x = "__P_." + render_function_name(normalize_template_path("templates/x.html")) + " = function(ctx)\n";
  // 32 is the length of the two header lines, each "local … = {}\n" of 16 bytes, so the first
  // partial definition must begin right after them.
  std::size_t header = code.find("local __T_ = {}\nlocal __P_ = {}\n") + 32;
  // y is included first, so its definition comes first, even though x sits between its two uses.
  EXPECT_EQ(code.find(y), header);
  EXPECT_LT(code.find(y), code.find(x));
  EXPECT_EQ(count(code, y), 1u);
  EXPECT_EQ(count(code, x), 1u);
  auto html = rt.render(*c, Value::object());
  EXPECT_EQ(*html, "yxy");
}

TEST_F(Compile, OnePartialThroughTwoRelativePathsIsDefinedTwice) {
  write("templates/x.html", "X");
  write("templates/base.html", "{| include(\"x.html\") |}{| block b |}{| end block b |}");
  write("templates/sub/page.html",
        "{| extend(\"../base.html\") |}{| block b |}{| include(\"../x.html\") |}{| end block b |}");
  auto rt = runtime();
  auto c = compile_template(rt, TemplateSource::path(normalize_template_path("templates/sub/page.html")));
  ASSERT_TRUE(c.has_value()) << c.error().text();
  std::string x = "__P_." + render_function_name(normalize_template_path("templates/x.html")) + " = function";
  // The same function name is defined twice, once for base's "x.html" and once for the child
  // block's "../x.html", and the render still gives one X per include.
  EXPECT_EQ(count(*c->code, x), 2u);
  EXPECT_EQ(*rt.render(*c, Value::object()), "XX");
}

TEST_F(Compile, APartialIncludedByThePageAndByAPartialIsDefinedAtBothLevels) {
  write("templates/leaf.html", "L");
  write("templates/mid.html", "M{| include(\"leaf.html\") |}");
  write("templates/page.html", "{| include(\"leaf.html\") |}{| include(\"mid.html\") |}");
  auto rt = runtime();
  auto c = compile_template(rt, TemplateSource::path(normalize_template_path("templates/page.html")));
  ASSERT_TRUE(c.has_value());
  std::string leaf = "__P_." + render_function_name(normalize_template_path("templates/leaf.html")) + " = function";
  // leaf is defined once in the page's own table and again inside mid's function, where mid
  // includes it.
  EXPECT_EQ(count(*c->code, leaf), 2u);
  EXPECT_EQ(*rt.render(*c, Value::object()), "LML");
}

TEST_F(Compile, IncludesAreResolvedAgainstTheFolderOfTheTemplateHoldingTheTag) {
  write("templates/lib/base.html", "<{| include(\"card.html\") |}{| block b |}{| end block b |}>");
  write("templates/lib/card.html", "libcard");
  write("templates/card.html", "topcard");
  write("templates/pages/card.html", "pagecard");
  write("templates/pages/p.html",
        "{| extend(\"../lib/base.html\") |}{| block b |}{| include(\"card.html\") |}{| end block b |}");
  // base's include resolves against templates/lib and the child block's include against
  // templates/pages, although both end up in one merged page.
  EXPECT_EQ(render_file("templates/pages/p.html"), "<libcardpagecard>");
}

TEST_F(Compile, AnIncludeOfAMissingFileNamesThePathAgainstTheIncludingFolder) {
  write("templates/sub/page.html", "{| include(\"gone.html\") |}");
  // The missing file is reported joined to the including template's folder sub/, with the
  // operating system's message in front.
  EXPECT_EQ(render_file("templates/sub/page.html"),
            "ERR Io Error: No such file or directory (os error 2) " + dir + "/templates/sub/gone.html");
}

TEST_F(Compile, UnexpectedClosingDelimiterInTheChild) {
  write("templates/base.html", "{| block main |}{| end block main |}");
  write("templates/page.html",
        "{| extend(\"base.html\") |}{| block main |}{| block x |}{| end block y |}{| end block main |}");
  // Block x is left open and end block y does not match it; the error quotes the untrimmed name
  // with the closing delimiter and names the child file.
  EXPECT_EQ(render_file("templates/page.html"),
            "ERR Unexpected closing delimiter: `y |}` in `" + dir + "/templates/page.html`");
}

TEST_F(Compile, UnexpectedClosingDelimiterInTheRoot) {
  write("templates/base.html", "a{| end block main |}");
  write("templates/page.html", "{| extend(\"base.html\") |}");
  // A stray end tag in the parent names the parent's file.
  EXPECT_EQ(render_file("templates/page.html"),
            "ERR Unexpected closing delimiter: `main |}` in `" + dir + "/templates/base.html`");
}

TEST_F(Compile, AnUnclosedRootBlockNamesTheChild) {
  write("templates/base.html", "{| block main |}never closed");
  write("templates/page.html", "{| extend(\"base.html\") |}");
  // An unclosed block in the parent is reported with the child's path, unlike the stray end tag
  // above, which names the parent.
  EXPECT_EQ(render_file("templates/page.html"), "ERR Unclosed delimiter: `" + dir + "/templates/page.html`");
}

TEST_F(Compile, AnUnclosedChildBlockNamesTheChild) {
  write("templates/base.html", "{| block main |}{| end block main |}");
  write("templates/page.html", "{| extend(\"base.html\") |}{| block other |}");
  EXPECT_EQ(render_file("templates/page.html"), "ERR Unclosed delimiter: `" + dir + "/templates/page.html`");
}

TEST_F(Compile, ASecondCompileReturnsTheCachedResult) {
  write("templates/page.html", "p");
  auto rt = runtime();
  auto a = compile_template(rt, TemplateSource::path(normalize_template_path("templates/page.html")));
  auto b = compile_template(rt, TemplateSource::path(normalize_template_path("templates/page.html")));
  ASSERT_TRUE(a && b);
  // The second compile hands back the same shared code, and only one entry is cached.
  EXPECT_EQ(a->code.get(), b->code.get());
  EXPECT_EQ(rt.compiled.size(), 1u);
  // The cache is keyed by the root: another template of the same root gets the first result.
  write("templates/other.html", "{| extend(\"base.html\") |}");
  write("templates/base.html", "B");
  write("templates/third.html", "{| extend(\"base.html\") |}{| block x |}{| end block x |}");
  auto c = compile_template(rt, TemplateSource::path(normalize_template_path("templates/other.html")));
  auto d = compile_template(rt, TemplateSource::path(normalize_template_path("templates/third.html")));
  ASSERT_TRUE(c && d);
  // third has a different block of its own, yet it gets other's code, because both extend base and
  // the cache is keyed by that root.
  EXPECT_EQ(c->code.get(), d->code.get());
}

TEST_F(Compile, ErrorTextsOfTheMerge) {
  EXPECT_EQ(TemplateError(TemplateError::UnexpectedClosingDelimiter{"x |}", "/p"}).text(),
            "Unexpected closing delimiter: `x |}` in `/p`");
  EXPECT_EQ(TemplateError(TemplateError::UnclosedDelimiter{"/p"}).text(), "Unclosed delimiter: `/p`");
  // Unlike the two delimiter errors, the circular errors put the path after the colon without
  // backticks.
  EXPECT_EQ(TemplateError(TemplateError::CircularExtending{"/p"}).text(), "Circular extending: /p");
  EXPECT_EQ(TemplateError(TemplateError::CircularIncluding{"/p"}).text(), "Circular including: /p");
}

// ---- A text ending in "]" (or "]" and "=" signs) keeps its bracket. ----

TEST_F(Compile, Change1TextsEndingInAClosingBracket) {
  EXPECT_EQ(long_string_level("a]"), 1u);   // "[[a]]]" would close early
  EXPECT_EQ(long_string_level("a]="), 0u);  // "[[a]=]]" is fine at level 0
  EXPECT_EQ(long_string_level("]]="), 2u);  // "[=[]]=]=]" would close early
  // "x]]y]" at level 1 ends in "x]]y]]=]", whose first "]=]" is the real closing bracket, so level
  // 1 is enough.
  EXPECT_EQ(long_string_level("x]]y]"), 1u);
  // "x]]y]=" at level 1 would give "x]]y]=]=]", closing early at "]=]", so level 2 is needed.
  EXPECT_EQ(long_string_level("x]]y]="), 2u);
  std::string out;
  append_lua_text_literal(out, "a]");
  // At level 1 the trailing bracket stays in the text: "[=[" then "a]" then the closing "]=]".
  EXPECT_EQ(out, "[=[a]]=]");
  for (std::string text : {"a]", "]", "a]=", "]]=", "x]]y]", "]=]]", "x]==", "[[a]]]", "]==]]=]]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render_named("p.html", text), text);
    // Also checks the same text when it is followed by an expression, where the trailing bracket
    // no longer ends the page.
    EXPECT_EQ(render_named("p.html", text + "{{ 1 }}" + text), text + "1" + text);
  }
}

// ---- A text holding a carriage return renders byte for byte. ----

TEST_F(Compile, Change2CarriageReturnsAreKept) {
  for (std::string text : {"a\r\nb\r\n", "\r\nx", "\rx\r", "a\n\rb", "\n\r\n", "q\"\\\t\x01\x7f'\r]]"}) {
    SCOPED_TRACE(text);
    // Lua long strings turn carriage returns and CR LF pairs into line feeds, so these texts must
    // reach the output byte for byte some other way.
    EXPECT_EQ(render_named("p.html", text), text);
  }
  write("templates/crlf.html", "<p>\r\n{{ ctx.x }}\r\n</p>\r\n");
  EXPECT_EQ(render_file("templates/crlf.html", Value::object({{"x", "v"}})), "<p>\r\nv\r\n</p>\r\n");
  std::string out;
  append_lua_text_literal(out, "a\r\n\"\\\x01");
  // A text holding a carriage return becomes a quoted string: \r and \n are escaped, the quote and
  // backslash are escaped, and byte 1 is written as the three-digit decimal escape \001.
  EXPECT_EQ(out, "\"a\\r\\n\\\"\\\\\\001\"");
}

// ---- Include cycles. ----

TEST_F(Compile, Change3ATemplateIncludingItself) {
  write("templates/self.html", "x{| include(\"self.html\") |}");
  // A template that includes itself is reported by its own path.
  EXPECT_EQ(render_file("templates/self.html"), "ERR Circular including: " + dir + "/templates/self.html");
}

TEST_F(Compile, Change3AnIncludeCycleThroughOtherTemplates) {
  write("templates/a.html", "a{| include(\"sub/b.html\") |}");
  write("templates/sub/b.html", "b{| include(\"../a.html\") |}");
  // The cycle a → sub/b → ../a is reported by the path it started from.
  EXPECT_EQ(render_file("templates/a.html"), "ERR Circular including: " + dir + "/templates/a.html");
  auto rt = runtime();
  EXPECT_FALSE(compile_template(rt, TemplateSource::path(normalize_template_path("templates/a.html"))).has_value());
  EXPECT_TRUE(rt.compiled.empty());  // nothing cached for a failing compile
}

TEST_F(Compile, Change3AParentIncludingItsChild) {
  write("templates/base.html", "{| include(\"page.html\") |}");
  write("templates/page.html", "{| extend(\"base.html\") |}");
  // A parent that includes its own child is a cycle too, reported by the child's path.
  EXPECT_EQ(render_file("templates/page.html"), "ERR Circular including: " + dir + "/templates/page.html");
}

TEST_F(Compile, Change3NoCycleWhenAPartialIsIncludedTwice) {
  write("templates/p.html", "p");
  write("templates/q.html", "{| include(\"p.html\") |}");
  write("templates/page.html", "{| include(\"q.html\") |}{| include(\"p.html\") |}{| include(\"q.html\") |}");
  // p is reached twice, through q and directly, and q is used twice; repeats on different paths
  // are not a cycle.
  EXPECT_EQ(render_file("templates/page.html"), "ppp");
}

// ---- A replacing block nested inside another block of the descendant. ----

TEST_F(Compile, Change4ANestedReplacingBlockTakesTheFoundEntries) {
  write("templates/base.html", "<{| block side |}base side{| end block side |}>");
  write("templates/page.html",
        "{| extend(\"base.html\") |}{| block wrapper |}w{| block side |}page side{| end block side |}"
        "{| end block wrapper |}");
  // base has no block wrapper, so its body and the "w" inside it are dropped, yet the side block
  // nested in it still replaces the parent's side.
  EXPECT_EQ(render_file("templates/page.html"), "<page side>");
}

// ---- Bounds: generated code, merged lists, and any number of partials. ----

class CompileBounds : public Compile {
 protected:
  // Layer k (0 = the page) of `layers`: two files, each including both files of the next layer.
  void write_doubling_layers(int layers) {
    for (int k = 0; k < layers; ++k) {
      std::string next = std::to_string(k + 1);
      std::string text = "<p>layer " + std::to_string(k) + "</p>";
      // Every layer except the last includes both files of the next layer, so the number of
      // partial bodies in the code doubles with each layer.
      if (k + 1 < layers) text += "{| include(\"l" + next + "a.html\") |}{| include(\"l" + next + "b.html\") |}";
      write("templates/l" + std::to_string(k) + "a.html", text);
      write("templates/l" + std::to_string(k) + "b.html", text);
    }
  }
};

TEST_F(CompileBounds, IncludesThatDoubleAtEveryLayerStopAtTheCodeBound) {
  // 16 layers write about 12 MB of Lua, under the default bound of 16 MiB; 20 layers would write 200 MB.
  write_doubling_layers(20);
  auto rt = runtime();
  // l4a sits above the last 16 layers, which stays under the code bound.
  auto c = compile_template(rt, TemplateSource::path(normalize_template_path("templates/l4a.html")));
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_GT(c->code->size(), std::size_t{8} << 20);
  EXPECT_LE(c->code->size(), std::size_t{16} << 20);
  auto page = compile_template(rt, TemplateSource::path(normalize_template_path("templates/l0a.html")));
  // l0a sits above all 20 layers, far past the bound, so the compile fails.
  ASSERT_FALSE(page.has_value());
  // Named by the template whose compile passed the bound, an included one here.
  EXPECT_TRUE(page.error().text().starts_with("Compiled code too large: more than 16777216 bytes of Lua for `" + dir +
                                              "/templates/l"))
      << page.error().text();
}

TEST_F(CompileBounds, TheBoundIsTheRuntimes) {
  RenderLimits limits;
  limits.code_bytes = 400;
  auto rt = TemplateRuntime::create(limits);
  ASSERT_TRUE(rt.has_value());
  // 200 bytes of text plus the function's wrapper stay within the 400-byte bound.
  auto fits = compile_template(*rt, TemplateSource::named(normalize_template_path("a.html"), std::string(200, 'x')));
  ASSERT_TRUE(fits.has_value()) << fits.error().text();
  EXPECT_LE(fits->code->size(), 400u);
  auto over = compile_template(*rt, TemplateSource::named(normalize_template_path("b.html"), std::string(400, 'x')));
  ASSERT_FALSE(over.has_value());
  // A Named path is reported under dir, and the error carries the bound the runtime was created
  // with.
  EXPECT_EQ(over.error(), TemplateError(TemplateError::CodeTooLarge{dir + "/b.html", 400}));
  // A compile that failed the bound leaves nothing in the cache.
  EXPECT_FALSE(rt->compiled.contains(normalize_template_path("b.html")));
}

TEST_F(CompileBounds, AMergeThatCopiesABlockIntoEveryBlockOfItsNameIsBounded) {
  // 100,000 blocks "a" in the root, each replaced by the child's body of 200,000 tokens: 2e10 entries.
  std::string root;
  for (int i = 0; i < 100000; ++i) root += "{| block a |}{| end block a |}";
  std::string child = "{| extend(\"root.html\") |}{| block a |}";
  // Each repeat adds an empty comment and the text "{x", which starts like a tag but is none, to
  // give the child's block many tokens.
  for (int i = 0; i < 200000; ++i) child += "{##}{x";
  child += "{| end block a |}";
  write("templates/root.html", root);
  write("templates/child.html", child);
  auto rt = runtime();
  auto c = compile_template(rt, TemplateSource::path(normalize_template_path("templates/child.html")));
  ASSERT_FALSE(c.has_value());
  // The merge hits the code bound and fails with CodeTooLarge before it can build all its copies.
  EXPECT_TRUE(c.error().is<TemplateError::CodeTooLarge>()) << c.error().text();
}

TEST_F(CompileBounds, AnyNumberOfPartials) {
  // Lua allows 200 locals per function: the partials are fields of one local table.
  std::string page;
  // 300 partials are more than the 200 locals Lua allows a function, so this renders only because
  // each partial is a field of one table.
  for (int i = 0; i < 300; ++i) {
    write("templates/p" + std::to_string(i) + ".html", "[" + std::to_string(i) + "{{ ctx.x }}]");
    page += "{| include(\"p" + std::to_string(i) + ".html\") |}";
  }
  write("templates/page.html", page);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "[" + std::to_string(i) + "y]";
  EXPECT_EQ(render_file("templates/page.html", Value::object({{"x", "y"}})), expected);
}

TEST_F(CompileBounds, ManyBlocksMergeInLinearTime) {
  // A root of 50,000 distinct blocks and a child replacing each: a search per block that rescanned the child
  // would walk 50,000 x 150,000 tokens.
  std::string root = "<", child = "{| extend(\"root.html\") |}", expected = "<";
  // Each root block has a distinct name and its own replacement, so the expected page is the
  // numbers 0 to 49999 run together.
  for (int i = 0; i < 50000; ++i) {
    std::string n = std::to_string(i);
    root += "{| block b" + n + " |}r{| end block b" + n + " |}";
    child += "{| block b" + n + " |}" + n + "{| end block b" + n + " |}";
    expected += n;
  }
  write("templates/root.html", root + ">");
  write("templates/child.html", child);
  // What is bounded here is the compile; the render of 50,000 blocks may take a while in a sanitizer build
  // on a busy machine, so its deadline is out of the way.
  RenderLimits unhurried = RenderLimits::defaults();
  // Only the render's time limit is raised; the other limits stay at their defaults.
  unhurried.time = std::chrono::minutes(10);
  auto rt = runtime(unhurried);
  EXPECT_EQ(render(rt, TemplateSource::path(normalize_template_path("templates/child.html"))), expected + ">");
}

}  // namespace
}  // namespace tarn::quill

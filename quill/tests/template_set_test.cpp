// the template set, paths and extend chains.
#include "test_util.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace tarn::quill {
namespace {

using testing::TempDirTest;

// Each test runs in a fresh temporary folder whose path `dir` is the working folder: relative
// template paths are normalized against it, and `write` and `runtime()` come from TempDirTest.
class TemplateSet : public TempDirTest {};

TEST_F(TemplateSet, NormalizeEmptyPathGivesTheWorkingFolder) {
  // Both the empty path and "." resolve to `dir` itself, with no trailing separator.
  EXPECT_EQ(normalize_template_path("").text(), dir);
  EXPECT_EQ(normalize_template_path(".").text(), dir);
}

TEST_F(TemplateSet, NormalizeMissingPathIsLexical) {
  // When the path does not exist, normalization is lexical: each "." is dropped and each ".."
  // removes the component before it, so "a/./b/../c.html" becomes "a/c.html" under `dir`.
  EXPECT_EQ(normalize_template_path("a/./b/../c.html").text(), dir + "/a/c.html");
  // A backslash separates components too.
  EXPECT_EQ(normalize_template_path("a\\.\\b\\..\\c.html").text(), dir + "/a/c.html");
  // ".." never removes the root.
  EXPECT_EQ(normalize_template_path("/../../x/y.html").text(), "/x/y.html");
  // The same lexical rule holds below an absolute prefix that does not exist: "q/.." cancels out,
  // leaving "/nonexistent_quill/r.html".
  EXPECT_EQ(normalize_template_path("/nonexistent_quill/./q/../r.html").text(), "/nonexistent_quill/r.html");
  // A doubled separator counts as one, and the owned variant gives the same text as the borrowing
  // one.
  EXPECT_EQ(normalize_template_path_owned("x//y.html").text(), dir + "/x/y.html");
}

// Once the file exists, the path is canonical: the symlink resolves to its target, so every
// spelling below names "real", never "link".
TEST_F(TemplateSet, NormalizeExistingPathIsCanonical) {
  write("real/t.html", "x");
  std::filesystem::create_directory_symlink(dir + "/real", dir + "/link");
  EXPECT_EQ(normalize_template_path("link/../real/./t.html").text(), dir + "/real/t.html");
  EXPECT_EQ(normalize_template_path("link/t.html").text(), dir + "/real/t.html");
  // A backslash before a resolved link still separates components, so this reaches the same
  // canonical file.
  EXPECT_EQ(normalize_template_path("link\\t.html").text(), dir + "/real/t.html");
}

TEST_F(TemplateSet, PathsCompareByComponents) {
  // Equality compares components, not text: the separator kind, "." and repeated or trailing
  // slashes do not matter.
  EXPECT_EQ(TemplatePath("a/b"), TemplatePath("a\\b"));
  EXPECT_EQ(TemplatePath("a/./b/"), TemplatePath("a//b"));
  // Components compare case-sensitively.
  EXPECT_NE(TemplatePath("a/B"), TemplatePath("a/b"));
  // sibling replaces only the last component. An absolute argument replaces the whole path, and
  // ".." is kept as written, not collapsed.
  EXPECT_EQ(TemplatePath("/x/y.html").sibling("z.html").text(), "/x/z.html");
  EXPECT_EQ(TemplatePath("/x/y.html").sibling("/abs.html").text(), "/abs.html");
  EXPECT_EQ(TemplatePath("/x/y.html").sibling("../z.html").text(), "/x/../z.html");
}

// Reading returns the file's bytes unchanged: a byte order mark and CRLF line ends survive. The
// only check on content is UTF-8 validity.
TEST_F(TemplateSet, ReadKeepsBytesAndChecksUtf8) {
  write("templates/bom.html", "\xEF\xBB\xBFline\r\nnext");
  auto text = read_template_file(normalize_template_path("templates/bom.html"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "\xEF\xBB\xBFline\r\nnext");

  write("templates/bad.html", "ok\xff");
  auto bad = read_template_file(normalize_template_path("templates/bad.html"));
  ASSERT_FALSE(bad.has_value());
  // A lone 0xFF byte makes the read fail as an Io error that ends with the full path.
  EXPECT_EQ(bad.error().text(), "Io Error: stream did not contain valid UTF-8 " + dir + "/templates/bad.html");

  auto missing = read_template_file(normalize_template_path("templates/nope.html"));
  ASSERT_FALSE(missing.has_value());
  // System errors carry the OS message and errno number (2 for a missing file, 21 for a folder),
  // then the path.
  EXPECT_EQ(missing.error().text(), "Io Error: No such file or directory (os error 2) " + dir + "/templates/nope.html");

  std::filesystem::create_directories(dir + "/templates/sub");
  auto folder = read_template_file(normalize_template_path("templates/sub"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "Io Error: Is a directory (os error 21) " + dir + "/templates/sub");
}

TEST_F(TemplateSet, FilesAreReadOnlyBelowTheTemplateFolder) {
  write("templates/default/page.html", "page");
  write("templates/shared/part.html", "shared");
  write("secret.txt", "secret words");
  std::filesystem::create_directory_symlink("../shared", dir + "/templates/default/inside");
  std::filesystem::create_symlink(dir + "/secret.txt", dir + "/templates/default/absolute.html");
  std::filesystem::create_symlink("../../secret.txt", dir + "/templates/default/relative.html");
  std::filesystem::create_symlink("/proc/self/environ", dir + "/templates/default/environ.html");
  // Every refusal is this prefix followed by the path as resolved, so a link's error names its
  // target, not the link.
  std::string outside = "Io Error: path is outside the template folder ";
  struct Case {
    std::string path;      // as a template names it, against the working folder
    std::string expected;  // the text, or the error's text
  };
  const std::vector<Case> cases = {
      {"templates/default/page.html", "page"},
      {"templates/default/inside/part.html", "shared"},  // a link that stays inside
      {"templates/default/../shared/part.html", "shared"},
      {"secret.txt", outside + dir + "/secret.txt"},
      {"templates/../secret.txt", outside + dir + "/secret.txt"},
      {"/proc/self/environ", outside + "/proc/" + std::to_string(::getpid()) + "/environ"},
      {"/etc/passwd", outside + "/etc/passwd"},
      {"templates", outside + dir + "/templates"},
      // Links that lead out are refused, whether the path names them or the link itself.
      {"templates/default/absolute.html", outside + dir + "/secret.txt"},
      {"templates/default/relative.html", outside + dir + "/secret.txt"},
      {"templates/default/environ.html", outside + "/proc/" + std::to_string(::getpid()) + "/environ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = read_template_file(normalize_template_path(c.path));
    EXPECT_EQ(text ? *text : text.error().text(), c.expected);
  }
  // A theme folder linked in directly below templates/ is read from, but not left.
  write("themes/linked/page.html", "linked page");
  write("themes/private.txt", "private");
  std::filesystem::create_directory_symlink(dir + "/themes/linked", dir + "/templates/linked");
  std::filesystem::create_symlink(dir + "/themes/private.txt", dir + "/themes/linked/private.html");
  // A file linked directly below templates/ gets no such allowance: its target outside is refused.
  std::filesystem::create_symlink(dir + "/themes/private.txt", dir + "/templates/private.html");
  for (const Case& c : std::vector<Case>{
           {"templates/linked/page.html", "linked page"},
           {"templates/linked/../private.txt", outside + dir + "/themes/private.txt"},
           {"templates/linked/private.html", outside + dir + "/themes/private.txt"},
           {"templates/private.html", outside + dir + "/themes/private.txt"},  // a file linked in is no folder
       }) {
    SCOPED_TRACE(c.path);
    auto text = read_template_file(normalize_template_path(c.path));
    EXPECT_EQ(text ? *text : text.error().text(), c.expected);
  }
  // The link itself, not resolved first: the open refuses to leave the folder.
  for (const char* link : {"absolute.html", "relative.html", "environ.html"}) {
    auto text = read_template_file(TemplatePath(dir + "/templates/default/" + link));
    ASSERT_FALSE(text.has_value()) << link;
    EXPECT_EQ(text.error().text(), outside + dir + "/templates/default/" + link);
  }
  // An unresolved ".." that leads out is refused as well. Only the prefix is checked, since the
  // resolved path in the message may vary.
  auto dotdot = read_template_file(TemplatePath(dir + "/templates/../secret.txt"));
  ASSERT_FALSE(dotdot.has_value());
  EXPECT_TRUE(dotdot.error().text().starts_with(outside)) << dotdot.error().text();
}

TEST_F(TemplateSet, WithoutATemplateFolderAFileIsMissing) {
  // With no templates folder at all, the result is an ordinary missing file, not an
  // outside-the-folder refusal, and the Io variant keeps ENOENT in os_error.
  auto text = read_template_file(normalize_template_path("templates/x.html"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "Io Error: No such file or directory (os error 2) " + dir + "/templates/x.html");
  EXPECT_EQ(text.error().get_if<TemplateError::Io>()->os_error, ENOENT);
}

// The size cap is inclusive: a file of exactly kMaxTemplateFileBytes reads, and one more byte
// fails. 4194304 is 4 << 20.
TEST_F(TemplateSet, OnlyRegularFilesOfAtMostFourMiB) {
  std::filesystem::create_directories(dir + "/templates");
  ASSERT_EQ(::mkfifo((dir + "/templates/fifo.html").c_str(), 0600), 0);
  write("templates/max.html", std::string(kMaxTemplateFileBytes, 'x'));
  write("templates/over.html", std::string(kMaxTemplateFileBytes + 1, 'x'));
  // Nobody writes to the FIFO: a read that opened it blocking would never return.
  auto fifo = read_template_file(normalize_template_path("templates/fifo.html"));
  ASSERT_FALSE(fifo.has_value());
  // The FIFO must be turned away as not a regular file before any blocking read.
  EXPECT_EQ(fifo.error().text(), "Io Error: not a regular file " + dir + "/templates/fifo.html");
  auto max = read_template_file(normalize_template_path("templates/max.html"));
  ASSERT_TRUE(max.has_value()) << max.error().text();
  EXPECT_EQ(max->size(), kMaxTemplateFileBytes);
  auto over = read_template_file(normalize_template_path("templates/over.html"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "Io Error: file is larger than 4194304 bytes " + dir + "/templates/over.html");
}

TEST_F(TemplateSet, PathDisplayIsLossy) {
  // Each invalid UTF-8 sequence becomes one U+FFFD (EF BF BD). That holds for the lone 0xFF and
  // for the truncated E4 B8 alike.
  EXPECT_EQ(path_display(TemplatePath("/a/\xff"
                                      "b/\xE4\xB8")),
            "/a/\xEF\xBF\xBD"
            "b/\xEF\xBF\xBD");
  // Valid multibyte characters are shown as they are.
  EXPECT_EQ(path_display(TemplatePath("/中/x")), "/中/x");
}

TEST_F(TemplateSet, SelfExtensionIsCircular) {
  // A template that extends itself is a cycle of one, and the error names that file.
  write("templates/a.html", "{| extend(\"a.html\") |}x");
  auto rt = runtime();
  auto chain = add_template(rt, TemplateSource::path(normalize_template_path("templates/a.html")));
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error().text(), "Circular extending: " + dir + "/templates/a.html");
}

// In the cycle a → b → a, the error names a, the template the chain started from.
TEST_F(TemplateSet, TwoTemplatesExtendingEachOtherNameTheFirst) {
  write("templates/a.html", "{| extend(\"b.html\") |}a");
  write("templates/b.html", "{| extend(\"a.html\") |}b");
  auto rt = runtime();
  auto chain = add_template(rt, TemplateSource::path(normalize_template_path("templates/a.html")));
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error(), TemplateError(TemplateError::CircularExtending{dir + "/templates/a.html"}));
}

// The chain lists the requested template first and the root last. Every link in it is registered,
// three here.
TEST_F(TemplateSet, ChainRunsFromTheRequestedTemplateToTheRoot) {
  write("templates/base.html", "root");
  write("templates/mid.html", "{| extend(\"base.html\") |}");
  write("templates/page.html", "{| extend(\"mid.html\") |}");
  auto rt = runtime();
  auto chain = add_template(rt, TemplateSource::path(normalize_template_path("templates/page.html")));
  ASSERT_TRUE(chain.has_value()) << chain.error().text();
  ASSERT_EQ(chain->size(), 3u);
  EXPECT_EQ((*chain)[0].text(), dir + "/templates/page.html");
  EXPECT_EQ((*chain)[1].text(), dir + "/templates/mid.html");
  EXPECT_EQ((*chain)[2].text(), dir + "/templates/base.html");
  EXPECT_EQ(rt.registered.size(), 3u);
  // drop_template_chain takes the chain by value, so it is moved in and not used afterwards.
  drop_template_chain(std::move(*chain));
}

// Once a path is registered by name, a later path source for it uses the registered text instead
// of reading the file.
TEST_F(TemplateSet, ARegisteredPathIsNeverReadFromDisk) {
  write("templates/p.html", "from disk");
  auto rt = runtime();
  auto path = normalize_template_path("templates/p.html");
  ASSERT_TRUE(add_template(rt, TemplateSource::named(path, std::string("named"))).has_value());
  auto chain = add_template(rt, TemplateSource::path(path));
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(*rt.registered.at(path)->source, "named");
  // Also when the file has gone: nothing is read.
  std::filesystem::remove(dir + "/templates/p.html");
  // That holds even when the file has been deleted, since no read happens.
  EXPECT_TRUE(add_template(rt, TemplateSource::path(path)).has_value());
}

// Registering the same path again replaces the earlier source.
TEST_F(TemplateSet, TheSecondNamedTemplateWins) {
  auto rt = runtime();
  auto path = normalize_template_path("n.html");
  ASSERT_TRUE(add_template(rt, TemplateSource::named(path, std::string("first"))).has_value());
  ASSERT_TRUE(add_template(rt, TemplateSource::named(path, std::string("second"))).has_value());
  EXPECT_EQ(*rt.registered.at(path)->source, "second");
  // insert_template returns the entry it replaced, and nullptr when the path was new.
  auto old = insert_template(rt, path, *tokenize(share_text("third")));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(*old->source, "second");
  EXPECT_EQ(insert_template(rt, normalize_template_path("other.html"), *tokenize(share_text("x"))), nullptr);
}

// An empty file still registers, as a chain of one whose template has no tokens.
TEST_F(TemplateSet, AnEmptyFileRegistersATemplateWithoutTokens) {
  write("templates/empty.html", "");
  auto rt = runtime();
  auto chain = add_template(rt, TemplateSource::path(normalize_template_path("templates/empty.html")));
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->size(), 1u);
  EXPECT_TRUE(rt.registered.at(chain->front())->tokens.empty());
}

// The parent name is tried beside the child, under templates/sub.
TEST_F(TemplateSet, AMissingParentIsNamedAgainstTheChildsFolder) {
  write("templates/sub/c.html", "{| extend(\"missing.html\") |}");
  auto rt = runtime();
  auto chain = add_template(rt, TemplateSource::path(normalize_template_path("templates/sub/c.html")));
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error().text(),
            "Io Error: No such file or directory (os error 2) " + dir + "/templates/sub/missing.html");
  // The child stays registered.
  EXPECT_TRUE(rt.registered.contains(normalize_template_path("templates/sub/c.html")));
}

// A parent name is first resolved against the working folder and looked up among registered
// templates, then resolved against the child's folder.
TEST_F(TemplateSet, AParentIsFoundAgainstTheWorkingFolderFirst) {
  auto rt = runtime();
  // "../base.html" from the working folder points above `dir`, which is not registered. Against
  // "vod" it gives `dir`/base.html, which is.
  ASSERT_TRUE(add_template(rt, TemplateSource::named(normalize_template_path("base.html"), std::string("B"))));
  // "../base.html" from "vod/index.html" misses against the working folder, then finds the registered base.
  auto a = add_template(rt, TemplateSource::named(normalize_template_path("vod/index.html"),
                                                  std::string("{| extend(\"../base.html\") |}")));
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->back().text(), dir + "/base.html");
  // "base.html" from "vod/channel.html" is found against the working folder at once.
  auto b = add_template(rt, TemplateSource::named(normalize_template_path("vod/channel.html"),
                                                  std::string("{| extend(\"base.html\") |}")));
  ASSERT_TRUE(b.has_value()) << b.error().text();
  EXPECT_EQ(b->back().text(), dir + "/base.html");
  // A file next to a disk template is found when no registered template has the working-folder path.
  write("templates/site/page.html", "{| extend(\"layout.html\") |}");
  write("templates/site/layout.html", "L");
  auto c = add_template(rt, TemplateSource::path(normalize_template_path("templates/site/page.html")));
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->back().text(), dir + "/templates/site/layout.html");
}

// An anonymous source has no path of its own, so it is registered under `dir` itself.
TEST_F(TemplateSet, AnonymousIsRegisteredUnderTheWorkingFolder) {
  auto rt = runtime();
  auto chain = add_template(rt, TemplateSource::anonymous(std::string("hi")));
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->front().text(), dir);
}

// A byte order mark before the extend tag makes parsing fail with kind Fail. Unlike a missing
// parent, a parse failure leaves the template unregistered.
TEST_F(TemplateSet, AByteOrderMarkBeforeTheExtendTagFailsToParse) {
  write("templates/bom.html", "\xEF\xBB\xBF{| extend(\"base.html\") |}");
  auto rt = runtime();
  auto chain = add_template(rt, TemplateSource::path(normalize_template_path("templates/bom.html")));
  ASSERT_FALSE(chain.has_value());
  ASSERT_TRUE(chain.error().is<TemplateError::Parse>());
  EXPECT_EQ(chain.error().get_if<TemplateError::Parse>()->kind, TemplateError::Parse::Kind::Fail);
  EXPECT_FALSE(rt.registered.contains(normalize_template_path("templates/bom.html")));
}

}  // namespace
}  // namespace tarn::quill

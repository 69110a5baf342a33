/*
 * Tests decide_play, which turns a play request into one of four outcomes: a redirect with a
 * status and location, not found, a need for the record, or an episode to play. The request is the
 * channel rows, an optional record view, the id, the channel and the episode. A null view means no
 * record has been read yet. The helpers build rows that differ only in code and weight, and views
 * whose sources hold numbered episodes. show turns each decision into a string the tables can
 * compare.
 */
#include "tarn_web/web/vod/play_decision.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace tarn::web {
namespace {

const std::string X = "01890a5d-ac96-774b-bcce-b302099a0001";
const std::string A = "01890a5d-ac96-774b-bcce-b302099a000a";

// Every row has the same site and source code; only the channel code and weight vary.
ChannelRow row(std::string code, std::uint16_t weight) {
  return {.site_id = "s",
          .site_title = "S",
          .channel_code_source = "src",
          .channel_code = std::move(code),
          .title = "",
          .weight = weight};
}

// Episodes are titled 第1集 to 第n集 with urls u1 to un; zero episodes gives an empty list.
VodSourceView source(std::size_t episodes) {
  VodSourceView s;
  for (std::size_t i = 1; i <= episodes; ++i) s.urls.push_back({fmt::format("第{}集", i), fmt::format("u{}", i)});
  return s;
}

VodView view(std::string id, std::map<std::string, std::size_t> sources) {
  VodView v;
  v.id = std::move(id);
  for (const auto& [code, n] : sources) v.sources[code] = source(n);
  return v;
}

// What a decision reads as in the table: "303 ?id=…", "404", "record", "play <episode title>".
std::string show(const PlayDecision& d) {
  if (std::holds_alternative<PlayNeedsRecord>(d)) return "record";
  if (std::holds_alternative<PlayNotFound>(d)) return "404";
  if (const auto* r = std::get_if<PlayRedirect>(&d)) return fmt::format("{} {}", r->status, r->location);
  // Any other decision is read as PlayEpisode; std::get throws if it is not one.
  return "play " + std::get<PlayEpisode>(d).episode->title;
}

// With a null view, a set channel and ep above 0, the result is "record": the caller must read the
// record and ask again with its view.
TEST(DecidePlay, EveryRowOfTheTable) {
  const std::vector<ChannelRow> rows{row("hd", 9), row("sd", 5)};
  const std::vector<ChannelRow> no_code_first{row("", 9), row("sd", 5)};
  const std::vector<ChannelRow> only_downloads{row("", 0)};
  // x has hd with 12 episodes and sd empty. Asking for sd falls back to the first row's channel
  // hd, keeping the episode number.
  const VodView x = view(X, {{"hd", 12}, {"sd", 0}});
  // Here the empty hd list is the first row's own channel, so there is nothing to fall back to and
  // the answer is 404.
  const VodView empty_hd = view(X, {{"hd", 0}, {"sd", 4}});
  const VodView no_sources = view(X, {});
  const VodView only_zz = view(X, {{"zz", 3}});
  const VodView empty_zz = view(X, {{"zz", 0}});
  const VodView major_a = view(A, {{"hd", 12}});
  struct Case {
    const char* name;
    const std::vector<ChannelRow>* rows;
    const VodView* view;
    std::string id;
    std::string ch;
    std::uint64_t ep;
    std::string expected;
  };
  const Case cases[] = {
      {"ch empty: the first row's code", &rows, nullptr, X, "", 3, "303 ?id=" + X + "&ch=hd&ep=3"},
      {"ch empty: the first row with a code", &no_code_first, nullptr, X, "", 3, "303 ?id=" + X + "&ch=sd&ep=3"},
      {"ch empty and ep 0: ep kept", &rows, nullptr, X, "", 0, "303 ?id=" + X + "&ch=hd&ep=0"},
      {"ch empty, no row with a code", &only_downloads, nullptr, X, "", 1, "404"},
      {"ch empty, no rows", nullptr, nullptr, X, "", 1, "404"},
      {"ep 0, before any record", &rows, nullptr, X, "hd", 0, "308 ?id=" + X + "&ch=hd&ep=1"},
      {"ep 0, for an id that names no record", &rows, nullptr, "nothing", "hd", 0, "308 ?id=nothing&ch=hd&ep=1"},
      {"otherwise the record is needed", &rows, nullptr, X, "hd", 1, "record"},
      {"a minor's id: its major", &rows, &major_a, X, "hd", 2, "308 ?id=" + A + "&ch=hd&ep=2"},
      {"the id in upper case", &rows, &x, "01890A5D-AC96-774B-BCCE-B302099A0001", "hd", 2,
       "308 ?id=" + X + "&ch=hd&ep=2"},
      {"the id without hyphens", &rows, &x, "01890a5dac96774bbcceb302099a0001", "hd", 2,
       "308 ?id=" + X + "&ch=hd&ep=2"},
      {"no sources", &rows, &no_sources, X, "hd", 1, "404"},
      {"known channel, first episode", &rows, &x, X, "hd", 1, "play 第1集"},
      {"known channel, last episode", &rows, &x, X, "hd", 12, "play 第12集"},
      {"known channel, past the end", &rows, &x, X, "hd", 99, "303 ?id=" + X + "&ch=hd&ep=12"},
      {"known channel, far past the end", &rows, &x, X, "hd", 18446744073709551615u, "303 ?id=" + X + "&ch=hd&ep=12"},
      {"known channel, empty list: the first row's channel", &rows, &x, X, "sd", 4, "303 ?id=" + X + "&ch=hd&ep=4"},
      {"known channel, empty list, it is the first row's", &rows, &empty_hd, X, "hd", 4, "404"},
      {"known channel, empty list, no rows", nullptr, &x, X, "sd", 4, "404"},
      {"unknown channel: the fallback, same episode", &rows, &only_zz, X, "hd", 2, "303 ?id=" + X + "&ch=zz&ep=2"},
      {"unknown channel: past the fallback's end", &rows, &only_zz, X, "hd", 7, "303 ?id=" + X + "&ch=zz&ep=3"},
      {"unknown channel, fallback list empty", &rows, &empty_zz, X, "hd", 1, "404"},
  };
  // A null rows pointer in the table gives decide_play this empty row list.
  const std::vector<ChannelRow> none;
  for (const auto& c : cases) {
    auto decision = decide_play(c.rows ? *c.rows : none, c.view, c.id, c.ch, c.ep);
    EXPECT_EQ(show(decision), c.expected) << c.name;
  }
}

// For a channel the view lacks, the fallback is chosen among the view's own sources. Those with a
// row rank by their heaviest row's weight, with ties in code order, and then come those without a
// row, in code order. With nn 4, zz 4 and mm 2, nn wins the tie.
TEST(DecidePlay, FallbackIsTheHeaviestChannelTiesByCode) {
  const VodView v = view(X, {{"aa", 1}, {"mm", 1}, {"nn", 1}, {"zz", 1}});
  struct Case {
    std::vector<ChannelRow> rows;
    std::string expected;
  };
  const Case cases[] = {
      {{row("zz", 9), row("aa", 1)}, "zz"},
      {{row("aa", 1), row("zz", 1), row("mm", 1)}, "aa"},
      {{row("nn", 4), row("zz", 4), row("mm", 2)}, "nn"},
      {{row("other", 9), row("mm", 0)}, "mm"},  // a row of weight 0 still ranks before sources without a row
      {{}, "aa"},
      // A channel listed twice ranks by its heaviest row.
      {{row("mm", 3), row("zz", 5), row("mm", 7)}, "mm"},
  };
  // Every source here holds one episode, so ep 1 stays in range and only the channel differs
  // between cases.
  for (const auto& c : cases) {
    EXPECT_EQ(show(decide_play(c.rows, &v, X, "unknown", 1)), "303 ?id=" + X + "&ch=" + c.expected + "&ep=1")
        << c.expected;
  }
}

// With ep 0 and no view every case is a 308 to ep 1, so the location shows only the encoding.
// Letters, digits and . _ ~ - stay, and every other byte becomes %XX, including % itself and each
// UTF-8 byte. For example, "a+b c%20" becomes a%2Bb%20c%2520.
TEST(DecidePlay, IdAndChannelArePercentEncodedInTheLocation) {
  const std::vector<ChannelRow> rows{row("hd", 9)};
  const std::string braced = "{" + X + "}";
  const std::string urn = "urn:uuid:" + X;
  struct Case {
    std::string id;
    std::string ch;
    std::string expected;
  };
  const Case cases[] = {
      {X, "hd", "?id=" + X + "&ch=hd&ep=1"},
      {braced, "hd", "?id=%7B" + X + "%7D&ch=hd&ep=1"},
      {urn, "hd", "?id=urn%3Auuid%3A" + X + "&ch=hd&ep=1"},
      {X, "\r\nSet-Cookie: id=x", "?id=" + X + "&ch=%0D%0ASet-Cookie%3A%20id%3Dx&ep=1"},
      {X, "a&ep=5", "?id=" + X + "&ch=a%26ep%3D5&ep=1"},
      {"x#y\n", "a.b_c~d-e", "?id=x%23y%0A&ch=a.b_c~d-e&ep=1"},
      {"a+b c%20", "线路", "?id=a%2Bb%20c%2520&ch=%E7%BA%BF%E8%B7%AF&ep=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(decide_play(rows, nullptr, c.id, c.ch, 0)), "308 " + c.expected) << c.id << " " << c.ch;
  }
  // The first row's code is encoded too when ch is empty.
  const std::vector<ChannelRow> odd{row("a&b", 9)};
  // The empty channel takes a 303 to the first row's code, keeping ep 2.
  EXPECT_EQ(show(decide_play(odd, nullptr, braced, "", 2)), "303 ?id=%7B" + X + "%7D&ch=a%26b&ep=2");
}

}  // namespace
}  // namespace tarn::web

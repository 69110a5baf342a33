// Test support: a large table of titles as resource sites write them and worse, made the same way on every
// machine (its own generator, no library distribution): season markers of every number and form, one or
// several of them, tag words at either end, as words or with "版", punctuation of both widths, mixed scripts,
// combining marks, white space of every kind and bytes that are not UTF-8. Used by tests alone.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tarn_lib/catalogue/title.hpp"

namespace tarn::lib::testing {

class TitleCorpus {
 public:
  explicit TitleCorpus(std::uint64_t seed) : state_(seed) {}

  std::string title() {
    std::string out;
    int pieces = 1 + static_cast<int>(below(7));
    for (int i = 0; i < pieces; ++i) out += piece();
    return out;
  }

 private:
  // splitmix64: the same numbers everywhere.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

  std::string number() {
    static constexpr std::string_view digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    int q = static_cast<int>(below(5) == 0 ? below(260) : below(25));
    switch (below(4)) {
      case 0: return std::to_string(q);
      case 1: return "0" + std::to_string(q);
      case 2: return std::string(digits[q % 10]) + (below(2) ? "十" : "") + (below(3) == 0 ? "百" : "");
      default: {
        static constexpr std::string_view numerals[] = {"十",   "十一",     "二十",     "二十一",     "九十九",
                                                        "一百", "一百零一", "一百一十", "一百九十九", "两"};
        return std::string(pick(numerals));
      }
    }
  }

  std::string season() {
    static constexpr std::string_view markers[] = {"季", "部", "集", "期"};
    std::string_view marker = below(6) == 0 ? pick(markers) : (below(2) ? "季" : "部");
    std::string n = number();
    switch (below(5)) {
      case 0: return "第 " + n + " " + std::string(marker);
      case 1: return "第" + n + " " + std::string(marker);
      case 2: return "第 " + n + std::string(marker);
      case 3: return "第" + n;
      default: return "第" + n + std::string(marker);
    }
  }

  std::string tag() {
    TagTable tables[] = {language_tags(), region_tags(),     quality_tags(),
                         form_tags(),     commentary_tags(), drama_version_tags()};
    TagTable table = tables[below(std::size(tables))];
    std::string key(table[below(table.size())].key);
    if (below(3) == 0) key += "版";
    return key;
  }

  std::string piece() {
    static constexpr std::string_view words[] = {
        "某剧",       "流浪地球",  "庆余年", "Friends", "the",  "Last",       "of",       "Us",   "S01",
        "E02",        "甲",        "乙",     "vs",      "VS",   "短剧开始啦", "电视剧版", "剧版", "短剧",
        "Cafe\u0301", "Caf\u00e9", "ΟΔΟΣ",   "İ",       "ＡＢ", "2024",       "1080P",    "4K",   "HD",
        "版",         "第",        "季",     "部",      "零",   "十",         "百"};
    static constexpr std::string_view marks[] = {
        " ",  "  ", "\t",   "\u3000",   "\u00a0",   "\n",           "（",    "）",
        "【", "】", "《",   "》",       "·",        "：",           "！",    "，",
        "-",  "_",  ".",    ":",        "'",        "\"",           "(",     ")",
        "&",  "×",  "\xff", "\xe4\xb8", "\xc0\xaf", "\xed\xa0\x80", "\u0301"};
    switch (below(6)) {
      case 0:
      case 1: return season();
      case 2: return tag();
      case 3: return std::string(pick(marks));
      default: return std::string(pick(words));
    }
  }

  std::uint64_t state_;
};

}  // namespace tarn::lib::testing

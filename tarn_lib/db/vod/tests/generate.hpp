// Test support: random video records with awkward content (escapes, control characters, non-ASCII text,
// extreme numbers, every finite float), for round trips through the writers, the readers and the table.
// Used by tests alone; one generator per test.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "tarn_lib/catalogue/detail.hpp"

namespace tarn::lib::testing {

// Every value is drawn from the one rng_ in call order, so a seed repeats the same records only
// while the calls come in the same order.
class RecordGenerator {
 public:
  explicit RecordGenerator(std::uint64_t seed) : rng_(seed) {}

  // Joins zero to six pieces drawn with repetition, so empty text is common. The NUL piece is
  // built with std::string(1, '\0') because a string literal would end at it.
  std::string text() {
    static const std::string pieces[] = {
        "a",
        "Z",
        "7",
        "\"",
        "\\",
        "/",
        "\n",
        "\r\t",
        "\x01",
        "\x1f",
        "\x7f",
        std::string(1, '\0'),
        "é",
        "中文",
        "😀",
        "\xe3\x80\x80",
        "\xe2\x80\xa8",
        " ",
        "<br/>",
        "&amp;",
        "$$$",
        "#",
        "'",
        "\\u0000",
    };
    std::string out;
    int n = pick(0, 6);
    for (int i = 0; i < n; ++i) out += pieces[pick(0, std::size(pieces) - 1)];
    return out;
  }

  std::int64_t int64() {
    static const std::int64_t extremes[] = {
        0, 1, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 1704384000000};
    // About one call in three returns one of the extremes. Otherwise all 64 random bits are read
    // as signed, so negative values are as likely as positive ones.
    if (pick(0, 2) == 0) return extremes[pick(0, std::size(extremes) - 1)];
    return static_cast<std::int64_t>(rng_());
  }

  float finite_float() {
    for (;;) {
      // Reads 32 random bits as a float and draws again on NaN or infinity. Any finite float can
      // be returned, including subnormals and -0.
      float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
      if (std::isfinite(f)) return f;
    }
  }

  Meta meta() {
    Meta meta;
    if (coin()) meta.major = Major{text()};
    if (coin()) meta.hash = MetaHash{text()};
    // The nested coin gives three shapes: no open_id, an open_id holding nullopt, or one holding
    // text.
    if (coin()) meta.open_id = DetailOpenId{coin() ? std::optional(OpenIdGlobal{text()}) : std::nullopt};
    meta.normalized_title = text();
    return meta;
  }

  Data data() {
    Data d;
    // Half the time this is exactly 0. Otherwise int64() is used, which can also return 0.
    d.published = coin() ? 0 : int64();
    for (std::string* t : {&d.poster, &d.thumbnail, &d.alias, &d.subtitle, &d.summary, &d.memo, &d.kind, &d.class_,
                           &d.tag, &d.location, &d.language, &d.writer, &d.director, &d.actor})
      *t = coin() ? std::string() : text();
    if (coin()) d.douban = Douban{static_cast<std::uint32_t>(rng_()), finite_float()};
    int sites = pick(0, 2);
    for (int s = 0; s < sites; ++s) {
      Source source;
      int codes = pick(0, 3);
      for (int c = 0; c < codes; ++c) {
        // If a key is drawn twice, operator[] reuses its entry and appends to the same episodes. A
        // source can therefore hold fewer codes than were drawn.
        auto& episodes = source.urls[text()];
        int n = pick(0, 3);
        for (int e = 0; e < n; ++e) episodes.emplace_back(text(), text());
      }
      d.source[text()] = std::move(source);
    }
    return d;
  }

  Detail detail() {
    Detail detail;
    // The shift leaves a non-negative value below 2^44.
    detail.id = new_record_id(static_cast<std::int64_t>(rng_() >> 20));
    detail.deleted = coin() ? 0 : int64();
    detail.modified = int64();
    detail.created = int64();
    detail.updated = int64();
    detail.custom = static_cast<std::int16_t>(rng_());
    detail.title = text();
    detail.meta = meta();
    detail.data = data();
    return detail;
  }

 private:
  bool coin() { return rng_() & 1; }
  // Both bounds are inclusive: pick(0, 6) can return 0 or 6.
  int pick(std::size_t lo, std::size_t hi) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(lo, hi)(rng_));
  }
  std::mt19937_64 rng_;
};

}  // namespace tarn::lib::testing

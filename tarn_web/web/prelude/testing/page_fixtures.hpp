// Test and benchmark support: page data of the public pages as a real catalogue gives it (Chinese titles,
// episode lists, ratings, long summaries), plus the hostile values a crawl can bring (markup in titles, a
// "javascript:" play address and poster). `media` is the address prefix of posters and play addresses
// ("http://127.0.0.1:8080/media/"); posters are "<media>poster/<n>.svg", HLS episodes "<media>hls/index.m3u8".
// Plain values; the builders read the cached site title, so fill the cache first (replace_site_info).
#pragma once

#include <cstddef>
#include <string>

#include "tarn_web/web/prelude/page_data.hpp"
#include "tarn_web/web/user_session.hpp"

namespace tarn::web::testing {

// The sign-in context of a request by `user`: signed in on a session of a store of its own, so that its
// sign-out links carry a link token as a signed-in visitor's do; anonymous and without a session for none.
UserSession fixture_session(const std::optional<User>& user = {});

// `count` records, newest first; record 3 has markup in its title and record 5 a "javascript:" poster.
std::vector<IndexVod> fixture_index_vods(std::size_t count, const std::string& media);

// A series with two HLS channels ("hd", 12 episodes, and "sd", 3), a channel of player pages ("web") and
// one of non-web addresses ("bad").
VodView fixture_vod(const std::string& media);
std::vector<ChannelView> fixture_channels();

IndexPage fixture_index_page(std::size_t count, const std::string& media, const std::optional<User>& user = {});
VodDetailPage fixture_detail_page(const std::string& media, const std::optional<User>& user = {});
VodPlayPage fixture_play_page(const std::string& media, const std::string& ch, std::uint64_t ep,
                              const std::optional<User>& user = {});
// Page `offset` of a search with `matches` results.
SearchPage fixture_search_page(const std::string& media, const std::string& kw, std::uint64_t offset,
                               std::uint64_t matches, const std::optional<User>& user = {});
NotFoundPage fixture_not_found_page(const std::string& uri, const std::optional<User>& user = {});

}  // namespace tarn::web::testing

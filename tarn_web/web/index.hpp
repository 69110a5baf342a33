// The home page: the latest public records that are no one's minor, newest update first, without those
// whose shown kind holds "伦理", at most 100 of them.
//
// Thread contract: the pure functions are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarn_lib/db/vod/detail.hpp"
#include "tarn_web/web/prelude/page_data.hpp"

namespace tarn::web {

// Asked for per view; the filter keeps at most `home_list_size` of them.
inline constexpr std::uint64_t home_latest_limit = 110;
inline constexpr std::size_t home_list_size = 100;

// The listed rows of the answer, in its order; the records after the 100th kept one are not looked at.
std::vector<IndexVod> latest_index_vods(std::vector<lib::Detail> records);

}  // namespace tarn::web

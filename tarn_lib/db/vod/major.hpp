// The record a public video page shows for an id text, found in one request to the video worker: the major
// chain followed from the record of that id (at most 20 links; the 21st record is shown whatever its own
// link says, with the warning "The chain of major is too long: {} {}" under the detail page's log target), a
// record that names itself as its major repaired (the link removed: only it and `modified`, set to now, are
// written), and the public minors of the shown record and of each minor found, depth first (at most 21 lists),
// read in one statement and answered as the worker keeps them. The page merges them
// (tarn_web/web/vod/major.hpp).
//
// Runs on the video worker's thread, on its connection and with its record cache, as `VodMsg::PublicMajor`.
#pragma once

#include <optional>
#include <string_view>

#include "tarn_lib/catalogue/detail.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/db/vod/msg.hpp"
#include "tarn_lib/db/vod/record_cache.hpp"
#include "tarn_lib/error.hpp"

namespace tarn::lib {

// A chain id text that is no id text is `LibError::Uuid`; a record on the chain that is not live and public
// is the engine's no-row error. `repaired` names the record whose self-link was removed and stored, if any
// (written even when a later step fails).
LibResult<MajorWithMinors> find_public_major(sql::Connection& conn, RecordCache& cache, std::string_view id_text,
                                             std::optional<RecordId>& repaired);

}  // namespace tarn::lib

#include "tarn_lib/db/json_column.hpp"

#include <fmt/format.h>

namespace tarn::lib {

// Wraps a JSON reading failure as an InvalidType SQL error that names the column index and carries
// the JSON message.
sql::SqlError json_column_error(int index, const JsonError& error) {
  return {sql::SqlError::Kind::InvalidType, 0,
          fmt::format("Conversion error from type Text at index: {}, {}", index, error.message)};
}

}  // namespace tarn::lib

// Reading the JSON column of a row into its record, for the row mappers of every table. The column's text
// goes to the record's reader as it lies in the row, without a copy. It is checked for UTF-8 only when the
// reader refuses it: a text the JSON reader takes is UTF-8, so the answer is the same as checking first.
// Runs on the thread that owns the statement.
#pragma once

#include <expected>
#include <string_view>
#include <type_traits>

#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"
#include "util/text/unicode.hpp"

namespace tarn::lib {

// A JSON column that does not read as its record: a conversion error naming the column.
sql::SqlError json_column_error(int index, const JsonError& error);

// `read` takes the column's text and gives std::expected<Record, JsonError>.
template <class Read>
auto read_json_column(const sql::Statement& row, int index, Read read)
    -> sql::Result<typename std::invoke_result_t<Read, std::string_view>::value_type> {
  auto text = row.column_unchecked_text(index);
  if (!text) return std::unexpected(text.error());
  auto record = read(*text);
  if (record) return std::move(*record);
  if (!text::is_valid_utf8(*text)) return std::unexpected(sql::Statement::utf8_error(index));
  return std::unexpected(json_column_error(index, record.error()));
}

}  // namespace tarn::lib

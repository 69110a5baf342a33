/*
 * Renders the library's errors as text. LibError holds a variant of error kinds, and text, debug
 * and causes each dispatch on the held kind with one handler per alternative, passing to the
 * wrapped error's own method where it has one. text gives the plain message, debug a tagged form
 * with quoted messages, and causes the underlying causes, which are empty for kinds that carry
 * none.
 */
#include "tarn_lib/error.hpp"

#include <fmt/format.h>

#include "util/misc/overload.hpp"

namespace tarn::lib {

// The OS message followed by its numeric code: code 2 gives "<message> (os error 2)".
std::string IoError::text() const { return fmt::format("{} (os error {})", code.message(), code.value()); }

std::string IoError::debug() const {
  // {{ and }} are fmt's escapes for literal braces, and {:?} prints the message quoted and
  // escaped.
  return fmt::format("Os {{ code: {}, message: {:?} }}", code.value(), code.message());
}

// Fixed wording for each ParseIntError kind, shared by LibError::text and LibError::debug.
std::string parse_int_text(ParseIntError kind) {
  switch (kind) {
    case ParseIntError::Empty: return "cannot parse integer from empty string";
    case ParseIntError::InvalidDigit: return "invalid digit found in string";
    case ParseIntError::PosOverflow: return "number too large to fit in target type";
    case ParseIntError::NegOverflow: return "number too small to fit in target type";
    case ParseIntError::Zero: return "number would be zero for non-zero type";
  }
  // Reached only for a value outside the listed enumerators, which falls back to the invalid-digit
  // text.
  return "invalid digit found in string";
}

std::string LibError::text() const {
  // Channel kinds carry no detail, so they get fixed wording; SendRsrc and SendVod give the same
  // text here and differ only in debug.
  return std::visit(Overload{
                        [](const FailedToCrawl& e) { return "Failed To Crawl: " + e.message; },
                        [](const InvalidValue& e) { return "Invalid Value: " + e.message; },
                        [](const Msg& e) { return e.message; },
                        [](const ColumnValue& e) { return e.error.text(); },
                        [](const Io& e) { return e.error.text(); },
                        [](const ParseInt& e) { return parse_int_text(e.kind); },
                        [](const Recv&) { return std::string("receiving on a closed channel"); },
                        [](const Http& e) { return e.error.message; },
                        [](const Database& e) { return e.error.text(); },
                        [](const Json& e) { return e.error.text(); },
                        [](const SendRsrc&) { return std::string("sending on a closed channel"); },
                        [](const SendVod&) { return std::string("sending on a closed channel"); },
                        [](const Uuid& e) { return e.error.text(); },
                    },
                    value);
}

std::vector<std::string> LibError::causes() const {
  // Only kinds that wrap an error with its own causes report any; the generic lambda ranks below
  // the exact matches, so it takes every other alternative and yields an empty list.
  return std::visit(Overload{
                        [](const ColumnValue& e) { return e.error.causes(); },
                        [](const Database& e) { return e.error.causes(); },
                        [](const Http& e) { return e.error.causes; },
                        [](const auto&) { return std::vector<std::string>{}; },
                    },
                    value);
}

std::string LibError::debug() const {
  // Names each kind and puts its payload inside, the form that fatal reports print; ParseInt shows
  // the same wording as text, quoted.
  return std::visit(Overload{
                        [](const FailedToCrawl& e) { return fmt::format("FailedToCrawl({:?})", e.message); },
                        [](const InvalidValue& e) { return fmt::format("InvalidValue({:?})", e.message); },
                        [](const Msg& e) { return fmt::format("Msg({:?})", e.message); },
                        [](const ColumnValue& e) { return fmt::format("ColumnValue({})", e.error.debug()); },
                        [](const Io& e) { return fmt::format("Io({})", e.error.debug()); },
                        [](const ParseInt& e) { return fmt::format("ParseInt({:?})", parse_int_text(e.kind)); },
                        [](const Recv&) { return std::string("Recv(RecvError)"); },
                        [](const Http& e) { return fmt::format("Http({:?})", e.error.message); },
                        [](const Database& e) { return fmt::format("Database({})", e.error.debug()); },
                        [](const Json& e) { return fmt::format("Json({:?})", e.error.message); },
                        [](const SendRsrc&) { return std::string("SendRsrc(SendError { .. })"); },
                        [](const SendVod&) { return std::string("SendVod(SendError { .. })"); },
                        [](const Uuid& e) { return fmt::format("Uuid({})", e.error.debug()); },
                    },
                    value);
}

// Points into this error's own variant, so the pointer stays valid only while this LibError lives
// unchanged; it is null for any kind but Database.
const sql::SqlError* LibError::database() const {
  if (const auto* e = std::get_if<Database>(&value)) return &e->error;
  return nullptr;
}

}  // namespace tarn::lib

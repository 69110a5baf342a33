#include "util/text/gb18030.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "util/misc/fatal.hpp"

namespace tarn::text {

std::string gb18030_bytes(std::string_view utf8) {
  // A converter is not to be shared between threads; opening one takes the converter data from ICU's
  // shared cache, so a converter per call costs little next to the conversion.
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open("gb18030", &status));
  if (U_FAILURE(status)) fatal(std::string("ICU has no GB18030 converter: ") + u_errorName(status));
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  std::string out(static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(text.length(), 4)), '\0');
  std::int32_t written = ucnv_fromUChars(converter.getAlias(), out.data(), static_cast<std::int32_t>(out.size()),
                                         text.getBuffer(), text.length(), &status);
  if (U_FAILURE(status)) fatal(std::string("GB18030 conversion failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool gb18030_less(std::string_view a, std::string_view b) {
  // std::string compares as unsigned bytes, a proper prefix first.
  return gb18030_bytes(a) < gb18030_bytes(b);
}

}  // namespace tarn::text

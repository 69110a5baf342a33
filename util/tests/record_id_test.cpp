/*
 * Checks record ids: the CRC-16/DNP check value, and the 16-byte layout with a big-endian
 * millisecond time in bytes 0 to 5, variant bits in byte 8 and a CRC of the first 14 bytes in
 * bytes 14 and 15. It also covers the lower-case hyphenated text and its round trip, the accepted
 * parse forms, and each parse error's exact message.
 */
#include "util/misc/record_id.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(RecordId, Crc16DnpMatchesTheCatalogueCheckValue) {
  std::string_view digits = "123456789";
  // The nine ASCII digits are the usual CRC catalogue check input; 0xEA82 is CRC-16/DNP's result
  // for them.
  EXPECT_EQ(crc16_dnp({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0xEA82);
}

TEST(RecordId, LayoutHoldsTimeVersionVariantAndCheck) {
  RecordId zero = new_record_id(0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zero.bytes[i], 0) << i;
  // At time 0 every time byte is zero, while byte 6 still reads 0x80.
  EXPECT_EQ(zero.bytes[6], 0x80);

  std::int64_t ms = 0x0123456789AB;
  RecordId a = new_record_id(ms), b = new_record_id(ms);
  // 0x0123456789AB is 48 bits, so it fills bytes 0 to 5, most significant first.
  const std::uint8_t time[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  for (const RecordId& id : {a, b}) {
    EXPECT_TRUE(std::equal(time, time + 6, id.bytes.begin()));
    EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
    std::uint16_t crc = crc16_dnp(std::span(id.bytes).first(14));
    EXPECT_EQ(id.bytes[14], crc >> 8);
    EXPECT_EQ(id.bytes[15], crc & 0xFF);
  }
  EXPECT_NE(a, b);                      // same millisecond, different random bits
  // Comparison follows the bytes, so an id one millisecond earlier sorts lower whatever its random
  // bits are.
  EXPECT_LT(new_record_id(ms - 1), a);  // byte order follows time
}

TEST(RecordId, TextIsLowerCaseHyphenatedAndParsesBack) {
  RecordId id = new_record_id(1700000000000);
  std::string text = id.text();
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The groups hold 8-4-4-4-12 hex digits: 32 digits plus 4 hyphens make 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(text[i], '-');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) && !std::isupper(text[i])) << text;
  }
  EXPECT_EQ(RecordId::parse(text).value(), id);
}

TEST(RecordId, ParsesEveryAcceptedForm) {
  const std::string canonical = "0189abcd-ef01-8234-9567-89abcdef0123";
  for (std::string form : {
           canonical, std::string("0189ABCD-EF01-8234-9567-89ABCDEF0123"),
           std::string("0189abcdef018234956789abcdef0123"),
           std::string("urn:uuid:0189abcd-ef01-8234-9567-89abcdef0123"),
           std::string("{0189abcd-ef01-8234-9567-89abcdef0123}"),
           std::string("00000000-0000-0000-0000-000000000000"),  // version, variant and check not examined
       }) {
    auto id = RecordId::parse(form);
    ASSERT_TRUE(id) << form << ": " << id.error().text();
    // The all-zero id parses, but its text is not the canonical one, so it is only parsed.
    if (form != "00000000-0000-0000-0000-000000000000") {
      EXPECT_EQ(id->text(), canonical) << form;
    }
  }
}

TEST(RecordId, ParseErrorsNameWhatIsWrong) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"0189abcd-ef01-8234-9567-89abcdef012g",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 36"},
      {"0189abcdef018234956789abcdef01中3",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `中` at 31"},
      {"0189abcd-ef01-8234-9567", "invalid group count: expected 5, found 4"},
      {"0189abcd-ef01-8234-9567-89ab-cdef0123", "invalid group count: expected 5, found 6"},
      {"0189abc-def01-8234-9567-89abcdef0123", "invalid group length in group 0: expected 8, found 7"},
      {"0189abcd-ef01-8234-9567-89abcdef012", "invalid group length in group 4: expected 12, found 11"},
      {"0189abcdef01823495", "invalid length: expected length 32 for simple format, found 18"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
  };
  // Positions count from 1: `g` is the 36th character, and `中` starts at the 31st byte, after 30
  // hex digits.
  for (const auto& c : cases) {
    auto id = RecordId::parse(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().text(), c.error) << c.text;
  }
  EXPECT_EQ(UuidError{}.text(), "failed to parse a UUID");
}

}  // namespace
}  // namespace tarn

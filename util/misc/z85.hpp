// Z85, the base-85 text encoding of ZeroMQ (RFC 32 alphabet): each four-byte group, read big-endian, becomes
// five characters, most significant digit first. A pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarn {

// Whole four-byte groups give the standard Z85 text. A shorter last group of n bytes (1 to 3) is encoded as
// the four-byte group with 4 - n leading zero bytes, and the first 4 - n of its five characters become '#',
// the form old stored passwords use. Empty input gives the empty text.
std::string z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace tarn

#include "tarn_web/db/web/password.hpp"

#include <sodium.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "util/misc/fatal.hpp"
#include "util/misc/z85.hpp"

namespace tarn::web {
namespace {

// Argon2id with 2 passes over 19 MiB: one check costs about 45 ms of one core here (bench/password_bench),
// slow enough for guessing, fast enough that a sign-in waits no longer than a page.
constexpr unsigned long long hash_passes = 2;
constexpr std::size_t hash_memory = 19 * 1024 * 1024;

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("libsodium could not be initialised");
}

// Reversed byte order, each byte inverted and its bit order reversed.
std::vector<std::uint8_t> scramble(std::string_view text) {
  std::vector<std::uint8_t> out(text.rbegin(), text.rend());
  for (auto& byte : out) {
    std::uint8_t x = static_cast<std::uint8_t>(~byte);
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= static_cast<std::uint8_t>(((x >> bit) & 1) << (7 - bit));
    byte = reversed;
  }
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  // The length of a stored form says nothing about the password that is not already in the row.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The key of an "Rnx" row: decimal 0..65535, a leading "+" allowed (the recomputed form never has one, so
// such a row can never match, as before).
std::optional<std::uint16_t> parse_key(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t key = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return key;
}

}  // namespace

std::expected<std::string, lib::IoError> hash_password(std::string_view password) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), hash_passes, hash_memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected(lib::IoError{std::make_error_code(std::errc::not_enough_memory)});
  return std::string(out);
}

std::string old_keyed_form(std::string_view password, std::uint16_t key) {
  std::string key_text = std::to_string(key);
  std::string text = key_text;
  text += password;
  if (text.size() % 2 == 1) text += ' ';
  auto bytes = scramble(text);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto pair = static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8) ^ key;
    bytes[i] = static_cast<std::uint8_t>(pair & 0xFF);
    bytes[i + 1] = static_cast<std::uint8_t>(pair >> 8);
  }
  return "Rnx,s,8," + key_text + "|" + z85_encode(bytes);
}

std::string old_salted_form(std::string_view password, std::string_view salt) {
  std::string text(salt);
  text += password;
  return "Rn,s,8," + std::string(salt) + "|" + z85_encode(scramble(text));
}

PasswordMatch verify_password(std::string_view password, std::string_view stored) {
  if (stored.starts_with('$')) {
    ensure_sodium();
    // libsodium wants a NUL-terminated string; a stored text with an inner NUL cannot be a PHC string.
    std::string phc(stored);
    if (phc.find('\0') != std::string::npos) return PasswordMatch::No;
    return crypto_pwhash_str_verify(phc.c_str(), password.data(), password.size()) == 0 ? PasswordMatch::Yes
                                                                                        : PasswordMatch::No;
  }
  std::string_view head = stored.substr(0, stored.find('|'));
  std::string_view tag = head.substr(0, head.find(','));
  auto last_comma = head.rfind(',');
  std::string_view last = last_comma == std::string_view::npos ? head : head.substr(last_comma + 1);
  if (tag == "Rnx") {
    auto key = parse_key(last);
    if (!key) return PasswordMatch::No;
    return same_text(old_keyed_form(password, *key), stored) ? PasswordMatch::OldForm : PasswordMatch::No;
  }
  if (tag == "Rn")
    return same_text(old_salted_form(password, last), stored) ? PasswordMatch::OldForm : PasswordMatch::No;
  return PasswordMatch::No;
}

}  // namespace tarn::web

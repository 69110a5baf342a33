// Password storage: the salted Argon2id hash every account gets, and the check of an entered password
// against a stored text, which also accepts two older reversible forms ("Rnx" keyed, "Rn" salted) that old
// rows may still hold. Pure functions (libsodium and our own arithmetic); safe from any thread. Hashing and
// checking the current form each take tens of milliseconds of one thread's time on purpose: they run on the
// password lane of the blocking pool (account.hpp), never on a runtime thread or the web worker.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tarn_lib/error.hpp"

namespace tarn::web {

// What a check found. `OldForm` is a match against a reversible form, which keeps the password readable:
// the caller should store `hash_password` of the same text in its place.
enum class PasswordMatch { No, Yes, OldForm };

// The Argon2id PHC string ("$argon2id$v=19$m=…,t=…,p=1$salt$digest") of `password` with a fresh random salt.
// Fails only when the hash cannot get its working memory.
std::expected<std::string, lib::IoError> hash_password(std::string_view password);

// Checks `password` against a stored text of any of the three forms; any other text (the empty one too)
// matches nothing. The old forms are compared in constant time.
PasswordMatch verify_password(std::string_view password, std::string_view stored);

// The old forms as they were written, for tests and for reading old rows.
std::string old_keyed_form(std::string_view password, std::uint16_t key);
std::string old_salted_form(std::string_view password, std::string_view salt);

}  // namespace tarn::web

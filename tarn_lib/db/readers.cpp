#include "tarn_lib/db/readers.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "util/misc/fatal.hpp"

namespace tarn::lib {
namespace {

// The engine's default cipher settings, under which every file of ours is keyed (open.cpp): the page key is
// PBKDF2-HMAC-SHA512 of the passphrase over the file's salt, its first 16 bytes. A file keyed otherwise
// fails the first read of `open`, so a change of the engine's defaults cannot go unnoticed.
constexpr int kdf_iterations = 256'000;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t key_bytes = 32;

LibResult<std::array<unsigned char, salt_bytes>> read_salt(const std::filesystem::path& path) {
  std::array<unsigned char, salt_bytes> salt{};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(salt.data()), salt.size()))
    return std::unexpected(LibError::Msg{fmt::format("cannot read the salt of {}", path.string())});
  return salt;
}

// "x'…'": the derived key as the engine takes it instead of a passphrase.
LibResult<std::string> derive_raw_key(std::string_view passphrase, const std::filesystem::path& path) {
  auto salt = read_salt(path);
  if (!salt) return std::unexpected(std::move(salt.error()));
  std::array<unsigned char, key_bytes> key{};
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt->data(),
                        static_cast<int>(salt->size()), kdf_iterations, EVP_sha512(), static_cast<int>(key.size()),
                        key.data()) != 1)
    return std::unexpected(LibError::Msg{"key derivation failed"});
  std::string raw = "x'";
  for (unsigned char byte : key) raw += fmt::format("{:02X}", byte);
  raw += "'";
  OPENSSL_cleanse(key.data(), key.size());
  return raw;
}

LibResult<std::unique_ptr<sql::Connection>> open_reader(const std::filesystem::path& path, std::string_view raw_key) {
  auto conn =
      sql::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!conn) return std::unexpected(conn.error());
  if (auto timeout = conn->busy_timeout(5000); !timeout) return std::unexpected(timeout.error());
  std::string pragma = fmt::format("PRAGMA key = \"{}\";", raw_key);
  auto keyed = conn->execute_batch(pragma);
  OPENSSL_cleanse(pragma.data(), pragma.size());
  if (!keyed) return std::unexpected(keyed.error());
  // The first read decrypts the first page: a wrong key fails here ("file is not a database").
  if (auto read = conn->execute_batch("SELECT count(*) FROM \"sqlite_schema\";"); !read)
    return std::unexpected(read.error());
  return std::make_unique<sql::Connection>(std::move(*conn));
}

}  // namespace

LibResult<std::unique_ptr<ReaderPool>> ReaderPool::open(const DatabaseSpec& spec, std::size_t size) {
  auto passphrase = database_key(spec);
  if (!passphrase) return std::unexpected(LibError::Msg{passphrase.error()});
  const auto path = database_dir() / spec.file_name;
  auto raw_key = derive_raw_key(*passphrase, path);
  if (!raw_key) return std::unexpected(std::move(raw_key.error()));
  std::unique_ptr<ReaderPool> pool(new ReaderPool);
  LibResult<void> opened;
  for (std::size_t i = 0; i < std::max<std::size_t>(size, 1); ++i) {
    auto conn = open_reader(path, *raw_key);
    if (!conn) {
      opened = std::unexpected(std::move(conn.error()));
      break;
    }
    pool->idle_.push_back(conn->get());
    pool->all_.push_back(std::move(*conn));
  }
  // The engine keeps the key it was given; no other copy outlives the opening.
  OPENSSL_cleanse(raw_key->data(), raw_key->size());
  if (!opened) return std::unexpected(std::move(opened.error()));
  return pool;
}

ReaderPool::Lease::Lease(ReaderPool& pool) : pool_(pool) {
  std::unique_lock guard(pool_.lock_);
  pool_.returned_.wait(guard, [&] { return !pool_.idle_.empty(); });
  conn_ = pool_.idle_.back();
  pool_.idle_.pop_back();
}

ReaderPool::Lease::~Lease() {
  {
    std::lock_guard guard(pool_.lock_);
    pool_.idle_.push_back(conn_);
  }
  pool_.returned_.notify_one();
}

ReaderPool::ReadTransaction::ReadTransaction(sql::Connection& conn) : conn_(conn) {
  // A failed BEGIN leaves each statement its own read, which is still a read of committed writes.
  if (auto stmt = conn_.prepare_cached("BEGIN;")) (void)stmt->execute();
}

ReaderPool::ReadTransaction::~ReadTransaction() {
  if (!conn_.in_transaction()) return;
  if (auto stmt = conn_.prepare_cached("COMMIT;")) (void)stmt->execute();
  // A reader left inside a transaction would read that old state for ever.
  if (conn_.in_transaction()) (void)conn_.execute_batch("ROLLBACK;");
}

std::size_t reader_pool_size() { return std::max(1u, std::thread::hardware_concurrency()); }

LibResult<void> ReaderHandle::open() const {
  const LibResult<ReaderPool*>& opened = opening();
  if (!opened) return std::unexpected(opened.error());
  return {};
}

ReaderPool& ReaderHandle::get() const {
  const LibResult<ReaderPool*>& opened = opening();
  if (!opened) fatal(opened.error().debug());
  return **opened;
}

const LibResult<ReaderPool*>& ReaderHandle::opening() const {
  std::call_once(once_, [this] {
    auto pool = [this]() -> LibResult<ReaderPool*> {
      if (auto database = open_database_(); !database) return std::unexpected(database.error());
      auto opened = ReaderPool::open(spec_, reader_pool_size());
      if (!opened) return std::unexpected(std::move(opened.error()));
      return opened->release();
    }();
    opened_ = new LibResult<ReaderPool*>(std::move(pool));
  });
  return *opened_;
}

}  // namespace tarn::lib

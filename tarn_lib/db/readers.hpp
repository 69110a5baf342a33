// Read-only connections of one database file, beside its worker, for the reads that may take long (the
// keyword searches): each read takes an idle connection for its own time, waiting while all are taken, so
// it never waits in the worker's queue nor holds it, and a search's budget ends only its own statement. The
// files are in WAL mode (open.cpp): a reader reads beside the worker's writes and sees every write the
// worker committed before the read began.
//
// The connections are opened and keyed when the pool is made. The passphrase's key derivation, which takes
// a good part of a second, runs once for the pool; every connection then gets the derived key.
//
// Thread contract: `read` may be called from any thread that may block (blocking tasks, plain threads),
// never from a runtime thread, and never from within another `read` of the same pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/sqlite.hpp"
#include "tarn_lib/error.hpp"

namespace tarn::lib {

class ReaderPool {
 public:
  // `size` read-only connections (at least one) of the database's file, which its worker has made. Fails
  // when the file cannot be opened or read with the database's key.
  static LibResult<std::unique_ptr<ReaderPool>> open(const DatabaseSpec& spec, std::size_t size);

  // Runs `f(conn)` on an idle connection, inside one read transaction, so that every statement of `f` reads
  // the same state of the file. Blocks until a connection is idle.
  template <class F>
  std::invoke_result_t<F, sql::Connection&> read(F f) {
    Lease lease(*this);
    ReadTransaction transaction(lease.conn());
    return f(lease.conn());
  }

  std::size_t size() const { return all_.size(); }

 private:
  class Lease {
   public:
    explicit Lease(ReaderPool& pool);
    Lease(const Lease&) = delete;
    ~Lease();
    sql::Connection& conn() { return *conn_; }

   private:
    ReaderPool& pool_;
    sql::Connection* conn_;
  };

  // BEGIN, and at the end whatever ends the transaction left open (a failed statement may have ended it).
  class ReadTransaction {
   public:
    explicit ReadTransaction(sql::Connection& conn);
    ReadTransaction(const ReadTransaction&) = delete;
    ~ReadTransaction();

   private:
    sql::Connection& conn_;
  };

  ReaderPool() = default;

  std::vector<std::unique_ptr<sql::Connection>> all_;
  std::mutex lock_;
  std::condition_variable returned_;
  std::vector<sql::Connection*> idle_;  // under lock_
};

// As many readers as the machine has hardware threads.
std::size_t reader_pool_size();

// A process-wide pool of `reader_pool_size()` readers: opened once, at the first `open` or `get`, whichever
// thread calls it, after `open_database` (the database's worker handle, which makes the file and its
// tables); concurrent first callers wait for it. Never freed, like the worker's handle, so that no
// connection closes while the process is torn down.
class ReaderHandle {
 public:
  ReaderHandle(const DatabaseSpec& spec, std::function<LibResult<void>()> open_database)
      : spec_(spec), open_database_(std::move(open_database)) {}
  // The outcome of the one opening, the same at every call.
  LibResult<void> open() const;
  // The pool; one that could not be opened ends the process with a fatal report.
  ReaderPool& get() const;

 private:
  const LibResult<ReaderPool*>& opening() const;

  const DatabaseSpec& spec_;
  std::function<LibResult<void>()> open_database_;
  mutable std::once_flag once_;
  mutable LibResult<ReaderPool*>* opened_ = nullptr;
};

}  // namespace tarn::lib

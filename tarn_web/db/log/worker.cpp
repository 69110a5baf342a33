/*
 * Carries out log requests on an open connection: run_log_worker moves the message's alternative
 * into the matching handle overload. Insert and Vacuum report their failures only on the console
 * (Vacuum's also as a warning). DeleteBefore, List and Search send every result, error or not, on
 * their one-shot reply. Each helper stops at the first failed step (prepare, bind, step or read)
 * and returns that error.
 */
#include "tarn_web/db/log/worker.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "tarn_lib/db/worker.hpp"
#include "tarn_web/db/log/logger.hpp"
#include "util/log/log.hpp"

namespace tarn::web {

namespace {

sql::Result<void> insert(sql::Connection& conn, const LogMsg::Insert& record) {
  // Zero-filled, the same value as the column's default.
  static constexpr std::array<std::uint8_t, 16> task_id{};
  // The statement is prepared again for every record, which also works right after the table has
  // been recreated.
  auto stmt = conn.prepare(
      "INSERT INTO \"tarn_log\" (\"created\", \"task_id\", \"line\",\n\"level\", \"target\", \"module_path\", "
      "\"message\")\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);");
  if (!stmt) return std::unexpected(stmt.error());
  auto bound =
      stmt->bind_all(record.created, std::span<const std::uint8_t>(task_id), static_cast<std::int64_t>(record.line),
                     static_cast<std::int64_t>(record.level), record.target, record.module_path, record.message);
  if (!bound) return bound;
  if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  return {};
}

AppResult<std::uint64_t> delete_before(sql::Connection& conn, std::int64_t before) {
  auto stmt = conn.prepare("DELETE FROM \"tarn_log\" WHERE \"created\" < ?1;");
  if (!stmt) return std::unexpected(AppError(stmt.error()));
  if (auto bound = stmt->bind(1, before); !bound) return std::unexpected(AppError(bound.error()));
  auto deleted = stmt->execute();
  if (!deleted) return std::unexpected(AppError(deleted.error()));
  // execute yields the number of affected rows, so a cutoff that matches nothing answers 0.
  return static_cast<std::uint64_t>(*deleted);
}

// Runs a List or Search statement: `keyword`, when there is one, is bound as ?1 and the limit and offset
// after it; the binding refuses a limit or offset past the engine's signed range as every list does.
LogRowsReply read_rows(sql::Connection& conn, std::string_view sql, const std::string* keyword, std::uint64_t limit,
                       std::uint64_t offset) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(AppError(stmt.error()));
  // The keyword goes between two "%" with nothing escaped, so "abc" binds as "%abc%" and matches
  // anywhere in the message, while an empty keyword binds "%%" and matches every row. The limit is
  // bound before the offset to match both statements' order.
  auto bound = keyword != nullptr ? stmt->bind_all("%" + *keyword + "%", limit, offset) : stmt->bind_all(limit, offset);
  if (!bound) return std::unexpected(AppError(bound.error()));
  std::vector<LogRow> rows;
  for (;;) {
    auto has_row = stmt->step();
    if (!has_row) return std::unexpected(AppError(has_row.error()));
    // step reporting no row means the result is done, so the rows collected so far, possibly none,
    // are the answer.
    if (!*has_row) return rows;
    auto id = stmt->column_int64(0);
    if (!id) return std::unexpected(AppError(id.error()));
    auto created = stmt->column_int64(1);
    if (!created) return std::unexpected(AppError(created.error()));
    auto level = stmt->column_int64(2);
    if (!level) return std::unexpected(AppError(level.error()));
    // A stored level outside 0 to 255 would wrap when cast, so it fails the whole reply as
    // OutOfRange, naming result column 2.
    if (*level < 0 || *level > std::numeric_limits<std::uint8_t>::max()) {
      return std::unexpected(AppError(sql::SqlError{sql::SqlError::Kind::OutOfRange, 0,
                                                    fmt::format("Integer {} out of range at index 2", *level)}));
    }
    auto message = stmt->column_text(3);
    if (!message) return std::unexpected(AppError(message.error()));
    rows.push_back({*id, *created, static_cast<std::uint8_t>(*level), std::move(*message)});
  }
}

// Insert has no reply, so its error is written to the console and the worker carries on with the
// next request.
void handle(sql::Connection& conn, LogMsg::Insert&& record) {
  if (auto done = insert(conn, record); !done) log::write_console_line(done.error().text());
}

void handle(sql::Connection& conn, LogMsg::DeleteBefore&& request) {
  // The result, error or not, goes back through the request's reply.
  request.reply.send(delete_before(conn, request.before));
}

// Paging runs over id, newest first, so offset 0 always starts at the most recent row.
void handle(sql::Connection& conn, LogMsg::List&& request) {
  request.reply.send(read_rows(conn,
                               "SELECT \"id\", \"created\", \"level\", \"message\" FROM \"tarn_log\"\n"
                               "ORDER BY \"id\" DESC LIMIT ?1 OFFSET ?2;",
                               nullptr, request.limit, request.offset));
}

void handle(sql::Connection& conn, LogMsg::Search&& request) {
  request.reply.send(read_rows(conn,
                               "SELECT \"id\", \"created\", \"level\", \"message\" FROM \"tarn_log\"\n"
                               "WHERE \"message\" LIKE ?1 ORDER BY \"id\" DESC LIMIT ?2 OFFSET ?3;",
                               &request.keyword, request.limit, request.offset));
}

// The warning passes through the installed logger, so if the filter lets it through it comes back
// to this worker as an Insert after the current request.
void handle(sql::Connection& conn, LogMsg::Vacuum&&) {
  if (auto done = conn.execute_batch("VACUUM;"); !done) {
    std::string text = done.error().text();
    log::write_console_line(text);
    TARN_WARN("tarn_web::db::log", "{}", text);
  }
}

}  // namespace

// Each alternative of LogMsg::Variant needs its own handle overload for this visit to compile; the
// message is moved, so the request and its reply sender end here.
void run_log_worker(sql::Connection& conn, LogMsg&& msg) {
  std::visit([&](auto&& request) { handle(conn, std::move(request)); }, std::move(msg.value));
}

namespace {

const lib::DatabaseHandle<LogMsg>& database_handle() {
  static lib::DatabaseHandle<LogMsg> handle(
      [] { return lib::start_worker<LogMsg>(log_db_spec, run_log_worker, install_logger); });
  return handle;
}

}  // namespace

lib::LibResult<void> open_log_db() { return database_handle().open(); }

const Sender<LogMsg>& log_db() { return database_handle().get(); }

}  // namespace tarn::web

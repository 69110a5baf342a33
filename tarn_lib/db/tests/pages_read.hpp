// Test support: the pages a connection read from its database file while a call ran (the engine's count of
// page-cache misses). A fixture that gives every row a page of its own, with a long text in it, counts the
// rows a statement read this way, on a cold connection. Used by tests alone.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <utility>

#include "tarn_lib/db/open.hpp"
#include "tarn_lib/db/sqlite.hpp"

namespace tarn::lib::testing {

// A new connection to the database of `spec` in the working folder, whose cache holds the schema alone.
inline sql::Connection cold_connection(const DatabaseSpec& spec) {
  auto opened = open_ready_database(spec);
  EXPECT_TRUE(opened) << opened.error().debug();
  sql::Connection conn = std::move(opened).value();
  auto schema = conn.execute_batch("SELECT count(*) FROM sqlite_schema;");
  EXPECT_TRUE(schema) << schema.error().text();
  return conn;
}

template <class F>
int pages_read(sql::Connection& conn, F f) {
  int pages = 0;
  int highest = 0;
  sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_MISS, &pages, &highest, 1);
  f();
  sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_MISS, &pages, &highest, 0);
  return pages;
}

}  // namespace tarn::lib::testing

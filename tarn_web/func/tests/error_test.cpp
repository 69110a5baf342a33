/*
 * Checks the display text, debug form and inspection helpers of LibError and of AppError, which
 * wraps it, user errors and join errors. A table pairs each constructed error's text with the
 * string it must give. The layering test checks that a database error's kind (no rows, an
 * interrupt) can still be asked after wrapping in AppError, and that its causes pass through
 * unchanged. Another test checks debug strings, and the last checks that a template error becomes
 * an AppError through error_from_quill, under the "Quill Error: " prefix.
 */
#include "tarn_web/func/error.hpp"

#include "quill/quill.hpp"

#include <gtest/gtest.h>

namespace tarn::web {
namespace {

using lib::LibError;

TEST(Errors, DisplayTexts) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {LibError(LibError::FailedToCrawl{"x"}).text(), "Failed To Crawl: x"},
      {LibError(LibError::InvalidValue{"x"}).text(), "Invalid Value: x"},
      {LibError(LibError::Msg{"x"}).text(), "x"},
      {LibError(LibError::Recv{}).text(), "receiving on a closed channel"},
      {LibError(LibError::SendRsrc{}).text(), "sending on a closed channel"},
      {LibError(LibError::SendVod{}).text(), "sending on a closed channel"},
      {LibError(LibError::ParseInt{lib::ParseIntError::PosOverflow}).text(), "number too large to fit in target type"},
      {LibError(sql::SqlError{sql::SqlError::Kind::NoRows}).text(), "Query returned no rows"},
      {AppError(LibError(LibError::Msg{"x"})).text(), "x"},
      {AppError(UserError(UserError::WrongPassword{"x"})).text(), "Wrong Password: x"},
      {AppError(UserError(UserError::Msg{"用户已存在"})).text(), "用户已存在"},
      {AppError(AppError::NotFound{}).text(), "Not Found"},
      {AppError(AppError::Quill{"oops"}).text(), "Quill Error: oops"},
      {AppError(AppError::Recv{}).text(), "receiving on a closed channel"},
      {AppError(AppError::RecvOneshot{}).text(), "channel closed"},
      {AppError(AppError::SendLog{}).text(), "sending on a closed channel"},
      {AppError(AppError::SendRsrc{}).text(), "sending on a closed channel"},
      {AppError(AppError::SendUnit{}).text(), "sending on a closed channel"},
      {AppError(AppError::SendVod{}).text(), "sending on a closed channel"},
      {AppError(AppError::SendWeb{}).text(), "sending on a closed channel"},
      {AppError(JoinError{JoinError::Kind::Cancelled, 4, {}}).text(), "task 4 was cancelled"},
  };
  // EXPECT_EQ does not end the test, so every row is checked and each mismatch is reported.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(Errors, EngineKindStaysInspectableThroughTheLayers) {
  // The copy-initialisation relies on an implicit conversion from LibError to AppError, and the
  // wrapped SqlError's kind must stay visible through it.
  AppError no_rows = LibError(sql::SqlError{sql::SqlError::Kind::NoRows});
  EXPECT_TRUE(no_rows.is_not_found());
  // The not-found question is true both for the dedicated variant and for a wrapped no-rows error,
  // and false for a plain message.
  EXPECT_TRUE(AppError(AppError::NotFound{}).is_not_found());
  EXPECT_FALSE(AppError(LibError(LibError::Msg{"x"})).is_not_found());

  LibError interrupted = sql::SqlError{sql::SqlError::Kind::Engine, 9, "interrupted"};
  ASSERT_NE(interrupted.database(), nullptr);
  EXPECT_TRUE(interrupted.database()->is_interrupt());
  EXPECT_EQ(interrupted.text(), "interrupted");
  ASSERT_EQ(interrupted.causes().size(), 1u);
  // The cause carries the engine code together with the message, while text() gives the message
  // alone.
  EXPECT_EQ(interrupted.causes()[0], "Error code 9: interrupted");
  // Wrapping in AppError forwards the causes unchanged.
  EXPECT_EQ(AppError(interrupted).causes(), interrupted.causes());
}

TEST(Errors, DebugFormsNameTheVariant) {
  EXPECT_EQ(AppError(AppError::NotFound{}).debug(), "NotFound");
  // A quote inside the message is escaped in the debug form, so a"b appears as "a\"b" inside
  // Msg(...).
  EXPECT_EQ(AppError(LibError(LibError::Msg{"a\"b"})).debug(), "TarnLib(Msg(\"a\\\"b\"))");
  // An engine error's debug form repeats its code as both code and extended_code, and wraps the
  // message in Some(...).
  EXPECT_EQ(LibError(sql::SqlError{sql::SqlError::Kind::Engine, 26, "file is not a database"}).debug(),
            "Database(SqliteFailure(Error { code: 26, extended_code: 26 }, Some(\"file is not a database\")))");
}

TEST(Errors, EngineErrorsBecomeQuillErrors) {
  quill::TemplateError error(quill::TemplateError::CircularExtending{"a.html"});
  AppError app = error_from_quill(error);
  // On failure the streamed text shows the full message that was produced.
  EXPECT_TRUE(app.text().starts_with("Quill Error: ")) << app.text();
  EXPECT_EQ(app.text(), "Quill Error: " + error.text());
}

}  // namespace
}  // namespace tarn::web

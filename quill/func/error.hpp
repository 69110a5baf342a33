// TemplateError: the one error type of the quill engine, with the exact text of each variant.
//
// Every fallible engine function returns std::expected<T, TemplateError>. `text()` builds the variant's text
// as `error_from_quill` puts it into AppError::Quill:
//
//   Lua                         the Lua error's text: "syntax error: " / "runtime error: " / "memory error: "
//                               + Lua's message (a run-time error carries its "stack traceback:"), or
//                               "error converting Lua <type> to <type>" [+ " (" reason ")"]
//   Io                          "Io Error: " + the I/O error's text + " " + the path
//   CircularExtending           "Circular extending: " + the path
//   CircularIncluding           "Circular including: " + the path   (an include cycle)
//   UnexpectedClosingDelimiter  "Unexpected closing delimiter: `" + tag + "` in `" + path + "`"
//   UnclosedDelimiter           "Unclosed delimiter: `" + path + "`"
//   CodeTooLarge                "Compiled code too large: more than " + limit + " bytes of Lua for `" + path + "`"
//   Parse                       "Parsing Error: Error { input: \"…\", code: Fail }" (the debug rendering of 3.101)
//
// Values are plain data (they own copies of every text), safe to move between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarn::quill {

class TemplateError {
 public:
  // An error of the Lua state.
  struct Lua {
    enum class Kind { Syntax, Runtime, Memory, Conversion };
    Kind kind = Kind::Runtime;
    // Syntax, Runtime, Memory: Lua's message (Runtime: with the traceback). Conversion: the whole text.
    std::string message;

    // "error converting Lua " + from + " to " + to, then " (" + reason + ")" when there is a reason.
    static Lua conversion(std::string_view from, std::string_view to, std::string_view reason = {});
    bool operator==(const Lua&) const = default;
  };
  struct Io {
    std::string error;  // "No such file or directory (os error 2)" or "stream did not contain valid UTF-8"
    int os_error = 0;   // the errno value, 0 when the failure is not the operating system's
    std::string path;   // path_display of the path
    bool operator==(const Io&) const = default;
  };
  struct CircularExtending {
    std::string path;
    bool operator==(const CircularExtending&) const = default;
  };
  // An include cycle: a template whose compile is in progress is included again (it would otherwise recurse for ever).
  struct CircularIncluding {
    std::string path;
    bool operator==(const CircularIncluding&) const = default;
  };
  struct UnexpectedClosingDelimiter {
    std::string tag;  // the end block's name followed by " |}"
    std::string path;
    bool operator==(const UnexpectedClosingDelimiter&) const = default;
  };
  struct UnclosedDelimiter {
    std::string path;
    bool operator==(const UnclosedDelimiter&) const = default;
  };
  // The compile of `path` would write more Lua code than the runtime's limit allows.
  struct CodeTooLarge {
    std::string path;
    std::size_t limit = 0;  // bytes
    bool operator==(const CodeTooLarge&) const = default;
  };
  struct Parse {
    enum class Kind { Fail, TakeTill1 };
    Kind kind = Kind::Fail;
    std::string input;  // a copy of the unparsed input
    bool operator==(const Parse&) const = default;
  };

  using Variant = std::variant<Lua, Io, CircularExtending, CircularIncluding, UnexpectedClosingDelimiter,
                               UnclosedDelimiter, CodeTooLarge, Parse>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> TemplateError(T&& v)
      : value_(std::forward<T>(v)) {}  // NOLINT: implicit from every variant

  const Variant& value() const { return value_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The variant's text (table above).
  std::string text() const;

  bool operator==(const TemplateError&) const = default;

 private:
  Variant value_;
};

// The name of a parse error kind as its debug rendering writes it: "Fail", "TakeTill1".
std::string_view parse_kind_name(TemplateError::Parse::Kind kind);

// A text between double quotes as a debug rendering writes it: \" \\ \t \r \n \0 escaped,
// controls, format characters, combining marks and other unprintable characters as \u{hex}; bytes that are
// not UTF-8 appear as U+FFFD.
std::string debug_quote(std::string_view s);

}  // namespace tarn::quill

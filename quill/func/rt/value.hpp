// Value: the page data handed to a render, a small value tree.
//
//   null                 → nil (an object entry that is null is absent; an array element that is null
//                          leaves a hole)
//   bool                 → boolean
//   integer (int64)      → integer; an unsigned 64-bit value above INT64_MAX is stored as a float
//   float (double)       → number (float)
//   string               → string, byte for byte
//   Array                → a sequence table (keys 1..n), created with room for n array entries
//   Object (ordered)     → a table keyed by the entry names, created with room for that many entries;
//                          entries are set in their order, so a later entry with the same key wins
//
// Build it with the constructors and `Value::object({...})` / `Value::array({...})`:
//   Value page = Value::object({{"com", com}, {"vods", Value::array({...})}, {"kw", "abc"}});
// `push_value` puts a Value on a Lua stack; `TemplateRuntime::render` takes one (it must be an Array or an
// Object: anything else fails with "error converting Lua <type> to Table").
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct lua_State;

namespace tarn::quill {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t>) Value(I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        v_ = static_cast<double>(i);
        return;
      }
    }
    v_ = static_cast<std::int64_t>(i);
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }
  static Value object(std::initializer_list<std::pair<std::string, Value>> entries = {}) {
    return Value(Object(entries));
  }

  const Storage& get() const { return v_; }
  Storage& get() { return v_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_table() const { return std::holds_alternative<Array>(v_) || std::holds_alternative<Object>(v_); }

  // Appends to an Array (a null Value becomes an empty Array first).
  Value& push_back(Value item);
  // Appends an entry to an Object (a null Value becomes an empty Object first).
  Value& set(std::string key, Value item);

  // The Lua type name of the value once pushed: "nil", "boolean", "integer", "number", "string", "table".
  std::string_view lua_type_name() const;

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

// Pushes `v` onto the stack of `L` as one Lua value. It allocates in the Lua state, so it may raise a Lua
// error (out of memory): call it inside `TemplateRuntime::protect` or inside a Lua C function.
void push_value(lua_State* L, const Value& v);

}  // namespace tarn::quill

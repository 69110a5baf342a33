/*
 * Reads one JSON document into a typed target as the boost::json `basic_parser` walks it, handing
 * each parser event to the `SinkOps` table of the place the value goes. `StreamHandler` keeps a
 * stack of frames, one per open container. Each new value's slot comes from the root, from the
 * member name just read (`pending_`), or from the top frame's `element` entry. A `RawJson` target
 * instead sends every event of its container to a `TreeBuilder` until that container closes, then
 * stores the built tree. Any refusal sets the error code, which stops the parser and makes
 * `stream_into` return false.
 */
#include "tarn_lib/db/json/stream.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tarn_lib/db/json/raw.hpp"
#include "tarn_lib/db/json/tree_builder.hpp"

namespace tarn::lib::json {
namespace {

// Used only for a `RawJson` target that is not a container. Big keeps the number as written, and
// Null falls through to a null value.
Value value_of(const Scalar& scalar) {
  switch (scalar.kind) {
    case Scalar::Kind::String: return std::string(scalar.text);
    case Scalar::Kind::Int64: return scalar.int64;
    case Scalar::Kind::UInt64: return scalar.uint64;
    case Scalar::Kind::Double: return scalar.number;
    case Scalar::Kind::Big: return BigNumber{std::string(scalar.text)};
    case Scalar::Kind::Bool: return scalar.boolean;
    case Scalar::Kind::Null: break;
  }
  return nullptr;
}

// Hands the parser's events to the sinks. A raw value that is a container is built by a tree builder of its
// own, which takes every event until that container closes.
class StreamHandler {
 public:
  // These are set to the largest `size_t`, so the parser caps no object, array, key or string by
  // size.
  constexpr static std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit StreamHandler(Slot root) : root_(root) { frames_.reserve(16); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code& ec) { return begin(true, ec); }
  bool on_object_end(std::size_t n, bj::error_code& ec) {
    // While a raw container is being built, its close goes to the builder, and
    // `end_tree_container` stores the tree once the outermost one closes.
    if (tree_) return tree_->on_object_end(n, ec) && end_tree_container();
    return end(ec);
  }
  bool on_array_begin(bj::error_code& ec) { return begin(false, ec); }
  bool on_array_end(std::size_t n, bj::error_code& ec) {
    if (tree_) return tree_->on_array_end(n, ec) && end_tree_container();
    return end(ec);
  }
  bool on_key_part(bj::string_view part, std::size_t n, bj::error_code& ec) {
    if (tree_) return tree_->on_key_part(part, n, ec);
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_key(bj::string_view part, std::size_t n, bj::error_code& ec) {
    if (tree_) return tree_->on_key(part, n, ec);
    Frame& top = frames_.back();
    // A table with no `key` entry, such as a vector's, refuses any object member. The key text is
    // handed over before `buffer_` is cleared because `whole_text` may point into it.
    bool taken = top.ops->key && top.ops->key(top, whole_text(part), pending_);
    buffer_.clear();
    return taken || refuse(ec);
  }
  bool on_string_part(bj::string_view part, std::size_t n, bj::error_code& ec) {
    if (tree_) return tree_->on_string_part(part, n, ec);
    buffer_.append(part.data(), part.size());
    return true;
  }
  bool on_string(bj::string_view part, std::size_t n, bj::error_code& ec) {
    if (tree_) return tree_->on_string(part, n, ec);
    Scalar scalar{.kind = Scalar::Kind::String, .text = whole_text(part)};
    bool taken = deliver(scalar);
    buffer_.clear();
    return taken || refuse(ec);
  }
  bool on_number_part(bj::string_view part, bj::error_code& ec) {
    if (tree_) return tree_->on_number_part(part, ec);
    number_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t n, bj::string_view part, bj::error_code& ec) {
    if (tree_) return tree_->on_int64(n, part, ec);
    number_.clear();
    return deliver(Scalar{.kind = Scalar::Kind::Int64, .int64 = n}) || refuse(ec);
  }
  bool on_uint64(std::uint64_t n, bj::string_view part, bj::error_code& ec) {
    if (tree_) return tree_->on_uint64(n, part, ec);
    number_.clear();
    return deliver(Scalar{.kind = Scalar::Kind::UInt64, .uint64 = n}) || refuse(ec);
  }
  bool on_double(double n, bj::string_view part, bj::error_code& ec) {
    if (tree_) return tree_->on_double(n, part, ec);
    Scalar scalar{.kind = Scalar::Kind::Double, .number = n};
    // A non-finite double means the number lies beyond the double range. Its whole written text
    // (earlier parts in `number_` plus this one) goes as Big, so `1e400` keeps its form.
    if (!std::isfinite(n)) {
      number_.append(part.data(), part.size());
      scalar = Scalar{.kind = Scalar::Kind::Big, .text = number_};
    }
    bool taken = deliver(scalar);
    number_.clear();
    return taken || refuse(ec);
  }
  bool on_bool(bool b, bj::error_code& ec) {
    if (tree_) return tree_->on_bool(b, ec);
    return deliver(Scalar{.kind = Scalar::Kind::Bool, .boolean = b}) || refuse(ec);
  }
  bool on_null(bj::error_code& ec) {
    if (tree_) return tree_->on_null(ec);
    return deliver(Scalar{.kind = Scalar::Kind::Null}) || refuse(ec);
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  static bool refuse(bj::error_code& ec) {
    // Any set error code makes the parser stop, and `stream_into` then returns false.
    ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return false;
  }

  std::string_view whole_text(bj::string_view part) {
    // A string that arrived in one piece is used in place, without a copy.
    if (buffer_.empty()) return {part.data(), part.size()};
    buffer_.append(part.data(), part.size());
    return buffer_;
  }

  // Where the value that begins now goes.
  bool next_slot(Slot& slot) {
    if (frames_.empty()) {
      slot = root_;
      return true;
    }
    Frame& top = frames_.back();
    if (top.object) {
      // In an object, `on_key` has already chosen this slot when the member's name was read.
      slot = pending_;
      return true;
    }
    // `count` is raised before `element` runs, so the first element sees 1; this is why
    // `RecordSink` looks up position `count - 1`.
    ++top.count;
    return top.ops->element && top.ops->element(top, slot);
  }

  bool deliver(const Scalar& scalar) {
    Slot slot;
    if (!next_slot(slot)) return false;
    // `raw_json_sink` has only null entries, so a raw scalar is stored here rather than through
    // the table.
    if (slot.ops == &raw_json_sink) {
      *static_cast<RawJson*>(slot.target) = RawJson(value_of(scalar));
      return true;
    }
    return slot.ops->scalar && slot.ops->scalar(slot.target, scalar);
  }

  bool begin(bool object, bj::error_code& ec) {
    if (tree_) {
      // Containers nested inside a raw value are only counted, so that `end_tree_container` knows
      // when the outermost one closes.
      ++tree_depth_;
      return object ? tree_->on_object_begin(ec) : tree_->on_array_begin(ec);
    }
    Slot slot;
    if (!next_slot(slot)) return refuse(ec);
    if (slot.ops == &raw_json_sink) {
      tree_.emplace(std::numeric_limits<std::size_t>::max());
      tree_target_ = static_cast<RawJson*>(slot.target);
      tree_depth_ = 1;
      return object ? tree_->on_object_begin(ec) : tree_->on_array_begin(ec);
    }
    Frame frame{.ops = slot.ops, .target = slot.target, .object = object};
    if (!slot.ops->open || !slot.ops->open(frame)) return refuse(ec);
    frames_.push_back(frame);
    return true;
  }

  bool end(bj::error_code& ec) {
    Frame& top = frames_.back();
    // A table without `close` accepts any end. The frame is popped even on refusal, since parsing
    // stops anyway.
    bool closed = !top.ops->close || top.ops->close(top);
    frames_.pop_back();
    return closed || refuse(ec);
  }

  bool end_tree_container() {
    // For a raw `[[1]]`, the depth goes 1, 2, then back to 1 at the inner close and 0 at the outer
    // close, where the tree is stored.
    if (--tree_depth_ > 0) return true;
    *tree_target_ = RawJson(tree_->take());
    tree_.reset();
    return true;
  }

  Slot root_;
  Slot pending_;  // where the value of the member whose name was just read goes
  std::vector<Frame> frames_;
  std::string buffer_;  // the parts of the string or key being read
  std::string number_;  // the parts of the number being read
  std::optional<TreeBuilder> tree_;
  RawJson* tree_target_ = nullptr;
  std::size_t tree_depth_ = 0;
};

}  // namespace

const SinkOps skip_sink{
    .scalar = [](void*, const Scalar&) { return true; },
    .open = [](Frame&) { return true; },
    .key =
        [](Frame&, std::string_view, Slot& next) {
          // Every nested member and element goes to `skip_sink` again, so an unknown value of any
          // depth is consumed; its null target is never used.
          next = {&skip_sink, nullptr};
          return true;
        },
    .element =
        [](Frame&, Slot& next) {
          next = {&skip_sink, nullptr};
          return true;
        },
    .close = [](Frame&) { return true; },
};

// It is only compared by address and is never called.
const SinkOps raw_json_sink{};

bool stream_into(std::string_view text, Slot root) {
  bj::parse_options options;
  // Deeper text is refused here; the caller's tree reader then gives the error.
  options.max_depth = 128;
  bj::basic_parser<StreamHandler> parser(options, root);
  bj::error_code ec;
  // Passing `false` marks the text as complete. Text left after the document, as in `{"page":1}
  // x`, makes `used` fall short, and the read fails.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && used == text.size();
}

}  // namespace tarn::lib::json

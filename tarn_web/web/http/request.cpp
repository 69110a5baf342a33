#include "tarn_web/web/http/request.hpp"

#include "util/text/uri.hpp"

namespace tarn::web {

Request::Request(http::request_header<> header, BodySource* body)
    : header_(std::move(header)), target_(header_.target()), body_(body) {
  std::string_view target = target_;
  if (target.starts_with('/')) {
    auto mark = target.find('?');
    path_ = target.substr(0, mark);
    if (mark != std::string_view::npos) query_ = target.substr(mark + 1);
  } else if (auto uri = text::read_absolute_uri(target)) {
    // The views of a read URI point into `target_` itself.
    path_ = uri->path.empty() ? std::string_view("/") : uri->path;
    query_ = uri->query.value_or(std::string_view());
  } else {
    path_ = target;  // "*" or an authority: no route has such a path
  }
  mount_path_ = path_;
}

std::string_view Request::header(http::field name) const {
  auto it = header_.find(name);
  return it == header_.end() ? std::string_view() : std::string_view(it->value());
}

std::string_view Request::header(std::string_view name) const {
  auto it = header_.find(name);
  return it == header_.end() ? std::string_view() : std::string_view(it->value());
}

}  // namespace tarn::web

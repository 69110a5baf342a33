#include "tarn_web/web/admin/rsrc/crawl_control.hpp"

#include <utility>

#include "tarn_web/web/admin/rsrc/crawler.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::rsrc::site";

}  // namespace

void control_crawler(lib::Site site, const std::optional<std::string>& t, const std::optional<std::string>& a,
                     std::string_view username) {
  const bool detail = t == "detail";
  const CrawlerKind kind = detail ? CrawlerKind::Detail : CrawlerKind::List;
  const std::string_view name = detail ? "the detail crawler" : "the list crawler";
  if (a == "stop") {
    TARN_INFO(target, "Admin `{}` stops {} `{}`", username, name, log::excerpt(site.title));
    stop_crawler(site, kind);
  } else {
    TARN_INFO(target, "Admin `{}` starts {} `{}`", username, name, log::excerpt(site.title));
    start_crawler(std::move(site), kind);
  }
}

}  // namespace tarn::web

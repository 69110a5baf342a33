/*
 * Renders the admin log page. render_log_page asks the log worker for one page of rows: a listing
 * when the trimmed keyword is empty, a search otherwise. It then derives the paging links from the
 * number of rows received and renders log.html. log_page hands the HTML or the failure to
 * respond_page.
 */
#include "tarn_web/web/admin/log.hpp"

#include "tarn_web/db/log/request.hpp"
#include "tarn_web/web/admin/paging.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "util/runtime/reply.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {
namespace {

boost::asio::awaitable<AppResult<std::string>> render_log_page(const Request& request, const UserSession& user_session,
                                                               KwPageQuery query) {
  std::uint64_t offset = query.o.value_or(0);
  std::uint64_t limit = query.l.value_or(log_page_size);
  std::string kw(text::trim(query.kw.value_or("")));
  // The callback picks the message kind from kw and moves the reply sender into it; offset and
  // limit go into both kinds alike.
  auto rows = request_log_rows([&](ReplySender<LogRowsReply> reply) -> LogMsg {
    if (kw.empty()) return LogMsg::List{.offset = offset, .limit = limit, .reply = std::move(reply)};
    return LogMsg::Search{.keyword = kw, .offset = offset, .limit = limit, .reply = std::move(reply)};
  });
  LogRowsReply logs = co_await std::move(rows);
  // A failed log request ends the page before anything is rendered.
  if (!logs) co_return std::unexpected(std::move(logs.error()));

  // For example, with offset 0 and limit 500, 500 rows received give a next offset of 500. 120
  // rows give 0, which means no next page.
  std::uint64_t next = offset_next(offset, limit, logs->size());
  LogPage page{.com = build_com_from_uri(request.target(), user_session, "日志"),
               .logs = std::move(*logs),
               .kw = std::move(kw),
               .offset_prev = offset_prev(offset, limit),
               .offset_next = next};
  // The page's common context is built from the request target, so the paging links keep the
  // current query.
  auto render = render_admin_page(BuiltinBase::Admin, "log.html", builtin::log_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

}  // namespace

boost::asio::awaitable<Response> log_page(Request& request, UserSession& user_session, KwPageQuery query) {
  auto page = render_log_page(request, user_session, std::move(query));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

}  // namespace tarn::web

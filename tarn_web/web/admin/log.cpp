#include "tarn_web/web/admin/log.hpp"

#include "tarn_web/db/log/request.hpp"
#include "tarn_web/web/admin/paging.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "util/runtime/reply.hpp"
#include "util/text/unicode.hpp"

namespace tarn::web {

boost::asio::awaitable<AppResult<std::string>> log_page(std::optional<User> user, std::string uri,
                                                        std::uint64_t offset, std::uint64_t limit,
                                                        std::string keyword) {
  std::string kw(text::trim(keyword));
  auto reply = make_reply<LogRowsReply>();
  LogMsg msg = kw.empty() ? LogMsg(LogMsg::List{.reply = std::move(reply.first), .offset = offset, .limit = limit})
                          : LogMsg(LogMsg::Search{
                                .keyword = kw, .reply = std::move(reply.first), .offset = offset, .limit = limit});
  auto request = request_log_rows(std::move(msg), std::move(reply.second));
  LogRowsReply logs = co_await std::move(request);
  if (!logs) co_return std::unexpected(std::move(logs.error()));

  std::uint64_t next = offset_next(offset, limit, logs->size());
  LogPage page{.com = build_com_from_uri(uri, user, "日志"),
               .logs = std::move(*logs),
               .kw = std::move(kw),
               .offset_prev = offset_prev(offset, limit),
               .offset_next = next};
  auto render = render_admin_page(false, "log.html", builtin::log_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

}  // namespace tarn::web

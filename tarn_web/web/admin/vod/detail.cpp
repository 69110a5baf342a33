/*
 * Builds the admin record page. On the blocking pool it loads the record as stored, applies the
 * merge form through `apply_major_id`, applies the poster fallback, and collects the public minors
 * of its major and of itself. Back on the request's task it loads the channel setting, joins the
 * channels with their sites, builds the views and renders. Every write goes through
 * `vod_set_major_task`, and the page shows the record the worker returned, not the form's value.
 * The POST route logs the admin and then runs the same page as GET, with the form.
 */
#include "tarn_web/web/admin/vod/detail.hpp"

#include <utility>

#include "tarn_lib/db/vod/request.hpp"
#include "tarn_web/web/admin/vod/index.hpp"
#include "tarn_web/web/error_response.hpp"
#include "tarn_web/web/prelude/blocking_task.hpp"
#include "tarn_web/web/prelude/com.hpp"
#include "tarn_web/web/prelude/render.hpp"
#include "tarn_web/web/templates/builtin.hpp"
#include "tarn_web/web/vod/channel.hpp"
#include "tarn_web/web/vod/view.hpp"
#include "util/log/excerpt.hpp"
#include "util/log/log.hpp"
#include "util/runtime/reply.hpp"

namespace tarn::web {
namespace {

constexpr std::string_view target = "tarn_web::web::admin::vod::detail";

// What the page shows of the catalogue: the record (after the form, if any), the public minors of its major,
// and its own public minors.
struct RecordAndMinors {
  lib::Detail record;
  // This stays empty when the record has no major.
  std::vector<lib::Detail> major_minors;
  // These are found under the query's id text as sent, not under the record's parsed id.
  std::vector<lib::Detail> minors;
};

// Runs on the blocking pool. `query_id`: the query's id as sent, which names the record's own minors.
AppResult<RecordAndMinors> load_record_and_minors(const std::string& query_id, const std::optional<MajorIdForm>& form) {
  // Text that is no record id fails the page before anything is read.
  auto id = RecordId::parse(query_id);
  if (!id) return std::unexpected(AppError(std::move(id.error())));
  // `AsStored` is used because `apply_major_id` may hand this record on to a write.
  auto record = vod_get_task(*id, lib::Loaded::AsStored);
  if (!record) return std::unexpected(AppError(std::move(record.error())));
  RecordAndMinors loaded{.record = std::move(*record)};
  if (form) {
    auto applied = apply_major_id(std::move(loaded.record), form->major_id);
    if (!applied) return std::unexpected(std::move(applied.error()));
    loaded.record = std::move(*applied);
  }
  // The fallback is applied after the form, so it also covers the record the worker returned from
  // a merge.
  lib::apply_poster_fallback(loaded.record);
  if (loaded.record.meta.major) {
    auto minors = vod_minors_task(loaded.record.meta.major->id);
    if (!minors) return std::unexpected(AppError(std::move(minors.error())));
    loaded.major_minors = std::move(*minors);
  }
  // This uses the query text rather than `record.id`, so the lookup matches the major link text
  // exactly as the query spelled it.
  auto minors = vod_minors_task(query_id);
  if (!minors) return std::unexpected(AppError(std::move(minors.error())));
  loaded.minors = std::move(*minors);
  return loaded;
}

}  // namespace

lib::LibResult<std::vector<lib::Detail>> vod_minors_task(std::string major_id) {
  // `major_id` is captured by reference and moved into the message; that is sound because the
  // request blocks until the reply arrives.
  return lib::request_vod_details([&](lib::DetailsReply reply) {
    return lib::VodMsg::PublicMinors{std::move(major_id), std::move(reply)};
  });
}

AppResult<lib::Detail> apply_major_id(lib::Detail record, const std::string& major_id) {
  if (major_id.empty()) {
    // Releasing a record that has no major sends no write and logs nothing.
    if (!record.meta.major) return record;
    TARN_DEBUG(target, "Remove {} major ID `{}`", log::excerpt(record.title), log::excerpt(record.meta.major->id));
    auto updated = vod_set_major_task(record.id, std::nullopt);
    if (!updated) return std::unexpected(AppError(std::move(updated.error())));
    return std::move(*updated);
  }

  auto new_id = RecordId::parse(major_id);
  if (!new_id) return std::unexpected(AppError(std::move(new_id.error())));
  // Only the major's existence counts: a merge under no live record is the not-found answer.
  auto major = vod_get_task(*new_id);
  if (!major) return std::unexpected(AppError(std::move(major.error())));
  // The current major counts only as the very text stored.
  if (record.meta.major && record.meta.major->id == major_id) return record;
  auto updated = vod_set_major_task(record.id, major_id);
  if (!updated) return std::unexpected(AppError(std::move(updated.error())));
  // A merge that would close a loop is refused by the worker: the record stays as stored, under its old major.
  if (!updated->meta.major || updated->meta.major->id != major_id) return std::move(*updated);
  if (record.meta.major) {
    TARN_DEBUG(target, "Set {} major ID `{}` -> `{}`", log::excerpt(record.title), log::excerpt(record.meta.major->id),
               log::excerpt(major_id));
  } else {
    TARN_DEBUG(target, "Set {} major ID `{}`", log::excerpt(record.title), log::excerpt(major_id));
  }
  return std::move(*updated);
}

std::vector<MinorView> minor_views(const std::vector<lib::Detail>& records) {
  std::vector<MinorView> views;
  views.reserve(records.size());
  // The id is shown in the form `RecordId::text` gives, not as any query spelled it.
  for (const auto& record : records) views.push_back({.id = record.id.text(), .title = record.title});
  return views;
}

boost::asio::awaitable<AppResult<std::string>> admin_vod_detail_page(IdQuery query, std::optional<MajorIdForm> form,
                                                                     UserSession session, std::string uri) {
  auto load =
      blocking_task([id = std::move(query.id), form = std::move(form)] { return load_record_and_minors(id, form); });
  AppResult<RecordAndMinors> loaded = co_await std::move(load);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto load_setting = load_setting_channel();
  AppResult<SharedSettingChannel> setting = co_await std::move(load_setting);
  if (!setting) co_return std::unexpected(std::move(setting.error()));

  // The title is copied here because the record is moved into the view below.
  std::string title = loaded->record.title;
  // An empty id stands for "no major"; the major's minors were loaded only when it exists.
  MajorView major{.id = loaded->record.meta.major ? loaded->record.meta.major->id : std::string(),
                  .minors = minor_views(loaded->major_minors)};
  // The view takes the record's play sources ordered by the setting's sorted channel items.
  VodView vod = vod_view_from_record(std::move(loaded->record), sorted_channel_items((*setting)->channels));
  auto join = join_channels_with_sites((*setting)->channels);
  AppResult<std::vector<ChannelRow>> channels = co_await std::move(join);
  if (!channels) co_return std::unexpected(std::move(channels.error()));
  VodRecordPage page{.com = build_com_from_uri(uri, session, std::move(title)),
                     .vod = std::move(vod),
                     .channels = std::move(*channels),
                     .major = std::move(major),
                     .minors = minor_views(loaded->minors)};
  auto render =
      render_admin_page(BuiltinBase::Admin, "rsrc/detail.html", builtin::rsrc_detail_html, PageData(std::move(page)));
  co_return co_await std::move(render);
}

boost::asio::awaitable<Response> admin_vod_detail_get(Request& request, UserSession& user_session, IdQuery query) {
  auto page = admin_vod_detail_page(std::move(query), std::nullopt, user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Response> admin_vod_detail_post(Request& request, UserSession& user_session, IdQuery query,
                                                       MajorIdForm form) {
  // A missing admin is answered through `error_response` before anything is loaded or written.
  auto admin = unwrap_user(user_session.user());
  if (!admin) {
    auto failed = error_response(std::move(admin.error()));
    co_return co_await std::move(failed);
  }
  TARN_INFO(target, "Admin `{}` is editing vod detail `{}`", admin->username, log::excerpt(query.id));
  auto page = admin_vod_detail_page(std::move(query), std::move(form), user_session, std::string(request.target()));
  AppResult<std::string> html = co_await std::move(page);
  auto answer = respond_page(std::move(html));
  co_return co_await std::move(answer);
}

}  // namespace tarn::web

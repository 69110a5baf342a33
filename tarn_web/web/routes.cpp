/*
 * Builds the site's Router. Each group of pages is declared in its own Router and nested under its
 * prefix, and every POST handler is wrapped in same_origin_only. The order of calls matters
 * because `route_layer` reaches only the routes declared before it: the admin pages get
 * require_admin and then require_user, the account pages get require_user only, and everything
 * declared later gets no guard. `layer` then wraps every route and the fallback in the session
 * layer, and the static mount added after that passes no layer.
 */
#include "tarn_web/web/routes.hpp"

#include "tarn_web/web/admin/auth.hpp"
#include "tarn_web/web/admin/log.hpp"
#include "tarn_web/web/admin/root.hpp"
#include "tarn_web/web/admin/rsrc/crawl_control.hpp"
#include "tarn_web/web/admin/rsrc/crawled.hpp"
#include "tarn_web/web/admin/rsrc/site.hpp"
#include "tarn_web/web/admin/site.hpp"
#include "tarn_web/web/admin/user.hpp"
#include "tarn_web/web/admin/vod/channel.hpp"
#include "tarn_web/web/admin/vod/detail.hpp"
#include "tarn_web/web/admin/vod/index.hpp"
#include "tarn_web/web/cross_origin.hpp"
#include "tarn_web/web/decode.hpp"
#include "tarn_web/web/index.hpp"
#include "tarn_web/web/my/account.hpp"
#include "tarn_web/web/not_found.hpp"
#include "tarn_web/web/records.hpp"
#include "tarn_web/web/sign_in_layers.hpp"
#include "tarn_web/web/statics.hpp"
#include "tarn_web/web/vod/detail.hpp"
#include "tarn_web/web/vod/play.hpp"
#include "tarn_web/web/vod/search.hpp"

namespace tarn::web {

Router build_router(boost::asio::any_io_executor executor, CancellationToken token) {
  // The executor and token go to the sign-in layers, which may start the expired-session task on
  // them.
  SignInLayers layers = build_sign_in_layers(std::move(executor), std::move(token));

  Router admin;
  admin.get("/", admin_root);
  admin.get("/site/", site_settings_get)
      .post("/site/", same_origin_only(with_form<SiteSettingForm>(site_settings_post)));
  admin.get("/user/", with_query<UserListQuery>(users_get))
      .post("/user/", same_origin_only(with_query_form<UserListQuery, UserActionForm>(users_post)));
  admin.get("/log/", with_query<KwPageQuery>(log_page));

  Router vod_admin;
  vod_admin.get("/", with_query<KwPageQuery>(admin_vod_get))
      .post("/", same_origin_only(with_query_form<KwPageQuery, IdsActionForm>(admin_vod_post)));
  vod_admin.get("/channel/", channel_get).post("/channel/", same_origin_only(with_form<ChannelForm>(channel_post)));
  vod_admin.get("/detail/", with_query<IdQuery>(admin_vod_detail_get))
      .post("/detail/", same_origin_only(with_query_form<IdQuery, MajorIdForm>(admin_vod_detail_post)));

  Router rsrc_admin;
  rsrc_admin.get("/crawled/", with_query<KwPageQuery>(crawled_get))
      .post("/crawled/", same_origin_only(with_query_form<KwPageQuery, IdsActionForm>(crawled_post)));
  rsrc_admin.get("/site/", with_query<PageQuery>(rsrc_site_get))
      .post("/site/", same_origin_only(with_query_form<PageQuery, SiteForm>(rsrc_site_post)));
  rsrc_admin.get("/site/crawl/", with_query<CrawlQuery>(crawl_control));

  // The resource routes join the vod admin group before nesting, so "/site/" here becomes
  // "/admin/vod/site/" and does not clash with the admin "/site/".
  vod_admin.merge(std::move(rsrc_admin));
  admin.nest("/vod/", std::move(vod_admin));

  Router top;
  top.nest("/admin/", std::move(admin));
  // This reaches only the "/admin/" routes, the only ones declared so far.
  top.route_layer(layers.require_admin);

  Router account;
  account.get("/", account_get).post("/", same_origin_only(with_form<PasswordForm>(change_password)));
  top.nest("/my/", std::move(account));
  // This wraps the admin routes a second time, outside require_admin, and the "/my/" routes once.
  top.route_layer(layers.require_user);

  // The auth, sign-out, vod and index routes come after both guards, so they are open to anonymous
  // visitors.
  top.get("/auth/", with_query<AuthQuery>(auth_get))
      .post("/auth/", same_origin_only(with_query_form<AuthQuery, AuthForm>(auth_post)));
  top.get("/sign-out/", with_query<AuthQuery>(sign_out));

  Router vod;
  vod.get("/detail/", with_query<IdQuery>(vod_detail_page));
  vod.get("/play/", with_query<PlayQuery>(vod_play_page));
  vod.get("/search/", with_query<SearchQuery>(vod_search_page));
  top.nest("/vod/", std::move(vod));

  top.get("/", index_page);
  top.fallback(not_found_page);
  // The outermost layer covers every route and the fallback, so it runs around the guards.
  top.layer(layers.session_and_sign_in);
  // Mounted last and checked first by dispatch, so static files pass no layer.
  top.mount("/statics", serve_statics);
  return top;
}

}  // namespace tarn::web

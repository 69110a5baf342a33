/*
 * Drives one libcurl easy handle for the crawler. build_crawler_client runs the process-wide
 * library set-up, fills a heap-held State and sets every fixed transfer option once.
 * CrawlerClient::get then reuses that handle for each hop of a request: it sets the URL, proxy,
 * referer and remaining time, performs the transfer and follows redirects itself until it gets a
 * non-redirect answer or a failure. Body bytes reach the State's BodySink through write_body,
 * which enforces the size cap. The handle keeps pointers into State, so State lives behind a
 * unique_ptr and keeps its address when the client moves.
 */
#include "tarn_lib/func/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <mutex>
#include <optional>

#include "tarn_lib/func/proxy.hpp"
#include "util/log/excerpt.hpp"

namespace tarn::lib {
namespace {

// Every failure of this file goes out through this wrapper, so callers always see a LibError::Http
// carrying a message and its causes.
LibError http_error(std::string message, std::vector<std::string> causes = {}) {
  return LibError::Http{HttpError{std::move(message), std::move(causes)}};
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Counts every decoded byte the transfer delivers and refuses the first one past the cap, which makes the
// transfer library abort before the body can grow further.
struct BodySink {
  std::string body;
  bool over_limit = false;
};

// libcurl calls this once per chunk of decoded data and treats any return value other than the
// byte count as an error.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * count;
  // The body never exceeds the cap, so this subtraction cannot wrap. Testing against the room
  // left, rather than adding n to the size, also keeps the check clear of overflow.
  if (n > crawler_body_limit - sink->body.size()) {
    sink->over_limit = true;
    // Returning 0 makes curl_easy_perform stop with a write error; the flag lets get report the
    // size cap instead of that generic error.
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// The global set-up of the transfer library, once per process, before the first handle.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  // The result of the first call is stored and returned to every later caller, so a failed set-up
  // keeps failing without being retried.
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

// 300 and 304 are left out, so such answers come back to the caller as ordinary responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a browser sends as the referer: the page's address without credentials or fragment.
std::string referer_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  // A URL that does not parse is sent unchanged as the referer.
  if (!parsed) return std::string(url);
  boost::urls::url u(*parsed);
  u.remove_userinfo();
  u.remove_fragment();
  return std::string(u.buffer());
}

}  // namespace

// Held through a unique_ptr because the handle stores the addresses of error_text, sink and the
// header list. Moving the client moves only the pointer, so those addresses stay valid.
struct CrawlerClient::State {
  std::unique_ptr<CURL, CurlDeleter> handle;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  CrawlerClientOptions options;
  ProxySettings proxies;
  BodySink sink;
  // libcurl writes its detailed message here on failure; get clears it before each hop so an old
  // message is never reported again.
  char error_text[CURL_ERROR_SIZE] = {};
};

CrawlerClient::CrawlerClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
CrawlerClient::CrawlerClient(CrawlerClient&&) noexcept = default;
CrawlerClient& CrawlerClient::operator=(CrawlerClient&&) noexcept = default;
CrawlerClient::~CrawlerClient() = default;

LibResult<CrawlerClient> build_crawler_client(const CrawlerClientOptions& options) {
  if (CURLcode code = global_init(); code != CURLE_OK)
    return std::unexpected(http_error("error building the HTTP client", {curl_easy_strerror(code)}));
  auto state = std::make_unique<CrawlerClient::State>();
  state->options = options;
  state->proxies = read_proxy_settings();
  state->handle.reset(curl_easy_init());
  if (!state->handle) return std::unexpected(http_error("error building the HTTP client", {"no transfer handle"}));

  // The list is built in crawler_headers order, and libcurl sends it in that order.
  curl_slist* list = nullptr;
  for (std::string_view header : crawler_headers) {
    curl_slist* next = curl_slist_append(list, std::string(header).c_str());
    if (!next) {
      // curl_slist_append returns null on failure without freeing the list, so the partial list is
      // freed here before returning.
      curl_slist_free_all(list);
      return std::unexpected(http_error("error building the HTTP client", {"out of memory"}));
    }
    list = next;
  }
  state->headers.reset(list);

  CURL* h = state->handle.get();
  CURLcode code = CURLE_OK;
  // Keeps the first failing option's code and skips every later call, so one check after all the
  // settings is enough.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, state->error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  // HTTP/1.1 sends the headers as written, in their order and their case.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HTTPHEADER, state->headers.get());
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_COOKIEFILE, "");  // the in-memory cookie store of this handle only
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(options.connect_timeout).count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_time.count()));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by the library, so that every hop gets its own proxy choice.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty path leaves the library's default trust store in place.
  if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
  // The library's own proxy lookup reads the variables in another order and would also apply NO_PROXY on
  // top of our choice; an empty list turns that off.
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_WRITEFUNCTION, &write_body);
  set(CURLOPT_WRITEDATA, &state->sink);
  set(CURLOPT_HTTPGET, 1L);
  // For example, a libcurl too old to know CURLOPT_PROTOCOLS_STR fails here rather than on the
  // first request.
  if (code != CURLE_OK)
    return std::unexpected(http_error("error building the HTTP client", {curl_easy_strerror(code)}));
  return CrawlerClient(std::move(state));
}

LibResult<HttpResponse> CrawlerClient::get(std::string_view url) {
  State& s = *state_;
  CURL* h = s.handle.get();
  // One deadline covers the whole redirect chain. Each hop gets only what is left of total_time,
  // not a fresh budget.
  auto deadline = std::chrono::steady_clock::now() + s.options.total_time;
  std::string current(url);
  std::optional<std::string> referer;
  int redirects = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This is checked before each hop, so a chain that has used up its time fails without sending
    // another request.
    if (left.count() <= 0)
      return std::unexpected(
          http_error(fmt::format("error sending request for url ({}): the time limit of {} ms is over",
                                 log::excerpt(current), s.options.total_time.count()),
                     {"operation timed out"}));
    // Chosen again for every hop, because a redirect may change the scheme or the host and with
    // them the proxy or NO_PROXY match.
    std::optional<std::string> proxy = choose_proxy(s.proxies, current);
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    // An empty string makes libcurl connect directly; leaving the previous hop's value would route
    // this hop through the wrong proxy.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    // Null clears the referer, so the first hop of a request never carries the last hop of an
    // earlier request.
    curl_easy_setopt(h, CURLOPT_REFERER, referer ? referer->c_str() : static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // The handle and sink are shared by all hops and all calls, so the body, the cap flag and the
    // error text are reset before each transfer.
    s.sink.body.clear();
    s.sink.over_limit = false;
    s.error_text[0] = '\0';

    CURLcode code = curl_easy_perform(h);
    // Checked before the return code, because curl_easy_perform reports the cap only as a write
    // error.
    if (s.sink.over_limit) {
      // clear() would keep the capacity of up to 64 MiB; assigning a new string releases it.
      s.sink.body = std::string();
      return std::unexpected(
          http_error(fmt::format("error reading response body for url ({}): the body is larger than {} MiB",
                                 log::excerpt(current), crawler_body_limit >> 20),
                     {"response body too large"}));
    }
    if (code != CURLE_OK) {
      // Prefers libcurl's detailed message and falls back to the generic text for the code; the
      // code's text always goes into the causes.
      std::string detail = s.error_text[0] ? std::string(s.error_text) : std::string(curl_easy_strerror(code));
      std::string message = fmt::format("error sending request for url ({}): {}", log::excerpt(current), detail);
      return std::unexpected(http_error(std::move(message), {curl_easy_strerror(code)}));
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // libcurl resolves the Location header against the current URL even though it does not follow
    // it. It is null when there is no usable target, and then a 3xx answer is returned as a
    // response.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location) {
      // The counter counts redirects already followed. With the cap at 10, ten hops are followed,
      // and the eleventh redirect answer fails here instead of being followed.
      if (redirects == crawler_max_redirects)
        return std::unexpected(http_error(fmt::format("error following redirect for url ({}): more than {} redirects",
                                                      log::excerpt(current), crawler_max_redirects),
                                          {"too many redirects"}));
      ++redirects;
      // The referer is the page that sent the redirect, stripped of credentials and fragment.
      referer = referer_of(current);
      current = location;
      continue;
    }
    HttpResponse response{status, std::move(current), std::move(s.sink.body)};
    // Moves the body out and gives the sink a new empty string, so the client never keeps a copy
    // of the body after returning it.
    s.sink.body = std::string();
    return response;
  }
}

}  // namespace tarn::lib

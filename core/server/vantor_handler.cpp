/*
 * Turns each HTTP request into an answer. handle() passes a POST to do_post() and every other
 * method to do_get(), and both begin by refusing a request that is not local. A control action
 * must also carry the token and a body of acceptable size and form before it reaches
 * handle_league_action(). The page sets the session cookie only for a request that already holds
 * the token, and /data goes through the shared builds. The answers are put together by send(),
 * which gives them the same basic headers.
 */
#include "core/server/vantor_handler.h"

#include <cctype>
#include <exception>
#include <stdexcept>

#include "core/league/connection.h"
#include "core/server/actions.h"
#include "core/server/data_document.h"
#include "core/server/page_policy.h"
#include "core/state/applog.h"
#include "core/state/config.h"
#include "core/sys/crypto.h"
#include "core/sys/json_read.h"
#include "core/sys/json_writer.h"
#include "core/sys/truthy.h"
#include "core/sys/utf8.h"

namespace zib {

std::string_view dashboard_html();  // the embedded page

const char* const VantorHandler::FALLBACK_CSP = "default-src 'none'; frame-ancestors 'none'";

namespace {

using Json = nlohmann::ordered_json;

HttpResponse json_answer(int code, const Json& body) {
  return VantorHandler::send(code, python_json_dumps(body), "application/json");
}

// The server's own refusals, written exactly so.
constexpr const char* kNotLocal = R"({"ok":false,"error":"local requests only"})";
constexpr const char* kNoToken =
    R"({"ok":false,"error":"zib restarted — reopen this window from the zib menu"})";
constexpr const char* kTooLarge = R"({"ok":false,"error":"request too large"})";
constexpr const char* kBadJson = R"({"ok":false,"error":"bad json"})";
constexpr const char* kInternal = R"({"ok":false,"error":"internal error"})";
constexpr const char* kDataFailed = R"({"has_data":false,"error":"internal error"})";

HttpResponse fixed(int code, const char* body) {
  return VantorHandler::send(code, body, "application/json");
}

// Content-Length as the server reads it: absent or empty is 0, anything that
// is not a whole number is -1.
long long content_length(const HttpRequest& req) {
  auto v = req.header("Content-Length");
  if (!v || strip_ascii(*v).empty()) return 0;
  std::string_view t = strip_ascii(*v);
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // A sign with no digits after it is not a number.
  if (i == t.size()) return -1;
  long long n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    // Stops growing once past 10^12, so a long run of digits cannot overflow, and the result is
    // still far above MAX_BODY. The remaining characters are still checked.
    n = n > 1'000'000'000'000LL ? n : n * 10 + (t[i] - '0');
  }
  // "-5" comes back as -5, which do_post() refuses along with the -1 for malformed text.
  return t[0] == '-' ? -n : n;
}

}  // namespace

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view part = strip_ascii(header.substr(0, semi));
    // The header is cut before the part is examined, so that skipping a part without "=" still
    // moves on. The first cookie of the name wins: "a=1; b=x%20y" gives "x y" for b.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (part.substr(0, eq) == name) return percent_decode(part.substr(eq + 1));
  }
  return std::nullopt;
}

HttpResponse VantorHandler::send(int code, std::string body, const std::string& content_type,
                                 std::vector<std::pair<std::string, std::string>> extra,
                                 const std::string& csp) {
  HttpResponse r;
  r.status = code;
  // The length must be taken here, before the body is moved into the answer below.
  r.headers = {{"Content-Type", content_type},
               {"Content-Length", std::to_string(body.size())},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"}};
  if (content_type.rfind("text/html", 0) == 0)
    r.headers.emplace_back("Content-Security-Policy", csp.empty() ? FALLBACK_CSP : csp);
  for (auto& h : extra) r.headers.push_back(std::move(h));
  r.body = std::move(body);
  return r;
}

bool VantorHandler::is_local_request(const HttpRequest& req) const {
  const std::string host = ascii_lower(req.header("Host").value_or(""));
  const std::string p = std::to_string(port_);
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != "127.0.0.1:" + p &&
      host != "localhost:" + p && host != "[::1]:" + p)
    return false;
  if (ascii_lower(req.header("Sec-Fetch-Site").value_or("")) == "cross-site") return false;
  const std::string origin = ascii_lower(req.header("Origin").value_or(""));
  // A request without Origin passes on the checks above. One that has it must name this very port,
  // because another port is another origin; the text "null" is refused too.
  if (origin.empty()) return true;
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p ||
         origin == "http://[::1]:" + p;
}

std::optional<std::string> VantorHandler::request_token(const HttpRequest& req) const {
  // The first place with a non-empty value decides: the address, then the header, then the cookie.
  // An empty `k` falls through to the next, but a wrong one does not.
  if (auto k = query_param(req.query, "k"); k && !k->empty()) return k;
  if (auto h = req.header("X-Zib-Token"); h && !h->empty()) return h;
  if (auto c = req.header("Cookie")) {
    if (auto v = cookie_value(*c, "zib_session"); v && !v->empty()) return v;
  }
  return std::nullopt;
}

std::string VantorHandler::page_policy() const {
  std::string league;
  // On failure `league` stays empty, and the policy then lets the page connect to its own server
  // only.
  try {
    league = server_url(load_config(platform_));
  } catch (const std::exception& e) {
    applog_vantor(platform_,
                  std::string("dashboard page: no league address for its policy:\n") + e.what());
  }
  return page_csp(dashboard_html(), league);
}

bool VantorHandler::authorized(const HttpRequest& req) const {
  auto t = request_token(req);
  // The comparison takes no less time for an early mismatch, so timing does not tell how much of a
  // token was right.
  return t && constant_time_equals(*t, token_);
}

HttpResponse VantorHandler::handle(const HttpRequest& req, const BodyReader& body) const {
  if (req.method == "POST") return do_post(req, body);
  return do_get(req);
}

HttpResponse VantorHandler::do_get(const HttpRequest& req) const {
  if (!is_local_request(req)) return fixed(403, kNotLocal);
  const std::string& path = req.path;
  if (path == "/" || path.rfind("/index", 0) == 0) {
    // With no-store the browser asks for the page again at each load and so gets the policy for
    // the league configured by then.
    std::vector<std::pair<std::string, std::string>> extra = {{"Cache-Control", "no-store"}};
    // HttpOnly: cookies are shared by every port of 127.0.0.1, so a page served
    // on another port must not read the token. The page itself needs no
    // cookie access: it reads the token from its own address (`k`).
    if (authorized(req))
      extra.emplace_back("Set-Cookie", "zib_session=" + percent_encode(token_) +
                                           "; Path=/; HttpOnly; SameSite=Strict");
    // The text sent and the text hashed in page_policy() both come from dashboard_html(); if they
    // differed, the browser would block the inline scripts and styles.
    return send(200, std::string(dashboard_html()), "text/html; charset=utf-8", std::move(extra),
                page_policy());
  }
  if (path.rfind("/data", 0) == 0) {
    // Failures are caught inside the build, so a failed one still counts as finished and its 500
    // answers every request waiting for it. If the exception escaped, the waiters would start
    // builds of their own.
    HttpResponse r = data_builds_->get([this] {
      try {
        return json_answer(200, build_data_document(platform_, vault_, live_, codex_, root_));
      } catch (const std::exception& e) {
        applog_vantor(platform_, std::string("dashboard /data failed:\n") + e.what());
        return fixed(500, kDataFailed);
      }
    });
    // get() returns a copy, so this header is added to this request's answer and not to the shared
    // one.
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  }
  return send(404, "not found", "text/plain");
}

HttpResponse VantorHandler::do_post(const HttpRequest& req, const BodyReader& body) const {
  if (!is_local_request(req)) return fixed(403, kNotLocal);
  if (!authorized(req)) return fixed(403, kNoToken);
  const long long n = content_length(req);
  // Judged from the declared length, before the body is read. Exactly MAX_BODY bytes are still
  // accepted.
  if (n < 0 || n > (long long)MAX_BODY) return fixed(413, kTooLarge);
  Json request = Json::object();
  if (n > 0) {
    // Without a body this is skipped and the action gets an empty object.
    const std::string text = body(size_t(n));
    // The reader every file goes through, so that whatever a body may store in
    // the settings reads back from them.
    std::optional<Json> parsed = parse_json(text);
    // The size comparison catches a body that ended before its declared length, even if the part
    // received parses.
    if (!parsed || !parsed->is_object() || text.size() != size_t(n)) return fixed(400, kBadJson);
    request = std::move(*parsed);
  }
  try {
    Json result = handle_league_action(platform_, vault_, league_, req.path, request, root_);
    // The backfill status counts accepted day-buckets in `ok`: a count of 0 is a 400.
    const bool ok = result.contains("ok") && truthy(result["ok"]);
    return json_answer(ok ? 200 : 400, result);
  } catch (const std::exception& e) {
    // The exception's text goes to the log only; the client gets a fixed message.
    applog_vantor(platform_, std::string("control action failed:\n") + e.what());
    return fixed(500, kInternal);
  }
}

}  // namespace zib

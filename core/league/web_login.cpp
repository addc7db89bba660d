/*
 * Signs in through the browser: start() makes a random session id, hands a polling job to the
 * executor and opens the sign-in page with that id. The job asks the server about the same id
 * until an answer is ready or the deadline passes, and take() then stores the token, identity and
 * teams. The outcome reaches other threads through state_, guarded by mu_.
 */
#include "core/league/web_login.h"

#include <exception>

#include "core/league/connection.h"
#include "core/league/teams.h"
#include "core/state/applog.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/crypto.h"
#include "core/sys/http_server.h"
#include "core/sys/truthy.h"

namespace zib {

using Json = nlohmann::ordered_json;

WebLogin::WebLogin(Platform& platform, TokenVault& vault, Executor& executor, SignedIn on_signed_in)
    : platform_(platform),
      vault_(vault),
      executor_(executor),
      on_signed_in_(std::move(on_signed_in)) {}

Json WebLogin::start(const std::filesystem::path& root) {
  std::string base, sid;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Test and change happen under one lock, so two simultaneous starts cannot both begin polling.
    if (state_.status == "waiting") return Json{{"ok", true}, {"status", "waiting"}};
    base = server_url(load_config(platform_));
    // 24 random bytes encode to 32 characters; this id is what ties the browser's sign-in to the
    // poll.
    sid = base64url(secure_random_bytes(24));
    state_ = State{"waiting", std::nullopt};
  }
  // Started outside the lock: an inline executor polls right here.
  if (!try_run(executor_,
               [this, base, sid, root](std::stop_token stop) { poll(stop, base, sid, root); })) {
    // Without this the state would stay "waiting" with no job behind it, and every later start()
    // would return early.
    finish("error");
    return Json{{"ok", true}, {"status", "waiting"}};
  }
  // The opener gets the address as one argument; no shell ever sees it.
  if (!platform_.open_url(base + "/auth/start?sid=" + percent_encode(sid)))
    applog_vantor(platform_, "web login: the browser could not be opened");
  return Json{{"ok", true}, {"status", "waiting"}};
}

WebLogin::State WebLogin::state() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

void WebLogin::finish(std::string status, std::optional<std::string> login) {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = State{std::move(status), std::move(login)};
}

// A ready answer: true when it signed in (its token saved), false when the
// token was unusable.
bool WebLogin::take(const Json& answer, const std::filesystem::path& root) {
  const auto token = answer.find("token");
  if (token == answer.end() || !token->is_string() || token->get_ref<const std::string&>().empty())
    return false;
  // Saved before the hook below runs, since work that needs a stored token may start there.
  vault_.save_token(token->get<std::string>());
  auto identity = [&](const char* key) {
    auto it = answer.find(key);
    return it == answer.end() ? Json(nullptr) : *it;
  };
  update_config(platform_, keys::signed_in(identity("login"), identity("name")));
  sync_teams_from_server(platform_, identity("teams"), /*activate_first=*/true);
  const Json login = identity("login");
  // Set ahead of the hook, so state() already shows "done" while the hook is still working.
  finish("done",
         login.is_string() ? std::optional<std::string>(login.get<std::string>()) : std::nullopt);
  if (on_signed_in_) on_signed_in_(root);
  return true;
}

void WebLogin::poll(std::stop_token stop, std::string base, std::string sid,
                    std::filesystem::path root) {
  try {
    // Measured on the monotonic clock, so a change of the system time neither shortens nor extends
    // the wait.
    const double deadline = platform_.monotonic() + WEB_LOGIN_DEADLINE_SECS;
    const std::string url = base + "/auth/poll?sid=" + percent_encode(sid);
    while (platform_.monotonic() < deadline) {
      if (!platform_.sleep_for(WEB_LOGIN_POLL_SECS, stop)) return;
      const JsonAnswer a = http_json(platform_, url, std::nullopt, {}, std::nullopt, 15);
      // A failed request and a sign-in still pending are treated alike: ask again until the
      // deadline.
      if (a.status != 200 || !a.value.is_object() || !truthy(a.value.value("ready", Json(false))))
        continue;
      // A ready answer ends the polling either way; on success take() has already set "done".
      if (!take(a.value, root)) finish("error");
      return;
    }
    finish("error");
  } catch (const std::exception& e) {
    applog_vantor(platform_, std::string("web login failed: ") + e.what());
    finish("error");
  } catch (...) {
    finish("error");
  }
}

}  // namespace zib

/*
 * Finds the best stored sign-in token, makes one small API request with it and reads the usage
 * windows from the answer's headers. A successful reading is both written to disk and returned.
 * LiveLimitsCache wraps this for callers that must not wait: it starts from the reading on disk,
 * refreshes on the executor and keeps the last good reading when a refresh fails. Its State is
 * shared with the running task, and `busy` admits one refresh at a time.
 */
#include "core/limits/live_limits.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <thread>

#include "core/limits/usage_limits.h"
#include "core/state/config.h"
#include "core/sys/crypto.h"
#include "core/sys/fs.h"
#include "core/sys/http_client.h"
#include "core/sys/json_read.h"
#include "core/sys/json_writer.h"
#include "core/sys/py_round.h"
#include "core/sys/url_policy.h"
#include "core/sys/utf8.h"

#ifndef ZIB_ANTHROPIC_BASE
#define ZIB_ANTHROPIC_BASE "https://api.anthropic.com"
#endif

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// A variable holding only whitespace counts as unset.
std::optional<std::string> env_trimmed(const Platform& p, const char* name) {
  auto v = p.getenv(name);
  if (!v) return std::nullopt;
  std::string t(strip_py(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<double> header_number(const std::map<std::string, std::string>& h, const char* name) {
  auto it = h.find(name);
  if (it == h.end()) return std::nullopt;
  std::string t(strip_py(it->second));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole text must be one finite number: "0.42" is taken, while "0.42x", "nan" and "inf" are
  // refused even though strtod accepts at least part of each.
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

Json window(std::optional<double> utilisation, std::optional<double> reset) {
  Json w = Json::object();
  // The header gives a fraction and the reading holds a percentage with one decimal, so 0.4237
  // becomes 42.4.
  w["used_percentage"] = utilisation ? Json(py_round(*utilisation * 100, 1)) : Json(nullptr);
  // A reset time no whole number of seconds holds is no reset time.
  const bool readable = reset && *reset != 0 && std::fabs(*reset) < 9e18;
  w["resets_at"] = readable ? Json(int64_t(std::trunc(*reset))) : Json(nullptr);
  return w;
}

}  // namespace

std::string anthropic_base(const Platform& platform) {
  return service_base(platform, "ZIB_ANTHROPIC_BASE", ZIB_ANTHROPIC_BASE);
}

std::filesystem::path claude_config_dir(const Platform& platform) {
  if (auto dir = env_trimmed(platform, "CLAUDE_CONFIG_DIR")) return *dir;
  return platform.home() / ".claude";
}

OauthCandidate extract_oauth(const std::string& text) {
  OauthCandidate c;
  std::optional<Json> parsed = parse_json(text);
  if (parsed && parsed->is_object()) {
    const Json& doc = *parsed;
    auto oauth = doc.find("claudeAiOauth");
    if (oauth != doc.end() && oauth->is_object()) {
      auto token = oauth->find("accessToken");
      if (token != oauth->end() && token->is_string() &&
          !token->get_ref<const std::string&>().empty())
        c.token = token->get<std::string>();
      auto exp = oauth->find("expiresAt");
      if (exp != oauth->end() && exp->is_number()) {
        const double e = exp->get<double>();
        // The expiry may come in milliseconds. Anything above 1e12 is taken as such, so
        // 1750000000000 becomes 1750000000, and a value already in seconds is far below the limit
        // and stays.
        c.expiry = e > 1e12 ? e / 1000 : e;
      }
    }
  }
  // The fallback for text that does not parse or gave no token. The pattern needs the closing
  // quote, so a token that is itself cut off is not taken. It can match an empty string, which
  // weigh() in read_claude_oauth_token() drops.
  if (!c.token && !text.empty()) {
    static const std::regex re(R"re("accessToken"\s*:\s*"([^"]*)")re");
    std::smatch m;
    if (std::regex_search(text, m, re)) c.token = m[1].str();
  }
  return c;
}

std::optional<std::string> read_claude_oauth_token(const Platform& platform) {
  std::optional<std::string> best;
  // Lower than the -1 given to a token of unknown expiry, so such a token beats having none but
  // loses to one with a positive expiry.
  double best_rank = -2;
  const double now = platform.now();
  auto weigh = [&](const OauthCandidate& c) {
    if (!c.token || strip_py(*c.token).empty()) return;
    if (c.expiry && *c.expiry > 0 && *c.expiry < now) return;  // expired: never hides a valid one
    const double rank = c.expiry ? *c.expiry : -1;
    // Strictly greater, so on a tie the candidate found first stays and the order of the sources
    // below matters.
    if (rank > best_rank) {
      best_rank = rank;
      best = std::string(strip_py(*c.token));
    }
  };
  std::vector<std::filesystem::path> dirs = {claude_config_dir(platform)};
  // The default folder is searched even when CLAUDE_CONFIG_DIR names another one. The comparison
  // avoids reading the same files twice.
  if ((platform.home() / ".claude").string() != dirs[0].string())
    dirs.push_back(platform.home() / ".claude");
  for (const auto& dir : dirs)
    for (const char* name : {".credentials.json", "credentials.json"})
      if (auto text = read_small_file(dir / name)) weigh(extract_oauth(*text));
  if (platform.kind() == PlatformKind::kMacos) {
    std::vector<std::string> services = {"Claude Code-credentials"};
    // With a configured folder there is a second keychain entry to try, its name ending in the
    // first 8 hex digits of the SHA-256 of the folder's absolute path.
    if (auto dir = env_trimmed(platform, "CLAUDE_CONFIG_DIR")) {
      std::error_code ec;
      const std::string abs = std::filesystem::absolute(*dir, ec).string();
      services.push_back("Claude Code-credentials-" + sha256_hex(abs).substr(0, 8));
    }
    for (const auto& service : services) {
      ProcessResult r =
          platform.run({{"security", "find-generic-password", "-s", service, "-w"}, "", 5});
      if (r.ok()) weigh(extract_oauth(std::string(strip_py(r.out))));
    }
  }
  // Carries no expiry and comes last, so it ranks -1 and wins only when nothing before it ranked
  // as high.
  if (auto env = platform.getenv("CLAUDE_CODE_OAUTH_TOKEN"))
    weigh(OauthCandidate{*env, std::nullopt});
  return best;
}

std::optional<Json> parse_ratelimit_headers(const std::map<std::string, std::string>& h,
                                            double now) {
  auto five = header_number(h, "anthropic-ratelimit-unified-5h-utilization");
  // Only the five-hour figure is required. A missing seven-day header becomes null inside its
  // window, and the reading still counts.
  if (!five) return std::nullopt;
  Json r = Json::object();
  r["five_hour"] = window(five, header_number(h, "anthropic-ratelimit-unified-5h-reset"));
  r["seven_day"] = window(header_number(h, "anthropic-ratelimit-unified-7d-utilization"),
                          header_number(h, "anthropic-ratelimit-unified-7d-reset"));
  r["captured_at"] = int64_t(std::floor(now));
  r["source"] = "live";
  return r;
}

std::optional<Json> fetch_live_limits(const Platform& platform) {
  auto token = read_claude_oauth_token(platform);
  if (!token) return std::nullopt;
  HttpCall call;
  call.method = "POST";
  call.url = anthropic_base(platform) + "/v1/messages";
  call.timeout_secs = 12;
  // Only the head is read; the body is a one-token reply or a short error.
  call.max_body_bytes = 64u << 10;
  call.headers = {{"Authorization", "Bearer " + *token},
                  {"Content-Type", "application/json"},
                  {"anthropic-version", "2023-06-01"},
                  {"anthropic-beta", "oauth-2025-04-20"},
                  {"User-Agent", "claude-code/2.1.5"}};
  call.body = python_json_dumps(
      Json{{"model", "claude-haiku-4-5-20251001"},
           {"max_tokens", 1},
           {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}});
  HttpResult answer = platform.http(call);
  // Other statuses are not turned away, because an error answer such as 429 can carry the
  // rate-limit headers too.
  if (answer.status == 0) return std::nullopt;
  auto reading = parse_ratelimit_headers(answer.headers, platform.now());
  if (!reading) return std::nullopt;
  // Saving is best effort: when the folder or file cannot be written, the caller still gets the
  // reading.
  try {
    ensure_private_dir(platform.private_dir());
    write_file_atomic(live_limits_path(platform), python_json_dumps(*reading));
  } catch (const std::exception&) {
  }
  return reading;
}

LiveLimitsCache::LiveLimitsCache(const Platform& platform, Executor& executor)
    : platform_(platform), executor_(executor) {}

Json LiveLimitsCache::live_limits_cached() {
  State& st = *state_;
  bool start = false;
  Json data;
  {
    // The test of `busy` and its setting are one step, so two callers never
    // start two fetches.
    std::lock_guard<std::mutex> lock(st.mu);
    // Done once, on the first call. `at` stays 0, so the reading from disk is served at once but
    // does not put off the first refresh.
    if (!st.seeded) {
      st.seeded = true;
      Json on_disk = read_live_limits(platform_);
      if (!on_disk.is_null()) st.data = on_disk;
    }
    if (!st.busy && platform_.now() - st.at > LIVE_LIMITS_TTL) st.busy = start = true;
    data = st.data;
  }
  if (start) {
    auto refresh = [state = state_, platform = &platform_](std::stop_token) {
      std::optional<Json> reading;
      // Nothing may escape here: an exception that skipped the lines below would leave `busy` set,
      // and no refresh would ever start again.
      try {
        reading = fetch_live_limits(*platform);
      } catch (...) {
      }
      std::lock_guard<std::mutex> done(state->mu);
      // Set after a failure too, so a failing service is asked again only after LIVE_LIMITS_TTL,
      // with the old reading served meanwhile.
      state->at = platform->now();
      if (reading) state->data = *reading;
      state->busy = false;
    };
    if (!try_run(executor_, std::move(refresh))) {
      std::lock_guard<std::mutex> lock(st.mu);
      st.busy = false;  // the next caller tries again
    }
  }
  return data;
}

}  // namespace zib

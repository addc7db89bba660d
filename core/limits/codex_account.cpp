/*
 * Turns one web answer into two separate results: a lifetime document, which the latest fetch
 * always replaces, and a daily history, which only a usable answer replaces. fetch_into() does the
 * file read, request and parsing without the lock, then stores both in the shared State under its
 * mutex. codex_lifetime_cached() hands out the stored document and starts that fetch in the
 * background when it is due. codex_profile_reports() sends nothing itself and builds its entries
 * from whatever history the fetches have left.
 */
#include "core/limits/codex_account.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/state/settings_keys.h"
#include "core/sys/crypto.h"
#include "core/sys/fs.h"
#include "core/sys/http_client.h"
#include "core/sys/json_read.h"
#include "core/sys/url_policy.h"
#include "core/sys/utf8.h"

#ifndef ZIB_CODEX_BASE
#define ZIB_CODEX_BASE "https://chatgpt.com"
#endif

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// A number that is not a boolean, cut to a whole number.
std::optional<int64_t> whole(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  // Integers take the way through double too, so a count above 2^53 can lose its lowest digits.
  const double d = it->get<double>();
  // The bound lies just under the int64_t limit of about 9.22e18, because converting a double
  // outside that range is undefined behaviour. 1234.9 comes out as 1234 and 1e19 as nullopt.
  if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
  return int64_t(std::trunc(d));
}

// Lets both parsers take the figures either under "stats" or at the top level. The result refers
// into `answer`, so it is valid only as long as that document is.
const Json& stats_of(const Json& answer) {
  auto s = answer.find("stats");
  return s != answer.end() && s->is_object() ? *s : answer;
}

// Checks the shape, not the calendar. The fixed width and leading zeros make plain string order
// the same as date order, which the sort in parse_codex_daily() and the marker test in
// codex_profile_reports() depend on.
bool is_day(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::string codex_base(const Platform& platform) {
  return service_base(platform, "ZIB_CODEX_BASE", ZIB_CODEX_BASE);
}

std::optional<std::string> read_codex_auth(const std::filesystem::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  std::optional<Json> parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& doc = *parsed;
  auto nonempty = [](const Json& obj) -> std::optional<std::string> {
    auto t = obj.find("access_token");
    if (t != obj.end() && t->is_string() && !t->get_ref<const std::string&>().empty())
      return t->get<std::string>();
    return std::nullopt;
  };
  // An empty or non-string token under "tokens" does not end the search: {"tokens":
  // {"access_token": ""}, "access_token": "x"} still gives "x".
  if (auto tokens = doc.find("tokens"); tokens != doc.end() && tokens->is_object())
    if (auto t = nonempty(*tokens)) return t;
  return nonempty(doc);
}

Json parse_codex_profile(const Json& answer) {
  if (!answer.is_object()) return nullptr;
  const Json& stats = stats_of(answer);
  auto lifetime = stats.find("lifetime_tokens");
  if (lifetime == stats.end() || !lifetime->is_number() || !(lifetime->get<double>() > 0))
    return nullptr;
  // A count past what a whole number holds is no count at all.
  const auto total = whole(stats, "lifetime_tokens");
  if (!total) return nullptr;
  Json doc = Json::object();
  doc["total_tokens"] = *total;
  // Pairs of the service's name and the document's name.
  const std::pair<const char*, const char*> optional[] = {
      {"peak_daily_tokens", "peak_tokens"},
      {"current_streak_days", "streak"},
      {"longest_streak_days", "longest_streak"}};
  for (const auto& [from, to] : optional) {
    auto v = stats.find(from);
    // Zero is kept here, since a streak of 0 is a real answer, while a negative or non-numeric
    // value leaves the member out instead of writing a null.
    if (v != stats.end() && v->is_number() && v->get<double>() >= 0)
      if (auto n = whole(stats, from)) doc[to] = *n;
  }
  return doc;
}

// Never fails as a whole: the username and the buckets are read independently, and what cannot be
// read stays empty. fetch_into() decides whether the result is complete enough to keep.
CodexDaily parse_codex_daily(const Json& answer) {
  CodexDaily d;
  if (!answer.is_object()) return d;
  if (auto profile = answer.find("profile"); profile != answer.end() && profile->is_object()) {
    auto name = profile->find("username");
    if (name != profile->end() && name->is_string() && !name->get_ref<const std::string&>().empty())
      d.username = name->get<std::string>();
  }
  const Json& stats = stats_of(answer);
  auto buckets = stats.find("daily_usage_buckets");
  if (buckets == stats.end() || !buckets->is_array()) return d;
  // A malformed bucket is dropped by itself, so one bad day does not cost the others.
  for (const Json& b : *buckets) {
    if (!b.is_object()) continue;
    auto day = b.find("start_date");
    auto tokens = b.find("tokens");
    if (day == b.end() || !day->is_string() || !is_day(day->get<std::string>())) continue;
    if (tokens == b.end() || !tokens->is_number() || !(tokens->get<double>() > 0)) continue;
    const auto count = whole(b, "tokens");
    if (!count) continue;
    d.buckets.emplace_back(day->get<std::string>(), *count);
  }
  // Pairs sort by day and then by count, which puts the history in date order. A day listed twice
  // stays as two buckets.
  std::sort(d.buckets.begin(), d.buckets.end());
  return d;
}

CodexAccount::CodexAccount(const Platform& platform, Executor& executor)
    : platform_(platform), executor_(executor) {}

// Static and handed its State, so a background run never touches the CodexAccount, which may be
// gone by then. The lock is taken only after the request, so readers are not held up by the
// network.
void CodexAccount::fetch_into(const Platform& platform, State& state) {
  Json doc = nullptr;
  CodexDaily daily;
  if (auto token = read_codex_auth(platform.home() / ".codex" / "auth.json")) {
    HttpCall call;
    call.url = codex_base(platform) + "/backend-api/wham/profiles/me";
    call.timeout_secs = 8;
    call.max_body_bytes = HTTP_BODY_LIMIT_SMALL;  // the profile with its daily buckets
    call.headers = {{"Authorization", "Bearer " + *token},
                    {"Accept", "application/json"},
                    {"User-Agent", "rovurozuduza"}};
    HttpResult r = platform.http(call);
    if (r.status >= 200 && r.status < 300) {
      std::string text;
      // A JSON text must be valid UTF-8, so broken bytes are repaired before parsing rather than
      // losing the whole answer.
      append_repaired_utf8(r.body, text);
      if (std::optional<Json> answer = parse_json(text); answer && answer->is_object()) {
        doc = parse_codex_profile(*answer);
        daily = parse_codex_daily(*answer);
      }
    }
  }
  std::lock_guard<std::mutex> lock(state.mu);
  // The history survives a failed or incomplete fetch, but the lifetime document does not: after a
  // good fetch and then a 401, `data` is null while `daily` still holds the earlier buckets.
  if (daily.username && !daily.buckets.empty()) state.daily = std::move(daily);
  // Stamped on failure as well, so without a token or a connection the next automatic try waits
  // out the full CODEX_LIFETIME_TTL.
  state.at = platform.now();
  state.data = doc;
  state.busy = false;
  state.fetched = true;
}

void CodexAccount::fetch() { fetch_into(platform_, *state_); }

Json CodexAccount::codex_lifetime_cached() {
  bool start = false;
  Json data;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // `at` begins at 0, which makes the first call due at once. Testing `busy` and setting it
    // under one lock keeps two callers from both starting a fetch.
    if (state_->at <= platform_.now() - CODEX_LIFETIME_TTL && !state_->busy)
      state_->busy = start = true;
    // Copied before the fetch is queued, so the caller that triggers a refresh still gets the old
    // document, or null the first time.
    data = state_->data;
  }
  // The task shares ownership of the State but holds only a plain pointer to the platform.
  // Capturing `this` instead would break when the object goes before the task ends.
  if (start && !try_run(executor_, [state = state_, platform = &platform_](std::stop_token) {
        fetch_into(*platform, *state);
      })) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->busy = false;  // the next caller tries again
  }
  return data;
}

CodexAccount::ProfileStatus CodexAccount::profile_status() const {
  // One lock for all three members, so they describe the same fetch.
  std::lock_guard<std::mutex> lock(state_->mu);
  return {state_->fetched, !state_->data.is_null(), state_->daily};
}

Json CodexAccount::codex_profile_reports(const Json& settings, bool full) {
  CodexDaily daily;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    daily = state_->daily;
  }
  Json out = Json::array();
  if (!daily.username || daily.buckets.empty()) return out;
  // The id is "cxp" plus 13 hex digits, 16 characters in all. It depends on the username alone, so
  // the same account gives the same device on each machine that reports it.
  const std::string device =
      "cxp" + sha256_hex("zib-codex-profile:" + *daily.username).substr(0, 13);
  std::string marker;
  if (!full) {
    auto m = settings.find(keys::CODEX_SYNCED_THROUGH);
    if (m != settings.end() && m->is_string()) marker = m->get<std::string>();
  }
  for (const auto& [day, tokens] : daily.buckets) {
    // With a marker of "2025-03-10" the 9th is skipped, while the 10th and 11th are reported with
    // their current counts. A missing or non-string marker leaves `marker` empty and lets every
    // day through.
    if (!marker.empty() && day < marker) continue;
    Json entry = Json::object();
    entry["date"] = day;
    entry["metrics"] = Json{{"input_tokens", tokens}, {"input_tokens_shown", tokens}};
    entry["device"] = device;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zib

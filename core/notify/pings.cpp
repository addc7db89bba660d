/*
 * Decides whether a notification may appear now, composes its one line of text and posts it on
 * macOS. run_notify loads the settings and checks them first; only when allowed does it build the
 * day data, turn it into a payload, ask the league for a standing and draw one candidate line. The
 * settings commands write the same keys that this check reads, so their stored forms have to match
 * what hhmm_setting_to_min accepts. Random draws go through a RandomSource passed in by the
 * caller, which keeps the text functions free of hidden state. Pet lines use that source too but
 * stand apart from the ping path.
 */
#include "core/notify/pings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>

#include "core/analytics/ledger.h"
#include "core/league/connection.h"
#include "core/scoring/payload.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/http_server.h"
#include "core/sys/json_writer.h"
#include "core/sys/no_destructor.h"
#include "core/sys/py_round.h"
#include "core/sys/truthy.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// ---- Texts, as data ----

constexpr std::array<const char*, 5> kSushiLines = {
    "*tiny sushi roll wiggle* 🍣", "zib does a wasabi-powered happy hop 🥢",
    "nori hug accepted. morale +12 ✨", "zib chirps from under the headband 🥷",
    "soy sauce sparkle. zib loves that 💛"};
constexpr std::array<const char*, 5> kEggLines = {
    "*zib wiggles happily* 💛", "boop! zib is delighted 🐣", "zib nuzzles your cursor ✨",
    "*content little chirp* 🎵", "zib loves you back 💕"};
constexpr std::array<const char*, 5> kPizzaLines = {
    "cheese pull detected. zib is thriving 🧀", "zib folds itself NY-style and leans in 🍕",
    "dough belly pat accepted. elite texture ✨",
    "Boston slice energy. zib says pahk the bugs 🏙️", "extra pepperoni morale buff secured 🍅"};
constexpr std::array<const char*, 5> kEagleLines = {
    "freedom eagle accepts the head pat 🦅", "constitutional morale bonus applied 📜",
    "zib launches a tiny fireworks salute 🎆", "liberty mode approves this pet 🇺🇸",
    "eagle screech detected. ship with honor ⭐"};
constexpr std::array<const char*, 17> kRacingLines = {
    "Just leave me alone, I know what I'm doing 😤",
    "I am stupid. I am stupid. 🤦",
    "My brakes are on fire! 🔥",
    "Box box! - No! In, in, in! 📻",
    "I have no power! I HAVE NO POWER! 🔌",
    "Honestly, what are we doing? Racing or ping pong?! 🏓",
    "My seat's full of water! - ...must be the water 💧",
    "There's a giant lizard on the track! 🦎",
    "Came face-to-face with Godzilla there, mate 🦎",
    "Yabba dabba doo! 🤠",
    "Engine feels good - much slower than before. Amazing 🙃",
    "ALL THE TIME YOU HAVE TO LEAVE A SPACE 😤",
    "Doesn't turn, won't stop, no traction - apart from that, great 👍",
    "Copy, plan B. Remind me what plan A was? 🤷",
    "These tyres have the grip of a buttered penguin 🐧",
    "There's a pigeon in my mirror and it's gaining 🐦",
    "Whoever put this corner here owes me a front wing 🧱"};
constexpr std::array<const char*, 5> kJungleLines = {
    "zib swings through the canopy for another pet 🌴", "banana bonus acquired 🍌",
    "tiny jungle victory dance unlocked ✨", "zib rustles the leaves approvingly 💚",
    "vine boop registered. expedition morale up 🧭"};

// One theme's lines. The span only points at an array, so the lines must live as long as the set;
// the constexpr arrays above last for the whole program.
struct PetLineSet {
  std::string_view theme;
  std::span<const char* const> lines;
};
// Order matters for the first entry alone: pet_lines falls back to it for an unknown theme.
constexpr std::array<PetLineSet, 6> PET_LINES_BY_THEME = {{{"sushi", kSushiLines},
                                                           {"egg", kEggLines},
                                                           {"pizza", kPizzaLines},
                                                           {"eagle", kEagleLines},
                                                           {"racing", kRacingLines},
                                                           {"jungle", kJungleLines}}};

constexpr const char* kReasonDisabled = "notifications disabled";
constexpr const char* kReasonQuiet = "quiet hours";
constexpr const char* kDefaultScope = "the squad";

constexpr std::array<const char*, 2> kIdleSummaryLines = {
    "Ready when you are ☀️ I'll start cheering the moment you code.",
    "psst - I'm here whenever you open Claude Code 🐣"};
// Shown when the payload has no data at all; the idle lines above are for a payload with data but
// no changes today.
constexpr std::array<const char*, 2> kNoDataLines = {
    "Ready when you are ☀️ zib's waiting to cheer.",
    "Open Claude Code and I'll start the race 🐣"};

// ---- Small readers ----

const Json* member(const Json& object, const char* key) {
  // Anything but an object gives nullptr, so lookups into a server answer or a payload need no
  // type check of their own first. The pointer is valid only while the object lives unchanged.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Python's str() of a settings value, as a query parameter takes it.
std::string text_of(const Json& v) {
  // A string goes out bare, since dumping it as JSON would put quotes into the query.
  return v.is_string() ? v.get<std::string>() : python_json_dumps(v);
}

// A JSON number as a whole number, truncated toward zero; nullopt for
// anything else and for values a long long cannot hold.
std::optional<long long> whole_number(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  // Signed integers are returned exactly. Unsigned ones, which is how the parser stores
  // non-negative integers, take the double path below so that the range check covers them.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<long long>();
  const double d = v->get<double>();
  // The bound sits just under the long long maximum of about 9.22e18; casting a double beyond that
  // range is undefined.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<long long>(d);
}

double number_or_zero(const Json* v) { return v && v->is_number() ? v->get<double>() : 0; }

// Python's int() of the hours or the minutes: an optional sign and ASCII
// digits, white space around them allowed.
std::optional<long long> decimal_whole(std::string_view text) {
  std::string_view t = strip_py(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // A lone sign or blank text has no digits and is refused here; otherwise the loop would be
  // skipped and give 0.
  if (t.empty()) return std::nullopt;
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Digits add up as a positive value and the sign is applied at the end, so negating cannot
    // overflow.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<long long> hours_and_minutes(long long hours, long long minutes) {
  long long v = 0;
  if (__builtin_mul_overflow(hours, 60, &v) || __builtin_add_overflow(v, minutes, &v))
    return std::nullopt;
  return v;
}

template <size_t N>
std::string pick(const std::array<const char*, N>& lines, RandomSource& random) {
  return lines[random.below(N)];
}

// ---- Summary pieces ----

void add_standing_lines(const Standing& s, std::vector<std::string>& out) {
  // Without a rank, or alone on the board, there is nothing to compare, so no standing line is
  // added and the ghost lines carry the summary.
  if (!s.rank || *s.rank == 0 || !s.total || *s.total <= 1) return;
  const std::string scope = s.scope.value_or(kDefaultScope);
  const std::string rank = std::to_string(*s.rank);
  if (*s.rank == 1) {
    out.push_back("You're #1 in " + scope + " right now! 👑 keep flexing");
    out.push_back("Top of " + scope + " 🏆 nobody's catching you today");
  } else {
    out.push_back("#" + rank + " of " + std::to_string(*s.total) + " in " + scope +
                  " - you can close that gap 💪");
    out.push_back(scope + ": you're #" + rank + ". zib says push! 🚀");
  }
}

void add_ghost_lines(const TodayCounts& c, std::vector<std::string>& out) {
  const std::string changes = std::to_string(c.changes);
  // today_counts makes ghosts at least 1, so a day with no ghosts does not pass this test as 0 >=
  // 0 and claim a win over every past day.
  if (c.beats >= c.ghosts) {
    out.push_back("Beating every past you today! 🌟 " + changes + " changes in");
    out.push_back("Personal-best energy ✨ " + c.written + " written so far");
  } else if (c.beats * 2 >= c.ghosts) {
    out.push_back("Ahead of " + std::to_string(c.beats) + " of " + std::to_string(c.ghosts) +
                  " past selves 💪 " + changes + " changes");
    out.push_back("Winning most matchups today 😄 " + c.written + " written");
  } else {
    out.push_back("Past-you's a little ahead - catch up? 🐣 " + changes + " changes so far");
    out.push_back("zib believes in you 💛 let's reel them in");
  }
}

// ---- League standing pieces ----

std::string leaderboard_query(const Json& settings) {
  std::vector<std::string> params;
  const Json* team = member(settings, keys::ACTIVE_TEAM);
  if (team && truthy(*team)) params.push_back("team=" + percent_encode(text_of(*team)));
  const Json* agents = member(settings, keys::AGENTS_LAST);
  // The filter is sent when exactly one known agent is selected. With both, none or an unknown
  // name the parameter is left out.
  if (agents && agents->is_array() && agents->size() == 1 &&
      ((*agents)[0] == "claude" || (*agents)[0] == "codex"))
    params.push_back("agents=" + percent_encode((*agents)[0].get<std::string>()));
  std::string query;
  // The first parameter gets the question mark and later ones the ampersand; with no parameters
  // the query stays empty and the address is used bare.
  for (const auto& p : params) query += (query.empty() ? "?" : "&") + p;
  return query;
}

std::string scope_name(const Json& answer) {
  const Json* scope = member(answer, "scope");
  const Json* name = scope ? member(*scope, "name") : nullptr;
  if (name && name->is_string() && !name->get_ref<const std::string&>().empty())
    return name->get<std::string>();
  return kDefaultScope;
}

Standing standing_from(const Json& answer, const Json& login) {
  // A static empty array gives the reference below something lasting to bind to when the answer
  // has no usable "today" list.
  static const Json kNoRows = Json::array();
  const Json* rows = member(answer, "today");
  const Json& board = rows && rows->is_array() ? *rows : kNoRows;
  // The total is the number of rows received, and the rank stays empty unless the login is found
  // among them.
  Standing s{std::nullopt, static_cast<long long>(board.size()), scope_name(answer)};
  for (const auto& row : board) {
    const Json* row_login = member(row, "login");
    // Compared as JSON values, so the match is exact, letter case included. The first matching row
    // decides, even if its rank is unreadable.
    if (row_login && *row_login == login) {
      s.rank = whole_number(member(row, "rank"));
      break;
    }
  }
  return s;
}

// ---- The ping command's pieces ----

std::string ping_text(const Platform& platform, const Json& settings,
                      const std::filesystem::path& root, Instant now, RandomSource& random) {
  const BuildResult built = build_days(platform, root);
  const Json payload = compute_payload(built.days, built.parse_errors, now);
  const Json* has_data = member(payload, "has_data");
  // Returning here also spares the league request, which is made only when there is data to talk
  // about.
  if (!has_data || !truthy(*has_data)) return pick(kNoDataLines, random);
  return notify_summary(payload, league_standing(platform, settings), random);
}

}  // namespace

// ---- Today in numbers ----

TodayCounts today_counts(const Json& payload) {
  TodayCounts c;
  const Json* today = member(payload, "today");
  c.changes = whole_number(today ? member(*today, "changes") : nullptr).value_or(0);
  c.written = humanize_num(number_or_zero(today ? member(*today, "output_tokens") : nullptr));
  const Json* ghosts = member(payload, "ghosts");
  if (ghosts && ghosts->is_object()) {
    for (const auto& g : *ghosts) {
      const Json* beat = member(g, "beat");
      // Only the JSON value true counts as a beat; a missing member or the number 1 adds nothing,
      // though the entry still counts towards ghosts below.
      c.beats += beat && *beat == true;
    }
    c.ghosts = static_cast<long long>(ghosts->size());
  }
  // Keeps the ghost comparisons meaningful on a first day, when there is no past day to beat.
  if (c.ghosts == 0) c.ghosts = 1;
  return c;
}

// ---- Random choices ----

size_t SeededRandom::below(size_t n) {
  // The engine changes with each draw, so callers on different threads must take turns. n has to
  // be at least 1, because n - 1 would wrap around for 0.
  std::lock_guard<std::mutex> lock(mu_);
  return std::uniform_int_distribution<size_t>(0, n - 1)(engine_);
}

RandomSource& process_random() {
  // Seeded once, on the first call; later calls continue the same sequence. The language makes
  // this first initialization happen once even when threads race to it.
  static NoDestructor<SeededRandom> source(std::random_device{}());
  return *source;
}

// ---- Quiet hours ----

std::optional<long long> hhmm_to_min(std::string_view text) {
  const std::string_view t = strip_py(text);
  if (t.empty()) return std::nullopt;
  const size_t colon = t.find(':');
  // A bare number is whole hours: "9" gives 540, the same as "9:00".
  if (colon == std::string_view::npos) {
    auto hours = decimal_whole(t);
    return hours ? hours_and_minutes(*hours, 0) : std::nullopt;
  }
  auto hours = decimal_whole(t.substr(0, colon));
  auto minutes = decimal_whole(t.substr(colon + 1));
  // Both sides of the colon must be numbers, so "9:" is refused, while "9:30" gives 570.
  if (!hours || !minutes) return std::nullopt;
  return hours_and_minutes(*hours, *minutes);
}

std::optional<long long> hhmm_setting_to_min(const Json& value) {
  if (value.is_string()) return hhmm_to_min(value.get_ref<const std::string&>());
  // A number is taken as hours, so 17 gives 1020. The number 0 counts as unset, unlike the text
  // "0", which is midnight; fractions are refused.
  if (!value.is_number_integer() || value == 0) return std::nullopt;
  auto hours = whole_number(&value);
  return hours ? hours_and_minutes(*hours, 0) : std::nullopt;
}

NotifyWindow notify_window(const Json& settings) {
  const Json* start = member(settings, keys::NOTIFY_START);
  const Json* end = member(settings, keys::NOTIFY_END);
  // The defaults apply only to a missing key. A key that is present but null is passed on as null,
  // which is how cleared quiet hours stay cleared.
  return {start ? *start : Json(NOTIFY_DEFAULT_START), end ? *end : Json(NOTIFY_DEFAULT_END)};
}

NotifyDecision should_notify_now(const Json& settings, const LocalTime& now) {
  const Json* enabled = member(settings, keys::NOTIFY_ENABLED);
  // A missing key means enabled; only a value that is present and falsy turns notifications off.
  if (enabled && !truthy(*enabled)) return {false, kReasonDisabled};
  const NotifyWindow window = notify_window(settings);
  const auto start = hhmm_setting_to_min(window.start);
  const auto end = hhmm_setting_to_min(window.end);
  // An unreadable or cleared end, or two equal ends, sets no window, so notifications are allowed
  // at any time.
  if (!start || !end || *start == *end) return {true, ""};
  const long long minute = static_cast<long long>(std::floor(now.secs / 60));
  const bool inside =
      *start < *end ? (*start <= minute && minute < *end) : (minute >= *start || minute < *end);
  return inside ? NotifyDecision{true, ""} : NotifyDecision{false, kReasonQuiet};
}

Outcome cmd_quiet_hours(Platform& platform, const std::string& value) {
  const std::string word = ascii_lower(strip_py(value));
  if (word == "off" || word == "none" || word == "clear") {
    if (auto why = save_failure([&] {
          mutate_config(platform, [](Json& s) {
            // Null is stored instead of removing the keys, since notify_window would fill missing
            // ones with the default hours. The enabled setting is left as it was.
            s[keys::NOTIFY_START] = nullptr;
            s[keys::NOTIFY_END] = nullptr;
          });
        }))
      return Outcome::failure(*why);
    return Outcome::success("Quiet hours cleared - notifications allowed any time.\n");
  }
  // The first dash splits the value, so "9-17" gives "9" and "17", and a leading dash leaves an
  // empty start that is refused below.
  const size_t dash = value.find('-');
  if (dash == std::string::npos)
    return Outcome::failure("Use START-END, e.g. --quiet-hours 9-17 (or 09:00-17:00).\n");
  const std::string start(strip_py(std::string_view(value).substr(0, dash)));
  const std::string end(strip_py(std::string_view(value).substr(dash + 1)));
  // Both times are checked before anything is saved, so a bad value leaves the stored window
  // untouched. They are saved as the typed text, not as minutes.
  if (!hhmm_to_min(start) || !hhmm_to_min(end)) return Outcome::failure("Could not parse times.\n");
  if (auto why = save_failure([&] {
        update_config(
            platform,
            {{keys::NOTIFY_START, start}, {keys::NOTIFY_END, end}, {keys::NOTIFY_ENABLED, true}});
      }))
    return Outcome::failure(*why);
  return Outcome::success("Notifications active " + start + " to " + end +
                          " (quiet outside that window).\n");
}

Outcome cmd_notify_interval(Platform& platform, long long minutes) {
  // Zero and negative values become 1, the smallest interval that ping_interval_secs accepts.
  const long long stored = std::max(1LL, minutes);
  if (auto why = save_failure([&] {
        update_config(platform, {{keys::NOTIFY_INTERVAL_MINS, stored}});
      }))
    return Outcome::failure(*why);
  return Outcome::success("Notify interval set to " + std::to_string(stored) +
                          " min. Run --install to apply.\n");
}

// ---- Texts ----

std::string humanize_num(double v) {
  if (std::isnan(v)) return "nan";
  char buf[64];
  // The size is judged without the sign, so -2000 gives "-2.0K"; 1234567 gives "1.2M".
  if (std::fabs(v) >= 1'000'000) {
    std::snprintf(buf, sizeof buf, "%.1fM", v / 1'000'000);
  } else if (std::fabs(v) >= 1000) {
    std::snprintf(buf, sizeof buf, "%.1fK", v / 1000);
  } else {
    return std::to_string(py_round_int(v));
  }
  return buf;
}

std::span<const char* const> pet_lines(std::string_view theme) {
  for (const auto& set : PET_LINES_BY_THEME)
    if (set.theme == theme) return set.lines;
  return PET_LINES_BY_THEME[0].lines;
}

std::string theme_pet_line(std::string_view theme, RandomSource& random) {
  const auto lines = pet_lines(theme);
  return lines[random.below(lines.size())];
}

std::vector<std::string> summary_candidates(const Json& payload, const Standing& standing) {
  const TodayCounts counts = today_counts(payload);
  // With no changes today the standing is ignored, even for a user ranked first.
  if (counts.changes == 0) return {kIdleSummaryLines.begin(), kIdleSummaryLines.end()};
  std::vector<std::string> out;
  add_standing_lines(standing, out);
  // Adds two lines in each of its branches, so the list is never empty here and notify_summary can
  // draw from it without a check.
  add_ghost_lines(counts, out);
  return out;
}

std::string notify_summary(const Json& payload, const Standing& standing, RandomSource& random) {
  const std::vector<std::string> lines = summary_candidates(payload, standing);
  return lines[random.below(lines.size())];
}

// ---- League standing ----

Standing league_standing(const Platform& platform, const Json& settings) {
  const Json* login = member(settings, keys::GITHUB_LOGIN);
  // Without a login no request is made, and the empty Standing makes add_standing_lines add
  // nothing.
  if (!login || !truthy(*login)) return {};
  const std::string url = server_url(settings) + "/api/leaderboard" + leaderboard_query(settings);
  const JsonAnswer answer =
      http_json(platform, url, std::nullopt, {}, std::nullopt, 15, LEAGUE_BOARD_LIMIT);
  // A failed request is treated like having no standing, so the ping still goes out with the ghost
  // lines.
  if (answer.status != 200 || !answer.value.is_object()) return {};
  return standing_from(answer.value, *login);
}

// ---- Posting and the command ----

void post_notification(const Platform& platform, const std::string& title,
                       const std::string& message) {
  if (platform.kind() != PlatformKind::kMacos) return;
  // osascript reads options until its first plain argument, so the title goes
  // first and must not look like an option; what follows it is passed as is.
  const std::string first = !title.empty() && title.front() == '-' ? " " + title : title;
  ProcessCall call;
  // Title and message travel as arguments that the script reads by position, not as part of its
  // source, so quotes in them need no escaping.
  call.argv = {"osascript",
               "-e",
               "on run argv",
               "-e",
               "display notification (item 2 of argv) with title (item 1 of argv)",
               "-e",
               "end run",
               first,
               message};
  call.timeout_secs = 10;
  platform.run(call);  // a failing or missing osascript is ignored
}

Outcome run_notify(Platform& platform, const std::filesystem::path& root, RandomSource& random) {
  const Json settings = load_config(platform);
  const Instant now = instant_of(platform.now());
  // When local time cannot be worked out, a default LocalTime stands in and the window is checked
  // against that.
  const NotifyDecision decision = should_notify_now(settings, to_local(now).value_or(LocalTime{}));
  // Skipping is reported as a success, because staying silent in quiet hours is the expected
  // result of a scheduled run.
  if (!decision.allowed)
    return Outcome::success("Skipped notification (" + std::string(decision.reason) + ").\n");
  std::string message;
  try {
    message = ping_text(platform, settings, root, now, random);
  } catch (const std::exception& e) {
    // A failure while building the text becomes the message itself, so it shows up in the
    // notification and the command still succeeds.
    message = std::string("vantor error: ") + e.what();
  }
  post_notification(platform, NOTIFY_TITLE, message);
  return Outcome::success(std::string(NOTIFY_TITLE) + ": " + message + "\n");
}

long long ping_interval_secs(const Json& settings) {
  const auto it = settings.find(keys::NOTIFY_INTERVAL_MINS);
  if (it != settings.end() && it->is_number()) {
    const double mins = it->get<double>();
    // The upper bound keeps the result in seconds within an int. A missing, non-numeric or
    // out-of-range setting gives the default, and a fraction is cut before multiplying: 2.5 gives
    // 120 seconds.
    if (mins >= 1 && mins <= INT_MAX / 60)
      return (it->is_number_float() ? (long long)mins : it->get<long long>()) * 60;
  }
  return NOTIFY_INTERVAL;
}

}  // namespace zib

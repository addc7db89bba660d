// Pings: quiet hours, the summary line, pet lines and the ping command.
//
// A ping is one short desktop notification in the mascot's voice that sums up
// today against the ghosts and, when signed in, the standing on today's league
// board. The one-shot `--notify` command (run_notify) and the tray's tick both
// build their text here.
//
// Every random choice goes through a RandomSource, so that tests can fix it.
// Thread safety: every function may run on any thread; process_random() is
// shared and locks itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/local_time.h"
#include "core/sys/outcome.h"
#include "core/sys/platform.h"

namespace zib {

// The window a never-configured install gets.
inline constexpr const char* NOTIFY_DEFAULT_START = "9:00";
inline constexpr const char* NOTIFY_DEFAULT_END = "17:00";
// Seconds between pings when `notify_interval_mins` is absent.
inline constexpr int NOTIFY_INTERVAL = 1800;
// The title of every ping.
inline constexpr const char* NOTIFY_TITLE = "zib 🐣";

// A source of uniform choices.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // An index in [0, n), each equally likely. `n` must be at least 1.
  virtual size_t below(size_t n) = 0;
};

// A Mersenne twister: the same seed gives the same choices. Safe to share
// between threads.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed) : engine_(seed) {}
  size_t below(size_t n) override;

 private:
  std::mutex mu_;
  std::mt19937_64 engine_;  // guarded by mu_
};

// The process's own source, seeded once from std::random_device.
RandomSource& process_random();

// Minutes since midnight of a time text: "9" → 540, "9:30" and "09:30" → 570.
// White space around the text, the hours and the minutes is allowed, each may
// carry a sign, and ranges are not enforced ("25" → 1500, "9:75" → 615).
// nullopt for empty text, for hours or minutes that are not a decimal whole
// number, and for values beyond the range of long long.
std::optional<long long> hhmm_to_min(std::string_view text);
// The same for a settings value: a text as above, a non-zero whole number as
// hours; nullopt for null and everything else.
std::optional<long long> hhmm_setting_to_min(const nlohmann::ordered_json& value);

// The ends of the ping window as stored: "9:00" and "17:00" for absent keys,
// the stored value otherwise (null when stored as null).
struct NotifyWindow {
  nlohmann::ordered_json start, end;
};
NotifyWindow notify_window(const nlohmann::ordered_json& settings);

struct NotifyDecision {
  bool allowed = true;
  std::string reason;  // "" when allowed, else "notifications disabled" or "quiet hours"
};

// Whether a ping may go out at the local time `now` (seconds ignored): refused
// when `notify_enabled` is false-like, allowed at any time when either end is
// missing, unreadable or both are equal, else allowed inside the window
// (start included, end excluded; overnight when start > end).
NotifyDecision should_notify_now(const nlohmann::ordered_json& settings, const LocalTime& now);

// The command line's --quiet-hours START-END ("off", "none" or "clear" to
// allow pings at any time) and --notify-interval MINS. Each gives one line
// to show; bad input fails and leaves the settings as they were, as does a
// failed save (with the system's reason).
Outcome cmd_quiet_hours(Platform& platform, const std::string& value);
Outcome cmd_notify_interval(Platform& platform, long long minutes);

// A number shortened for a ping: "2.5M", "1.5K", or the whole number rounded
// with halves to even ("999"). NaN gives "nan".
std::string humanize_num(double v);

// The pet lines of `theme`; the "sushi" set for an unknown theme.
std::span<const char* const> pet_lines(std::string_view theme);
// One of them, chosen by `random`.
std::string theme_pet_line(std::string_view theme, RandomSource& random = process_random());

// The user's place on today's league board. Each member may be missing.
struct Standing {
  std::optional<long long> rank;   // the user's row's `rank`; nullopt without a row
  std::optional<long long> total;  // the board's length
  std::optional<std::string> scope;
  bool operator==(const Standing&) const = default;
};

// Asks the league server's /api/leaderboard (no sign-in, 15 seconds) for the
// board of `active_team`, narrowed to the agent when `agents_last` names just
// "claude" or "codex". Without `github_login` nothing is sent. Every network
// or server failure gives an empty standing.
Standing league_standing(const Platform& platform, const nlohmann::ordered_json& settings);

// Today's figures as the pings and the tray word them: the changes, the
// output tokens through humanize_num, and how many of how many ghosts are
// beaten (at least 1 ghost, so "beating 0/1" without any).
struct TodayCounts {
  long long changes = 0;
  std::string written;
  long long beats = 0;
  long long ghosts = 0;
};
TodayCounts today_counts(const nlohmann::ordered_json& payload);

// Every line the summary may pick from, for a today payload and a standing:
// the two idle lines when today has no changes, else the standing lines (when
// the board has more than one member) and then the ghost lines.
std::vector<std::string> summary_candidates(const nlohmann::ordered_json& payload,
                                            const Standing& standing);
// One of them, chosen by `random`.
std::string notify_summary(const nlohmann::ordered_json& payload, const Standing& standing,
                           RandomSource& random = process_random());

// Shows a desktop notification: on macOS through `osascript`, the two texts
// given only as its arguments; nothing elsewhere. Failures are ignored.
void post_notification(const Platform& platform, const std::string& title,
                       const std::string& message);

// The --notify command: one ping about today for the transcript root, unless
// the settings or the hour refuse it. One line to show; it always succeeds.
Outcome run_notify(Platform& platform, const std::filesystem::path& root,
                   RandomSource& random = process_random());

// Seconds between pings: `notify_interval_mins` times 60 when it is a whole
// number of at least 1 (a number with a fraction is cut to its whole part),
// else NOTIFY_INTERVAL.
long long ping_interval_secs(const nlohmann::ordered_json& settings);

}  // namespace zib

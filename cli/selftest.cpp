/*
 * Runs a fixed table of checks that feed known inputs to the program's own functions and compare
 * the answers with values written out here. run_selftest sets the time zone, makes one temporary
 * folder and walks the table; run_check gives each check its own home below that folder through a
 * CheckPlatform. Checks that need transcripts write small JSON lines files there with the helpers
 * and read them back through build_days. The parse cache and the process environment are shared by
 * the whole run, so they are cleared or put back around their use.
 */
#include "cli/selftest.h"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/update_check.h"
#include "core/analytics/commits.h"
#include "core/analytics/ledger.h"
#include "core/league/invite.h"
#include "core/league/report.h"
#include "core/limits/statusline.h"
#include "core/limits/usage_limits.h"
#include "core/notify/pings.h"
#include "core/scoring/payload.h"
#include "core/server/default_port.h"
#include "core/server/session.h"
#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/env.h"
#include "core/sys/fs.h"
#include "core/sys/iso_time.h"
#include "core/sys/json_writer.h"
#include "core/sys/local_time.h"
#include "core/sys/utf8.h"
#include "core/sys/version.h"

namespace zib::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The real machine, with every file path inside the check's own folder.
class CheckPlatform : public SystemPlatform {
 public:
  explicit CheckPlatform(fs::path home) : home_(std::move(home)) {}
  fs::path home() const override { return home_; }
  // These three names decide where logs and settings are looked for, so they answer from the
  // check's home even when the user has set them. Other names still read the real environment.
  std::optional<std::string> getenv(std::string_view name) const override {
    if (name == "ZIB_CODEX_ROOT") return (home_ / ".codex" / "sessions").string();
    if (name == "CLAUDE_CONFIG_DIR") return (home_ / ".claude").string();
    if (name == "HOME") return home_.string();
    return SystemPlatform::getenv(name);
  }

 private:
  fs::path home_;
};

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// reader called next sees the full text. Binary mode keeps each \n a single byte on every
// platform.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The output count comes before the input count in the arguments. Texts are pasted in without JSON
// escaping, so callers must pass none that needs it. An empty `edited` gives an empty content
// array, a message that changes no file.
std::string assistant(const std::string& ts, const std::string& id, int out, int in,
                      const std::string& edited) {
  std::string blocks;
  if (!edited.empty())
    blocks =
        R"({"type":"tool_use","id":"t","name":"Edit","input":{"file_path":")" + edited + R"("}})";
  return R"({"type":"assistant","timestamp":")" + ts + R"(","cwd":"/p","message":{"id":")" + id +
         R"(","model":"claude-sonnet-4-5","content":[)" + blocks +
         R"(],"usage":{"output_tokens":)" + std::to_string(out) + R"(,"input_tokens":)" +
         std::to_string(in) + "}}}\n";
}

std::string human(const std::string& ts, const std::string& text) {
  return R"({"type":"user","timestamp":")" + ts + R"(","message":{"role":"user","content":")" +
         text + "\"}}\n";
}

// --- the checks: each returns true when the code behaves ---

bool timestamps(const Platform&) {
  // All three forms fall on 1 May 2026. 14:00 at +02:00 is 12:00 UTC, so `off` has the same second
  // as `z` and keeps its half second as 500000 micros. Day 5 of ISO week 18 is that Friday, read
  // as midnight: 1777636800 - 43200 = 1777593600.
  const auto z = parse_timestamp("2026-05-01T12:00:00Z");
  const auto off = parse_timestamp("2026-05-01T14:00:00.5+02:00");
  const auto week = parse_timestamp("2026-W18-5");
  // 30 February must be refused, not rolled over into March.
  return z && z->epoch_sec == 1777636800 && off && off->epoch_sec == 1777636800 &&
         off->micros == 500000 && week && week->epoch_sec == 1777593600 &&
         !parse_timestamp("2026-02-30") && !parse_timestamp("");
}

bool utf8_repair(const Platform&) {
  std::string out;
  // Neither \xff nor \xfe can occur in UTF-8, so each becomes its own U+FFFD (ef bf bd), while the
  // valid two-byte character after them must pass unchanged.
  append_repaired_utf8("ok \xff\xfe caf\xc3\xa9", out);
  return out == "ok \xef\xbf\xbd\xef\xbf\xbd caf\xc3\xa9" && strip_py(" \t x \n") == "x";
}

bool python_json(const Platform&) {
  const Json v = Json::parse(R"({"a": [1, 2.0, 0.1], "b": "\u00e9\n", "c": null})");
  return python_json_dumps(v) == R"({"a": [1, 2.0, 0.1], "b": "\u00e9\n", "c": null})" &&
         python_float_repr(1e16) == "1e+16" && python_float_repr(123.0) == "123.0";
}

bool transcripts_and_dedup(const Platform& p) {
  const fs::path root = p.claude_projects_root();
  // One message in two files (a resumed session copies it): counted once.
  write(root / "a" / "one.jsonl", human("2026-05-01T09:00:00Z", "fix it") +
                                      assistant("2026-05-01T09:01:00Z", "m1", 400, 20, "/p/a.c"));
  // m1 stands in both files with 400 tokens and m2 adds 100, so the day must show 500; counting
  // the copy would give 900.
  write(root / "a" / "two.jsonl", assistant("2026-05-01T09:01:00Z", "m1", 400, 20, "/p/a.c") +
                                      assistant("2026-05-01T10:00:00Z", "m2", 100, 5, "/p/b.c"));
  // Supplies the one parse error expected below, and must not keep the other two files from
  // counting.
  write(root / "a" / "bad.jsonl", "{ not json\n");
  clear_parse_cache();
  const BuildResult built = build_days(p, root);
  const DayRecord* day = built.days.find("2026-05-01");
  if (!day || built.parse_errors != 1) return false;
  const Json part = day_agent_part(*day, Agent::kClaude);
  // The copy's edit is the same edit: two changes, not three.
  return part["output_tokens"] == 500 && part["changes"] == 2 && part["files_touched"] == 2 &&
         part["messages_sent"] == 1;
}

bool codex_sessions(const Platform& p) {
  // With no total_token_usage in `info`, the converter takes last_token_usage as it stands, so the
  // 70 output tokens count in full.
  write(p.codex_root() / "2026" / "05" / "01" / "rollout-1.jsonl",
        R"({"timestamp":"2026-05-01T12:00:00Z","type":"event_msg","payload":{"type":"token_count",)"
        R"("info":{"last_token_usage":{"input_tokens":30,"output_tokens":70}}}})"
        "\n");
  clear_parse_cache();
  const BuildResult built = build_days(p, p.claude_projects_root());
  const DayRecord* day = built.days.find("2026-05-01");
  return day && day->has_agent(Agent::kCodex) &&
         day_agent_part(*day, Agent::kCodex)["output_tokens"] == 70;
}

bool pace_and_ghosts(const Platform& p) {
  const fs::path root = p.claude_projects_root();
  write(root / "g" / "s.jsonl", assistant("2026-05-01T08:00:00Z", "g1", 1000, 10, "/p/x.c") +
                                    assistant("2026-05-02T08:00:00Z", "g2", 3000, 10, "/p/y.c") +
                                    assistant("2026-05-03T07:00:00Z", "g3", 2000, 10, "/p/z.c"));
  clear_parse_cache();
  const BuildResult built = build_days(p, root);
  // The instant is two days and nine hours after midnight on 1 May, so the 07:00 message belongs
  // to today and the other two to past days. The record must be 2 May's 3000, above 1000 and 2000.
  // The expected clock text holds because the run is in UTC.
  const Json doc = compute_payload(built.days, 0, Instant{1777798800, 0});  // 05-03 09:00
  return doc["has_data"] == true && doc["today_date"] == "2026-05-03" &&
         doc["computed_at"] == "09:00:00" && doc["ghosts"].contains("RECORD") &&
         doc["ghosts"].size() == 4 && doc["record"]["output_tokens"] == 3000;
}

bool settings_file(const Platform& p) {
  update_config(p, {{keys::THEME, "racing"}, {keys::CUSTOM_NAME, "Ada"}});
  // A null value asks for the key's removal, not for a stored null. THEME is not named in this
  // call and must survive it.
  update_config(p, {{keys::CUSTOM_NAME, nullptr}});
  const Json s = load_config(p);
  const bool kept = s[keys::THEME] == "racing" && !s.contains(keys::CUSTOM_NAME);
  // Where the system has no modes, its access lists keep the files private.
  const auto file = mode_bits(config_path(p)), dir = mode_bits(p.private_dir());
  // File and folder are judged together: where modes exist, 0600 and 0700 are both required, and a
  // file without mode bits passes only when the folder has none either.
  return kept && (file ? *file == 0600 && dir && *dir == 0700 : !dir);
}

bool session_token(const Platform& p) {
  const std::string first = settle_session_token(p);
  // Written explicitly, as serve() does after binding; settling again must then give back the same
  // value instead of a new one.
  write_session_token(p, first);
  return first.size() >= 32 && settle_session_token(p) == first &&
         dashboard_url(DEFAULT_PORT, first) ==
             "http://127.0.0.1:" + std::to_string(DEFAULT_PORT) + "/?k=" + first;
}

bool statusline_capture(const Platform& p) {
  run_statusline(p,
                 R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":9},)"
                 R"("seven_day":{"used_percentage":18}},"context_window":{"used_percentage":71}})");
  const Json u = read_usage_limits(p);
  // is_object comes first, so a capture that left nothing ends the check before any member is
  // indexed.
  return u.is_object() && u["five_hour"]["used_percentage"] == 42 &&
         u["seven_day"]["used_percentage"] == 18;
}

bool invite_links(const Platform& p) {
  if (parse_invite_url("zib://invite/abcdef234567/") != "ABCDEF234567") return false;
  // A path that climbs and a scheme other than zib must both give no code.
  if (parse_invite_url("zib://invite/../etc") || parse_invite_url("http://invite/ABCD"))
    return false;
  leave_invite_sentinel(p, "ABCD1234");
  // The order matters: the first call returns the code and uses the sentinel up, so the second
  // must find nothing.
  return consume_invite_sentinel(p) == "ABCD1234" && !consume_invite_sentinel(p);
}

bool reporter_backoff(const Platform&) {
  // With no failures the delay is 300 even for a second argument of 0.9. One failure doubles it to
  // 600, three give 300 * 8 = 2400 plus 30 for a second argument of 1, and ten stop at 3600.
  return reporter_delay(0, 0.9) == 300 && reporter_delay(1, 0) == 600 &&
         reporter_delay(3, 1) == 2430 && reporter_delay(10, 0) == 3600;
}

// Runs git as a check's own tool (a fixed argument list, no shell).
bool git(const Platform& p, const fs::path& dir, std::vector<std::string> args) {
  // `args` is this call's own copy, so the prefix can go in front of it. -C makes git work in
  // `dir` without moving the process's working directory.
  args.insert(args.begin(), {"git", "-C", dir.string()});
  return p.run(ProcessCall{args, "", 10}).ok();
}

bool commits_counted(const Platform& p) {
  const fs::path repo = p.home() / "repo";
  fs::create_directories(repo / "sub");
  // Puts both of the commit's dates on 1 May, the day of the transcript below; the current date
  // would leave that day without a commit.
  set_process_env("GIT_AUTHOR_DATE", "2026-05-01T12:00:00 +0000");
  set_process_env("GIT_COMMITTER_DATE", "2026-05-01T12:00:00 +0000");
  // The name and email are set in the repository itself because the machine may have no git
  // identity, without which the commit fails. The chain stops at the first step that fails.
  const bool made = git(p, repo, {"init", "-q"}) &&
                    git(p, repo, {"config", "user.email", "self@check.zib"}) &&
                    git(p, repo, {"config", "user.name", "Self Check"}) &&
                    git(p, repo, {"commit", "-q", "--allow-empty", "-m", "one"});
  // Cleared before the result is looked at, so that the early return cannot leave the dates in the
  // environment.
  set_process_env("GIT_AUTHOR_DATE", std::nullopt);
  set_process_env("GIT_COMMITTER_DATE", std::nullopt);
  if (!made) return false;
  const fs::path root = p.claude_projects_root();
  std::string line = assistant("2026-05-01T09:00:00Z", "c1", 10, 1, "");
  std::string in_sub = line;
  // The 10 is the length of the searched text, quotes included. The two lines differ only in their
  // folder, one the repository's root and one inside it, and the single commit must still count as
  // 1.
  in_sub.replace(in_sub.find("\"cwd\":\"/p\""), 10, "\"cwd\":\"" + (repo / "sub").string() + "\"");
  line.replace(line.find("\"cwd\":\"/p\""), 10, "\"cwd\":\"" + repo.string() + "\"");
  write(root / "c" / "s.jsonl", line + in_sub);
  clear_parse_cache();
  const BuildResult built = build_days(p, root);
  CommitCounter counter(p);
  return counter.day_commits(built.days.find("2026-05-01"), "2026-06-01") == 1 &&
         counter.day_commits(nullptr, "2026-06-01") == 0;
}

bool quiet_hours_window(const Platform&) {
  // This window runs over midnight, so it takes in 23:00 and 2:00 but not 12:00.
  const Json overnight = Json::parse(R"({"notify_start": "22:00", "notify_end": "6:00"})");
  auto at = [](double hour) { return LocalTime{0, hour * 3600, 0}; };
  const Json off = Json::parse(R"({"notify_enabled": false})");
  return should_notify_now(overnight, at(23)).allowed &&
         should_notify_now(overnight, at(2)).allowed &&
         !should_notify_now(overnight, at(12)).allowed && !should_notify_now(off, at(12)).allowed &&
         hhmm_to_min("9:30") == 570 && !hhmm_to_min("nine");
}

bool versions_compare(const Platform&) {
  // As text, "1.14.5" sorts below "1.9.10"; by number, 14 beats 9. A shorter version can still be
  // the greater one, since the first part decides 2 against 1.
  return version_tuple("1.14.5") > version_tuple("1.9.10") &&
         version_tuple("1.14.5") == version_tuple("1.14.5") &&
         version_tuple("2") > version_tuple("1.99.99");
}

struct Check {
  const char* name;
  bool (*run)(const Platform&);
  // The default lets table entries leave this out unless they run git.
  bool needs_git = false;
};

const Check kChecks[] = {
    {"timestamps read like Python's fromisoformat", timestamps},
    {"bad UTF-8 is repaired, white space stripped", utf8_repair},
    {"JSON is written the way Python writes it", python_json},
    {"transcripts become days; a copied message counts once", transcripts_and_dedup},
    {"Codex session logs are read", codex_sessions},
    {"today races four ghosts at the same time of day", pace_and_ghosts},
    {"settings are saved privately and keys removed", settings_file},
    {"the session token persists", session_token},
    {"the status line captures usage limits", statusline_capture},
    {"invite links and the invite sentinel", invite_links},
    {"the reporter backs off after failures", reporter_backoff},
    {"pings keep to the waking window", quiet_hours_window},
    {"versions compare part by part", versions_compare},
    {"commits are counted once per repository", commits_counted, true},
};

bool git_on_path() { return run_process(ProcessCall{{"git", "--version"}, "", 5}).ok(); }

// Runs one check in a fresh folder; any exception is a failure.
bool run_check(const Check& c, const fs::path& base, int index) {
  const fs::path home = base / ("check" + std::to_string(index));
  fs::create_directories(home);
  try {
    CheckPlatform platform(home);
    const bool ok = c.run(platform);
    // The cache outlives the check, so it is cleared on both ways out; otherwise results from this
    // home could reach the next check.
    clear_parse_cache();
    return ok;
  } catch (const std::exception&) {
    clear_parse_cache();
    return false;
  }
}

// The process time zone set to UTC for the run, and put back afterwards.
class UtcForTheRun {
 public:
  UtcForTheRun() {
    // The value is copied before TZ changes, since the pointer may not survive the change. Without
    // a TZ, saved_ stays empty and the destructor unsets the variable again.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    set_process_env("TZ", "UTC");
    // Must follow the change of TZ, or times would still be converted with the zone cached
    // earlier.
    reset_local_time_cache();
  }
  ~UtcForTheRun() {
    set_process_env("TZ", saved_);
    reset_local_time_cache();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

int run_selftest(std::ostream& out) {
  // Declared first and so destroyed last: the zone is put back on both returns, after the checks
  // have finished.
  UtcForTheRun utc;
  const std::optional<fs::path> made = make_private_temp_dir("vantor_selftest_");
  if (!made) {
    out << "  FAIL  a temporary folder could be made\n\n0 passed, 1 failed\n";
    return 1;
  }
  const fs::path base = *made;
  const bool have_git = git_on_path();
  int passed = 0, failed = 0, index = 0;
  for (const Check& c : kChecks) {
    // Counted before the skip, so a check's folder number is its place in the table.
    ++index;
    // A skipped check adds to neither total, so a machine without git can still return 0.
    if (c.needs_git && !have_git) {
      out << "  SKIP  git not on PATH; commit verification untested\n";
      continue;
    }
    const bool ok = run_check(c, base, index);
    (ok ? passed : failed)++;
    out << (ok ? "  PASS  " : "  FAIL  ") << c.name << "\n";
  }
  std::error_code ec;
  // The error_code form keeps a folder that cannot be removed from throwing or changing the
  // result.
  fs::remove_all(base, ec);
  out << "\n" << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace zib::cli

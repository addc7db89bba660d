// Getting older history to the league without counting anything twice: the
// catch-up of the last reported days, the one-time seed of Claude history
// older than the transcripts, and the gate that decides when this machine's
// Codex tokens are left to the account's Codex profile bucket.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/analytics/ledger.h"
#include "core/limits/codex_account.h"

namespace zib {

inline constexpr int CATCHUP_MAX_DAYS = 3;
inline constexpr int CLAUDE_SEED_MAX_DAYS = 60;
inline constexpr int CX_SYNC_MARKER_FRESH_DAYS = 3;

// The local-Codex bucket ("cx" + the device id's first 14 characters) and
// the Claude-lifetime seed bucket ("clp" + its first 13).
std::string codex_bucket(const std::string& device_id);
std::string seed_bucket(const std::string& device_id);

// The day keys of `days` from `last_reported_date` (included) up to `today`
// (excluded), sorted, the 3 most recent; none without a marker earlier than
// today.
std::vector<std::string> catchup_dates(const nlohmann::ordered_json& settings, const DaysMap& days,
                                       const std::string& today);

// The seed entries (a list, possibly empty) from Claude Code's statistics at
// `stats_path`: the lifetime input and output totals less what the days on
// disk already hold, spread over the days just before the first session.
// Empty once `claude_seed_synced` is set.
nlohmann::ordered_json claude_lifetime_seed_report(const nlohmann::ordered_json& settings,
                                                   const DaysMap& days,
                                                   const std::string& device_id,
                                                   const std::filesystem::path& stats_path);

// May the local "cx" bucket leave out this machine's Codex tokens because the
// profile sync carries them? From the account's first completed fetch, else
// from a fresh `codex_synced_through` marker.
bool codex_profile_syncing(const nlohmann::ordered_json& settings, const CodexAccount& account,
                           const std::string& today);

// Whether the profile's daily history covers local day `date` (the day
// itself or either neighbour); an empty history or a bad date counts as
// covered.
bool codex_profile_covers(const CodexAccount& account, const std::string& date);

}  // namespace zib

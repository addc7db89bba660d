// All-time Claude figures from Claude Code's own usage cache
// (~/.claude/stats-cache.json), topped up with zib's counts for the days the
// cache has not tallied yet.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/analytics/ledger.h"

namespace zib {

// The lifetime document {total_tokens, output_tokens, input_tokens, sessions,
// messages, active_days, first_session, last_computed}, or null when the file
// is missing, unreadable, not an object or its modelUsage is not an object.
nlohmann::ordered_json read_claude_stats_cache(const std::filesystem::path& path);

// The same, plus the shown tokens of every Claude entry on days after
// `last_computed` (and `topup_tokens` when that added anything); null
// without a cache.
nlohmann::ordered_json lifetime_with_topup(const DaysMap& days, const std::filesystem::path& path);

}  // namespace zib

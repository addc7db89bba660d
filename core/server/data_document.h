// The /data document: the today payload with everything else the page shows.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/limits/codex_account.h"
#include "core/limits/live_limits.h"
#include "core/state/token_vault.h"
#include "core/sys/platform.h"

namespace zib {

// Builds the days afresh (through the parse cache) and assembles the document
// at the platform's current time. Never waits on the network. Throws on an
// unexpected failure; the server answers 500 for it.
nlohmann::ordered_json build_data_document(const Platform& platform, TokenVault& vault,
                                           LiveLimitsCache& live, CodexAccount& codex,
                                           const std::filesystem::path& root);

}  // namespace zib

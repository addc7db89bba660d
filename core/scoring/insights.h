// The insights document: which models did the work and what it would have
// cost at API prices, which file types were edited, and at which hours.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/analytics/ledger.h"

namespace zib {

struct Price {
  const char* family;
  double input;  // US dollars per million tokens
  double output;
};
// By model family; cache reads cost 10% of the input price, writes 125%.
extern const std::array<Price, 6> PRICING;

// The family of a model id (lower-cased; null reads as empty), first match wins.
std::string_view price_family(std::optional<std::string_view> model);

// US dollars for the given token counts of one model.
double estimate_cost(std::optional<std::string_view> model, int64_t input, int64_t output,
                     int64_t cache_read = 0, int64_t cache_write = 0);

// Reads the days map only; never fails.
nlohmann::ordered_json compute_insights(const DaysMap& days);

}  // namespace zib

/*
 * Merges the per-day summaries into one JSON document of model costs, edited file types and
 * activity by hour. compute_insights first adds up every day, then prices each merged model
 * through price_family and estimate_cost, and last sorts and cuts the lists for output. Totals are
 * taken before the cut, so they also cover models that get no row.
 */
#include "core/scoring/insights.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/scoring/num.h"
#include "core/scoring/pace.h"
#include "core/sys/fs.h"
#include "core/sys/utf8.h"

namespace zib {

// The "_default" row must stay last, because price_of falls back to the final element.
const std::array<Price, 6> PRICING = {{
    {"fable", 10.0, 50.0},
    {"opus", 5.0, 25.0},
    {"sonnet", 3.0, 15.0},
    {"haiku", 1.0, 5.0},
    {"gpt", 1.25, 10.0},
    {"_default", 3.0, 15.0},
}};

namespace {

using Json = nlohmann::ordered_json;

const Price& price_of(std::string_view family) {
  for (const Price& p : PRICING)
    if (family == p.family) return p;
  return PRICING.back();
}

// The extension of a path's last component, dot included and lower-cased,
// when some character other than a dot comes before that dot; else empty.
std::string extension(std::string_view path) {
  // "src/Main.CPP" gives ".cpp" and "a.tar.gz" gives ".gz", while ".bashrc" and "Makefile" give
  // nothing. Cutting the directories off first keeps a dot in a folder name from counting.
  const size_t cut = path.find_last_of(PATH_SEPARATORS);
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
  return ascii_lower(name.substr(dot));
}

struct ModelRow {
  std::string model;
  ModelSums sums;  // over every day; its agent is the first day's
  double cost = 0;
};

}  // namespace

// The first four families match anywhere in the id, but the gpt prefixes only at its start:
// "o3-mini" is "gpt", whereas "my-o3" falls to "_default". Each name returned must have a row in
// PRICING, or price_of would silently charge the default.
std::string_view price_family(std::optional<std::string_view> model) {
  const std::string m = ascii_lower(model.value_or(""));
  if (m.find("fable") != std::string::npos || m.find("mythos") != std::string::npos) return "fable";
  if (m.find("opus") != std::string::npos) return "opus";
  if (m.find("sonnet") != std::string::npos) return "sonnet";
  if (m.find("haiku") != std::string::npos) return "haiku";
  for (const char* prefix : {"gpt", "o1", "o3", "o4", "codex"})
    if (m.rfind(prefix, 0) == 0) return "gpt";
  return "_default";
}

double estimate_cost(std::optional<std::string_view> model, int64_t input, int64_t output,
                     int64_t cache_read, int64_t cache_write) {
  const Price& p = price_of(price_family(model));
  // For "opus", 1,000,000 input, 100,000 output, 2,000,000 cache read and 400,000 cache write
  // tokens cost 5 + 2.5 + 1 + 2.5 = 11 dollars. Counts become doubles before multiplying, so the
  // products can't overflow an integer.
  return (double(input) * p.input + double(output) * p.output + double(cache_read) * p.input * 0.1 +
          double(cache_write) * p.input * 1.25) /
         1'000'000;
}

nlohmann::ordered_json compute_insights(const DaysMap& days) {
  std::array<int64_t, 24> hours{};
  std::vector<std::pair<std::string, int64_t>> exts;  // first-met order
  std::unordered_map<std::string, size_t> ext_index;
  // By interned number: a path's extension (index into exts) and a model's
  // row, so that merging a day costs array look-ups only.
  static constexpr uint32_t kUnknown = UINT32_MAX, kNone = UINT32_MAX - 1;
  // kUnknown marks a number not met yet, kNone a path already found to have no counted extension,
  // so each path is parsed once.
  std::vector<uint32_t> path_ext, model_row;
  std::vector<ModelRow> models;  // first-met order
  auto slot = [](std::vector<uint32_t>& v, uint32_t id) -> uint32_t& {
    // Growing to the size of the string table at once avoids a resize per new id. A resize
    // invalidates references returned earlier, so use each one before the next call on the same
    // vector.
    if (id >= v.size()) v.resize(std::max<size_t>(id + 1, strings().size() + 1), kUnknown);
    return v[id];
  };

  // Days in map order, and within a day in first-met order, keep every
  // first-met order of the document.
  for (const DayRecord& d : days.days()) {
    const DaySummary& sum = day_summary(d);
    for (size_t h = 0; h < 24; ++h) hours[h] += sum.hours[h];
    for (const auto& [path, edits] : sum.path_edits) {
      uint32_t& ext_at = slot(path_ext, path);
      if (ext_at == kUnknown) {
        const std::string ext = extension(strings().get(path));
        ext_at = kNone;
        // The limit of 8 includes the dot: ".swift" counts, ".markdown" with its 9 characters is
        // left out.
        if (!ext.empty() && ext.size() <= 8) {
          // The index offered is the one a new entry would get; a known extension keeps its old
          // index, so all its paths share one counter.
          auto [at, added] = ext_index.try_emplace(ext, exts.size());
          if (added) exts.emplace_back(ext, 0);
          ext_at = uint32_t(at->second);
        }
      }
      if (ext_at != kNone) exts[ext_at].second += edits;
    }
    for (const ModelSums& m : sum.models) {
      uint32_t& row_at = slot(model_row, m.model_id);
      if (row_at == kUnknown) {
        row_at = uint32_t(models.size());
        models.push_back(
            ModelRow{std::string(strings().get(m.model_id)), ModelSums{m.model_id, m.agent}});
      }
      models[row_at].sums.add(m);
    }
  }

  double total = 0;
  std::vector<std::pair<Agent, double>> by_agent;  // first-met order
  for (ModelRow& row : models) {
    // Priced from the deduplicated counts, while the rows below show the other input and output
    // sums, so cost_usd can't always be recomputed from a row.
    row.cost = estimate_cost(row.model, row.sums.dedup_input, row.sums.dedup_output,
                             row.sums.cache_read, row.sums.cache_write);
    total += row.cost;
    auto it = std::find_if(by_agent.begin(), by_agent.end(),
                           [&](const auto& p) { return p.first == row.sums.agent; });
    if (it == by_agent.end()) it = by_agent.insert(by_agent.end(), {row.sums.agent, 0.0});
    // Rounded after every model, unlike the total, which is rounded once at the end. Two models at
    // 0.004 leave the agent at 0.0 but make the total 0.01.
    it->second = py_round(it->second + row.cost, 2);
  }
  // Compares the cents that are shown, so 1.001 and 1.004 tie and the stable sort keeps them in
  // first-met order.
  std::stable_sort(models.begin(), models.end(), [](const ModelRow& a, const ModelRow& b) {
    return py_round(a.cost, 2) > py_round(b.cost, 2);
  });
  std::stable_sort(exts.begin(), exts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  Json doc = Json::object();
  Json model_rows = Json::array();
  for (size_t i = 0; i < models.size() && i < 10; ++i) {
    const ModelRow& r = models[i];
    Json row = Json::object();
    row["model"] = r.model;
    row["agent"] = agent_name(r.sums.agent);
    row["input"] = r.sums.input;
    row["output"] = r.sums.output;
    row["cache_read"] = r.sums.cache_read;
    row["cache_write"] = r.sums.cache_write;
    row["cost_usd"] = py_round(r.cost, 2);
    model_rows.push_back(std::move(row));
  }
  doc["models"] = std::move(model_rows);
  Json languages = Json::array();
  for (size_t i = 0; i < exts.size() && i < 8; ++i)
    languages.push_back(Json{{"ext", exts[i].first}, {"edits", exts[i].second}});
  doc["languages"] = std::move(languages);
  Json hour_list = Json::array();
  int64_t peak = -1, peak_count = 0;
  for (size_t h = 0; h < 24; ++h) {
    hour_list.push_back(hours[h]);
    // The strict comparison gives a tie to the earliest hour. With no activity the peak stays -1
    // and is written as null.
    if (hours[h] > peak_count) {
      peak_count = hours[h];
      peak = int64_t(h);
    }
  }
  doc["hours"] = std::move(hour_list);
  doc["peak_hour"] = peak < 0 ? Json(nullptr) : Json(peak);
  Json cost = Json::object();
  cost["total_usd"] = py_round(total, 2);
  Json agents = Json::object();
  for (const auto& [agent, usd] : by_agent) agents[std::string(agent_name(agent))] = usd;
  cost["by_agent"] = std::move(agents);
  doc["cost"] = std::move(cost);
  return doc;
}

}  // namespace zib

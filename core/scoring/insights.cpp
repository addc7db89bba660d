#include "core/scoring/insights.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/scoring/num.h"

namespace zib {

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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const Price& price_of(std::string_view family) {
  for (const Price& p : PRICING)
    if (family == p.family) return p;
  return PRICING.back();
}

// The extension of a path's last component, dot included and lower-cased,
// when some character other than a dot comes before that dot; else empty.
std::string extension(std::string_view path) {
#ifdef _WIN32
  size_t cut = path.find_last_of("/\\");
#else
  size_t cut = path.rfind('/');
#endif
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
  return lower(name.substr(dot));
}

struct ModelRow {
  std::string model;
  Agent agent;
  int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;  // shown sums
  int64_t dedup_input = 0, dedup_output = 0;
  double cost = 0;
};

}  // namespace

std::string_view price_family(std::optional<std::string_view> model) {
  const std::string m = lower(model.value_or(""));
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
  return (double(input) * p.input + double(output) * p.output + double(cache_read) * p.input * 0.1 +
          double(cache_write) * p.input * 1.25) /
         1'000'000;
}

nlohmann::ordered_json compute_insights(const DaysMap& days) {
  std::array<int64_t, 24> hours{};
  std::vector<std::pair<std::string, int64_t>> exts;  // first-met order
  std::unordered_map<std::string, size_t> ext_index;
  std::unordered_map<uint32_t, size_t> path_ext;  // path id → index into exts, or npos
  std::vector<ModelRow> models;                   // first-met order
  std::unordered_map<uint32_t, size_t> model_index;

  for (const DayRecord& d : days.days()) {
    for (const Entry* e : d.timeline) {
      const int64_t h = std::clamp<int64_t>(int64_t(e->secs) / 3600, 0, 23);
      ++hours[size_t(h)];
      for (uint32_t path : e->files()) {
        auto [it, fresh] = path_ext.try_emplace(path, SIZE_MAX);
        if (fresh) {
          const std::string ext = extension(strings().get(path));
          if (!ext.empty() && ext.size() <= 8) {
            auto [at, added] = ext_index.try_emplace(ext, exts.size());
            if (added) exts.emplace_back(ext, 0);
            it->second = at->second;
          }
        }
        if (it->second != SIZE_MAX) ++exts[it->second].second;
      }
      if (!e->model_id || strings().get(e->model_id).empty()) continue;
      if (!e->input_tokens_shown && !e->output_tokens_shown && !e->cache_read_tokens &&
          !e->cache_write_tokens)
        continue;
      auto [it, fresh] = model_index.try_emplace(e->model_id, models.size());
      if (fresh) models.push_back(ModelRow{std::string(strings().get(e->model_id)), e->agent()});
      ModelRow& row = models[it->second];
      row.input += e->input_tokens_shown;
      row.output += e->output_tokens_shown;
      row.cache_read += e->cache_read_tokens;
      row.cache_write += e->cache_write_tokens;
      row.dedup_input += e->input_tokens;
      row.dedup_output += e->output_tokens;
    }
  }

  double total = 0;
  std::vector<std::pair<Agent, double>> by_agent;  // first-met order
  for (ModelRow& row : models) {
    row.cost = estimate_cost(row.model, row.dedup_input, row.dedup_output, row.cache_read,
                             row.cache_write);
    total += row.cost;
    auto it = std::find_if(by_agent.begin(), by_agent.end(),
                           [&](const auto& p) { return p.first == row.agent; });
    if (it == by_agent.end()) it = by_agent.insert(by_agent.end(), {row.agent, 0.0});
    it->second = py_round(it->second + row.cost, 2);
  }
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
    row["agent"] = agent_name(r.agent);
    row["input"] = r.input;
    row["output"] = r.output;
    row["cache_read"] = r.cache_read;
    row["cache_write"] = r.cache_write;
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

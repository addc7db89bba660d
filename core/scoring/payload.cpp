/*
 * Turns the day records, an instant and an error count into one JSON document. compute_payload()
 * converts the instant to a local day and second, measures today and the ghosts at that second,
 * then folds the whole-day metrics of the days into a record per metric. That record is the
 * divisor for the chart series and for the best-day scores, so it has to be complete before either
 * is built. The helpers each build one piece, and members come out in the order they are inserted.
 */
#include "core/scoring/payload.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/scoring/ghosts.h"
#include "core/scoring/num.h"
#include "core/scoring/pace.h"
#include "core/sys/local_time.h"

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so the order of METRICS is also the order in the
// document.
Json metric_map(const MetricValues& v) {
  Json out = Json::object();
  for (size_t m = 0; m < METRICS.size(); ++m) out[METRICS[m].key] = v[m].json();
  return out;
}

Json ghost_json(const Ghost& g) {
  Json out = Json::object();
  out["values"] = metric_map(g.values);
  out["pace"] = metric_map(g.pace);
  out["lead"] = metric_map(g.lead);
  out["pct"] = metric_map(g.pct);
  out["beat"] = g.beat;
  return out;
}

// v ÷ record, to 4 places; 0 when there is no record.
Json normalised(const MetricValues& v, const MetricValues& record) {
  // A bare list: position m belongs to axis m of the chart, so a metric without a record still
  // needs its 0. A value of 1 against a record of 3 gives 0.3333.
  Json out = Json::array();
  for (size_t m = 0; m < METRICS.size(); ++m) {
    if (greater(record[m], Num::integer(0))) {
      out.push_back(py_round(v[m].value() / record[m].value(), 4));
    } else {
      out.push_back(0);
    }
  }
  return out;
}

// Cuts the fraction off instead of rounding: 3725.9 becomes 3725 and gives 01:02:05. Hours are not
// wrapped at 24, so the input has to be a time of day.
std::string clock_text(double secs) {
  const int64_t whole = int64_t(secs);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(whole / 3600), int(whole / 60 % 60),
                int(whole % 60));
  return buf;
}

// One day while it is being ranked. The day is a pointer into the DaysMap, so the rows must not
// outlive it.
struct TopDay {
  const DayRecord* day;
  Num score;
  const char* standout;
};

// Scores a day by adding up its shares of the records. No share exceeds 1, because the record is
// the maximum over the same days. With records of 10 changes and 300 output tokens and the rest at
// 0, a day with 5 and 300 scores 0.5 + 1.0 = 1.5 and stands out for output tokens.
Json top_days(const DaysMap& days, const MetricValues& record) {
  std::vector<TopDay> rows;
  rows.reserve(days.size());
  for (const DayRecord& d : days.days()) {
    const MetricValues t = display_view(day_total(d));
    double sum = 0;
    bool any = false;
    double best = 0;
    const char* standout = "-";
    for (size_t m = 0; m < METRICS.size(); ++m) {
      // Avoids a division by zero. If no metric has a record, the score stays a whole 0 and the
      // standout a dash.
      if (!greater(record[m], Num::integer(0))) continue;
      const double ratio = t[m].value() / record[m].value();
      sum += ratio;
      // The first ratio is taken even when it is 0; after that only a greater one wins, so a tie
      // goes to the earlier metric.
      if (!any || ratio > best) {
        best = ratio;
        standout = METRICS[m].label;
      }
      any = true;
    }
    // Python's sum() of nothing is the whole number 0, and round() keeps it so.
    rows.push_back(TopDay{&d, any ? Num::real(py_round(sum, 3)) : Num::integer(0), standout});
  }
  // Compares scores already rounded to 3 places; the stable sort leaves equal days in the order of
  // the map.
  std::stable_sort(rows.begin(), rows.end(), [](const TopDay& a, const TopDay& b) {
    return a.score.value() > b.score.value();
  });
  Json out = Json::array();
  // The hourly buckets are worked out after the cut, for at most ten days.
  for (size_t i = 0; i < rows.size() && i < 10; ++i) {
    Json spark = Json::array();
    for (int64_t c : hourly_changes(*rows[i].day)) spark.push_back(c);
    Json row = Json::object();
    row["date"] = rows[i].day->date;
    row["score"] = rows[i].score.json();
    row["spark"] = std::move(spark);
    row["standout"] = rows[i].standout;
    row["rank"] = int64_t(i + 1);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

nlohmann::ordered_json compute_payload(const DaysMap& days, int64_t parse_errors, Instant now) {
  const LocalTime local = to_local(now).value_or(LocalTime{});
  const std::string today_key = date_key(local.day);
  const double s = local.secs;

  // Today and the ghosts first: their single passes also memoise the day
  // totals that the record and the best days read.
  const DayRecord* today_rec = days.find_day(local.day);
  std::optional<DayTotals> today_totals;
  if (today_rec) today_totals = pace_with_total(*today_rec, s);
  const MetricValues today = today_totals ? display_view(*today_totals) : zero_metrics();
  const std::vector<Ghost> ghosts = build_ghosts(days, today_key, s, today);

  MetricValues record = zero_metrics();
  // The first day is copied whole, so the record takes over its values and their number kinds
  // instead of the starting zeros.
  bool first = true;
  // If today has a record it takes part here too, with its whole-day total and not the part up to
  // s.
  for (const DayRecord& d : days.days()) {
    const MetricValues t = display_view(day_total(d));
    for (size_t m = 0; m < METRICS.size(); ++m)
      if (first || greater(t[m], record[m])) record[m] = t[m];
    first = false;
  }
  Json doc = Json::object();
  doc["computed_at"] = clock_text(s);
  doc["now_secs"] = py_round_int(s);
  doc["today_date"] = today_key;
  doc["has_data"] = !days.empty();
  doc["parse_errors"] = parse_errors;
  doc["record"] = metric_map(record);
  doc["today"] = metric_map(today);

  // Reading .i directly relies on the token metrics being held as whole numbers, as zero_metrics()
  // gives them.
  const int64_t out = today[kOutputTokens].i, in = today[kInputTokens].i;
  // Cache writes are not among the eight metrics, so they come from the raw counters. Output 100,
  // input 40 and cache writes 10 give a total of 150.
  const int64_t cache_created = today_totals ? today_totals->acc[Counter::kCacheWriteTokens] : 0;
  Json work = Json::object();
  work["total"] = out + in + cache_created;
  work["output"] = out;
  work["input"] = in;
  work["cache_created"] = cache_created;
  doc["work_tokens"] = std::move(work);

  Json metrics = Json::array();
  for (const auto& m : METRICS) metrics.push_back(Json{{"key", m.key}, {"label", m.label}});
  doc["metrics"] = std::move(metrics);

  Json ghost_map = Json::object();
  for (const Ghost& g : ghosts) ghost_map[g.name] = ghost_json(g);
  doc["ghosts"] = std::move(ghost_map);

  Json vantor = Json::object();
  Json axes = Json::array();
  for (size_t m = 0; m < METRICS.size(); ++m) {
    Json axis = Json::object();
    axis["key"] = METRICS[m].key;
    axis["label"] = METRICS[m].label;
    axis["today_val"] = today[m].json();
    axis["record_val"] = record[m].json();
    axes.push_back(std::move(axis));
  }
  vantor["axes"] = std::move(axes);
  vantor["today"] = normalised(today, record);
  Json series = Json::object();
  // Same names and order as the ghosts member above, so a series can be matched to its ghost by
  // name.
  for (const Ghost& g : ghosts) series[g.name] = normalised(g.values, record);
  vantor["ghosts"] = std::move(series);
  doc["vantor"] = std::move(vantor);
  doc["top_days"] = top_days(days, record);
  return doc;
}

}  // namespace zib

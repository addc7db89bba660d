/*
 * Sets today against past days, metric by metric. build_ghosts reduces each earlier day to a
 * whole-day row and a pace row, kept in two tables with matching order, and condenses them into
 * four pairs. make_ghost then compares each pair with today, where only the pace decides the lead.
 */
#include "core/scoring/ghosts.h"

#include <algorithm>

namespace zib {

Ghost make_ghost(std::string name, const MetricValues& today_now, const MetricValues& totals,
                 const MetricValues& pace) {
  Ghost g;
  g.name = std::move(name);
  g.values = totals;
  g.pace = pace;
  int won = 0;
  for (size_t m = 0; m < METRICS.size(); ++m) {
    g.lead[m] = sub(today_now[m], pace[m]);
    // A pace of 50 against 60 today gives a lead of 10 and 20.0 percent. A zero pace can't be a
    // divisor, so it yields a whole 0 whatever the lead.
    g.pct[m] =
        is_zero(pace[m]) ? Num::integer(0) : Num::real(g.lead[m].value() / pace[m].value() * 100);
    won += !greater(pace[m], today_now[m]);  // level counts as won
  }
  g.beat = won > 4;
  return g;
}

namespace {

// Per metric, the statistic of the past days' values.
MetricValues per_metric(const std::vector<MetricValues>& rows, size_t from,
                        double (*stat)(const std::vector<double>&)) {
  // The results are floats even for counts: the median of 3 and 4 is 3.5.
  MetricValues out;
  std::vector<double> column;
  for (size_t m = 0; m < METRICS.size(); ++m) {
    column.clear();
    for (size_t r = from; r < rows.size(); ++r) column.push_back(rows[r][m].value());
    out[m] = Num::real(stat(column));
  }
  return out;
}

double median(const std::vector<double>& v) { return percentile(v, 0.5); }

}  // namespace

std::vector<Ghost> build_ghosts(const DaysMap& days, const std::string& today_key, double s,
                                const MetricValues& today_now) {
  std::vector<const DayRecord*> past;
  for (const DayRecord& d : days.days())
    if (d.date < today_key) past.push_back(&d);
  if (past.empty()) return {};
  std::sort(past.begin(), past.end(),
            [](const DayRecord* a, const DayRecord* b) { return a->date < b->date; });
  std::vector<MetricValues> totals, paces;
  totals.reserve(past.size());
  paces.reserve(past.size());
  for (const DayRecord* d : past) {
    paces.push_back(display_view(ghost_pace(*d, s)));  // first: its pass memoises the total
    totals.push_back(display_view(day_total(*d)));
  }

  // RECORD: per metric the best day, the earliest on a tie, and its pace.
  MetricValues best = totals[0], best_pace = paces[0];
  for (size_t r = 1; r < totals.size(); ++r)
    for (size_t m = 0; m < METRICS.size(); ++m)
      if (greater(totals[r][m], best[m])) {
        // Each metric is picked separately, so the record may mix several days. The pace follows
        // the best total, even if another day was further ahead at this hour.
        best[m] = totals[r][m];
        best_pace[m] = paces[r][m];
      }
  const size_t last = past.size() - 1;
  // With 10 past days this is 3, so rows 3 to 9 count. The test keeps the unsigned subtraction
  // from wrapping.
  const size_t week = past.size() > 7 ? past.size() - 7 : 0;
  std::vector<Ghost> out;
  out.push_back(make_ghost(GHOST_ORDER[0], today_now, best, best_pace));
  out.push_back(make_ghost(GHOST_ORDER[1], today_now, per_metric(totals, 0, median),
                           per_metric(paces, 0, median)));
  // The latest earlier day on record, which need not be the calendar day before.
  out.push_back(make_ghost(GHOST_ORDER[2], today_now, totals[last], paces[last]));
  out.push_back(make_ghost(GHOST_ORDER[3], today_now, per_metric(totals, week, mean),
                           per_metric(paces, week, mean)));
  return out;
}

}  // namespace zib

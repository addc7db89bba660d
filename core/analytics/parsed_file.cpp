/*
 * Groups a log's dated entries, appended in line order, into runs of one day each. An entry
 * extends the last run or, when its day differs, closes that run and opens another, so a day that
 * comes back later gets a second run. finish() closes the last run, works out the range of mids
 * and moves the result out, leaving an empty file behind.
 */
#include "core/analytics/parsed_file.h"

#include <algorithm>

namespace zib {

void ParsedFileBuilder::add(int64_t day, const Entry& e) {
  if (file_.runs.empty() || file_.runs.back().day != day) {
    if (!file_.runs.empty()) close_run();
    DayRun r;
    r.day = day;
    r.begin = r.end = uint32_t(file_.entries.size());
    r.mids_begin = r.mids_end = uint32_t(file_.mid_entries.size());
    r.min_secs = r.max_secs = e.secs;
    file_.runs.push_back(r);
  }
  DayRun& r = file_.runs.back();
  file_.entries.push_back(e);
  r.end = uint32_t(file_.entries.size());
  r.min_secs = std::min(r.min_secs, e.secs);
  r.max_secs = std::max(r.max_secs, e.secs);
  r.agents |= uint8_t(1u << unsigned(e.agent()));
  if (e.mid_id) {
    file_.mid_entries.emplace_back(r.end - 1, e.mid_id);
    r.mids_end = uint32_t(file_.mid_entries.size());
  }
  if (e.cwd_id && std::find(run_cwds_.begin(), run_cwds_.end(), e.cwd_id) == run_cwds_.end())
    run_cwds_.push_back(e.cwd_id);
}

void ParsedFileBuilder::close_run() {
  file_.cwds.insert(file_.cwds.end(), run_cwds_.begin(), run_cwds_.end());
  // Pushed even when the run has no cwd, so that cwd_ends keeps one element per run and
  // run_cwds(i) can index it.
  file_.cwd_ends.push_back(uint32_t(file_.cwds.size()));
  run_cwds_.clear();
}

ParsedFile ParsedFileBuilder::finish() {
  if (!file_.runs.empty()) close_run();
  for (auto [index, mid] : file_.mid_entries) {
    file_.mid_lo = std::min(file_.mid_lo, mid);
    file_.mid_hi = std::max(file_.mid_hi, mid);
  }
  file_.entries.shrink_to_fit();
  file_.runs.shrink_to_fit();
  file_.cwds.shrink_to_fit();
  file_.cwd_ends.shrink_to_fit();
  file_.mid_entries.shrink_to_fit();
  file_.tool_lines.shrink_to_fit();
  ParsedFile out = std::move(file_);
  file_ = ParsedFile{};
  return out;
}

}  // namespace zib

// libFuzzer target: what a league server (or anything posing as one) answers,
// read as every caller reads it: the JSON answer, a league POST's verdict, a
// report's verdict with its Retry-After, the agent version, and the Anthropic
// rate-limit headers. The input is a status byte, header lines ("name: value"
// up to an empty line) and the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/league/connection.h"
#include "core/league/report.h"
#include "core/limits/live_limits.h"
#include "core/sys/version.h"

namespace {

constexpr int kStatuses[] = {0, 200, 201, 204, 301, 400, 401, 403, 404, 429, 500, 502, 503};

zib::HttpResult answer_of(std::string_view in) {
  zib::HttpResult r;
  if (in.empty()) return r;
  r.status = kStatuses[static_cast<uint8_t>(in[0]) % std::size(kStatuses)];
  in.remove_prefix(1);
  for (;;) {
    const size_t eol = in.find('\n');
    if (eol == std::string_view::npos) break;
    const std::string_view line = in.substr(0, eol);
    in.remove_prefix(eol + 1);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers[name] = std::string(value);
  }
  if (r.status == 0)
    r.error = std::string(in);
  else
    r.body = std::string(in);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zib::HttpResult http =
      answer_of(std::string_view(reinterpret_cast<const char*>(data), size));
  const zib::JsonAnswer a = zib::json_answer(http);
  if (a.status != http.status) std::abort();
  if (a.value.is_discarded()) std::abort();
  (void)a.value.dump();  // what is kept must be valid UTF-8 throughout

  const zib::LeagueResult league = zib::league_result(a);
  if (league.answer && (league.error || !league.answer->is_object())) std::abort();

  const zib::PostResult report = zib::post_result(a);
  if (report.status != a.status) std::abort();
  (void)report.answer.dump();

  if (a.value.is_object())
    if (auto v = a.value.find("version"); v != a.value.end() && v->is_string())
      (void)zib::version_tuple(v->get<std::string>());

  if (auto live = zib::parse_ratelimit_headers(http.headers, 1'766'000'000)) (void)live->dump();
  return 0;
}

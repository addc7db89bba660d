// Figures for the JSON reader every outside document goes through, beside
// nlohmann's own ordered parse: an object of many members (a hostile answer;
// the ordered parse looks each key up in a list), a league board of ordinary
// rows, and lists nested exactly as deep as the reader accepts.
//
//   json_read_bench [--members N] [--rows N]
//
// Figures only: nothing here passes or fails on a time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/sys/json_read.h"

namespace {

using Json = nlohmann::ordered_json;

template <class F>
double ms_each(F f, int reps) {
  const auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count() /
         reps;
}

std::string wide_object(int members) {
  std::string s = "{";
  for (int i = 0; i < members; ++i)
    s += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

std::string board(int rows) {
  std::string s = "{\"rows\":[";
  for (int i = 0; i < rows; ++i)
    s += std::string(i ? "," : "") + "{\"login\":\"user" + std::to_string(i) +
         "\",\"name\":\"N\",\"score\":" + std::to_string(i) +
         ".5,\"changes\":12,\"output_tokens\":345678,\"rank\":" + std::to_string(i) +
         ",\"team\":null,\"avatar\":\"https://avatars.example/u.png\"}";
  return s + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  int members = 50'000, rows = 10'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--members")) members = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rows")) rows = std::atoi(argv[i + 1]);
  }
  const std::string texts[] = {
      wide_object(members), board(rows),
      std::string(zib::MAX_JSON_DEPTH, '[') + std::string(zib::MAX_JSON_DEPTH, ']')};
  const char* names[] = {"object of many members", "league board", "lists at the depth limit"};
  const int reps[] = {3, 10, 2000};
  for (int c = 0; c < 3; ++c) {
    const std::string& text = texts[c];
    const double theirs = ms_each([&] { (void)Json::parse(text, nullptr, false); }, reps[c]);
    const double ours = ms_each([&] { (void)zib::parse_json(text); }, reps[c]);
    std::printf("%-26s %9zu bytes   nlohmann ordered parse %10.3f ms   parse_json %9.3f ms\n",
                names[c], text.size(), theirs, ours);
  }
  return 0;
}

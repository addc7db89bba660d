// Wall time of the status-line shim, the way Claude Code runs it on every
// redraw, against /bin/true: median over many runs.
//
//   statusline_bench ZIB_BINARY [--runs N]
//
// Figures only: nothing here passes or fails on a time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double run_once(const std::string& bin, std::vector<std::string> args, const fs::path& input,
                char** env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  args.insert(args.begin(), bin);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), env) != 0) return -1;
  int status;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
}

double median(const std::string& bin, const std::vector<std::string>& args, const fs::path& in,
              char** env, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(run_once(bin, args, in, env));
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: statusline_bench ZIB_BINARY [--runs N]\n");
    return 2;
  }
  const std::string zib = argv[1];
  int runs = 300;
  for (int i = 2; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
  const fs::path home = fs::temp_directory_path() / "zib-statusline-bench";
  fs::remove_all(home);
  fs::create_directories(home / ".rovurozuduza");
  const fs::path input = home / "input.json";
  std::ofstream(input) << R"({"session_id":"s","model":{"id":"claude-opus-4-1"},"rate_limits":)"
                       << R"({"five_hour":{"used_percentage":42,"resets_at":1800000000},)"
                       << R"("seven_day":{"used_percentage":18,"resets_at":1800500000}},)"
                       << R"("context_window":{"used_percentage":71}})";
  std::string home_env = "HOME=" + home.string(), path_env = "PATH=/usr/bin:/bin";
  char* env[] = {home_env.data(), path_env.data(), nullptr};

  std::ofstream(home / ".rovurozuduza/config.json") << "{}";
  const double t_true = median("/bin/true", {}, input, env, runs);
  const double t_none = median(zib, {"--statusline"}, input, env, runs);
  std::ofstream(home / ".rovurozuduza/config.json") << R"({"chain_statusline": "cat"})";
  const double t_cat = median(zib, {"--statusline"}, input, env, runs);
  const double t_sh_cat = median("/bin/sh", {"-c", "cat"}, input, env, runs);
  std::printf("median of %d runs:\n", runs);
  std::printf("  /bin/true                     %6.2f ms\n", t_true);
  std::printf("  zib --statusline, no chain    %6.2f ms  (%.1fx /bin/true)\n", t_none,
              t_none / t_true);
  std::printf("  /bin/sh -c cat                %6.2f ms\n", t_sh_cat);
  std::printf("  zib --statusline, cat chained %6.2f ms  (%.1fx /bin/true, %.1fx sh -c cat)\n",
              t_cat, t_cat / t_true, t_cat / t_sh_cat);
  fs::remove_all(home);
  return 0;
}

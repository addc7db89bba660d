// Wall time of the status-line shim, the way Claude Code runs it on every
// redraw, against /bin/true: median over many runs. Both forms are timed:
// `zib --statusline`, which older installs registered, and the zib-statusline
// program that --install-statusline registers now (the one beside ZIB_BINARY
// unless --shim names another; left out when there is none). The commands of a
// table take turns run by run, so that a change in the machine's load touches
// them all alike.
//
//   statusline_bench ZIB_BINARY [--shim PATH] [--runs N]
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

struct Command {
  std::string bin;
  std::vector<std::string> args;
  std::vector<double> ms;
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
};

// Runs the commands in turn, `runs` times each.
void time_in_turn(std::vector<Command*> commands, const fs::path& in, char** env, int runs) {
  for (int i = 0; i < runs; ++i)
    for (Command* c : commands) c->ms.push_back(run_once(c->bin, c->args, in, env));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: statusline_bench ZIB_BINARY [--shim PATH] [--runs N]\n");
    return 2;
  }
  const std::string zib = argv[1];
  std::string shim = (fs::path(zib).parent_path() / "zib-statusline").string();
  int runs = 300;
  for (int i = 2; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--shim")) shim = argv[i + 1];
  }
  std::error_code ec;
  const bool with_shim = fs::is_regular_file(shim, ec);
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

  Command t_true{"/bin/true", {}, {}}, none{zib, {"--statusline"}, {}}, shim_none{shim, {}, {}};
  Command sh_cat{"/bin/sh", {"-c", "cat"}, {}}, cat{zib, {"--statusline"}, {}},
      shim_cat{shim, {}, {}};
  std::ofstream(home / ".rovurozuduza/config.json") << "{}";
  if (with_shim) {
    time_in_turn({&t_true, &none, &shim_none}, input, env, runs);
  } else {
    time_in_turn({&t_true, &none}, input, env, runs);
  }
  std::ofstream(home / ".rovurozuduza/config.json") << R"({"chain_statusline": "cat"})";
  if (with_shim) {
    time_in_turn({&sh_cat, &cat, &shim_cat}, input, env, runs);
  } else {
    time_in_turn({&sh_cat, &cat}, input, env, runs);
  }
  const double tt = t_true.median(), tc = sh_cat.median();
  std::printf("median of %d runs:\n", runs);
  std::printf("  /bin/true                          %6.2f ms\n", tt);
  auto row = [&](const char* what, Command& c) {
    const double t = c.median();
    std::printf("  %-34s %6.2f ms  (%.1fx /bin/true)\n", what, t, t / tt);
  };
  auto chained_row = [&](const char* what, Command& c) {
    const double t = c.median();
    std::printf("  %-34s %6.2f ms  (%.1fx /bin/true, %.1fx sh -c cat)\n", what, t, t / tt, t / tc);
  };
  row("zib --statusline, no chain", none);
  if (with_shim) row("zib-statusline, no chain", shim_none);
  std::printf("  /bin/sh -c cat                     %6.2f ms\n", tc);
  chained_row("zib --statusline, cat chained", cat);
  if (with_shim) chained_row("zib-statusline, cat chained", shim_cat);
  if (!with_shim) std::printf("(no zib-statusline at %s)\n", shim.c_str());
  fs::remove_all(home);
  return 0;
}

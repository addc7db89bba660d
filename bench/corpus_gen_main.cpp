// corpus_gen: writes a synthetic Claude Code + Codex history for benchmarking.
//
//   corpus_gen --claude DIR --codex DIR [--bytes N] [--sessions N] [--big N]
//              [--big-bytes N] [--codex-rollouts N] [--projects N] [--seed N]
//              [--threads N]
//   corpus_gen --append FILE [--seed N]
//
// Sizes accept a K, M or G suffix (powers of 1024).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "bench/corpus_gen.h"

namespace {

// The caller picks the stream: requested help goes to stdout with exit status 0, while usage
// errors go to stderr with status 2.
void usage(std::FILE* to) {
  std::fputs(
      "usage: corpus_gen --claude DIR --codex DIR [--bytes N] [--sessions N] [--big N]\n"
      "                  [--big-bytes N] [--codex-rollouts N] [--projects N] [--seed N]\n"
      "                  [--threads N]\n"
      "       corpus_gen --append FILE [--seed N]\n"
      "sizes take a K, M or G suffix (powers of 1024)\n",
      to);
}

// Reads the last character as an optional suffix and requires all that remains to be decimal
// digits, so signs, spaces and fractions are refused. "3M" gives 3 * 1048576 = 3145728. On failure
// out is left untouched, which keeps the caller's default.
bool parse_size(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t mult = 1;
  switch (s.back()) {
    case 'k':
    case 'K':
      mult = 1ull << 10;
      break;
    case 'm':
    case 'M':
      mult = 1ull << 20;
      break;
    case 'g':
    case 'G':
      mult = 1ull << 30;
      break;
    default:
      break;
  }
  // A multiplier other than 1 means a suffix was seen and must go before the digit loop. A bare
  // "K" becomes empty here and is refused by the next check.
  if (mult != 1) s.remove_suffix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v * mult;
  return true;
}

// Goes through parse_size, so counts take suffixes too: "5K" gives 5120. The cap keeps the cast
// within a 32-bit int; "1G" is 1073741824 and is therefore refused.
bool parse_int(std::string_view s, int& out) {
  uint64_t v = 0;
  if (!parse_size(s, v) || v > 1000000000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zib::bench::CorpusSpec spec;
  std::string claude, codex, append;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    // Every option other than help takes a value, so this check runs before the name is looked at.
    // An unknown option in last place is thus reported as lacking a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "corpus_gen: %s needs a value\n", argv[i]);
      usage(stderr);
      return 2;
    }
    // Steps i onto the value, so the loop's own increment lands on the next option. From here on
    // argv[i - 1] is the option name and argv[i] its value, as the error messages below rely on.
    const std::string_view val = argv[++i];
    bool ok = true;
    if (arg == "--claude") {
      claude = val;
    } else if (arg == "--codex") {
      codex = val;
    } else if (arg == "--append") {
      append = val;
    } else if (arg == "--bytes") {
      ok = parse_size(val, spec.target_bytes);
    } else if (arg == "--sessions") {
      ok = parse_int(val, spec.sessions);
    } else if (arg == "--big") {
      ok = parse_int(val, spec.big_files);
    } else if (arg == "--big-bytes") {
      ok = parse_size(val, spec.big_file_bytes);
    } else if (arg == "--codex-rollouts") {
      ok = parse_int(val, spec.codex_rollouts);
    } else if (arg == "--projects") {
      ok = parse_int(val, spec.projects);
    } else if (arg == "--seed") {
      ok = parse_size(val, spec.seed);
    } else if (arg == "--threads") {
      ok = parse_int(val, spec.threads);
    } else {
      std::fprintf(stderr, "corpus_gen: unknown option %s\n", argv[i - 1]);
      usage(stderr);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "corpus_gen: bad value for %s: %s\n", argv[i - 1], argv[i]);
      return 2;
    }
  }

  try {
    // Append mode wins over generation: of the other options only the seed is used, and the two
    // roots may be absent.
    if (!append.empty()) {
      zib::bench::append_exchange(append, spec.seed);
      std::printf("appended one exchange to %s\n", append.c_str());
      return 0;
    }
    if (claude.empty() || codex.empty()) {
      usage(stderr);
      return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const zib::bench::CorpusStats s = zib::bench::generate_corpus(claude, codex, spec);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mib = static_cast<double>(s.bytes) / (1024.0 * 1024.0);
    std::printf("files        %llu\n", static_cast<unsigned long long>(s.files));
    std::printf("claude_files %llu\n", static_cast<unsigned long long>(s.claude_files));
    std::printf("codex_files  %llu\n", static_cast<unsigned long long>(s.codex_files));
    std::printf("lines        %llu\n", static_cast<unsigned long long>(s.lines));
    std::printf("bytes        %llu (%.1f MiB)\n", static_cast<unsigned long long>(s.bytes), mib);
    // The guard avoids dividing by zero when the clock shows no elapsed time.
    std::printf("seconds      %.2f (%.0f MiB/s)\n", secs, secs > 0 ? mib / secs : 0.0);
  } catch (const std::exception& e) {
    // Failures while generating or appending end with status 1, distinct from the 2 used for bad
    // arguments.
    std::fprintf(stderr, "corpus_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}

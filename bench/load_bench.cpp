// The dashboard server under load: a real `zib` on 127.0.0.1, many clients
// mixing GET /data with authorised control POSTs, while idle connections and
// byte-at-a-time "tricklers" are held open beside them. Prints throughput,
// latency percentiles and errors per endpoint, and the server process's RSS,
// thread count and open descriptors before, during and after the load.
//
//   load_bench --port PORT --pid PID [--home DIR] [options]
//   load_bench --zib PATH --home DIR [--port PORT] [options]
//
// The first form measures a server that is already running (its token is read
// from DIR/.rovurozuduza/session; DIR defaults to $HOME). The second starts
// `PATH` with HOME=DIR (and the Codex root, Anthropic and Codex hosts pinned to
// that home and to loopback, so it contacts nothing), waits for its banner,
// measures it and stops it with SIGTERM.
//
// Options (defaults in brackets):
//   --duration S      seconds of load [60]
//   --clients N       concurrent request loops [64]
//   --idle N          idle connections held open [200]
//   --tricklers N     clients that send a request head a byte at a time [20]
//   --data-share F    share of requests that are GET /data; the rest are split
//                     evenly over the three POSTs [0.7]
//   --settle S        seconds to wait after the load before the "after" sample [5]
//   --timeout S       a request with no whole answer within S seconds is a timeout [30]
//   --hostile         the hostile neighbour: 20,000 idle connections (--idle
//                     after it changes that), each opened again at once when
//                     the server drops it, from 127.0.0.2-127.0.0.251 so that
//                     the churn does not run out of local ports; and the slot
//                     for huge league answers (see huge_league_answers)
//
// The server answers one request per connection ("Connection: close"), so
// every request here is a fresh connection, as the page's fetches are. Each
// /data answer's insights are compared with the first answer's: one that
// differs was built from part of the history ("other history").
// Figures only: nothing here passes or fails on a time.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/server/default_port.h"
#include "core/sys/executor.h"
#include "core/sys/no_destructor.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---------------------------------------------------------------------------
// Options

struct Options {
  int port = 0;
  int pid = 0;
  std::string zib;
  std::string home;
  double duration = 60;
  int clients = 64;
  int idle = 200;
  int tricklers = 20;
  double data_share = 0.7;
  double settle = 5;
  double timeout = 30;
  bool hostile = false;
  int huge_league_answers = 0;  // league answers of hundreds of MB asked for meanwhile
};

[[noreturn]] void usage() {
  std::fputs(
      "usage: load_bench --port PORT --pid PID [--home DIR] [options]\n"
      "       load_bench --zib PATH --home DIR [--port PORT] [options]\n"
      "options: --duration S --clients N --idle N --tricklers N --data-share F\n"
      "         --settle S --timeout S --hostile\n",
      stderr);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hostile") {
      o.hostile = true;
      o.idle = 20000;
      o.huge_league_answers = 3;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* v = argv[++i];
    if (a == "--port")
      o.port = std::atoi(v);
    else if (a == "--pid")
      o.pid = std::atoi(v);
    else if (a == "--zib")
      o.zib = v;
    else if (a == "--home")
      o.home = v;
    else if (a == "--duration")
      o.duration = std::atof(v);
    else if (a == "--clients")
      o.clients = std::atoi(v);
    else if (a == "--idle")
      o.idle = std::atoi(v);
    else if (a == "--tricklers")
      o.tricklers = std::atoi(v);
    else if (a == "--data-share")
      o.data_share = std::atof(v);
    else if (a == "--settle")
      o.settle = std::atof(v);
    else if (a == "--timeout")
      o.timeout = std::atof(v);
    else
      usage();
  }
  if (o.zib.empty() && (o.port <= 0 || o.pid <= 0)) usage();
  if (!o.zib.empty() && o.home.empty()) usage();
  if (o.home.empty()) {
    const char* h = std::getenv("HOME");
    if (!h) usage();
    o.home = h;
  }
  return o;
}

// ---------------------------------------------------------------------------
// The server process: its figures from /proc, and starting it.

struct ProcFigures {
  long rss_kb = -1;
  long threads = -1;
  long fds = -1;
};

ProcFigures proc_figures(int pid) {
  ProcFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atol(line.c_str() + 8);
  }
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    f.fds = 0;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++f.fds;
    closedir(d);
  }
  return f;
}

void print_figures(const char* when, const ProcFigures& f) {
  std::printf("  %-30s RSS %7.1f MB   threads %5ld   fds %5ld\n", when, double(f.rss_kb) / 1024,
              f.threads, f.fds);
}

// Starts `zib --port PORT` with HOME=home and its output in a pipe; waits for
// the "dashboard:" line of its banner and returns the port it names.
int start_zib(const Options& o, int* pid_out) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("HOME", o.home.c_str(), 1);
    setenv("ZIB_CODEX_ROOT", (o.home + "/.codex/sessions").c_str(), 1);
    // Nothing to reach: no credentials in this home, and the outside hosts
    // pointed at a closed loopback port all the same.
    setenv("ZIB_ANTHROPIC_BASE", "http://127.0.0.1:9", 1);
    setenv("ZIB_CODEX_BASE", "http://127.0.0.1:9", 1);
    unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
    unsetenv("CLAUDE_CONFIG_DIR");
    const std::string port = std::to_string(o.port > 0 ? o.port : zib::DEFAULT_PORT);
    execl(o.zib.c_str(), o.zib.c_str(), "--port", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  *pid_out = pid;
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) return -1;
    text.append(buf, size_t(n));
    const size_t at = text.find("http://127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      // Keep draining its output so that it never blocks on a full pipe,
      // until it ends (the drain ends with it; nothing waits for that).
      static zib::NoDestructor<zib::ThreadExecutor> drains;
      drains->run([fd = out[0]](std::stop_token) {
        char sink[512];
        while (read(fd, sink, sizeof sink) > 0) {
        }
        close(fd);
      });
      return std::atoi(text.c_str() + at + std::strlen("http://127.0.0.1:"));
    }
  }
}

// CPU seconds the process has used (user and system), from /proc/PID/stat.
double cpu_secs(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 14 and 15: utime, stime
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The kernel's count of connections refused because a listen queue was full
// (TcpExt ListenOverflows), machine-wide.
long listen_overflows() {
  std::ifstream f("/proc/net/netstat");
  std::string names, values;
  while (std::getline(f, names) && std::getline(f, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ListenOverflows") return std::atol(value.c_str());
  }
  return -1;
}

std::string read_token(const std::string& home) {
  std::ifstream f(home + "/.rovurozuduza/session");
  std::string t;
  std::getline(f, t);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  return t;
}

// ---------------------------------------------------------------------------
// One request on a fresh connection.

enum class Outcome { kOk, kConnect, kStatus, kReset, kTimeout, kShort, kWrong };
constexpr int kOutcomes = 7;
const char* const kOutcomeNames[kOutcomes] = {
    "ok", "connect failed", "non-2xx status", "reset", "timeout", "short answer", "other history"};

struct Result {
  Outcome outcome = Outcome::kOk;
  int status = 0;
  int err = 0;  // errno of a connect failure or reset
  double connect_ms = 0;
  double total_ms = 0;
  std::string body;
};

// The insights of a /data answer: whole-history figures, the same in every
// answer while the history stays as it is, so an answer built from part of
// it shows here.
std::string insights_of(const std::string& body) {
  const size_t from = body.find("\"insights\"");
  const size_t to = body.find("\"lifetime\"", from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return {};
  return body.substr(from, to - from);
}

// A connection to 127.0.0.1:`port`; from 127.0.0.`from` when `from` > 1.
int connect_to(int port, int* err, int from = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  if (from > 1) {
    // A server that takes no more connections would hold connect() for
    // minutes: these give up after 2 s (and count as failed).
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(from) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      *err = errno;
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool is_reset(int e) { return e == ECONNRESET || e == EPIPE || e == ECONNABORTED; }

Result do_request(int port, const std::string& bytes, double timeout_secs) {
  Result r;
  const auto t0 = Clock::now();
  const auto deadline =
      t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_secs));
  const int fd = connect_to(port, &r.err);
  r.connect_ms = secs_since(t0) * 1e3;
  auto finish = [&](Outcome o) {
    r.outcome = o;
    r.total_ms = secs_since(t0) * 1e3;
    if (fd >= 0) ::close(fd);
    return r;
  };
  if (fd < 0) return finish(Outcome::kConnect);
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      r.err = errno;
      return finish(Outcome::kReset);
    }
    sent += size_t(n);
  }
  std::string in;
  size_t head_end = std::string::npos;
  long long want = -1;  // body length from Content-Length
  for (;;) {
    if (head_end != std::string::npos && want >= 0 && in.size() >= head_end + 4 + size_t(want))
      break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return finish(Outcome::kTimeout);
    pollfd p{fd, POLLIN, 0};
    const int pr = ::poll(&p, 1, int(left));
    if (pr == 0) return finish(Outcome::kTimeout);
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      r.err = errno;
      return finish(is_reset(r.err) ? Outcome::kReset : Outcome::kShort);
    }
    if (n == 0) break;
    in.append(buf, size_t(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      const std::string head = in.substr(0, head_end);
      if (head.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(head.c_str() + 9);
      std::string lower = head;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      const size_t cl = lower.find("\r\ncontent-length:");
      if (cl != std::string::npos) want = std::atoll(head.c_str() + cl + 17);
    }
  }
  if (head_end == std::string::npos || r.status == 0 ||
      (want >= 0 && in.size() < head_end + 4 + size_t(want)))
    return finish(Outcome::kShort);
  r.body = in.substr(head_end + 4);
  if (r.status < 200 || r.status > 299) return finish(Outcome::kStatus);
  return finish(Outcome::kOk);
}

// ---------------------------------------------------------------------------
// The endpoints and their figures.

struct Endpoint {
  const char* name;
  std::string request;  // the whole request, head and body
};

std::vector<Endpoint> endpoints(int port, const std::string& token) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto post = [&](const char* path, const std::string& body) {
    std::string r = "POST ";
    r += path;
    r += " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
         "\r\nSec-Fetch-Site: same-origin\r\nX-Zib-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
    return r;
  };
  std::string get = "GET /data HTTP/1.1\r\nHost: ";
  get += host + "\r\nX-Zib-Token: " + token + "\r\nAccept: application/json\r\n\r\n";
  // Bodies the page itself sends, with values that leave the settings as
  // they are after the first of each.
  return {
      {"GET /data", get},
      {"POST /theme", post("/theme", R"({"theme":"sushi"})")},
      {"POST /league/notify",
       post("/league/notify", R"({"enabled":true,"start":"9:00","end":"17:00"})")},
      {"POST /league/menubar", post("/league/menubar", R"({"limits":"off","icon":true})")},
  };
}

struct Tally {
  std::vector<double> ms;  // total latency of every answered request
  std::vector<double> connect_ms;
  long outcomes[kOutcomes] = {};
  std::map<int, long> statuses;  // non-2xx statuses
  std::map<int, long> errnos;    // connect failures and resets
  long slow = 0;                 // over one second
  long slow_connects = 0;        // connect() over one second: a SYN sent again
  double first_slow_connect = 1e9, last_slow_connect = -1;  // seconds into the load

  void merge(const Tally& o) {
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    connect_ms.insert(connect_ms.end(), o.connect_ms.begin(), o.connect_ms.end());
    for (int i = 0; i < kOutcomes; ++i) outcomes[i] += o.outcomes[i];
    for (auto [k, v] : o.statuses) statuses[k] += v;
    for (auto [k, v] : o.errnos) errnos[k] += v;
    slow += o.slow;
    slow_connects += o.slow_connects;
    first_slow_connect = std::min(first_slow_connect, o.first_slow_connect);
    last_slow_connect = std::max(last_slow_connect, o.last_slow_connect);
  }
  long requests() const {
    long n = 0;
    for (long v : outcomes) n += v;
    return n;
  }
};

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return NAN;
  const size_t i = size_t(std::ceil(q * double(sorted.size()))) - 1;
  return sorted[std::min(sorted.size() - 1, i)];
}

// ---------------------------------------------------------------------------
// Idle connections and tricklers.

struct SideFigures {
  std::atomic<long> idle_opened{0}, idle_dropped{0}, idle_connect_failed{0};
  std::atomic<long> idle_slow_connects{0};  // connect() over one second
  std::atomic<bool> idle_ready{false};      // all opened once
  std::atomic<long> trickle_started{0}, trickle_dropped{0}, trickle_answered{0};
  std::mutex mu;
  std::vector<double> idle_drop_secs;     // connect to server's close
  std::vector<double> trickle_drop_secs;  // connect to server's close, unanswered
  std::vector<long> trickle_drop_bytes;   // head bytes sent when dropped
};

// Holds `n` connections that send nothing (even ones) or a partial head (odd
// ones), and opens a new one whenever the server drops one.
void hold_idle(int port, int n, bool spread, const std::atomic<bool>& stop, SideFigures& side) {
  struct Held {
    int fd = -1;
    Clock::time_point opened;
  };
  std::vector<Held> held(static_cast<size_t>(n));
  const std::string partial = "GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  auto open_one = [&](size_t i) {
    int err = 0;
    const auto t0 = Clock::now();
    held[i].fd = connect_to(port, &err, spread ? 2 + int(i % 250) : 0);
    held[i].opened = Clock::now();
    if (secs_since(t0) > 1) ++side.idle_slow_connects;
    if (held[i].fd < 0) {
      ++side.idle_connect_failed;
      return;
    }
    ++side.idle_opened;
    if (i % 2) ::send(held[i].fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  };
  for (size_t i = 0; i < held.size() && !stop; ++i) open_one(i);
  side.idle_ready = true;
  std::vector<pollfd> fds(held.size());
  while (!stop) {
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i].fd < 0 && !stop) open_one(i);
      fds[i] = {held[i].fd, POLLIN, 0};
    }
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (size_t i = 0; i < held.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      if (::recv(held[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;  // an answer: drain
      {
        std::lock_guard<std::mutex> lock(side.mu);
        side.idle_drop_secs.push_back(secs_since(held[i].opened));
      }
      ++side.idle_dropped;
      ::close(held[i].fd);
      held[i].fd = -1;
    }
  }
  for (auto& h : held)
    if (h.fd >= 0) ::close(h.fd);
}

// Sends a whole GET /data head one byte at a time, 100-500 ms apart, over and
// over; records whether the server answered or dropped it, and when.
void trickle(int port, const std::string& token, unsigned seed, const std::atomic<bool>& stop,
             SideFigures& side) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> gap(100, 500);
  std::string head = "GET /data HTTP/1.1\r\nHost: 127.0.0.1:";
  head += std::to_string(port) + "\r\nX-Zib-Token: " + token +
          "\r\nUser-Agent: load_bench trickler\r\nAccept: application/json\r\n\r\n";
  while (!stop) {
    int err = 0;
    const int fd = connect_to(port, &err);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ++side.trickle_started;
    const auto opened = Clock::now();
    bool dropped = false;
    size_t sent = 0;
    for (; sent < head.size() && !stop; ++sent) {
      // Wait out the gap, watching for the server closing on us.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, gap(rng)) > 0) {
        char c;
        if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
          dropped = true;
          break;
        }
      }
      if (::send(fd, &head[sent], 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        break;
      }
    }
    if (!dropped && sent == head.size()) {
      // The whole head went: wait for the answer (or the close).
      std::string in;
      char buf[65536];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 35000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, size_t(n));
      }
      if (in.rfind("HTTP/1.1 ", 0) == 0)
        ++side.trickle_answered;
      else
        dropped = true;
    }
    if (dropped) {
      ++side.trickle_dropped;
      std::lock_guard<std::mutex> lock(side.mu);
      side.trickle_drop_secs.push_back(secs_since(opened));
      side.trickle_drop_bytes.push_back(long(sent));
    }
    ::close(fd);
  }
}

// ---------------------------------------------------------------------------

void print_tally(const char* name, Tally& t, double secs) {
  std::sort(t.ms.begin(), t.ms.end());
  std::printf("%-22s %8ld %8.1f %8.2f %8.2f %8.2f %9.2f %9.2f %6ld\n", name, t.requests(),
              double(t.requests()) / secs, percentile(t.ms, 0.5), percentile(t.ms, 0.9),
              percentile(t.ms, 0.99), percentile(t.ms, 0.999), t.ms.empty() ? NAN : t.ms.back(),
              t.slow);
}

void print_range(const char* what, std::vector<double> v) {
  if (v.empty()) return std::printf("  %s: none\n", what), void();
  std::sort(v.begin(), v.end());
  std::printf("  %s: %zu, after %.2f s (min) / %.2f s (median) / %.2f s (max)\n", what, v.size(),
              v.front(), percentile(v, 0.5), v.back());
}

}  // namespace

// The hostile neighbour's other half: a league that answers the reports zib
// sends with bodies of hundreds of MB, three of them at once. It needs a
// league double that zib is pointed at and a zib whose answers are capped;
// until then it is reported as not run.
void huge_league_answers(const Options& o) {
  if (o.huge_league_answers <= 0) return;
  std::printf("  %d huge league answers: not run (no league double in this bench yet)\n",
              o.huge_league_answers);
}

// Every connection here is a descriptor: the soft limit goes to the hard one,
// and the hard one up to what is needed when the system lets it (root).
void raise_descriptors(Options& o) {
  const rlim_t need = rlim_t(o.idle) + rlim_t(o.clients) + rlim_t(o.tricklers) + 256;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur >= need) return;
  rlimit want = lim;
  want.rlim_cur = want.rlim_max = std::max(lim.rlim_max, need);
  if (::setrlimit(RLIMIT_NOFILE, &want) != 0) {
    want.rlim_cur = want.rlim_max = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &want);
  }
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < need) {
    const int fit = int(lim.rlim_cur) - o.clients - o.tricklers - 256;
    std::printf("descriptor limit %ld: %d idle connections instead of %d\n", long(lim.rlim_cur),
                std::max(fit, 0), o.idle);
    o.idle = std::max(fit, 0);
  }
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures so far survive a kill
  Options o = parse_options(argc, argv);
  raise_descriptors(o);
  int pid = o.pid;
  if (!o.zib.empty()) {
    o.port = start_zib(o, &pid);
    if (o.port <= 0) {
      std::fprintf(stderr, "load_bench: %s did not start\n", o.zib.c_str());
      return 1;
    }
  }
  const std::string token = read_token(o.home);
  if (token.empty()) {
    std::fprintf(stderr, "load_bench: no session token in %s/.rovurozuduza/session\n",
                 o.home.c_str());
    return 1;
  }
  std::printf(
      "server: pid %d on 127.0.0.1:%d; %d clients, %d idle, %d tricklers, %.0f s, "
      "/data share %.2f\n",
      pid, o.port, o.clients, o.idle, o.tricklers, o.duration, o.data_share);
  const std::vector<Endpoint> eps = endpoints(o.port, token);

  std::printf("process figures:\n");
  print_figures("at start", proc_figures(pid));
  const Result first = do_request(o.port, eps[0].request, o.timeout);
  std::printf("  first /data: %.1f ms (status %d)\n", first.total_ms, first.status);
  const std::string insights = insights_of(first.body);
  if (insights.empty()) std::printf("  (no insights in the first /data: not compared)\n");
  for (size_t e = 1; e < eps.size(); ++e) {  // settles the settings at their loaded values
    const Result r = do_request(o.port, eps[e].request, o.timeout);
    if (r.outcome != Outcome::kOk)
      std::printf("  warm-up %s: %s (status %d)\n", eps[e].name, kOutcomeNames[int(r.outcome)],
                  r.status);
  }
  const ProcFigures before = proc_figures(pid);
  print_figures("before the load (warmed up)", before);

  std::atomic<bool> stop_side{false}, stop_load{false};
  SideFigures side;
  std::thread idle([&] { hold_idle(o.port, o.idle, o.hostile, stop_side, side); });
  huge_league_answers(o);
  std::vector<std::thread> tricklers;
  for (int i = 0; i < o.tricklers; ++i)
    tricklers.emplace_back(
        [&, i] { trickle(o.port, token, 1000u + unsigned(i), stop_side, side); });

  // The idle connections and the tricklers are in place before the load
  // begins, so that its figures do not include their opening burst.
  const auto opening = Clock::now();
  while (!side.idle_ready && secs_since(opening) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("  %ld idle connections opened in %.2f s (%ld connect() over 1 s)\n",
              long(side.idle_opened), secs_since(opening) - 1, long(side.idle_slow_connects));
  print_figures("with them and the tricklers", proc_figures(pid));

  // The process sampler: min and max over the load, every 250 ms.
  ProcFigures lo{LONG_MAX, LONG_MAX, LONG_MAX}, hi{0, 0, 0};
  std::thread sampler([&] {
    while (!stop_load) {
      const ProcFigures f = proc_figures(pid);
      if (f.rss_kb >= 0) {
        lo = {std::min(lo.rss_kb, f.rss_kb), std::min(lo.threads, f.threads),
              std::min(lo.fds, f.fds)};
        hi = {std::max(hi.rss_kb, f.rss_kb), std::max(hi.threads, f.threads),
              std::max(hi.fds, f.fds)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  std::vector<std::vector<Tally>> tallies(size_t(o.clients), std::vector<Tally>(eps.size()));
  const long overflows0 = listen_overflows();
  const double cpu0 = cpu_secs(pid);
  const auto t0 = Clock::now();
  const auto end =
      t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c)
    clients.emplace_back([&, c] {
      std::mt19937 rng(unsigned(c) * 7919u + 1u);
      std::uniform_real_distribution<double> pick(0, 1);
      std::vector<Tally>& mine = tallies[size_t(c)];
      while (Clock::now() < end) {
        const double x = pick(rng);
        const size_t e =
            x < o.data_share
                ? 0
                : 1 + std::min<size_t>(2, size_t((x - o.data_share) / (1 - o.data_share) * 3));
        Result r = do_request(o.port, eps[e].request, o.timeout);
        if (e == 0 && r.outcome == Outcome::kOk && !insights.empty() &&
            insights_of(r.body) != insights)
          r.outcome = Outcome::kWrong;
        Tally& t = mine[e];
        ++t.outcomes[int(r.outcome)];
        if (r.outcome == Outcome::kStatus) ++t.statuses[r.status];
        if (r.outcome == Outcome::kConnect || r.outcome == Outcome::kReset) ++t.errnos[r.err];
        if (r.outcome == Outcome::kOk || r.outcome == Outcome::kStatus ||
            r.outcome == Outcome::kWrong) {
          t.ms.push_back(r.total_ms);
          t.connect_ms.push_back(r.connect_ms);
          if (r.total_ms > 1000) ++t.slow;
        }
        if (r.connect_ms > 1000) {
          ++t.slow_connects;
          const double at = secs_since(t0) - r.total_ms / 1e3;
          t.first_slow_connect = std::min(t.first_slow_connect, at);
          t.last_slow_connect = std::max(t.last_slow_connect, at);
        }
        if (r.outcome == Outcome::kConnect)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  for (auto& t : clients) t.join();
  const double secs = secs_since(t0);
  const long overflows = listen_overflows() - overflows0;
  const double cpu = cpu_secs(pid) - cpu0;
  // Side figures as they stood at the end of the load.
  const long idle_dropped = side.idle_dropped, idle_opened = side.idle_opened;
  stop_side = true;
  idle.join();
  for (auto& t : tricklers) t.join();
  stop_load = true;
  sampler.join();

  std::printf("\nload: %.1f s, one fresh connection per request\n", secs);
  std::printf("%-22s %8s %8s %8s %8s %8s %9s %9s %6s\n", "endpoint", "requests", "req/s", "p50 ms",
              "p90 ms", "p99 ms", "p99.9 ms", "max ms", ">1 s");
  Tally all;
  for (size_t e = 0; e < eps.size(); ++e) {
    Tally t;
    for (auto& per : tallies) t.merge(per[e]);
    all.merge(t);
    print_tally(eps[e].name, t, secs);
    for (int k = 1; k < kOutcomes; ++k)
      if (t.outcomes[k]) std::printf("    %s: %ld\n", kOutcomeNames[k], t.outcomes[k]);
    for (auto [status, n] : t.statuses) std::printf("    status %d: %ld\n", status, n);
    for (auto [err, n] : t.errnos) std::printf("    errno %s: %ld\n", std::strerror(err), n);
  }
  print_tally("all", all, secs);
  std::sort(all.connect_ms.begin(), all.connect_ms.end());
  std::printf("connect(): p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms\n",
              percentile(all.connect_ms, 0.5), percentile(all.connect_ms, 0.99),
              percentile(all.connect_ms, 0.999),
              all.connect_ms.empty() ? NAN : all.connect_ms.back());
  if (all.slow_connects)
    std::printf("connect() over 1 s: %ld, started %.1f-%.1f s into the load\n", all.slow_connects,
                all.first_slow_connect, all.last_slow_connect);
  std::printf(
      "listen queue overflows (TcpExt ListenOverflows, machine-wide) during the load: %ld\n",
      overflows);
  if (cpu0 < 0 || cpu < 0)
    std::printf("server CPU during the load: unknown (the process is gone)\n");
  else
    std::printf(
        "server CPU during the load: %.1f s (%.1f cores busy on average), %.1f ms per "
        "request\n",
        cpu, cpu / secs, all.requests() ? cpu * 1e3 / double(all.requests()) : NAN);
  std::printf("errors:");
  for (int k = 1; k < kOutcomes; ++k) std::printf(" %s %ld;", kOutcomeNames[k], all.outcomes[k]);
  std::printf("\n");

  std::printf(
      "\nidle connections: %ld opened, %ld dropped by the server during the load, %ld "
      "connect failures\n",
      idle_opened, idle_dropped, long(side.idle_connect_failed));
  print_range("dropped", side.idle_drop_secs);
  std::printf("tricklers: %ld heads started, %ld answered, %ld dropped\n",
              long(side.trickle_started), long(side.trickle_answered), long(side.trickle_dropped));
  print_range("dropped", side.trickle_drop_secs);
  if (!side.trickle_drop_bytes.empty())
    std::printf("  head bytes sent when dropped: %ld-%ld\n",
                *std::min_element(side.trickle_drop_bytes.begin(), side.trickle_drop_bytes.end()),
                *std::max_element(side.trickle_drop_bytes.begin(), side.trickle_drop_bytes.end()));

  std::printf("\nprocess figures:\n");
  print_figures("before", before);
  print_figures("during (min)", lo);
  print_figures("during (max)", hi);
  ProcFigures after;
  const auto settle0 = Clock::now();
  while (secs_since(settle0) < o.settle) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    after = proc_figures(pid);
  }
  char label[64];
  std::snprintf(label, sizeof label, "after (+%.0f s, all closed)", o.settle);
  print_figures(label, after);

  if (!o.zib.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return 0;
}

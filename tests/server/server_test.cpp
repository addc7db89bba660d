#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/analytics/ledger.h"
#include "core/league/connection.h"
#include "core/server/dashboard.h"
#include "core/server/page_policy.h"
#include "core/server/session.h"
#include "core/state/config.h"
#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "core/sys/utf8.h"
#include "core/sys/watched_listing.h"
#include "tests/support/dashboard_server.h"
#include "tests/support/fake_platform.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transcript_lines.h"

namespace zib {
namespace {

using testing::Assistant;
using testing::parse_response;
using testing::raw_request;
using testing::RawResponse;
using Json = nlohmann::ordered_json;

class ServerTest : public testing::DashboardServerTest {
 protected:
  RawResponse get(const std::string& target, const std::string& headers = "") {
    return parse_response(raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                std::to_string(port) + "\r\n" + headers + "\r\n"));
  }
  RawResponse post(const std::string& target, const std::string& headers,
                   const std::string& body = "") {
    return parse_response(raw_request(
        port, "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n" + body));
  }
  std::string p() const { return std::to_string(port); }
};

TEST_F(ServerTest, HostMustNameThisLoopbackServer) {
  struct Case {
    std::string host_line;  // the whole header line, or empty for none
    int status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + p(), 200},
      {"Host: localhost", 200},
      {"Host: LOCALHOST:" + p(), 200},
      {"Host: [::1]:" + p(), 200},
      {"Host: 127.0.0.1", 200},
      {"Host: evil.example", 403},
      {"Host: localhost.evil", 403},
      {"Host: ", 403},
      {"", 403},
      {"Host: 127.0.0.1:" + std::to_string(port + 1), 403},
      {"Host: localtest.me:" + p(), 403},  // a name that resolves to loopback
  };
  for (const auto& c : cases) {
    std::string req =
        "GET /data HTTP/1.1\r\n" + (c.host_line.empty() ? "" : c.host_line + "\r\n") + "\r\n";
    RawResponse r = parse_response(raw_request(port, req));
    EXPECT_EQ(r.status, c.status) << c.host_line;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"ok":false,"error":"local requests only"})");
    }
  }
}

TEST_F(ServerTest, CrossSiteRequestsAreRefused) {
  struct Case {
    std::string header;
    int status;
  };
  const Case cases[] = {
      {"Origin: null", 403},
      {"Origin: http://127.0.0.1:" + p(), 200},
      {"Origin: http://localhost:" + p(), 200},
      {"Origin: http://127.0.0.1:" + p() + ".evil.example", 403},
      {"Origin: http://127.0.0.1:" + std::to_string(port + 1), 403},
      {"Origin: https://127.0.0.1:" + p(), 403},
      {"Sec-Fetch-Site: cross-site", 403},
      {"Sec-Fetch-Site: same-origin", 200},
      {"Sec-Fetch-Site: none", 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get("/data", c.header + "\r\n").status, c.status) << c.header;
}

TEST_F(ServerTest, PostsNeedTheSessionToken) {
  const std::string t = kToken;
  struct Case {
    std::string target, headers;
    int status;
  };
  const Case cases[] = {
      {"/nope?k=" + t, "", 400},  // authorised: the action answers
      {"/nope", "X-Zib-Token: " + t + "\r\n", 400},
      {"/nope", "Cookie: a=b; zib_session=" + t + "; c=d\r\n", 400},
      {"/nope?k=", "X-Zib-Token: " + t + "\r\n", 400},       // an empty k falls through
      {"/nope?k=wrong", "X-Zib-Token: " + t + "\r\n", 403},  // k wins over the header
      {"/nope?k=" + t.substr(1), "", 403},                   // one byte short
      {"/nope?k=" + t + "x", "", 403},                       // one byte longer
      {"/nope?k=" + t.substr(0, 31) + "%C3%A9", "", 403},    // not ASCII
      {"/nope", "Content-Type: text/plain\r\nContent-Length: 2\r\n", 403},
  };
  for (const auto& c : cases) {
    RawResponse r =
        post(c.target, c.headers, c.headers.find("Length: 2") != std::string::npos ? "{}" : "");
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.headers;
    if (c.status == 400) {
      EXPECT_EQ(r.body, R"({"ok": false, "error": "unknown action"})");
    } else {
      EXPECT_EQ(r.body,
                R"({"ok":false,"error":"zib restarted — reopen this window from the zib menu"})");
    }
  }
  // Signed out, the backfill says what it needs.
  EXPECT_EQ(post("/league/backfill?k=" + t, "").body,
            R"({"ok": false, "error": "log in first to fill in your backlog"})");
  EXPECT_EQ(post("/theme?k=" + t, "").status, 200);
}

TEST_F(ServerTest, BodiesAreCheckedBeforeTheAction) {
  const std::string k = std::string("/nope?k=") + kToken;
  struct Case {
    std::string headers, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"Content-Length: 1048577\r\n", "", 413, R"({"ok":false,"error":"request too large"})"},
      {"Content-Length: abc\r\n", "", 413, R"({"ok":false,"error":"request too large"})"},
      {"Content-Length: -1\r\n", "", 413, R"({"ok":false,"error":"request too large"})"},
      {"Content-Length: 2\r\n", "[]", 400, R"({"ok":false,"error":"bad json"})"},
      {"Content-Length: 3\r\n", "{x}", 400, R"({"ok":false,"error":"bad json"})"},
      {"", "", 400, R"({"ok": false, "error": "unknown action"})"},  // no body: an empty object
      {"Content-Length: 2\r\n", "{}", 400, R"({"ok": false, "error": "unknown action"})"},
  };
  for (const auto& c : cases) {
    RawResponse r = post(k, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.headers << c.body;
    EXPECT_EQ(r.body, c.answer) << c.headers << c.body;
  }
  // A chunked body is never read, whatever its size.
  RawResponse r = post(k, "Transfer-Encoding: chunked\r\n", "200000\r\n" + std::string(4096, 'x'));
  EXPECT_EQ(r.status, 501);
}

std::string lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A body is read as the settings are, so that whatever an action stores from
// it reads back: a body exactly as deep as the limit is taken, one level more
// is refused, and the settings keep every key either way.
TEST_F(ServerTest, BodiesNestAsDeepAsTheSettingsReadBack) {
  const std::string settings =
      R"({"server_url": "http://127.0.0.1:9", "teams": [{"id": "t1", "name": "A"}], )"
      R"("github_login": "ada", "chain_statusline": "mine"})";
  dir.write("home/.rovurozuduza/config.json", settings);
  const std::string target = std::string("/league/active?k=") + kToken;
  auto post_json = [&](const std::string& body) {
    return post(target, "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  };
  const std::string at_limit = "{\"team_id\": " + lists(MAX_JSON_DEPTH - 1) + "}";
  const std::string past_limit = "{\"team_id\": " + lists(MAX_JSON_DEPTH) + "}";

  EXPECT_EQ(post_json(past_limit).status, 400);
  EXPECT_EQ(load_config(*platform), Json::parse(settings));

  RawResponse taken = post_json(at_limit);
  EXPECT_EQ(taken.status, 200) << taken.body;
  Json want = Json::parse(settings);
  want["active_team"] = Json::parse(lists(MAX_JSON_DEPTH - 1));
  EXPECT_EQ(load_config(*platform), want);

  // A settings file that cannot be read fails the change and stays as it is.
  const std::string unreadable =
      "{\"server_url\": \"http://127.0.0.1:9\", \"a\": " + lists(MAX_JSON_DEPTH) + "}";
  dir.write("home/.rovurozuduza/config.json", unreadable);
  EXPECT_EQ(post_json(at_limit).status, 500);
  EXPECT_EQ(read_small_file(config_path(*platform)), unreadable);
}

// Files of the user's and of the status line nested far past the limit are
// read as unusable, never followed down: the page still gets its data, and the
// install reports that it could not read Claude Code's settings.
TEST_F(ServerTest, DeeplyNestedFilesAreUnreadableNotFatal) {
  dir.write("home/.rovurozuduza/usage.json", "{\"five_hour\": " + lists(200'000) + "}");
  dir.write("home/.rovurozuduza/live_limits.json", lists(200'000));
  RawResponse data = get("/data");
  EXPECT_EQ(data.status, 200);
  EXPECT_TRUE(Json::parse(data.body).is_object());

  const std::string claude = "{\"statusLine\": " + lists(100'000) + "}";
  dir.write("home/.claude/settings.json", claude);
  RawResponse install =
      post(std::string("/league/install-statusline?k=") + kToken, "Content-Length: 2\r\n", "{}");
  EXPECT_EQ(install.status, 400);
  EXPECT_NE(install.body.find("couldn't read"), std::string::npos) << install.body;
  EXPECT_EQ(read_small_file(platform->home() / ".claude" / "settings.json"), claude);
}

TEST_F(ServerTest, OnlyGetAndPost) {
  for (const char* m : {"PUT", "DELETE", "PATCH", "HEAD", "OPTIONS", "BREW"}) {
    RawResponse r = parse_response(
        raw_request(port, std::string(m) + " /data HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(r.status, 501) << m;
  }
}

// What a request is answered from, kept from the builds before it (the
// listing, the parsed files, the days and their summaries), gives the bytes a
// build from nothing gives: before and after files change between two
// requests, and as the time of day moves on.
TEST_F(ServerTest, DataKeptBetweenRequestsIsWhatAFreshBuildGives) {
  auto line = [](const char* ts, int64_t out, const char* path) {
    Assistant a;
    a.ts = ts;
    a.usage = {out, 3};
    a.blocks = testing::tool_use("Edit", path);
    return a.line();
  };
  const auto past = dir.write("home/.claude/projects/p/past.jsonl",
                              line("2025-03-06T00:30:00Z", 40, "/p/x.c") +
                                  line("2025-03-07T00:20:00Z", 70, "/p/y.c") +
                                  line("2025-03-07T05:00:00Z", 90, "/p/x.c"));
  const auto today = platform->claude_projects_root() / "p/s.jsonl";
  auto fresh = [&] {
    clear_parse_cache();
    forget_watched_listings();
    return get("/data").body;
  };
  const std::string first = get("/data").body;
  ASSERT_NE(first.find("\"parse_errors\": 0"), std::string::npos);
  EXPECT_EQ(get("/data").body, first);
  EXPECT_EQ(fresh(), first);

  get("/data");
  std::ofstream(past, std::ios::app) << line("2025-03-07T00:40:00Z", 11, "/p/z.c");
  std::ofstream(today, std::ios::app) << line("2025-03-08T00:50:00Z", 13, "/p/z.c");
  dir.write("home/.claude/projects/new/n.jsonl", line("2025-03-06T00:10:00Z", 17, "/p/n.c"));
  const std::string after = get("/data").body;
  EXPECT_NE(after, first);
  EXPECT_EQ(fresh(), after);

  get("/data");
  platform->set_now(1741392100 + 3 * 3600);  // the ghosts' time of day moves on
  const std::string later = get("/data").body;
  EXPECT_NE(later, after);
  EXPECT_EQ(fresh(), later);

  // One session grows, today and on a past day: its days are spliced into
  // the last map, the others keep their summaries.
  for (const char* ts : {"2025-03-08T02:00:00Z", "2025-03-07T06:00:00Z"}) {
    get("/data");
    std::ofstream(today, std::ios::app) << line(ts, 5, "/p/w.c");
    const std::string grown = get("/data").body;
    EXPECT_NE(grown, later);
    EXPECT_EQ(fresh(), grown) << ts;
  }
}

// The value of header `name` in `r`, empty when it is not there.
std::string header_value(const RawResponse& r, const std::string& name) {
  const size_t at = r.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t begin = at + name.size() + 4;
  return r.head.substr(begin, r.head.find("\r\n", begin) - begin);
}

// The page may reach the league it is configured for, a loopback one too, and
// no other; an address the URL policy refuses leaves the default league.
TEST_F(ServerTest, PagePolicyFollowsTheConfiguredLeague) {
  const struct {
    const char* server_url;
    const char* connect_src;
  } cases[] = {
      {"http://127.0.0.1:8123/", "connect-src 'self' http://127.0.0.1:8123;"},
      {"http://[::1]:9000", "connect-src 'self' http://[::1]:9000;"},
      {"https://League.Example.org/api/", "connect-src 'self' https://league.example.org;"},
      {"http://league.example.org", nullptr},  // refused: the built-in league
      {"https://a.example; script-src *", "connect-src 'self';"},
  };
  const std::string built_in = "connect-src 'self' " + url_origin(DEFAULT_SERVER_URL) + ";";
  for (const auto& c : cases) {
    save_config(*platform, {{"server_url", c.server_url}});
    const std::string csp = header_value(get("/"), "Content-Security-Policy");
    const std::string want = c.connect_src ? c.connect_src : built_in;
    EXPECT_NE(csp.find(want), std::string::npos) << c.server_url << "\n" << csp;
    EXPECT_EQ(csp.find("*"), std::string::npos) << csp;
  }
}

TEST_F(ServerTest, PageDataAndHeaders) {
  RawResponse page = get(std::string("/?k=") + kToken);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.has_header("Content-Type: text/html; charset=utf-8"));
  // HttpOnly: a page on another port of 127.0.0.1 shares the cookie jar.
  EXPECT_TRUE(page.has_header(std::string("Set-Cookie: zib_session=") + kToken +
                              "; Path=/; HttpOnly; SameSite=Strict"));
  EXPECT_TRUE(page.has_header("Cache-Control: no-store"));
  // Only the page's own inline script and style, by hash; only its own
  // server, the default league and the avatar host.
  const std::string b64 = "'sha256-[A-Za-z0-9+/]{43}='";
  const std::string csp = header_value(page, "Content-Security-Policy");
  const std::string league = url_origin(DEFAULT_SERVER_URL);
  ASSERT_FALSE(league.empty());
  const size_t at = csp.find(" " + league + ";");
  ASSERT_NE(at, std::string::npos) << csp;
  const std::regex policy(
      "default-src 'none'; script-src " + b64 + " " + b64 + "; style-src " + b64 +
      "; img-src 'self' data: https://avatars\\.githubusercontent\\.com; connect-src 'self' "
      "LEAGUE; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_TRUE(std::regex_match(
      csp.substr(0, at + 1) + "LEAGUE" + csp.substr(at + 1 + league.size()), policy))
      << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);
  // Headers go out in their fixed order.
  const size_t ct = page.head.find("Content-Type:"), cl = page.head.find("Content-Length:"),
               xc = page.head.find("X-Content-Type-Options:"),
               rp = page.head.find("Referrer-Policy:"), cp = page.head.find("Content-Security"),
               cc = page.head.find("Cache-Control:"), ck = page.head.find("Set-Cookie:");
  EXPECT_TRUE(ct < cl && cl < xc && xc < rp && rp < cp && cp < cc && cc < ck) << page.head;
  EXPECT_NE(page.body.find("<title>zib · your coding buddy</title>"), std::string::npos);

  RawResponse bare = get("/index.html");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.head.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(bare.body, page.body);

  RawResponse data = get("/data?x=1");
  EXPECT_EQ(data.status, 200);
  EXPECT_TRUE(data.has_header("Content-Type: application/json"));
  EXPECT_TRUE(data.has_header("X-Content-Type-Options: nosniff"));
  EXPECT_TRUE(data.has_header("Referrer-Policy: no-referrer"));
  EXPECT_EQ(data.head.find("Content-Security-Policy"), std::string::npos);
  EXPECT_TRUE(data.has_header("Cache-Control: no-store"));
  EXPECT_LT(data.head.find("Referrer-Policy:"), data.head.find("Cache-Control:"));
  auto doc = nlohmann::ordered_json::parse(data.body);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "computed_at", "now_secs", "today_date", "has_data", "parse_errors", "record",
                "today", "work_tokens", "metrics", "ghosts", "vantor", "top_days", "league",
                "insights", "lifetime", "codex_lifetime", "usage_limits", "statusline_installed"}));
  EXPECT_EQ(doc["today"]["output_tokens"], 100);
  EXPECT_EQ(doc["league"]["configured"], false);
  EXPECT_EQ(doc["league"]["agents"], nlohmann::ordered_json::parse(R"(["claude"])"));
  EXPECT_EQ(doc["insights"]["peak_hour"], 0);
  EXPECT_TRUE(doc["lifetime"].is_null());
  EXPECT_TRUE(doc["usage_limits"].is_null());    // nothing captured yet
  EXPECT_TRUE(doc["codex_lifetime"].is_null());  // no fetch has finished yet
  EXPECT_EQ(doc["statusline_installed"], false);
  EXPECT_EQ(doc["today_date"], "2025-03-08");

  RawResponse missing = get("/favicon.ico");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");
  EXPECT_TRUE(missing.has_header("Content-Type: text/plain"));
}

TEST_F(ServerTest, IdleAndSlowClientsDoNotBlockOthers) {
  std::vector<net::Socket> idle;
  for (int i = 0; i < 50; ++i) {
    const net::Socket fd = testing::connect_loopback(port);
    ASSERT_NE(fd, net::kNoSocket);
    net::send_some(fd, "GET /da", 7);  // a request that never ends
    idle.push_back(fd);
  }
  EXPECT_EQ(get("/data").status, 200);
  for (net::Socket fd : idle) net::close_socket(fd);
}

TEST(HttpServer, ATricklingClientIsDroppedAtTheDeadline) {
  auto server = HttpServer::bind_loopback(0, 1.0);
  ThreadExecutor connections;
  std::thread loop([&] {
    server->serve([](const HttpRequest&, const BodyReader&) { return HttpResponse{}; },
                  connections);
  });
  const net::Socket fd = testing::connect_loopback(server->port());
  bool dropped = false;
  // One byte every 200 ms would never finish a request; the server gives up
  // after its 1-second deadline and closes the connection.
  for (int i = 0; i < 50 && !dropped; ++i) {
    if (net::send_some(fd, "G", 1) != 1) dropped = true;
    if (net::wait_readable(fd, 200) > 0) {
      char c;
      if (net::recv_some(fd, &c, 1) <= 0) dropped = true;
    }
  }
  EXPECT_TRUE(dropped);
  net::close_socket(fd);
  server->stop();
  loop.join();
}

// True when the server has closed `fd`: readable, with nothing to read.
bool closed_by_server(net::Socket fd, int wait_ms) {
  if (net::wait_readable(fd, wait_ms) <= 0) return false;
  char c;
  return net::recv_some(fd, &c, 1) <= 0;
}

// Answers every request "hi".
HttpResponse answer_hi(const HttpRequest&, const BodyReader&) {
  HttpResponse r;
  r.headers = {{"Content-Length", "2"}};
  r.body = "hi";
  return r;
}

TEST(HttpServer, AtTheCapTheOldestIdleConnectionGoesForANewRequest) {
  constexpr size_t kCap = 4;
  auto server = HttpServer::bind_loopback(0, 600);
  server->set_max_connections(kCap);
  ThreadExecutor connections;
  std::thread loop([&] { server->serve(answer_hi, connections); });
  // Idle connections in the order they were opened: some silent, some with
  // part of a head, the cap's worth open before each request.
  std::deque<net::Socket> idle;
  for (int round = 0; round < 3; ++round) {
    while (idle.size() < kCap) {
      const net::Socket fd = testing::connect_loopback(server->port());
      ASSERT_NE(fd, net::kNoSocket);
      if (idle.size() % 2) net::send_some(fd, "GET /da", 7);
      idle.push_back(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // taken in this order
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const RawResponse r = parse_response(raw_request(server->port(), "GET / HTTP/1.1\r\n\r\n", 10));
    EXPECT_EQ(r.status, 200) << "round " << round;
    EXPECT_EQ(r.body, "hi") << "round " << round;
    EXPECT_EQ(server->shed(), size_t(round + 1));
    // The oldest went; the newer ones are still open.
    EXPECT_TRUE(closed_by_server(idle.front(), 5000)) << "round " << round;
    for (size_t i = 1; i < idle.size(); ++i)
      EXPECT_FALSE(closed_by_server(idle[i], 0)) << "round " << round << ", idle " << i;
    net::close_socket(idle.front());
    idle.pop_front();
  }
  for (net::Socket fd : idle) net::close_socket(fd);
  server->stop();
  loop.join();
}

TEST(HttpServer, AtTheCapWithEveryConnectionServedANewOneWaitsItsTurn) {
  auto server = HttpServer::bind_loopback(0, 600);
  server->set_max_connections(1);
  ThreadExecutor connections;
  std::atomic<bool> held{true};
  std::atomic<int> served{0};
  std::thread loop([&] {
    server->serve(
        [&](const HttpRequest&, const BodyReader&) {
          if (served.fetch_add(1) == 0)
            while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          HttpResponse r;
          r.headers = {{"Content-Length", "2"}};
          r.body = "hi";
          return r;
        },
        connections);
  });
  const net::Socket first = testing::connect_loopback(server->port());
  ASSERT_NE(first, net::kNoSocket);
  net::send_some(first, "GET / HTTP/1.1\r\n\r\n", 18);
  for (int i = 0; i < 10000 && served == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(served, 1);
  // The one connection allowed is being served: the next waits, unshed.
  const net::Socket second = testing::connect_loopback(server->port());
  ASSERT_NE(second, net::kNoSocket);
  net::send_some(second, "GET / HTTP/1.1\r\n\r\n", 18);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(served, 1);
  EXPECT_EQ(server->shed(), 0u);
  held = false;
  EXPECT_EQ(parse_response(testing::read_all(first, 10)).status, 200);
  EXPECT_EQ(parse_response(testing::read_all(second, 10)).body, "hi");
  EXPECT_EQ(served, 2);
  net::close_socket(first);
  net::close_socket(second);
  server->stop();
  loop.join();
}

TEST(MakeServer, WalksToTheNextFreePort) {
  auto taken = HttpServer::bind_loopback(0);
  const int busy = taken->port();
  testing::TempDir dir;
  testing::FakePlatform platform(dir.path());
  DashboardServer s = make_server(platform, dir.path(), busy, "t");
  EXPECT_NE(s.port(), busy);
  EXPECT_LE(s.port(), busy + 19);
  EXPECT_EQ(s.handler->port(), s.port());
  HttpRequest req;
  req.headers = {{"Host", "127.0.0.1:" + std::to_string(busy)}};
  EXPECT_FALSE(s.handler->is_local_request(req));
  req.headers = {{"Host", "127.0.0.1:" + std::to_string(s.port())}};
  EXPECT_TRUE(s.handler->is_local_request(req));
  req.headers = {{"Host", "localhost"}};
  EXPECT_TRUE(s.handler->is_local_request(req));
}

TEST(SessionToken, ReusedWhenValidElseMinted) {
  struct Case {
    std::string file;
    bool reused;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", true},    // 26 characters
      {"  abcdefghijklmnopqrst_-12\n", true},  // trimmed
      {"abcdefg", false},
      {"abcdefghijklmnopqrstuvwxy!", false},
      {std::string(65, 'a'), false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::FakePlatform platform(dir.path());
    dir.write(".rovurozuduza/session", c.file);
    std::string t = settle_session_token(platform);
    if (c.reused) {
      EXPECT_EQ(t, std::string(strip_py(c.file)));
    } else {
      EXPECT_EQ(t.size(), 32u) << c.file;
      EXPECT_TRUE(is_reusable_token(t));
    }
  }
  testing::TempDir dir;
  testing::FakePlatform platform(dir.path());
  const std::string t = settle_session_token(platform);  // no file at all
  EXPECT_EQ(t.size(), 32u);
  EXPECT_NE(t, settle_session_token(platform));  // minted afresh each time
  write_session_token(platform, t);
  EXPECT_EQ(settle_session_token(platform), t);
#ifndef _WIN32  // no modes on Windows
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / ".rovurozuduza/session").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(dashboard_url(8771, "a+b"), "http://127.0.0.1:8771/?k=a%2Bb");
}

// Refuses its first jobs the way std::thread does when the process may start
// no more threads, then runs them.
class StingyExecutor final : public Executor {
 public:
  explicit StingyExecutor(int refusals) : refusals_(refusals) {}
  bool run(Job job) override {
    if (refusals_.fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread");
    return threads_.run(std::move(job));
  }
  void shutdown() override { threads_.shutdown(); }

 private:
  std::atomic<int> refusals_;
  ThreadExecutor threads_;
};

TEST(HttpServer, AConnectionThatGetsNoThreadIsClosedAndServingGoesOn) {
  auto server = HttpServer::bind_loopback(0, 5.0);
  StingyExecutor connections(2);
  std::thread loop([&] { server->serve(answer_hi, connections); });
  for (int i = 0; i < 2; ++i) {
    const net::Socket fd = testing::connect_loopback(server->port());
    ASSERT_NE(fd, net::kNoSocket);
    net::send_some(fd, "GET / HTTP/1.1\r\n\r\n", 18);  // a job is asked for once the head is in
    // Closed at once, unanswered: readable within a second, with nothing to read.
    ASSERT_GT(net::wait_readable(fd, 1000), 0) << "connection " << i << " left open";
    char c;
    EXPECT_LE(net::recv_some(fd, &c, 1), 0) << "connection " << i;
    net::close_socket(fd);
  }
  const RawResponse r = parse_response(raw_request(server->port(), "GET / HTTP/1.1\r\n\r\n", 5));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi");
  server->stop();
  loop.join();
}

// Every build of the days map asks for the Codex root once, at its start;
// while `held` is set that call waits, which holds the build there.
class HeldBuildPlatform : public testing::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  std::optional<std::string> getenv(std::string_view name) const override {
    if (name == "ZIB_CODEX_ROOT") {
      ++builds;
      while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return FakePlatform::getenv(name);
  }
  mutable std::atomic<int> builds{0};
  std::atomic<bool> held{false};
};

TEST(DashboardData, ConcurrentRequestsShareBuildsStartedAfterTheyCame) {
  testing::TempDir dir;
  testing::Assistant a;
  a.usage = {100, 10};
  dir.write("home/.claude/projects/p/s.jsonl", a.line());
  auto platform = std::make_unique<HeldBuildPlatform>(dir.path() / "home");
  platform->set_now(1741392100 + 3600);
  DashboardServer server = make_server(*platform, platform->claude_projects_root(), 0, "t");
  std::thread loop([&] { server.run(); });
  const std::string get =
      "GET /data HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  auto data = [&] { return parse_response(raw_request(server.port(), get, 20)); };

  // One request's build is held at its start; 16 more come meanwhile.
  platform->held = true;
  RawResponse first;
  std::thread first_client([&] { first = data(); });
  for (int i = 0; i < 10000 && platform->builds == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(platform->builds, 1) << "the first request's build never began";
  constexpr int kLate = 16;
  std::vector<RawResponse> late(kLate);
  std::vector<std::thread> clients;
  for (int i = 0; i < kLate; ++i) clients.emplace_back([&, i] { late[size_t(i)] = data(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(platform->builds, 1) << "a build started while another ran";
  platform->held = false;
  first_client.join();
  for (auto& c : clients) c.join();

  // The late requests were not answered from the build already under way
  // when they came, nor each with a build of its own: one more build (two or
  // three should some be slow to arrive) answered them all alike.
  EXPECT_GE(platform->builds, 2);
  EXPECT_LE(platform->builds, 4);
  EXPECT_EQ(first.status, 200);
  for (const auto& r : late) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, first.body);
  }
  server.http->stop();
  loop.join();
}
}  // namespace
}  // namespace zib

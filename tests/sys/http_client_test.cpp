// The one HTTP client, against doubles on 127.0.0.1: answers of any status
// come back whole, no answer is status 0 with the reason, and an answer past
// the caller's size limit is refused as soon as the limit is passed.
#include "core/sys/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/fake_league.h"
#include "tests/support/hostile_league.h"

namespace zib {
namespace {

TEST(HttpSend, AnswersOfAnyStatusComeBackWhole) {
  testing::FakeLeague server;
  testing::FakeLeague::Answer ok{200, "{\"a\": 1}"};
  ok.headers = {{"X-Twice", "first"}, {"X-Mixed-Case", "v"}};
  server.answer("/ok", ok);
  server.answer("/boom", {500, "{\"error\": \"boom\"}"});

  HttpCall call;
  call.method = "POST";
  call.url = server.url() + "/ok?x=1";
  call.headers = {{"Content-Type", "application/json"}, {"X-Mine", "yes"}};
  call.body = "{\"b\": 2}";
  const HttpResult r = http_send(call);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"a\": 1}");
  auto header = [&](const char* name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(header("x-mixed-case"), "v");
  EXPECT_EQ(header("content-type"), "application/json");
  ASSERT_EQ(server.requests("/ok").size(), 1u);
  const auto seen = server.requests("/ok")[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "{\"b\": 2}");
  EXPECT_EQ(seen.header("X-Mine"), "yes");

  const HttpResult failed = http_send(HttpCall{"GET", server.url() + "/boom", {}, {}, 5});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "{\"error\": \"boom\"}");
  EXPECT_EQ(http_send(HttpCall{"GET", server.url() + "/nothing", {}, {}, 5}).status, 404);
}

TEST(HttpSend, NoAnswerIsStatusZeroWithTheReason) {
  testing::FakeLeague slow;
  slow.answer("/slow", {200, "late", "text/plain", 1});
  const std::string closed = [] {
    testing::FakeLeague gone;
    return gone.url();
  }();
  struct Case {
    std::string url;
    double timeout;
  };
  const Case cases[] = {
      {closed + "/x", 5},           // nothing listens any more
      {slow.url() + "/slow", 0.3},  // the answer comes after the time limit
      {"ftp://127.0.0.1/file", 5},  // not a protocol we speak
  };
  for (const auto& c : cases) {
    const HttpResult r = http_send(HttpCall{"GET", c.url, {}, {}, c.timeout});
    EXPECT_EQ(r.status, 0) << c.url;
    EXPECT_FALSE(r.error.empty()) << c.url;
    EXPECT_TRUE(r.body.empty()) << c.url;
  }
}

using Hostile = testing::HostileLeague;

// Waits (a bounded while) for the double to see the client go away, so that
// what it counts as sent is final.
void wait_for_cut(const Hostile& server) {
  for (int i = 0; i < 1000 && server.cut() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// What the kernel's socket buffers on both sides of a loopback connection
// may hold beyond what the client read: the double's count of bytes sent may
// run this far past the limit, and no further.
constexpr uint64_t kInFlight = 24u << 20;

TEST(HttpSend, AHugeAnswerFailsAtTheLimitWithoutReadingTheRest) {
  struct Case {
    const char* label;
    Hostile::Kind kind;
    size_t asked;    // the caller's limit
    size_t limit;    // the limit applied
    bool head;       // refused for its head rather than its body
    bool cut_short;  // the client stops reading at the limit
  };
#ifdef _WIN32
  // Wine's WinHTTP reads a head to its end whatever its size option says (the
  // verdict is still the limit's); Windows' own stops at that option.
  constexpr bool kHeadCutShort = false;
#else
  constexpr bool kHeadCutShort = true;
#endif
  const Case cases[] = {
      {"streamed, 1 MiB", Hostile::Kind::kHuge, HTTP_BODY_LIMIT_SMALL, HTTP_BODY_LIMIT_SMALL, false,
       true},
      {"streamed, 8 MiB", Hostile::Kind::kHuge, HTTP_BODY_LIMIT_MAX, HTTP_BODY_LIMIT_MAX, false,
       true},
      {"streamed, past the ceiling", Hostile::Kind::kHuge, size_t(1) << 30, HTTP_BODY_LIMIT_MAX,
       false, true},
      {"declared, 1 MiB", Hostile::Kind::kHugeDeclared, HTTP_BODY_LIMIT_SMALL,
       HTTP_BODY_LIMIT_SMALL, false, true},
      {"head without end", Hostile::Kind::kHugeHead, HTTP_BODY_LIMIT_SMALL, HTTP_HEAD_LIMIT, true,
       kHeadCutShort},
  };
  for (const Case& c : cases) {
    Hostile server(c.kind);
    HttpCall call{"GET", server.url() + "/api/leaderboard", {}, {}, 60};
    call.max_body_bytes = c.asked;
    const HttpResult r = http_send(call);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_TRUE(r.too_large) << c.label;
    EXPECT_EQ(r.error, too_large_text(c.limit, c.head)) << c.label;
    EXPECT_TRUE(r.body.empty()) << c.label;
    EXPECT_TRUE(r.headers.empty()) << c.label;
    if (!c.cut_short) continue;
    // The client went away long before the 100 MB were written.
    wait_for_cut(server);
    EXPECT_EQ(server.cut(), 1) << c.label;
    const uint64_t sent = server.body_bytes_sent() + server.head_bytes_sent();
    EXPECT_LT(sent, c.limit + kInFlight) << c.label;
    EXPECT_LT(sent, server.huge_bytes / 2) << c.label;
  }
}

TEST(HttpSend, AnAnswerUpToTheLimitComesWholeAndOneByteMoreDoesNot) {
  const size_t limit = 100'000;
  for (Hostile::Kind kind : {Hostile::Kind::kHuge, Hostile::Kind::kHugeDeclared}) {
    for (const uint64_t size : {uint64_t(limit), uint64_t(limit + 1)}) {
      Hostile server(kind);
      server.huge_bytes = size;
      HttpCall call{"GET", server.url() + "/x", {}, {}, 30};
      call.max_body_bytes = limit;
      const HttpResult r = http_send(call);
      const std::string label =
          std::string(kind == Hostile::Kind::kHuge ? "chunked " : "declared ") +
          std::to_string(size);
      if (size <= limit) {
        EXPECT_EQ(r.status, 200) << label << ": " << r.error;
        EXPECT_FALSE(r.too_large) << label;
        EXPECT_EQ(r.body.size(), size) << label;
        EXPECT_TRUE(r.body.starts_with(R"({"ok": true, "rows": ")")) << label;
        EXPECT_TRUE(r.body.ends_with("\"}")) << label;
      } else {
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_TRUE(r.too_large) << label;
        EXPECT_EQ(r.error, too_large_text(limit)) << label;
      }
    }
  }
}

TEST(HttpSend, DeepAndEscapeLadenAnswersWithinTheLimitComeAsSent) {
  Hostile deep(Hostile::Kind::kDeep);
  const HttpResult d = http_send(HttpCall{"GET", deep.url() + "/x", {}, {}, 30});
  EXPECT_EQ(d.status, 200) << d.error;
  EXPECT_EQ(d.body, std::string(deep.depth, '[') + std::string(deep.depth, ']'));

  Hostile escapes(Hostile::Kind::kEscapes);
  const HttpResult e = http_send(HttpCall{"GET", escapes.url() + "/x", {}, {}, 30});
  EXPECT_EQ(e.status, 200) << e.error;
  EXPECT_EQ(e.body, Hostile::kEscapeAnswer);
}

TEST(HttpSend, ATricklingAnswerEndsAtTheCallsTimeLimit) {
  // Each byte comes well inside any per-read wait; only a limit on the whole
  // call ends it.
  Hostile slow(Hostile::Kind::kSlow);
  slow.trickle_ms = 20;
  const HttpResult r = http_send(HttpCall{"GET", slow.url() + "/x", {}, {}, 0.5});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.too_large);
  EXPECT_FALSE(r.error.empty());
  EXPECT_TRUE(r.body.empty());
  EXPECT_GT(slow.body_bytes_sent(), 0u);
}

}  // namespace
}  // namespace zib

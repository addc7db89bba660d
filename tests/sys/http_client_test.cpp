// The one HTTP client, against a double on 127.0.0.1: answers of any status
// come back whole, and no answer is status 0 with the reason.
#include "core/sys/http_client.h"

#include <gtest/gtest.h>

#include "tests/support/fake_league.h"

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

}  // namespace
}  // namespace zib

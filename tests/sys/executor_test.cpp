/*
 * Checks that an executor runs its jobs, waits for them at shutdown and refuses new ones
 * afterwards, and that a stop request reaches code blocked in a sleep or a socket read. Jobs get a
 * std::stop_token and report through variables captured by reference. Where a test waits for a
 * background job it polls up to a bound, and elapsed time is held against a loose 10 seconds, far
 * below the hour or ten minutes that an ignored stop would cost.
 */
#include "core/sys/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/sys/http_server.h"
#include "core/sys/platform.h"
#include "core/sys/sockets.h"
#include "tests/support/raw_http.h"

namespace zib {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

TEST(ThreadExecutor, ShutdownStopsEveryJobAndWaitsForIt) {
  // Lives outside the inner block, so the last check can show that nothing ran during the
  // executor's destruction either.
  std::atomic<int> ended{0};
  {
    ThreadExecutor executor;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(executor.run([&](std::stop_token stop) {
        // A loop that would sleep for an hour, were it not stopped.
        if (!Platform::Default().sleep_for(3600, stop)) ++ended;
      }));
    }
    const auto t0 = Clock::now();
    // Follows the starts at once, so a job may first look at its token after the stop; its sleep
    // then returns false as well and is still counted.
    executor.shutdown();
    EXPECT_EQ(ended, 4);  // every job had returned when shutdown() did
    EXPECT_LT(seconds_since(t0), 10.0);
    EXPECT_FALSE(executor.run([&](std::stop_token) { ++ended; }));  // nothing after it
    executor.shutdown();                                            // again: nothing to do
  }
  EXPECT_EQ(ended, 4);
}

TEST(ThreadExecutor, EndedJobsLetTheirThreadsGoAndThrowingOnesEnd) {
  ThreadExecutor executor;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    // i is captured by value because the loop moves on while the job runs.
    executor.run([&, i](std::stop_token) {
      ++ran;
      if (i % 2) throw std::runtime_error("a job that fails ends there");
    });
  }
  for (int i = 0; i < 2000 && ran < 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Jobs count themselves on entry, before half of them throw, so 200 here does not mean they have
  // ended; hence the second wait, on pending().
  ASSERT_EQ(ran, 200);
  // Ended jobs let their threads go: a long-lived executor holds only what runs.
  for (int i = 0; i < 2000 && executor.pending() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(executor.pending(), 0u);
  // A job may start another.
  std::atomic<bool> nested{false};
  executor.run([&](std::stop_token) { executor.run([&](std::stop_token) { nested = true; }); });
  for (int i = 0; i < 2000 && !nested; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(nested);
}

TEST(InlineAndRefusingExecutors, RunAtOnceOrNever) {
  InlineExecutor at_once;
  int ran = 0;
  // A plain int is enough because the job runs inside run(); 1 means it ran once with an unstopped
  // token, 10 would mean a stopped one.
  EXPECT_TRUE(at_once.run([&](std::stop_token stop) { ran += stop.stop_requested() ? 10 : 1; }));
  EXPECT_EQ(ran, 1);
  at_once.shutdown();
  EXPECT_FALSE(at_once.run([&](std::stop_token) { ++ran; }));
  RefusingExecutor none;
  EXPECT_FALSE(try_run(none, [&](std::stop_token) { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(PlatformSleep, AStoppedSleepReturnsAtOnceAndSaysSo) {
  EXPECT_TRUE(Platform::Default().sleep_for(0.01));
  std::stop_source stop;
  EXPECT_TRUE(Platform::Default().sleep_for(0.01, stop.get_token()));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  const auto t0 = Clock::now();
  EXPECT_FALSE(Platform::Default().sleep_for(3600, stop.get_token()));
  EXPECT_LT(seconds_since(t0), 10.0);
  stopper.join();
  EXPECT_FALSE(Platform::Default().sleep_for(3600, stop.get_token()));  // stopped already
}

TEST(HttpServerConnections, AnIdleConnectionEndsWithItsExecutorNotAtItsDeadline) {
  auto server = HttpServer::bind_loopback(0, /*deadline_secs=*/600);
  ThreadExecutor connections;
  std::thread loop([&] {
    server->serve([](const HttpRequest&, const BodyReader&) { return HttpResponse{}; },
                  connections);
  });
  const net::Socket fd = testing::connect_loopback(server->port());
  ASSERT_NE(fd, net::kNoSocket);
  // Eight bytes without the blank line that ends a request head leave the server waiting for more.
  net::send_some(fd, "GET / HT", 8);  // a request that never ends
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Ends serve() and so the loop thread; the open connection is left to its executor.
  server->stop();
  loop.join();
  const auto t0 = Clock::now();
  connections.shutdown();  // the connection's read ends within its slice
  EXPECT_LT(seconds_since(t0), 10.0);
  // Closed last, so that the read cannot have ended because the client hung up.
  net::close_socket(fd);
}

}  // namespace
}  // namespace zib

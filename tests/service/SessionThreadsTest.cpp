// The pool of session threads: as many threads as sessions run at once,
// each reused by the next session instead of a new one, an idle thread let
// go after its time, and nothing handed over left unrun at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/SessionThreads.h"
#include "tests/support/HomeTest.h"

using velko::service::SessionThreads;
using namespace std::chrono_literals;

namespace {

// Work that waits until `open` is set, counting how many wait at once.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void Pass() {
    std::unique_lock<std::mutex> lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --waiting;
    cv.notify_all();
  }
  bool WaitForWaiting(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 10s, [&] { return waiting == n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(SessionThreadsTest, ThreadsAreReusedAndIdleOnesGo) {
  // Idle threads last a second: long enough that none goes between rounds
  // on a loaded machine.
  SessionThreads pool(256 * 1024, 1000);
  Gate gate;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.Run([&] { gate.Pass(); }, nullptr));
  ASSERT_TRUE(gate.WaitForWaiting(8)) << "eight sessions at once run on eight threads";
  EXPECT_EQ(pool.Threads(), 8);
  gate.Open();
  // A thread is back for work only once its session has returned.
  ASSERT_TRUE(Eventually([&] { return pool.Idle() == 8; })) << pool.Idle();

  // The next sessions take the idle threads: no new ones.
  std::atomic<int> ran{0};
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.Run([&] { ++ran; }, nullptr));
    ASSERT_TRUE(Eventually([&] { return ran == (round + 1) * 8 && pool.Idle() == 8; }));
  }
  EXPECT_LE(pool.Threads(), 8) << "a session started a thread while idle ones waited";

  // Idle past their time, the threads go; a later session gets a new one.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 0; })) << pool.Threads();
  ASSERT_TRUE(pool.Run([&] { ++ran; }, nullptr));
  EXPECT_TRUE(Eventually([&] { return ran == 41; }));
  EXPECT_LE(pool.Threads(), 1);
}

TEST(SessionThreadsTest, TheEndWaitsForEveryWorkHandedOver) {
  std::atomic<int> done{0};
  {
    SessionThreads pool(256 * 1024, 30000);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(pool.Run(
          [&] {
            std::this_thread::sleep_for(50ms);
            ++done;
          },
          nullptr));
    }
  }
  EXPECT_EQ(done, 20);
}

}  // namespace

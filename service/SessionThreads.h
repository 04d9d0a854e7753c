// The threads that run the service's sessions: a pool that grows to as
// many threads as sessions run at once, gives each new session an idle
// thread when one waits, and lets a thread go once it has waited idle for
// a while. Starting and ending a thread for every call costs the system
// more than the call itself once thousands run at once (every thread's
// end returns its stack to the system, which interrupts every processor
// the service runs on), so threads are kept for the next call instead.
//
// Run is called from one thread (the service's main loop); the work runs
// on the pool's threads. The destructor waits for the work already handed
// over and joins every thread.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velko::service {

class SessionThreads {
 public:
  // Threads get stacks of stackBytes; one idle for idleMs ends.
  SessionThreads(std::size_t stackBytes, int idleMs);
  ~SessionThreads();
  SessionThreads(const SessionThreads&) = delete;
  SessionThreads& operator=(const SessionThreads&) = delete;

  // Runs `work` on an idle thread, or on a new one. False with the reason
  // when no thread could be started; the work is then not run.
  bool Run(std::function<void()> work, std::string* error);

  // Threads there are now, busy or idle; of them, those waiting for work.
  int Threads();
  int Idle();

 private:
  static void* Main(void* self);
  void Loop();
  void JoinExited();

  const std::size_t stackBytes_;
  const int idleMs_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  int idle_ = 0;
  int threads_ = 0;
  bool stopping_ = false;
  std::vector<pthread_t> started_;  // every thread not joined yet
  std::vector<pthread_t> exited_;   // threads that ended on their own
};

}  // namespace velko::service

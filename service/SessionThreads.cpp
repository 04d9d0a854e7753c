/*
 * Runs queued jobs on threads that are reused from one job to the next. Run puts a job in jobs_
 * and either wakes a waiting thread or creates one; a thread stays in Loop, taking jobs from the
 * front, until it times out or the pool stops. lock_ guards the queue, the counts and both thread
 * lists, and is released while a job runs.
 */
#include "service/SessionThreads.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velko::service {

SessionThreads::SessionThreads(std::size_t stackBytes, int idleMs)
    : stackBytes_(stackBytes), idleMs_(idleMs) {}

SessionThreads::~SessionThreads() {
  std::vector<pthread_t> all;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    all.swap(started_);
    // These ids are still in started_ as well, so the joins below cover them and no thread is
    // joined twice.
    exited_.clear();
  }
  wake_.notify_all();
  for (pthread_t t : all) ::pthread_join(t, nullptr);
}

bool SessionThreads::Run(std::function<void()> work, std::string* error) {
  JoinExited();
  std::unique_lock<std::mutex> lock(lock_);
  jobs_.push_back(std::move(work));
  // A woken thread counts as idle until it gets the lock, but its job is still queued too, so the
  // comparison holds: with one idle thread, a second quick Run sees 1 against 2 and creates a
  // thread.
  if (static_cast<std::size_t>(idle_) >= jobs_.size()) {
    lock.unlock();
    wake_.notify_one();
    return true;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes_);
  pthread_t thread{};
  // lock_ is held here, so the new thread cannot reach the queue or exited_ before started_ has
  // its id.
  const int rc = ::pthread_create(&thread, &attr, &SessionThreads::Main, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    jobs_.pop_back();
    if (error) *error = std::strerror(rc);
    return false;
  }
  ++threads_;
  started_.push_back(thread);
  return true;
}

int SessionThreads::Threads() {
  std::lock_guard<std::mutex> lock(lock_);
  return threads_;
}

int SessionThreads::Idle() {
  std::lock_guard<std::mutex> lock(lock_);
  return idle_;
}

void* SessionThreads::Main(void* self) {
  static_cast<SessionThreads*>(self)->Loop();
  return nullptr;
}

void SessionThreads::Loop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, std::chrono::milliseconds(idleMs_),
                                        [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken) {
        // Idle long enough: this thread goes; the next Run joins it.
        --threads_;
        exited_.push_back(::pthread_self());
        return;
      }
    }
    if (jobs_.empty()) break;  // stopping, and nothing is left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // Destroys what the job captured before lock_ is taken again.
    job = nullptr;
    lock.lock();
  }
  --threads_;
}

void SessionThreads::JoinExited() {
  std::vector<pthread_t> done;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (exited_.empty()) return;
    done.swap(exited_);
    for (pthread_t t : done) {
      started_.erase(std::find_if(started_.begin(), started_.end(),
                                  [t](pthread_t s) { return ::pthread_equal(s, t) != 0; }));
    }
  }
  for (pthread_t t : done) ::pthread_join(t, nullptr);
}

}  // namespace velko::service

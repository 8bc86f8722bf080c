#pragma once
// Jobs run one at a time, in the order given, on a thread of their own that
// starts with the first job. For writes the caller must not wait for, whose
// order matters: a later write of the same thing always lands after an
// earlier one.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialWriter {
 public:
  // What the end of the writer does with jobs still queued.
  enum class AtEnd {
    Finish,  // runs them before the writer is gone
    Drop,    // lets them go (the job in progress still ends)
  };

  explicit SerialWriter(AtEnd at_end) : at_end_(at_end) {}
  ~SerialWriter();
  SerialWriter(const SerialWriter&) = delete;
  SerialWriter& operator=(const SerialWriter&) = delete;

  void push(std::function<void()> job);
  // Waits until every job given so far has ended. False on time-out.
  bool wait_idle(int timeout_ms);

 private:
  void run();

  const AtEnd at_end_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool quitting_ = false;
  std::thread thread_;
};

/*
 * Runs queued jobs one at a time, in order, on a thread started by the first push. One mutex
 * guards the queue and both flags. The destructor drops or finishes what is queued, then joins the
 * thread.
 */
#include "database/serial_writer.h"

#include <chrono>

SerialWriter::~SerialWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quitting_ = true;
    if (at_end_ == AtEnd::Drop) jobs_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialWriter::push(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (quitting_) return;
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

bool SerialWriter::wait_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return jobs_.empty() && !busy_; });
}

void SerialWriter::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return quitting_ || !jobs_.empty(); });
    // An empty queue here means quitting, so remaining jobs run first.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    // Unlocked, so a job may itself push another.
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the next one starts
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

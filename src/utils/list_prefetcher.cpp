#include "utils/list_prefetcher.h"

#include <QString>

#include <chrono>
#include <exception>
#include <utility>

ListPrefetcher::ListPrefetcher(XtreamClient& client, const std::atomic_bool* running,
                               std::vector<std::string> actions)
    : client_(client), running_(running), actions_(std::move(actions)) {
  client_.set_running_flag(&go_);
  try {
    thread_ = std::thread(&ListPrefetcher::fetch_all, this);
  } catch (...) {
    client_.set_running_flag(running_);
    throw;
  }
}

ListPrefetcher::~ListPrefetcher() {
  cancel();
  if (thread_.joinable()) thread_.join();
  client_.set_running_flag(running_);
}

void ListPrefetcher::fetch_all() {
  for (const std::string& action : actions_) {
    {
      std::unique_lock lock(mu_);
      held_back_ = slot_.has_value();
      cv_.wait(lock, [&] { return !slot_ || !go_.load(); });
      held_back_ = false;
      if (!go_.load()) break;
    }
    XtreamClient::Response reply;
    try {
      reply = client_.fetch({{QStringLiteral("action"), QString::fromStdString(action)}});
    } catch (const std::exception& e) {  // out of memory while building the request
      reply = {};
      reply.error = e.what();
    }
    // A reply that ends the run is the last one worth fetching.
    const bool last = reply.stopped || !reply.ok || reply.status != 200;
    {
      const std::lock_guard lock(mu_);
      slot_ = std::move(reply);
      if (last) ended_ = true;
    }
    cv_.notify_all();
    if (last) return;
  }
  {
    const std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

void ListPrefetcher::cancel() {
  {
    const std::lock_guard lock(mu_);
    go_.store(false);
  }
  cv_.notify_all();
}

std::optional<XtreamClient::Response> ListPrefetcher::next() {
  std::unique_lock lock(mu_);
  for (;;) {
    // The transfer only sees go_: a stop reaches it from here or from the
    // destructor once the reader leaves.
    if (!running_->load()) {
      go_.store(false);
      cv_.notify_all();
      return std::nullopt;
    }
    if (!go_.load()) return std::nullopt;  // cancelled
    if (slot_) break;
    if (ended_) return std::nullopt;
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  std::optional<XtreamClient::Response> reply = std::move(slot_);
  slot_.reset();
  held_back_ = false;  // the fetching thread is free to go on from here
  lock.unlock();
  cv_.notify_all();
  return reply;
}

std::size_t ListPrefetcher::waiting() const {
  const std::lock_guard lock(mu_);
  return slot_ ? 1 : 0;
}

bool ListPrefetcher::held_back() const {
  const std::lock_guard lock(mu_);
  return held_back_;
}

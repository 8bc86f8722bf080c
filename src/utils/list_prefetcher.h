#pragma once
// Fetches a fixed series of provider replies, in order, on a thread of its
// own, one reply ahead of its reader: while the reader works on one reply the
// next one downloads. A request starts only once the reader has taken the
// reply before it, so at most one finished reply waits beside the one being
// worked on (memory stays at two replies however slow the reader is).
//
// The client is the prefetcher's alone while it lives; its requests are made
// in the order given, as the reader would have made them. A transfer in
// progress is abandoned within a fraction of a second when the prefetcher is
// destroyed or cancelled, or when the reader, waiting in next(), sees the
// run's flag false.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "utils/api_handler.h"

class ListPrefetcher {
 public:
  // running: the run's flag, also the client's until now; it gets it back
  // when the prefetcher ends.
  ListPrefetcher(XtreamClient& client, const std::atomic_bool* running, std::vector<std::string> actions);
  ~ListPrefetcher();
  ListPrefetcher(const ListPrefetcher&) = delete;
  ListPrefetcher& operator=(const ListPrefetcher&) = delete;

  // The next reply in order, as XtreamClient::fetch gave it; blocks until it
  // has arrived. Nothing once the run's flag is false or every reply was taken.
  std::optional<XtreamClient::Response> next();

  // Ends the fetching early: a transfer in progress is abandoned, and next()
  // gives nothing from here on. Any thread.
  void cancel();

  // Replies that have arrived and wait for next() (0 or 1).
  std::size_t waiting() const;
  // True while the fetching thread holds back its next request until a
  // waiting reply is taken.
  bool held_back() const;

 private:
  void fetch_all();

  XtreamClient& client_;
  const std::atomic_bool* running_;
  std::vector<std::string> actions_;
  std::atomic_bool go_{true};       // the client's flag while the prefetcher lives
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<XtreamClient::Response> slot_;
  bool ended_ = false;              // no further reply will come
  bool held_back_ = false;
  std::thread thread_;
};

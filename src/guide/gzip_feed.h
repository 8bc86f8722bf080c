#pragma once
// Passes a downloaded body on piece by piece, unpacking it first when it is
// gzip data. Guide files are often published as .xml.gz and sent as they are
// stored, without a Content-Encoding the HTTP layer would undo; a plain body
// goes through untouched. The unpacked size is capped, so a small bomb
// cannot grow without end.
//
//   GzipFeed feed([&](const char* d, std::size_t n) { return reader.feed(d, n); }, cap);
//   while (piece) if (!feed.feed(piece.data(), piece.size())) break;
//   if (!feed.finish()) show(feed.error());

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace guide {

class GzipFeed {
 public:
  using Sink = std::function<bool(const char* data, std::size_t size)>;
  GzipFeed(Sink sink, std::uint64_t max_bytes);
  ~GzipFeed();
  GzipFeed(const GzipFeed&) = delete;
  GzipFeed& operator=(const GzipFeed&) = delete;

  // False once the sink refused or the data is broken; later calls do nothing.
  bool feed(const char* data, std::size_t size);
  // At the end of the body: false when gzip data ended part-way (or failed before).
  bool finish();
  // Why it failed; empty when the sink refused or nothing failed.
  const std::string& error() const { return error_; }

 private:
  bool pass(const char* data, std::size_t size);
  bool unpack(const char* data, std::size_t size);
  bool fail(std::string why);

  enum class Mode { undecided, plain, gzip, failed };
  struct Inflater;
  Sink sink_;
  std::uint64_t max_bytes_;
  std::uint64_t produced_ = 0;
  Mode mode_ = Mode::undecided;
  char first_ = 0;  // the first byte while the second is awaited
  bool have_first_ = false;
  bool member_done_ = false;
  std::unique_ptr<Inflater> z_;
  std::string error_;
};

}  // namespace guide

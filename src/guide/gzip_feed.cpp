/*
 * Decides from the first two bytes of a body whether it is gzip, then either passes the bytes on
 * or inflates them block by block into the sink. The first byte is held back until the second has
 * arrived, since pieces may be split anywhere. A failed feed stays failed. finish() must follow
 * the last piece, as only it can tell a cut-off gzip body from a whole one.
 */
#include "guide/gzip_feed.h"

#include <zlib.h>

#include <vector>

namespace guide {

namespace {

constexpr std::size_t kOutBlock = std::size_t(256) << 10;

}  // namespace

struct GzipFeed::Inflater {
  z_stream z{};
  std::vector<char> out = std::vector<char>(kOutBlock);
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

GzipFeed::GzipFeed(Sink sink, std::uint64_t max_bytes)
    : sink_(std::move(sink)), max_bytes_(max_bytes) {}

// Defaulted here and not in the header, because unique_ptr needs the complete Inflater to delete
// it.
GzipFeed::~GzipFeed() = default;

bool GzipFeed::fail(std::string why) {
  mode_ = Mode::failed;
  error_ = std::move(why);
  return false;
}

bool GzipFeed::pass(const char* data, std::size_t size) {
  if (size == 0) return true;
  if (sink_(data, size)) return true;
  // No text is set: an empty error_ tells the caller that the sink refused.
  mode_ = Mode::failed;
  return false;
}

bool GzipFeed::feed(const char* data, std::size_t size) {
  if (size == 0) return mode_ != Mode::failed;
  if (mode_ == Mode::undecided) {
    if (!have_first_) {
      first_ = data[0];
      have_first_ = true;
      ++data;
      --size;
      if (size == 0) return true;
    }
    const bool gzip =
        static_cast<unsigned char>(first_) == 0x1f && static_cast<unsigned char>(data[0]) == 0x8b;
    have_first_ = false;
    if (gzip) {
      mode_ = Mode::gzip;
      z_ = std::make_unique<Inflater>();
      // 16: gzip framing only; the magic bytes said it is gzip.
      if (inflateInit2(&z_->z, 15 + 16) != Z_OK) return fail("The guide cannot be unpacked.");
      z_->ready = true;
      const char magic = first_;
      if (!unpack(&magic, 1)) return false;
    } else {
      mode_ = Mode::plain;
      if (!pass(&first_, 1)) return false;
    }
  }
  switch (mode_) {
    case Mode::plain:
      return pass(data, size);
    case Mode::gzip:
      return unpack(data, size);
    default:
      return false;
  }
}

bool GzipFeed::unpack(const char* data, std::size_t size) {
  z_stream& z = z_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    // A file may hold several members one after the other.
    if (member_done_) {
      if (z.avail_in == 0) break;
      inflateReset(&z);
      member_done_ = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(z_->out.data());
    z.avail_out = static_cast<uInt>(z_->out.size());
    // Z_BUF_ERROR only means that no progress was possible without more input, so it ends the loop
    // and is no failure.
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      member_done_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail("The guide's gzip data is damaged.");
    }
    const std::size_t made = z_->out.size() - z.avail_out;
    produced_ += made;
    // Checked after each block, so at most one block (262144 bytes) beyond the cap is unpacked,
    // and that block never reaches the sink.
    if (produced_ > max_bytes_) {
      return fail("The guide is larger than " + std::to_string(max_bytes_ >> 20) +
                  " MiB once unpacked.");
    }
    if (!pass(z_->out.data(), made)) return false;
    // A full block may leave more output waiting; otherwise all input is used.
    if (rc == Z_BUF_ERROR || (z.avail_out > 0 && z.avail_in == 0)) break;
  }
  return true;
}

bool GzipFeed::finish() {
  if (mode_ == Mode::failed) return false;
  // A body of a single byte never got its second, so the byte goes on as plain; an empty body
  // passes nothing and succeeds.
  if (mode_ == Mode::undecided && have_first_) {
    mode_ = Mode::plain;
    have_first_ = false;
    return pass(&first_, 1);
  }
  if (mode_ == Mode::gzip && !member_done_) return fail("The guide's gzip data ends early.");
  return true;
}

}  // namespace guide

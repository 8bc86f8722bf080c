#pragma once
// A streaming reader of XMLTV guides. Bytes go in chunk by chunk as they
// arrive (from a download's write callback); channels and programmes come out
// in batches to a sink, so the guide is never held whole. A guide is outside
// input: nothing it names is ever loaded, entity declarations end the reading,
// and size, depth and token length are capped.
//
//   Sink sink;                       // implements GuideSink
//   XmltvReader reader(sink);
//   while (chunk) if (!reader.feed(chunk.data(), chunk.size())) break;
//   if (!reader.finish()) show(reader.error());   // keep the previous guide

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace guide {

// Texts are UTF-8, trimmed, names and titles cut to screen_text::LINE_CHARS
// and descriptions to screen_text::BLOCK_CHARS.
struct GuideChannel {
  std::string id;
  std::vector<std::string> display_names;  // in guide order, at most MAX_DISPLAY_NAMES
  std::string icon;                        // first <icon src>, empty when none
};

struct GuideProgramme {
  std::string channel;  // a GuideChannel id delivered before it
  std::int64_t start = 0;  // UTC seconds
  std::int64_t stop = 0;   // UTC seconds, always after start
  std::string title;        // first <title>
  std::string sub_title;    // first <sub-title>
  std::string desc;         // first <desc>
  std::string category;     // every <category>, joined with ", "
  std::string episode_num;  // the "onscreen" <episode-num>, else the first one
  std::string icon;         // first <icon src>
};

// Receives what the reader found. Both calls may come many times; every
// channel arrives before the programmes that name it. Returning false stops
// the reading (cancel): the reader then fails with "stopped".
class GuideSink {
 public:
  virtual ~GuideSink() = default;
  virtual bool add_channels(std::span<const GuideChannel> batch) = 0;
  virtual bool add_programmes(std::span<const GuideProgramme> batch) = 0;
};

struct XmltvLimits {
  std::uint64_t max_bytes = std::uint64_t(2) << 30;  // decoded guide size
  int max_depth = 32;                                 // element nesting
  std::size_t max_token_bytes = std::size_t(1) << 20;  // one tag, comment or other token
  std::size_t max_channels = 200000;                   // further channels are ignored
  std::size_t max_url_bytes = 2048;                    // longer icon addresses are left out
  std::size_t batch_size = 2000;                       // rows per sink call
};

constexpr std::size_t MAX_DISPLAY_NAMES = 8;

struct XmltvCounts {
  std::uint64_t bytes = 0;          // fed so far
  std::uint64_t channels = 0;       // delivered
  std::uint64_t programmes = 0;     // delivered
  std::uint64_t unknown_channel = 0;  // programmes skipped: channel not in the guide
  std::uint64_t dropped = 0;        // programmes without a usable start or stop
};

class XmltvReader {
 public:
  explicit XmltvReader(GuideSink& sink, XmltvLimits limits = {});
  ~XmltvReader();
  XmltvReader(const XmltvReader&) = delete;
  XmltvReader& operator=(const XmltvReader&) = delete;

  // Reads the next piece of the guide; false once the reading has failed
  // (then every later call does nothing).
  bool feed(const char* data, std::size_t size);
  // Ends the guide: true when it was whole and well-formed and every row
  // reached the sink. Bytes after the end of the root element are not read.
  // A programme still waiting for the next start to end it is dropped.
  bool finish();

  bool failed() const;
  // Why it failed, e.g. "not well-formed (invalid token) at line 3, column 7".
  const std::string& error() const;
  const XmltvCounts& counts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace guide

#pragma once
// A streaming reader of M3U/M3U8 playlists. Bytes arrive in pieces of any
// size (a download's write callback, a file read in blocks); entries leave in
// batches through a sink, so a playlist is never held whole in memory.
//
//   M3uReader reader(sink, {.base_url = "http://host/dir/list.m3u"});
//   while (more) if (!reader.feed(data, n)) break;   // false: stop the transfer
//   const M3uReader::Result r = reader.finish();      // r.ok, r.error, r.guide_urls
//
// A playlist is outside input: every text is UTF-8 on the way out (a line that
// is not valid UTF-8 is read as Windows-1252), names are cut for the screen,
// and only stream addresses (http, https, rtmp, rtsp, rtp, udp) are kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace playlist {

// One stream of the playlist, texts in UTF-8. Empty means absent.
struct Entry {
  std::string url;    // absolute, one of the stream schemes
  std::string title;  // the text after #EXTINF's comma, cut to a screen line
  double duration = -1;
  std::string tvg_id;
  std::string tvg_name;     // cut to a screen line
  std::string tvg_logo;     // absolute http(s) address only
  std::string group_title;  // group-title, else #EXTGRP; cut to a screen line
  std::string tvg_chno;
  std::string catchup;
  std::string catchup_days;
  std::string catchup_source;  // a template, kept as written
  std::string user_agent;      // #EXTVLCOPT:http-user-agent
  std::string referrer;        // #EXTVLCOPT:http-referrer
};

class M3uReader {
 public:
  struct Options {
    // The playlist's own address: relative entries resolve against it.
    std::string base_url;
    std::uint64_t max_bytes = std::uint64_t(2) << 30;
    // Longer lines are dropped with the entry they belong to. Real entries
    // stay far below (long token addresses reach a few KiB).
    std::size_t max_line = 64 * 1024;
    std::uint64_t max_entries = 5'000'000;
    std::size_t batch_size = 2000;
  };

  struct Result {
    bool ok = false;
    std::string error;  // a sentence for the user when !ok
    bool stopped = false;  // the sink asked to stop; neither ok nor an error
    std::uint64_t entries = 0;  // handed to the sink
    std::uint64_t skipped = 0;  // entries and lines left out
    bool had_header = false;
    std::vector<std::string> guide_urls;  // url-tvg / x-tvg-url, absolute http(s)
  };

  // Gets each batch (at most batch_size entries) and may move entries out;
  // returns false to stop reading. Runs on the thread that feeds.
  using Sink = std::function<bool(std::vector<Entry>& batch)>;

  explicit M3uReader(Sink sink);
  M3uReader(Sink sink, Options options);
  M3uReader(const M3uReader&) = delete;
  M3uReader& operator=(const M3uReader&) = delete;

  // False once reading has ended (an error, a cap, or the sink's stop):
  // further bytes are ignored and the caller may end the transfer.
  bool feed(const char* data, std::size_t size);
  bool feed(std::string_view bytes) { return feed(bytes.data(), bytes.size()); }
  // Reads the last line, hands the last batch over and tells how it went.
  Result finish();

 private:
  enum class State { start, reading, done };

  void line(std::string_view raw);
  void text_line(std::string_view text);
  void header_line(std::string_view text);
  void entry_line(std::string_view address);
  void overlong_line();
  bool decide(std::string_view text);  // on the first significant line
  void fail(std::string message);
  void flush();
  void drop_pending(const char* why);
  void note_skip(const std::string& line);

  Sink sink_;
  Options opt_;
  State state_ = State::start;
  Result result_;
  std::string carry_;        // an unfinished line from earlier pieces
  std::string decoded_;      // a line turned from Windows-1252 into UTF-8
  bool skip_lf_ = false;     // the last piece ended in '\r'
  bool overlong_ = false;    // discarding the rest of a line that is too long
  std::string overlong_head_;  // its first bytes, to tell what it was
  std::uint64_t bytes_ = 0;
  std::uint64_t line_no_ = 0;
  std::uint64_t junk_bytes_ = 0;
  std::uint64_t debug_lines_ = 0;
  std::vector<Entry> batch_;
  std::size_t used_ = 0;  // entries of batch_ in use; the rest are spare slots
  // What #EXTINF, #EXTGRP and #EXTVLCOPT lines said about the next address.
  Entry pending_;
  bool pending_info_ = false;
  std::string pending_group_;
  bool skip_next_address_ = false;  // its #EXTINF line was dropped
};

// Whether an address is one the player may open (http, https, rtmp, rtsp,
// rtp, udp), compared without regard to case.
bool is_stream_address(std::string_view url);

// `ref` resolved against `base` (RFC 3986 reference resolution); `ref` as it
// stands when it already names a scheme. Empty when it is relative and base
// has no scheme and host to resolve against.
std::string resolve_address(std::string_view base, std::string_view ref);

}  // namespace playlist

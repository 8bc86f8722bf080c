#pragma once
// The provider's M3U playlist, for accounts that open it as a playlist
// rather than through the panel API:
//   /playlist.m3u?username=U&password=P              a small mixed playlist
//   /playlist.m3u?username=U&password=P&entries=N    N generated entries, streamed
// Wrong or missing credentials get 401. Its stream addresses are the
// provider's own (/{user}/{pass}/{id}, /movie/..., /series/...), its guide link
// is {base}/xmltv.php?username=U&password=P.
//
// The small one mixes live channels, movies and episodes with odd attributes
// (single quotes, no quotes, an unclosed quote, commas and quotes in titles),
// #EXTGRP, #EXTVLCOPT lines (two read, one to ignore), a Windows-1252 line,
// CRLF line ends, a relative address, file: and smb: entries, and broken
// lines (an #EXTINF without address, a text line that is no address). Its
// first five channels carry the guide ids of the provider's streams 1-5
// (the third in capitals), so their guide comes from its xmltv.php. Archives:
// the first channel's template names the provider's /timeshift/ path (start
// in the client's local time, duration in minutes), the second is "shift"
// (?utc=..&lutc=.. on its own address), and "Café Crème" names a file: one.

#include <cstdint>
#include <functional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace demo_playlist {

// Where the playlist points: the provider's base address and account.
struct Site {
  std::string base;  // "http://127.0.0.1:PORT"
  std::string username;
  std::string password;
};

std::string sample(const Site& site);

// Writes a playlist of `entries` entries (70 % live, 20 % movies, 10 %
// episodes of 10-episode series; about 300 bytes each) piece by piece.
class Generator {
 public:
  Generator(Site site, std::uint64_t entries);
  // The next piece (about 64 KiB) into `out`; false when everything was given.
  bool next(std::string& out);

 private:
  void entry(std::uint64_t i, std::string& out) const;
  Site site_;
  std::uint64_t entries_;
  std::uint64_t done_ = 0;
  bool header_sent_ = false;
};

// The route's handler. Entries above 5,000,000 are refused with 400;
// `stopping` ends a stream early when the server shuts down.
void serve(const httplib::Request& req, httplib::Response& res, const Site& site,
           std::function<bool()> stopping);

}  // namespace demo_playlist

/*
 * Answers playlist requests with M3U text, either a small fixed playlist built as one string or a
 * generated one of the requested length. serve checks the account, then chooses by whether
 * "entries" is present; for the long form it hands a Generator to httplib, which pulls piece after
 * piece once serve has returned. The Generator remembers its position between pulls, so memory use
 * does not grow with the entry count. Both forms build their addresses from the Site, with the
 * account percent-encoded.
 */
#include "playlist_source.h"

#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace demo_playlist {

namespace {

// The 400 reply in serve spells this number out as text; change both together.
constexpr std::uint64_t MAX_ENTRIES = 5'000'000;
const char* const kPlaylistType = "audio/x-mpegurl";

// entry() picks from both arrays with % 8, so each must keep eight elements.
const char* const kKinds[] = {"News", "Sports", "Kids", "Music", "Movies", "Docs", "Weather", "Travel"};
const char* const kWords[] = {"Lion", "River", "Harbor", "Summit", "Falcon", "Meadow", "Comet", "Glacier"};

// An account's text inside an address: every byte but the unreserved ones
// as %XX, so a "/", "#", "?" or space in a password stays part of it.
std::string encoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters for bytes above 127: a negative char would index outside hex. Byte
  // 0xE9 gives 14 and 9, so "%E9"; "a/b" becomes "a%2Fb".
  for (const unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string guide_link(const Site& s) {
  return s.base + "/xmltv.php?username=" + encoded(s.username) + "&password=" + encoded(s.password);
}

std::string account(const Site& s) { return encoded(s.username) + "/" + encoded(s.password); }

}  // namespace

std::string sample(const Site& s) {
  const std::string b = s.base;
  const std::string a = account(s);
  const std::string g = guide_link(s);
  std::string out;
  // Starts with a UTF-8 byte order mark, which a reader has to skip before it can recognise
  // #EXTM3U.
  out += "\xEF\xBB\xBF#EXTM3U url-tvg=\"" + g + "\" x-tvg-url=\"" + g + "\"\r\n";
  out += "#EXTINF:-1 tvg-id=\"ch1.demo\" tvg-name=\"Demo News\" tvg-logo=\"" + b +
         "/art/1.png\" group-title=\"News\" tvg-chno=\"1\" catchup=\"default\" catchup-days=\"3\" "
         "catchup-source=\"" + b + "/timeshift/" + a + "/{duration:60}/{Y}-{m}-{d}:{H}-{M}/1.ts\",Demo News\r\n";
  out += b + "/" + a + "/1\r\n";
  // Single quotes, an unquoted logo, a comma inside the group, quotes and a comma in the title.
  out += "#EXTINF:-1 tvg-id='ch2.demo' tvg-logo=" + b +
         "/art/2.png group-title=\"Sports, Live\" catchup=\"shift\" catchup-days=\"2\",Sport \"Live\", Two\n";
  out += "#EXTVLCOPT:http-user-agent=TavikDemo/1.0\n";
  out += "#EXTVLCOPT:http-referrer=" + b + "/\n";
  out += "#EXTVLCOPT:network-caching=1000\n";
  out += b + "/" + a + "/2\n";
  out += "#EXTGRP:Kids\n";
  out += "#EXTINF:-1 tvg-id=\"CH3.DEMO\" tvg-logo=\"" + b + "/art/3.png\",Kids Three\n";
  out += b + "/" + a + "/3\n";
  // Broken: an #EXTINF without its address, and a line that is no address.
  out += "#EXTINF:-1 tvg-name=\"Lost\",Entry without an address\n";
  out += "#EXTINF:-1 tvg-id=\"ch4.demo\" group-title=\"Music\",Music Four\n";
  out += "this line is not an address\n";
  // Relative to the playlist's own address.
  out += "#EXTINF:-1 tvg-id=\"ch4.demo\" group-title=\"Music\",Music Four (relative)\n";
  out += a + "/4\n";
  // Windows-1252 bytes: "Café Crème".
  // Its archive template names a local file: never opened.
  out += "#EXTINF:-1 tvg-id=\"ch5.demo\" group-title=\"News\" catchup=\"default\" "
         "catchup-source=\"file:///etc/hostname?{utc}\",Caf\xE9 Cr\xE8me\n";
  out += b + "/" + a + "/5\n";
  out += "#EXTINF:7200 tvg-logo=\"" + b + "/art/100.png\" group-title=\"Movies | Action\",The Red Fox (2019)\n";
  out += b + "/movie/" + a + "/100000.mp4\n";
  // An unclosed quote: the value runs to the last comma.
  out += "#EXTINF:-1 group-title=\"Movies | Drama\" tvg-name=\"Silent Lake,Silent Lake\n";
  out += b + "/movie/" + a + "/100001.mkv\n";
  out += "#EXTINF:-1 tvg-logo=\"" + b + "/art/5001.png\" group-title=\"Series | Drama\",Blue River S01 E01 - Pilot\n";
  // The id follows the catalogue's scheme: 1000000 + (1-1)*1000 + 1*50 + 1 is series 1, season 1,
  // episode 1. Season 2 episode 1 below is likewise 1000101.
  out += b + "/series/" + a + "/1000051.mp4\n";
  out += "#EXTINF:-1 group-title=\"Series | Drama\",Blue River S01E02\n";
  out += b + "/series/" + a + "/1000052.mp4\n";
  out += "#EXTINF:-1 group-title=\"Series | Drama\",Blue.River.S02E01.The.Return\n";
  out += b + "/series/" + a + "/1000101.mkv\n";
  // Never played: not stream addresses.
  out += "#EXTINF:-1,Local file\nfile:///etc/hostname\n";
  out += "#EXTINF:-1,Network share\nsmb://nas/video.mkv\n";
  return out;
}

Generator::Generator(Site site, std::uint64_t entries) : site_(std::move(site)), entries_(entries) {}

void Generator::entry(std::uint64_t i, std::string& out) const {
  const std::string& b = site_.base;
  const std::string a = account(site_);
  const std::string n = std::to_string(i + 1);
  const char* kind = kKinds[i % 8];
  const char* word = kWords[(i / 8) % 8];
  // Of every ten entries, slots 0-6 are live, 7-8 movies and 9 an episode. The output depends on i
  // and the site alone, so a playlist is the same on each request.
  const std::uint64_t slot = i % 10;
  if (slot < 7) {
    out += "#EXTINF:-1 tvg-id=\"" + std::string(kind) + n + ".demo\" tvg-name=\"" + kind + " " + word + " " + n +
           "\" tvg-logo=\"" + b + "/art/" + std::to_string(i % 500) + ".png\" group-title=\"" + kind + " " +
           std::to_string(i % 40) + "\" tvg-chno=\"" + n + "\" tvg-country=\"DE\" tvg-language=\"English\" catchup=\"default\" catchup-days=\"3\" "
           "catchup-source=\"?utc={utc}&lutc={lutc}\"," + kind +
           " " + word + " " + n + " HD\n";
    out += b + "/" + a + "/" + n + "\n";
  } else if (slot < 9) {
    out += "#EXTINF:-1 tvg-id=\"\" tvg-name=\"" + std::string(word) + " of the " + kind + " " + n +
           "\" tvg-logo=\"" + b + "/art/" + std::to_string(i % 500) + ".png\" tvg-country=\"US\" tvg-language=\"English\" group-title=\"Movies | " + kind +
           "\"," + word + " of the " + kind + " " + n + " (2021)\n";
    out += b + "/movie/" + a + "/" + std::to_string(100000 + i) + ".mp4\n";
  } else {
    // Each hundred entries hold one show's ten episodes: i = 9 is show 0 episode 1, i = 99 show 0
    // episode 10, i = 109 show 1 episode 1.
    const std::uint64_t show = i / 100, ep = (i / 10) % 10 + 1;
    out += "#EXTINF:-1 tvg-id=\"\" tvg-name=\"Show " + std::to_string(show) + " S01 E" + std::to_string(ep) +
           "\" tvg-logo=\"" + b + "/art/" + std::to_string(show % 500) + ".png\" tvg-country=\"UK\" tvg-language=\"English\" group-title=\"Series | " + kind +
           "\",Show " + std::to_string(show) + " S01 E" + (ep < 10 ? "0" : "") + std::to_string(ep) + "\n";
    out += b + "/series/" + a + "/" + std::to_string(1000000 + i) + ".mkv\n";
  }
}

bool Generator::next(std::string& out) {
  // The string is reused, so the previous piece must go first. A piece can pass 64 KiB by part of
  // one entry, since entries are not split. With 0 entries the first call gives the header alone
  // and the second returns false.
  out.clear();
  if (!header_sent_) {
    out += "#EXTM3U url-tvg=\"" + guide_link(site_) + "\"\n";
    header_sent_ = true;
  }
  while (done_ < entries_ && out.size() < 64 * 1024) entry(done_++, out);
  return !out.empty();
}

void serve(const httplib::Request& req, httplib::Response& res, const Site& site,
           std::function<bool()> stopping) {
  // A missing parameter reads as an empty string, so it fails the comparison like a wrong one.
  if (req.get_param_value("username") != site.username || req.get_param_value("password") != site.password) {
    res.status = 401;
    res.set_content("Unauthorized", "text/plain");
    return;
  }
  if (!req.has_param("entries")) {
    res.set_content(sample(site), kPlaylistType);
    return;
  }
  const std::string count = req.get_param_value("entries");
  char* end = nullptr;
  const unsigned long long n = std::strtoull(count.c_str(), &end, 10);
  // An empty value needs its own test, because strtoull then leaves end at the NUL as after a full
  // parse. "12x" stops at the x, and an overflowing number becomes the largest value; both are
  // refused.
  if (count.empty() || *end != '\0' || n > MAX_ENTRIES) {
    res.status = 400;
    res.set_content("entries: a number up to 5000000", "text/plain");
    return;
  }
  // The callback outlives this call and is stored in a copyable std::function, so the generator
  // and its buffer are shared by pointer, and the Generator holds its own copy of site.
  auto gen = std::make_shared<Generator>(site, n);
  auto piece = std::make_shared<std::string>();
  res.set_chunked_content_provider(kPlaylistType, [gen, piece, stopping](std::size_t, httplib::DataSink& sink) {
    // Returning false aborts the response, while sink.done() ends the chunked body properly. The
    // offset is ignored because the generator tracks its own position.
    if (stopping && stopping()) return false;
    if (!gen->next(*piece)) {
      sink.done();
      return true;
    }
    return sink.write(piece->data(), piece->size());
  });
}

}  // namespace demo_playlist

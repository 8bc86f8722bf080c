// The system cpp-httplib is a compiled library; its pkg-config flags carry the
// feature macros (TLS, compression) that its class layouts depend on.
#include "local_provider.h"
#include "playlist_source.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// With a charset parameter the server library leaves JSON uncompressed, so
// benchmarks measure the client, not the server's gzip.
const char* const kJsonType = "application/json; charset=utf-8";

// build_catalogue picks from this list and the next with a literal 16, so the number there must
// change together with the number of words here.
const char* const kAdjectives[] = {"Silent", "Golden", "Broken", "Hidden", "Last", "Crimson",
                                   "Frozen", "Wild", "Electric", "Lost", "Midnight", "Iron",
                                   "Secret", "Burning", "Distant", "Velvet"};
const char* const kNouns[] = {"River", "Empire", "Garden", "Signal", "Harbor", "Kingdom",
                              "Mirror", "Storm", "Voyage", "Orchard", "Horizon", "Lantern",
                              "Machine", "Island", "Frontier", "Echo"};
// Indexed with a literal 10 in build_catalogue, as is the list of channel kinds below; keep the
// lengths and those literals together.
const char* const kGenres[] = {"Drama", "Comedy", "Action", "Thriller", "Documentary",
                               "Science Fiction", "Crime", "Family", "Romance", "Animation"};
const char* const kChannelKinds[] = {"News", "Sports", "Movies", "Kids", "Music", "Nature",
                                     "Weather", "Cooking", "History", "Travel"};

std::string json_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        // Where char is signed, the bytes of a multi-byte character are negative and would count
        // as control characters without the cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Escapes and adds the quotes, so the result can be pasted into JSON as a complete string value.
// Numbers that must go out as text are passed through here too.
std::string q(const std::string& s) { return "\"" + json_escape(s) + "\""; }

// Raw deflate of one piece from a fresh stream, ended with a full flush: the
// bytes refer to nothing before them, so the same piece can be sent again and
// again inside one stream.
std::string deflate_piece(const std::string& in) {
  // Makes one deflate call do the whole piece, which works because the output buffer is sized for
  // the worst case beforehand.
  z_stream z{};
  // Negative window bits select raw deflate without header or checksum; serve_stream writes the
  // gzip frame around the pieces itself.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A full flush ends on a byte boundary and forgets the history, but does not mark the stream as
  // finished. That is what lets pieces be joined and the final block come later from the trailer.
  deflate(&z, Z_FULL_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Pieces of a streamed body, in order; `deliver` returns false to stop.
// Repeated units go out in blocks of about 1 MiB.
template <typename Emit>
bool each_piece(const ProviderReply& r, Emit&& deliver) {
  // `deliver` gets some bytes and how many times to send them. A repeat of 0 means that the reply
  // is its plain body, sent once.
  if (r.generated.repeat == 0) return deliver(r.body, std::uint64_t(1));
  const ProviderReply::Generated& g = r.generated;
  if (!g.head.empty() && !deliver(g.head, std::uint64_t(1))) return false;
  if (!g.unit.empty()) {
    // With a unit of 300 bytes a block holds 3495 units. A unit above 1 MiB would give 0, so the
    // lower bound makes it a block of its own.
    const std::size_t per_block = std::max<std::size_t>(1, (std::size_t(1) << 20) / g.unit.size());
    std::string block;
    block.reserve(per_block * g.unit.size());
    for (std::size_t i = 0; i < per_block; ++i) block += g.unit;
    // Continuing that example, a repeat of 10000 gives 2 full blocks and 3010 units left over,
    // which are joined into one last piece below.
    const std::uint64_t blocks = g.repeat / per_block;
    if (blocks > 0 && !deliver(block, blocks)) return false;
    // An endless body has no remainder worth sending; its blocks alone keep the stream going.
    const std::uint64_t rest = g.repeat == ProviderReply::ENDLESS ? 0 : g.repeat % per_block;
    if (rest > 0) {
      std::string tail_units;
      for (std::uint64_t i = 0; i < rest; ++i) tail_units += g.unit;
      if (!deliver(tail_units, std::uint64_t(1))) return false;
    }
  }
  // Reached only when everything before it was accepted. An empty tail counts as delivered.
  return g.tail.empty() || deliver(g.tail, std::uint64_t(1));
}

std::string base64(const std::string& in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  while (i + 2 < in.size()) {
    // Three bytes form 24 bits, read back as four 6-bit indexes. The casts matter because a
    // negative char would spread its sign bits over the other two bytes.
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
    i += 3;
  }
  // One byte left over fills two characters, and "==" pads the group: "A" becomes "QQ==".
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left over fill three characters and need one "=": "AB" becomes "QUI=".
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += tbl[v >> 18];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Formats in UTC, whatever time zone the options announce. gmtime_r writes to a local struct, so
// requests on several threads do not share a result buffer.
std::string fmt_time(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Always one decimal, so 8 becomes "8.0". The result serves both as a bare JSON number and,
// through q(), as text.
std::string rating_text(double r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", r);
  return buf;
}

// "%2F" becomes "/", as 2 * 16 + 15 is 47. A "+" is left as it is, and an incomplete or malformed
// escape is copied unchanged.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must exist before they are read, so a "%4" at the very end is taken as plain
    // text.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Segments of the path as sent, each decoded on its own, as a web server
// hands them to an application: an encoded "/" stays inside its segment.
std::vector<std::string> request_segments(const std::string& target) {
  std::vector<std::string> parts;
  // The query is cut off before splitting, so a slash inside a parameter does not add a segment.
  // Without a "?" the whole target is kept.
  const std::string path = target.substr(0, target.find('?'));
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // Empty segments are dropped, so "//a/" gives just "a". Splitting comes before decoding:
    // "/movie/u%2Fx/p/1.mp4" has four segments, and the second is "u/x".
    if (end > start) parts.push_back(percent_decoded(path.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

// Null means that the file could not be opened, while an empty file gives an empty string. The
// callers turn null into a 404.
std::shared_ptr<const std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return nullptr;
  std::ostringstream ss;
  ss << f.rdbuf();
  return std::make_shared<const std::string>(ss.str());
}

}  // namespace

// Requests run on the server's pool threads while a test scripts replies and reads counters from
// its own. `mu` guards the scripted replies, the gates, the logs and the picture and media caches;
// `cv` tells waiters that one of their conditions may have changed. The options, the port and the
// catalogue are read without the lock, so they may change only while nothing is being served.
struct LocalProvider::Impl {
  LocalProviderOptions opt;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  int built_port = -1;  // the catalogue's addresses name this port

  // Generated catalogue: each body built once, shared with in-flight replies.
  std::map<std::string, std::shared_ptr<const std::string>> bodies;
  std::vector<std::string> live_names;
  std::vector<std::string> movie_names;
  std::vector<std::string> series_names;

  mutable std::mutex mu;
  std::condition_variable cv;
  // The waits made on behalf of a request also end when this turns true, so stop() does not have
  // to sit out a gate or a delay.
  bool stopping = false;
  // Keyed by request path, or for the API by action or "action/id".
  std::map<std::string, ProviderReply> replies;
  std::map<std::string, int> held;     // key -> hold count
  int slowed = 0;                      // replies that have begun a stall or trickle
  std::map<std::string, int> waiting;  // key -> requests blocked at the gate
  std::map<std::string, int> counts;
  std::map<std::string, long> live_cuts;  // path -> bytes sent before the cut
  std::map<std::string, std::string> queries;
  std::map<std::string, std::string> agents;
  std::map<std::string, std::string> referers;
  std::vector<TimeshiftRequest> timeshift_log;
  // Ports the clients connected from. Requests that share a kept-alive connection share its port,
  // so the size of the set tells how many connections were used.
  std::set<int> remote_ports;
  std::map<int, std::shared_ptr<const std::string>> art_cache;
  std::shared_ptr<const std::string> live_ts, sample_mp4;

  // Holds the bound port, so anything that embeds this address has to be built after start() has
  // set it.
  std::string base() const {
    return std::string(opt.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  }
  std::string art(int n) const { return base() + "/art/" + std::to_string(n) + ".png"; }

  // The option wins over the environment variable; with neither set the result is empty.
  std::string media_dir() const {
    if (!opt.media_dir.empty()) return opt.media_dir;
    const char* env = std::getenv("TAVIK_MEDIA_DIR");
    return env ? env : "";
  }

  // Sleeps until the deadline or stop(); false when stopping.
  bool sleep_for(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    // wait_for returns the condition's value, so true means stopping. The condition is needed
    // because `cv` is also notified for gates and slowed replies, and such a wake-up must not cut
    // the sleep short.
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  void build_catalogue();
  std::string auth_body() const;
  std::string vod_info(long id) const;
  std::string series_info(long id) const;
  std::string short_epg(long id) const;
  std::string archive_table(long id) const;
  void serve_archive(const httplib::Request& req, const std::vector<std::string>& parts, httplib::Response& res);
  void serve_ts(const std::string& key, httplib::Response& res);
  std::shared_ptr<const std::string> media(const char* file, std::shared_ptr<const std::string>& slot) {
    // The lock is held while reading, so simultaneous first requests read the file once. A failed
    // read leaves the slot null, and the next request tries again.
    std::lock_guard<std::mutex> lock(mu);
    if (!slot) slot = read_file(media_dir() + "/" + file);
    return slot;
  }
  std::shared_ptr<const std::string> art_png(int n);

  void note(const std::string& key, const httplib::Request& req);  // mu held
  void handle(const httplib::Request& req, httplib::Response& res);
  void handle_api(const httplib::Request& req, httplib::Response& res);
  void serve_reply(const ProviderReply& r, httplib::Response& res);
  void note_slowed();
  void serve_stream(const ProviderReply& r, httplib::Response& res);
  void serve_guide(const httplib::Request& req, httplib::Response& res);
  bool is_stopping() const {
    // Takes `mu`, which is not recursive, so this must not be called with the lock already held.
    std::lock_guard<std::mutex> lock(mu);
    return stopping;
  }
  void serve_body(std::shared_ptr<const std::string> body, const std::string& type,
                  httplib::Response& res);
};

// Fills `bodies` and the three name lists from the seed. Each pick advances the one generator, so
// adding, removing or moving a pick changes everything picked after it. The names are appended, so
// the lists must be empty on entry.
void LocalProvider::Impl::build_catalogue() {
  const CatalogueSize& sz = opt.size;
  std::mt19937 rng(opt.seed);
  // Gives 0 to n - 1; n must be above 0.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The two words allow just 256 pairs, so the number at the end is what keeps the titles apart.
  auto title = [&](int i) {
    return std::string(kAdjectives[pick(16)]) + " " + kNouns[pick(16)] + " " + std::to_string(i);
  };
  // Read once, so the dates in the three lists all count back from the same moment.
  const std::time_t now = std::time(nullptr);

  auto categories = [&](int count, int first_id, const char* prefix, const char* const* names,
                        int n_names) {
    std::string out = "[";
    // The names repeat once they run out, then with a number: of ten names, entry 12 is the third
    // one followed by " 2".
    for (int i = 0; i < count; ++i) {
      if (i) out += ",";
      out += "{\"category_id\":" + q(std::to_string(first_id + i)) + ",\"category_name\":" +
             q(std::string(prefix) + names[i % n_names] + (i >= n_names ? " " + std::to_string(i / n_names + 1) : "")) +
             ",\"parent_id\":0}";
    }
    return out + "]";
  };
  // At least one category of each kind, because the lists below take the item's index modulo these
  // counts.
  const int live_cats = std::max(1, sz.live_categories);
  const int movie_cats = std::max(1, sz.movie_categories);
  const int series_cats = std::max(1, sz.series_categories);
  // Live categories count from 1, movies from 1001 and series from 5001. The ranges stay apart
  // with up to 1000 live and 4000 movie categories, and the items below repeat these bases for
  // their category_id.
  bodies["get_live_categories"] =
      std::make_shared<const std::string>(categories(live_cats, 1, "", kChannelKinds, 10));
  bodies["get_vod_categories"] =
      std::make_shared<const std::string>(categories(movie_cats, 1001, "Movies | ", kGenres, 10));
  bodies["get_series_categories"] =
      std::make_shared<const std::string>(categories(series_cats, 5001, "Series | ", kGenres, 10));

  {
    std::string out;
    // An estimate of the bytes per entry that saves regrowing a large string; a wrong guess costs
    // time, not correctness.
    out.reserve(static_cast<std::size_t>(sz.live) * 420 + 2);
    out += "[";
    for (int i = 0; i < sz.live; ++i) {
      const int id = 1 + i;
      std::string name = std::string(kChannelKinds[i % 10]) + " " + kNouns[pick(16)] + " " +
                         std::to_string(id) + (pick(3) == 0 ? " HD" : "");
      // Position i belongs to stream id i + 1. serve_guide hands this list to the XMLTV feed.
      live_names.push_back(name);
      if (i) out += ",";
      // The archive fields come from archive_days, which archive_table and serve_archive also ask,
      // so the list and the archive agree on each channel. The icons repeat after 97 channels.
      out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":" + q(name) +
             ",\"stream_type\":\"live\",\"stream_id\":" + std::to_string(id) +
             ",\"stream_icon\":" + q(art(i % 97)) + ",\"epg_channel_id\":" +
             q("ch" + std::to_string(id) + ".demo") + ",\"added\":" +
             q(std::to_string(now - 86400L * pick(900))) +
             ",\"is_adult\":\"0\",\"category_id\":" + q(std::to_string(1 + i % live_cats)) +
             ",\"custom_sid\":\"\",\"tv_archive\":" + std::to_string(archive_days(id) > 0 ? 1 : 0) +
             ",\"direct_source\":\"\",\"tv_archive_duration\":" + std::to_string(archive_days(id)) + "}";
    }
    out += "]";
    bodies["get_live_streams"] = std::make_shared<const std::string>(std::move(out));
  }
  {
    std::string out;
    out.reserve(static_cast<std::size_t>(sz.movies) * 520 + 2);
    out += "[";
    for (int i = 0; i < sz.movies; ++i) {
      // vod_info subtracts this base again to find the movie's name, so the two places must use
      // the same number.
      const int id = 100000 + i;
      const std::string year = std::to_string(1970 + pick(55));
      const std::string plain = title(i + 1);
      // The year has to stay last and in brackets: vod_info cuts it back out of the name by
      // position.
      std::string name = plain + " (" + year + ")";
      movie_names.push_back(name);
      const std::string cat = std::to_string(1001 + i % movie_cats);
      // Gives 1.0 to 9.9; half of it goes out as rating_5based.
      const double r = 1.0 + pick(90) / 10.0;
      // Providers disagree on the rating's type; mix text and numbers.
      const std::string rating = (i % 7 == 3) ? rating_text(r) : q(rating_text(r));
      if (i) out += ",";
      // Entries whose index leaves 7 modulo 8 have no container_extension, the same movies for
      // which vod_info leaves it out.
      out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":" + q(name) +
             ",\"stream_type\":\"movie\",\"stream_id\":" + std::to_string(id) +
             ",\"stream_icon\":" + q(art(i % 211)) + ",\"rating\":" + rating +
             ",\"rating_5based\":" + rating_text(r / 2) + ",\"added\":" +
             q(std::to_string(now - 3600L * pick(20000))) +
             ",\"is_adult\":\"0\",\"category_id\":" + q(cat) + ",\"category_ids\":[" + cat +
             "],\"title\":" + q(plain) + ",\"year\":" + q(year) + ",\"tmdb\":" +
             q(std::to_string(500000 + pick(400000))) +
             (i % 8 == 7 ? std::string() : std::string(",\"container_extension\":\"mp4\"")) +
             ",\"custom_sid\":\"\",\"direct_source\":\"\"," +
             "\"youtube_trailer\":" + (i % 5 == 0 ? std::string("\"\"") : q("tr" + std::to_string(id))) +
             ",\"genre\":" + q(kGenres[pick(10)]) + ",\"plot\":" +
             q("When the " + std::string(kNouns[pick(16)]) + " falls silent, a " +
               kAdjectives[pick(16)] + " stranger must cross the " + kNouns[pick(16)] +
               " before dawn.") +
             ",\"cast\":\"Ana Lima, Jon Park\"}";
    }
    out += "]";
    bodies["get_vod_streams"] = std::make_shared<const std::string>(std::move(out));
  }
  {
    std::string out;
    out.reserve(static_cast<std::size_t>(sz.series) * 900 + 2);
    out += "[";
    for (int i = 0; i < sz.series; ++i) {
      // Series ids start at 1, and series_info subtracts that 1 to get back to the index.
      const int id = 1 + i;
      std::string name = "The " + title(i + 1);
      series_names.push_back(name);
      const double r = 1.0 + pick(90) / 10.0;
      if (i) out += ",";
      // The release date is put together from digits: the month is 01 to 09 and the day 10 to 18,
      // so it is valid in any year.
      out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":" + q(name) +
             ",\"series_id\":" + std::to_string(id) + ",\"cover\":" + q(art(i % 173)) +
             ",\"plot\":" + q("A story about the " + std::string(kNouns[pick(16)]) + " and the " +
                               kNouns[pick(16)] + ", told over " + std::to_string(sz.seasons) +
                               " seasons.") +
             ",\"cast\":\"Ana Lima, Jon Park, Mia Roy, Theo Grant, Ines Varga\","
             "\"director\":\"Lee Hart\",\"genre\":" +
             q(std::string(kGenres[pick(10)]) + ", " + kGenres[pick(10)]) + ",\"releaseDate\":" +
             q(std::to_string(1990 + pick(35)) + "-0" + std::to_string(1 + pick(9)) + "-1" +
               std::to_string(pick(9))) +
             ",\"last_modified\":" + q(std::to_string(now - 3600L * pick(20000))) +
             ",\"rating\":" + q(rating_text(r)) + ",\"rating_5based\":" + rating_text(r / 2) +
             ",\"backdrop_path\":[" + q(art(500 + i % 50)) + "," + q(art(550 + i % 50)) +
             "],\"youtube_trailer\":\"\",\"tmdb\":" + q(std::to_string(10000 + i)) + "," +
             "\"episode_run_time\":\"45\",\"category_id\":" +
             q(std::to_string(5001 + i % series_cats)) + "}";
    }
    out += "]";
    bodies["get_series"] = std::make_shared<const std::string>(std::move(out));
  }
  // Built here with the lists, so the server time in this reply is that of the build and does not
  // move between requests.
  bodies["auth"] = std::make_shared<const std::string>(auth_body());
  // Set last. start() compares it with the bound port to decide whether the addresses in these
  // bodies still hold.
  built_port = port;
}

// The answer for correct credentials, marked by "auth":1; handle_api sends a much shorter one with
// 0 otherwise. Several numbers go out as text, such as the port, while timestamp_now is a bare
// number.
std::string LocalProvider::Impl::auth_body() const {
  const std::time_t now = std::time(nullptr);
  return "{\"user_info\":{\"username\":" + q(opt.username) +
         ",\"message\":\"Welcome to the demo provider\",\"auth\":1,\"status\":\"Active\","
         "\"exp_date\":\"1893456000\",\"is_trial\":\"1\",\"active_cons\":\"0\",\"created_at\":" +
         q(std::to_string(now - 86400)) +
         ",\"max_connections\":\"2\",\"allowed_output_formats\":[\"m3u8\",\"ts\"]},"
         "\"server_info\":{\"url\":\"127.0.0.1\",\"port\":" + q(std::to_string(port)) +
         ",\"https_port\":\"\",\"server_protocol\":" + q(opt.tls ? "https" : "http") +
         ",\"rtmp_port\":\"\",\"timezone\":" + q(opt.time_zone) + ",\"timestamp_now\":" + std::to_string(now) +
         ",\"time_now\":" + q(fmt_time(now)) + "}}";
}

std::string LocalProvider::Impl::vod_info(long id) const {
  const long index = id - 100000;
  // An id outside the catalogue gets empty arrays in place of objects. A missing or non-numeric id
  // arrives as 0, which gives a negative index and ends here too.
  if (index < 0 || index >= static_cast<long>(movie_names.size())) {
    return "{\"info\":[],\"movie_data\":[]}";
  }
  const std::string& name = movie_names[static_cast<std::size_t>(index)];
  // The name ends in "(1987)", so the four digits start five characters before its end.
  const std::string year = name.substr(name.size() - 5, 4);
  const std::string plot = q("The demo movie " + name + ": a short plot for trying the details page.");
  // The same modulus as in the movie list, so the details show the picture that the list
  // announced.
  const std::string poster = q(art(static_cast<int>(index % 211)));
  const std::string backdrop = q(art(600 + static_cast<int>(index % 40)));
  const std::string sid = std::to_string(id);
  // Real panels disagree on shapes; each id keeps one (see the header).
  switch (index % 8) {
    case 3:  // info as PHP's empty array, rating a number
      return "{\"info\":[],\"movie_data\":{\"stream_id\":" + sid + ",\"name\":" + q(name) +
             ",\"container_extension\":\"mp4\",\"genre\":\"Comedy\",\"plot\":" + plot +
             ",\"rating\":7,\"releasedate\":\"2019-05-02\"}}";
    case 4:  // movie_data as an empty array, backdrop_path one text, rating "n/A"
      return "{\"info\":{\"movie_image\":" + poster + ",\"backdrop_path\":" + backdrop +
             ",\"plot\":" + plot + ",\"rating\":\"n/A\",\"genre\":\"Thriller\"},\"movie_data\":[]}";
    case 5:  // backdrop_path "", no movie_image, ratings 0 and "", no release date
      return "{\"info\":{\"backdrop_path\":\"\",\"plot\":\"\",\"rating\":\"\"},"
             "\"movie_data\":{\"stream_id\":" + sid + ",\"name\":" + q(name) +
             ",\"container_extension\":\"mp4\",\"genre\":null,\"plot\":" + plot + ",\"rating\":0}}";
    case 6:  // backdrop_path null, rating "0", the series' spelling releaseDate
      return "{\"info\":{\"movie_image\":" + poster + ",\"backdrop_path\":null,\"plot\":" + plot +
             "},\"movie_data\":{\"stream_id\":" + sid + ",\"name\":" + q(name) +
             ",\"container_extension\":\"mp4\",\"rating\":\"0\",\"releaseDate\":\"2001-01-01\"}}";
    case 7:  // backdrop_path [], movie_image "", no container_extension, rating "7.26"
      // The release date goes out as a bare year number here, not as a quoted date.
      return "{\"info\":{\"movie_image\":\"\",\"backdrop_path\":[],\"plot\":" + plot +
             ",\"rating\":\"7.26\"},\"movie_data\":{\"stream_id\":" + sid + ",\"name\":" + q(name) +
             ",\"releasedate\":" + std::to_string(std::atoi(year.c_str())) + "}}";
    default:
      break;
  }
  // The regular shape fills both objects, with a different plot in each, so a client's choice
  // between them can be seen.
  return "{\"info\":{\"movie_image\":" + poster +
         ",\"backdrop_path\":[" + backdrop + "],\"plot\":" + plot +
         ",\"rating\":\"7.2\",\"genre\":\"Drama, Demo\",\"releasedate\":" + q(year + "-04-12") +
         ",\"duration\":\"00:00:10\",\"duration_secs\":10,\"cast\":\"Ana Lima, Jon Park\","
         "\"director\":\"Lee Hart\",\"youtube_trailer\":\"\"},"
         "\"movie_data\":{\"stream_id\":" + sid + ",\"name\":" + q(name) +
         ",\"added\":\"1700000000\",\"category_id\":\"1001\",\"container_extension\":\"mp4\","
         "\"custom_sid\":\"\",\"direct_source\":\"\",\"genre\":\"Drama, Demo\","
         "\"plot\":\"Plot from movie_data.\",\"rating\":\"7.2\",\"releasedate\":" +
         q(year + "-04-12") + "}}";
}

std::string LocalProvider::Impl::series_info(long id) const {
  const long index = id - 1;
  // Unknown ids are answered with three empty arrays, and 0, which stands for an unreadable id, is
  // among them.
  if (index < 0 || index >= static_cast<long>(series_names.size())) {
    return "{\"seasons\":[],\"info\":[],\"episodes\":[]}";
  }
  const std::string& name = series_names[static_cast<std::size_t>(index)];
  const int seasons = std::max(1, opt.size.seasons);
  const int per = std::max(1, opt.size.episodes_per_season);
  // Real panels disagree on shapes; each id keeps one (see the header).
  const int shape = static_cast<int>(id % 8);
  // The key and the number are kept apart because some shapes send keys that do not look like the
  // number: "01" is season 1 and "Specials" is season 0.
  struct Season {
    std::string key;  // as sent
    int number;
  };
  std::vector<Season> order;
  // Shapes 4, 6 and 0 have their own fixed seasons and ignore the configured number. This one is
  // sent out of order, and sorting its keys as text would not give the numeric order either.
  if (shape == 4) {
    order = {{"10", 10}, {"2", 2}, {"1", 1}};
  } else if (shape == 6) {
    order = {{"1", 1}, {"Specials", 0}};
  } else if (shape == 0) {
    order = {{"01", 1}, {"2", 2}};
  } else {
    for (int s = 1; s <= seasons; ++s) order.push_back({std::to_string(s), s});
  }
  // Shapes 1-3: even ids key episodes by season, odd ids send one list.
  const bool keyed = shape == 0 || shape == 4 || shape == 6 || (shape != 5 && shape != 7 && id % 2 == 0);
  std::string seasons_json = "[";
  // An object keyed by season, or one flat list. The closing bracket after the loop is chosen by
  // the same flag.
  std::string episodes = keyed ? "{" : "[";
  // Decides on the comma before an episode. In the flat list it runs on across seasons; in the
  // keyed form it is set again for each season, since each has its own list.
  bool first_episode = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Season& season = order[k];
    const int s = season.number;
    if (k) seasons_json += ",";
    seasons_json += "{\"season_number\":" + std::to_string(s) + ",\"name\":" +
                    q("Season " + season.key) + ",\"episode_count\":" + std::to_string(per) +
                    ",\"cover\":" + q(art(700 + s)) + "}";
    if (keyed) {
      if (k) episodes += ",";
      episodes += q(season.key) + ":[";
      first_episode = true;
    }
    for (int e = 1; e <= per; ++e) {
      // Series 3 has index 2, so its S02E04 gets 1000000 + 2000 + 100 + 4 = 1002104. The ids stay
      // unique as long as a season has at most 50 episodes and season numbers stay below 20.
      const long ep_id = 1000000 + index * 1000 + s * 50 + e;
      if (!first_episode) episodes += ",";
      first_episode = false;
      char code[32];
      std::snprintf(code, sizeof code, "S%02dE%02d", s, e);
      std::string number = std::to_string(e);
      // Shape 5 sends the episode number and the season as text, and leaves the container
      // extension out.
      if (shape == 5) number = q(number);
      const bool special = season.key == "Specials";
      // Specials carry numbers that are not whole: the first is "2.5" and the others "x". The
      // second one also has no title field at all.
      if (special) number = e == 1 ? "\"2.5\"" : "\"x\"";
      const std::string title = special && e == 2 ? "" : ",\"title\":" + q(name + " - " + code);
      const std::string ext = shape == 5 ? "" : ",\"container_extension\":\"mp4\"";
      // Shape 0 sends the episode's info as an empty array where the other shapes send an object.
      const std::string info =
          shape == 0 ? "[]"
                     : "{\"movie_image\":" + q(art(800 + (s * per + e) % 60)) +
                           ",\"plot\":\"Episode plot.\",\"duration_secs\":10,\"duration\":\"00:00:10\","
                           "\"rating\":7.5}";
      const std::string season_field = shape == 5 ? q(season.key) : std::to_string(s);
      episodes += "{\"id\":" + q(std::to_string(ep_id)) + ",\"episode_num\":" + number + title + ext +
                  ",\"info\":" + info + ",\"custom_sid\":\"\",\"added\":\"1700000000\",\"season\":" +
                  season_field + ",\"direct_source\":\"\"}";
    }
    if (keyed) episodes += "]";
  }
  seasons_json += "]";
  episodes += keyed ? "}" : "]";
  // Throws the episodes away while the seasons stay listed, so this shape announces seasons that
  // have nothing in them.
  if (shape == 7) episodes = "[]";

  // The cover and the backdrop use the moduli of the series list, so both replies name the same
  // pictures.
  const std::string cover = q(art(static_cast<int>(index % 173)));
  const std::string backdrop = q(art(500 + static_cast<int>(index % 50)));
  // Counts the seasons as sent, which is 3 for shape 4 whatever the options say.
  const std::string plot = q("The demo series " + name + ", in " + std::to_string(order.size()) + " seasons.");
  std::string info;
  switch (shape) {
    case 4:  // rating a number, backdrop_path one text, no release date
      info = "{\"name\":" + q(name) + ",\"cover\":" + cover + ",\"plot\":" + plot +
             ",\"genre\":\"Crime, Demo\",\"rating\":7,\"backdrop_path\":" + backdrop + "}";
      break;
    case 5:  // info as PHP's empty array
      info = "[]";
      break;
    case 6:  // backdrop_path "", the movies' spelling releasedate, rating "n/A"
      info = "{\"name\":" + q(name) + ",\"cover\":" + cover + ",\"plot\":" + plot +
             ",\"genre\":\"Animation\",\"releasedate\":\"2011-01-01\",\"rating\":\"n/A\",\"backdrop_path\":\"\"}";
      break;
    case 7:  // backdrop_path null, rating ""
      info = "{\"name\":" + q(name) + ",\"cover\":" + cover + ",\"plot\":" + plot +
             ",\"rating\":\"\",\"backdrop_path\":null}";
      break;
    case 0:  // backdrop_path [], rating "0"
      info = "{\"name\":" + q(name) + ",\"cover\":" + cover + ",\"plot\":" + plot +
             ",\"releaseDate\":\"2019-05-01\",\"rating\":\"0\",\"backdrop_path\":[]}";
      break;
    default:
      info = "{\"name\":" + q(name) + ",\"cover\":" + cover + ",\"plot\":" + plot +
             ",\"cast\":\"Ana Lima, Jon Park\",\"director\":\"Lee Hart\",\"genre\":\"Crime, Demo\","
             "\"releaseDate\":\"2019-05-01\",\"last_modified\":\"1700000000\",\"rating\":\"8.1\","
             "\"rating_5based\":4.05,\"backdrop_path\":[" + backdrop +
             "],\"youtube_trailer\":\"\",\"episode_run_time\":\"45\",\"category_id\":\"5001\"}";
      break;
  }
  return "{\"seasons\":" + seasons_json + ",\"info\":" + info + ",\"episodes\":" + episodes + "}";
}

std::string LocalProvider::Impl::short_epg(long id) const {
  const std::time_t now = std::time(nullptr);
  // Rounds down to the half hour: at 10:47 the first programme starts at 10:30, so the first of
  // the four is on air now.
  const std::time_t start0 = now - now % 1800;
  std::string out = "{\"epg_listings\":[";
  for (int k = 0; k < 4; ++k) {
    // Each programme starts where the one before it ends, leaving no gap.
    const std::time_t a = start0 + 1800L * k, b = a + 1800;
    if (k) out += ",";
    const std::string t = "Programme " + std::to_string(k + 1) + " on channel " + std::to_string(id);
    // The characters outside ASCII are here to show whether a client reads the decoded base64 as
    // UTF-8.
    const std::string d = "What is on at " + fmt_time(a) + " (UTC): a demo show — with ünïcödé.";
    // Ten ids are set aside per channel and four are used, so listings of different channels do
    // not collide.
    out += "{\"id\":" + q(std::to_string(id * 10 + k)) + ",\"epg_id\":" + q("ch" + std::to_string(id) + ".demo") +
           ",\"title\":" + q(base64(t)) + ",\"lang\":\"en\",\"start\":" + q(fmt_time(a)) +
           ",\"end\":" + q(fmt_time(b)) + ",\"description\":" + q(base64(d)) +
           ",\"channel_id\":" + q("ch" + std::to_string(id) + ".demo") +
           ",\"start_timestamp\":" + q(std::to_string(a)) + ",\"stop_timestamp\":" + q(std::to_string(b)) + "}";
  }
  return out + "]}";
}

std::shared_ptr<const std::string> LocalProvider::Impl::art_png(int n) {
  {
    // The lock covers the lookup and, at the end, the store, but not the drawing, so other
    // requests go on meanwhile. Two threads may draw the same picture at once; the results are the
    // same, since everything depends on n and the options.
    std::lock_guard<std::mutex> lock(mu);
    auto it = art_cache.find(n);
    if (it != art_cache.end()) return it->second;
  }
  // The minimum also keeps the height above 1, which the division by height - 1 needs.
  const int w = std::max(8, opt.art_width), h = std::max(8, opt.art_height);
  QImage img(w, h, QImage::Format_RGB32);
  // Each number turns the hue by 47 degrees: picture 10 has 470 modulo 360, so 110 at the top and
  // 170 at the bottom.
  const QColor top = QColor::fromHsv((n * 47) % 360, 160, 200);
  const QColor bottom = QColor::fromHsv((n * 47 + 60) % 360, 200, 70);
  // Seeded with the picture's number, so the grain is the same each time the picture is drawn.
  std::mt19937 grain(static_cast<std::uint32_t>(n));
  for (int y = 0; y < img.height(); ++y) {
    const double t = double(y) / (img.height() - 1);
    const QRgb c = qRgb(int(top.red() * (1 - t) + bottom.red() * t),
                        int(top.green() * (1 - t) + bottom.green() * t),
                        int(top.blue() * (1 - t) + bottom.blue() * t));
    // RGB32 stores one 32-bit value per pixel, which is what allows a row to be written as QRgb.
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    std::fill(line, line + img.width(), c);
    if (opt.art_jpeg) {
      // Photographic grain, so a JPEG costs what a real poster costs to decode.
      for (int x = 0; x < img.width(); ++x) {
        // From -20 to 20, added equally to red, green and blue, so the grain changes brightness
        // more than hue. The clamp keeps bright and dark pixels from wrapping around.
        const int d = int(grain() % 41) - 20;
        line[x] = qRgb(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                       std::clamp(qBlue(c) + d, 0, 255));
      }
    }
  }
  // A simple mark so neighbouring pictures differ visibly without fonts.
  const int y0 = h * 130 / 360, y1 = h * 230 / 360, ym = (y0 + y1) / 2, x0 = w * 100 / 240;
  // Draws a triangle pointing right, whose rows grow towards the middle and shrink again. At 240
  // by 360 it covers rows 130 to 229 from column 100 and is 50 pixels wide at row 180; the bound
  // on x keeps it inside narrow pictures.
  for (int y = y0; y < y1; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    const int half = (y < ym ? y - y0 : y1 - y);
    for (int x = x0; x < std::min(w, x0 + half); ++x) line[x] = qRgb(255, 255, 255);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Quality 85 for JPEG; -1 leaves the choice to Qt.
  img.save(&buffer, opt.art_jpeg ? "JPG" : "PNG", opt.art_jpeg ? 85 : -1);
  // The length is given explicitly because picture data contains zero bytes.
  auto data = std::make_shared<const std::string>(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::lock_guard<std::mutex> lock(mu);
  // Past 4096 pictures nothing more is stored, and further ones are drawn anew on each request.
  if (art_cache.size() < 4096) art_cache[n] = data;
  return data;
}

// Sends a shared body under its full length. The callback runs after the handler has returned, so
// it captures the pointer by value and keeps the bytes alive until the reply is done.
void LocalProvider::Impl::serve_body(std::shared_ptr<const std::string> body,
                                     const std::string& type, httplib::Response& res) {
  const std::size_t size = body->size();
  if (size == 0) {
    res.set_content("", type);
    return;
  }
  res.set_content_provider(size, type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    // At most 1 MiB per call; the library calls again with a higher offset until the announced
    // size is reached.
    const std::size_t n = std::min<std::size_t>(length, 1 << 20);
    return sink.write(body->data() + offset, n);
  });
}

// Counts a reply that has reached its slow part and wakes wait_slowed(). The lock is released
// first so that the woken thread can take it at once.
void LocalProvider::Impl::note_slowed() {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++slowed;
  }
  cv.notify_all();
}

void LocalProvider::Impl::serve_reply(const ProviderReply& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [name, value] : r.headers) res.set_header(name, value);
  // The first matching mode wins: a generated or gzip body, then a cut, a trickle, a stall, and
  // last the plain body. A reply that sets several of these fields gets just the first, except
  // that a trickle also reads stall_after, and serve_stream reads trickle_every.
  if (r.generated.repeat > 0 || r.gzip) {
    serve_stream(r, res);
    return;
  }
  // The reply passed in belongs to the handler and is gone when the callbacks below run, so they
  // share this copy.
  auto body = std::make_shared<const std::string>(r.body);
  if (r.cut_after >= 0) {
    const std::size_t cut = std::min<std::size_t>(static_cast<std::size_t>(r.cut_after), body->size());
    // Announces the full length and then stops early: with a body of 100 bytes and a cut at 40,
    // the client is told 100, receives 40 and sees the connection close.
    res.set_content_provider(body->size(), r.content_type,
                             [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < cut && !sink.write(body->data() + offset, cut - offset)) return false;
                               return false;  // closes the connection mid-body
                             });
    return;
  }
  if (r.trickle_every.count() > 0) {
    // stall_after says how many bytes go out at once before the trickle begins; a negative value
    // means none.
    const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(std::max(0L, r.stall_after)), body->size());
    const auto every = r.trickle_every;
    res.set_chunked_content_provider(
        r.content_type, [this, body, first, every](std::size_t, httplib::DataSink& sink) {
          if (first > 0 && !sink.write(body->data(), first)) return false;
          note_slowed();
          // Ten bytes with four sent at once and 50 ms between bytes take about 300 ms for the
          // other six. A stop during a pause ends the reply without its closing chunk.
          for (std::size_t i = first; i < body->size(); ++i) {
            if (!sleep_for(every) || !sink.write(body->data() + i, 1)) return false;
          }
          sink.done();
          return true;
        });
    return;
  }
  // A negative value means no stall, while 0 stalls before the first byte.
  if (r.stall_after < 0) {
    serve_body(body, r.content_type, res);
    return;
  }
  const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(r.stall_after), body->size());
  const auto stall = r.stall_for;
  res.set_chunked_content_provider(
      r.content_type, [this, body, first, stall](std::size_t, httplib::DataSink& sink) {
        if (first > 0 && !sink.write(body->data(), first)) return false;
        note_slowed();
        // The first part is already with the client and counted as slowed, so a test can wait for
        // this point and act during the pause.
        if (!sleep_for(stall)) return false;
        if (body->size() > first && !sink.write(body->data() + first, body->size() - first)) return false;
        sink.done();
        return true;
      });
}

void LocalProvider::Impl::serve_stream(const ProviderReply& reply, httplib::Response& res) {
  if (reply.gzip) res.set_header("Content-Encoding", "gzip");
  // A copy for the callback, which outlives the handler's reply. It holds the recipe, not the
  // expanded body, so a huge or endless stream needs only about a block of memory.
  auto r = std::make_shared<const ProviderReply>(reply);
  res.set_chunked_content_provider(r->content_type, [this, r](std::size_t, httplib::DataSink& sink) {
    auto send = [&](const std::string& bytes) {
      // Asking for the stop before each piece is what lets stop() end an endless body; the
      // trickling branch learns of it through sleep_for.
      if (r->trickle_every.count() <= 0) return !is_stopping() && sink.write(bytes.data(), bytes.size());
      for (char c : bytes) {
        if (!sink.write(&c, 1) || !sleep_for(r->trickle_every)) return false;
      }
      return true;
    };
    bool ok;
    if (!r->gzip) {
      ok = each_piece(*r, [&](const std::string& piece, std::uint64_t times) {
        for (std::uint64_t i = 0; i < times; ++i) {
          if (!send(piece)) return false;
        }
        return true;
      });
    } else {
      // gzip member: header, full-flushed deflate pieces, an empty final
      // block, then CRC-32 and length of what was compressed.
      static const char header[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
      // The length is explicit because the header contains zero bytes.
      ok = send(std::string(header, sizeof header));
      uLong crc = crc32(0, nullptr, 0);
      std::uint64_t total = 0;
      ok = ok && each_piece(*r, [&](const std::string& piece, std::uint64_t times) {
        // Compressed and checksummed once, then sent as often as asked. This works only because
        // deflate_piece leaves no reference to earlier data.
        const std::string packed = deflate_piece(piece);
        const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(piece.data()),
                                      static_cast<uInt>(piece.size()));
        for (std::uint64_t i = 0; i < times; ++i) {
          if (!send(packed)) return false;
          // Derives the checksum of the joined data from those of its parts, so a repeated block
          // need not be read again.
          crc = crc32_combine(crc, piece_crc, static_cast<z_off_t>(piece.size()));
          total += piece.size();
        }
        return true;
      });
      // The trailer follows only a complete body, so an interrupted stream stays recognisably
      // unfinished.
      if (ok) {
        // These two bytes are an empty final deflate block, which the pieces themselves never
        // contain.
        std::string trailer = {'\x03', '\x00'};
        for (int i = 0; i < 4; ++i) trailer.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
        // Lowest byte first, as gzip wants. Only 32 bits of the length are kept: 5 GiB is recorded
        // as 1073741824.
        for (int i = 0; i < 4; ++i) trailer.push_back(static_cast<char>((total >> (8 * i)) & 0xff));
        ok = send(trailer);
      }
    }
    if (ok) sink.done();
    return ok;
  });
}

void LocalProvider::Impl::serve_guide(const httplib::Request& req, httplib::Response& res) {
  // The guide answers bad credentials with a bare 401, unlike the API, which sends JSON.
  if (req.get_param_value("username") != opt.username || req.get_param_value("password") != opt.password) {
    res.status = 401;
    res.set_content("", "text/plain");
    return;
  }
  const std::int64_t now = std::time(nullptr);
  // The feed starts at midnight UTC of the day before: noon on 2024-03-01 is 1709294400, or 19783
  // whole days, and 19782 * 86400 is 1709164800.
  auto feed = std::make_shared<XmltvFeed>(live_names, opt.guide, (now / 86400 - 1) * 86400, base() + "/art/");
  const bool gzip = req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
  // Without gzip in the request's header `z` stays null, and the pieces go out as they are.
  std::shared_ptr<z_stream> z;
  if (gzip) {
    res.set_header("Content-Encoding", "gzip");
    // The cleanup travels with the pointer, so zlib's state is freed with the callback, whether
    // the guide was finished or the client went away. It is shared because the callback must be
    // copyable.
    z = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* s) {
      deflateEnd(s);
      delete s;
    });
    // Fastest level: the guide is large and the client's reading is what is measured.
    deflateInit2(z.get(), 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  // The charset keeps the server library from compressing it again.
  res.set_chunked_content_provider(
      "application/xml; charset=utf-8", [this, feed, z](std::size_t, httplib::DataSink& sink) {
        std::string piece;
        piece.reserve(1 << 20);
        // Each call makes and sends one piece of about 1 MiB, so the guide is never held whole. A
        // false result still comes with the last piece to send.
        const bool more = feed->next(piece, 1 << 20);
        if (is_stopping()) return false;
        if (z) {
          std::string packed(deflateBound(z.get(), static_cast<uLong>(piece.size())) + 64, '\0');
          z->next_in = reinterpret_cast<Bytef*>(piece.data());
          z->avail_in = static_cast<uInt>(piece.size());
          z->next_out = reinterpret_cast<Bytef*>(packed.data());
          z->avail_out = static_cast<uInt>(packed.size());
          // Finishing on the last piece writes out what zlib still holds, and the gzip trailer.
          deflate(z.get(), more ? Z_NO_FLUSH : Z_FINISH);
          packed.resize(packed.size() - z->avail_out);
          piece.swap(packed);
        }
        // Without a flush zlib may hold a piece's output back, so a call can have nothing to send.
        if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
        if (!more) sink.done();
        return true;
      });
}

// The counter adds up, while the query, user agent and referer are overwritten, so they describe
// the latest request for the key.
void LocalProvider::Impl::note(const std::string& key, const httplib::Request& req) {
  ++counts[key];
  const auto qpos = req.target.find('?');
  // Kept as sent, without decoding, so a test can check the client's escaping.
  queries[key] = qpos == std::string::npos ? std::string() : req.target.substr(qpos + 1);
  agents[key] = req.get_header_value("User-Agent");
  referers[key] = req.get_header_value("Referer");
  remote_ports.insert(req.remote_port);
}

// Order matters here: the API has its own handling, then come the gate and scripted replies, and
// only then the built-in routes with their credential checks. A scripted reply is thus served to
// any client, whatever credentials it sent.
void LocalProvider::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  const std::vector<std::string> parts = request_segments(req.target);
  if (parts.size() == 1 && parts[0] == "player_api.php") {
    handle_api(req, res);
    return;
  }
  const std::string key = req.path;
  std::optional<ProviderReply> override_reply;
  {
    std::unique_lock<std::mutex> lock(mu);
    // Counted before the gate, so a request shows up in request_count() while it is still held.
    note(key, req);
    if (held.count(key)) {
      ++waiting[key];
      // Wakes wait_held(), which looks at the counter just raised. The wait below gives up `mu`,
      // so other requests and the test can go on.
      cv.notify_all();
      cv.wait(lock, [&] { return stopping || !held.count(key); });
      --waiting[key];
    }
    // Looked up after the gate, so a reply set while the request is held takes effect on release.
    // The copy made here is not touched by later changes to the map.
    auto it = replies.find(key);
    if (it != replies.end()) override_reply = it->second;
  }
  if (override_reply) {
    // False means that the provider is stopping, and nothing more is prepared for this request.
    if (override_reply->delay.count() > 0 && !sleep_for(override_reply->delay)) return;
    serve_reply(*override_reply, res);
    return;
  }
  if (parts.size() == 1 && parts[0] == "playlist.m3u") {
    demo_playlist::serve(req, res, {base(), opt.username, opt.password}, [this] { return is_stopping(); });
    return;
  }
  if (parts.size() == 1 && parts[0] == "xmltv.php") {
    serve_guide(req, res);
    return;
  }
  if (parts.size() == 2 && parts[0] == "art" && parts[1].size() > 4 &&
      parts[1].substr(parts[1].size() - 4) == ".png") {
    // atoi stops at the dot, so "12.png" is picture 12, and a name without leading digits is
    // picture 0. The address ends in .png even when the options ask for JPEG; the content type
    // tells the truth.
    const int n = std::atoi(parts[1].c_str());
    serve_body(art_png(n), opt.art_jpeg ? "image/jpeg" : "image/png", res);
    return;
  }
  // The two archive address forms: six segments with everything in the path, or a script with
  // everything in the query.
  if ((parts.size() == 6 && parts[0] == "timeshift") ||
      (parts.size() == 2 && parts[0] == "streaming" && parts[1] == "timeshift.php")) {
    serve_archive(req, parts, res);
    return;
  }
  // Live streams have just the credentials and the stream's name, without a leading kind. The name
  // is not looked up: any of them gets the TS sample.
  const bool creds3 = parts.size() == 3 && parts[0] == opt.username && parts[1] == opt.password;
  const bool creds4 = parts.size() == 4 && (parts[0] == "movie" || parts[0] == "series") &&
                      parts[1] == opt.username && parts[2] == opt.password;
  if (creds3) {
    serve_ts(key, res);
    return;
  }
  // An item without a container extension is asked for as HLS: a one-segment
  // playlist of the TS sample, as providers send such items.
  const auto ends_with = [](const std::string& text, const std::string& tail) {
    // Strictly longer, so a name that is nothing but the ending does not match.
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (creds4 && ends_with(parts[3], ".m3u8")) {
    // Drops the five characters of ".m3u8". The playlist names its segment relatively, so
    // "100007.m3u8" leads the player to "100007.ts" under the same path, which the next branch
    // serves.
    const std::string id = parts[3].substr(0, parts[3].size() - 5);
    res.set_content(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:15\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:15.0,\n" +
            id + ".ts\n#EXT-X-ENDLIST\n",
        "application/vnd.apple.mpegurl");
    return;
  }
  if (creds4 && ends_with(parts[3], ".ts")) {
    auto data = media("live.ts", live_ts);
    if (!data) {
      res.status = 404;
      res.set_content("no live.ts in the media directory", "text/plain");
      return;
    }
    serve_body(data, "video/mp2t", res);
    return;
  }
  // Whatever extension is left gets the MP4 sample, whether or not it says mp4.
  if (creds4) {
    auto data = media("sample.mp4", sample_mp4);
    if (!data) {
      res.status = 404;
      res.set_content("no sample.mp4 in the media directory", "text/plain");
      return;
    }
    serve_body(data, "video/mp4", res);
    return;
  }
  // A path of this length that got here did not match the credentials or the kind, and is answered
  // as unauthorised; other unknown paths get a 404.
  if (parts.size() == 3 || parts.size() == 4) {
    res.status = 401;
    res.set_content("Unauthorized", "text/plain");
    return;
  }
  res.status = 404;
  res.set_content("Not found", "text/plain");
}

std::string LocalProvider::Impl::archive_table(long id) const {
  const int days = archive_days(id);
  const std::time_t now = std::time(nullptr);
  // A channel without an archive starts at the present and so lists just the programmes to come.
  const std::time_t first = days > 0 ? now - 86400L * days : now;
  std::string out = "{\"epg_listings\":[";
  int k = 0;
  // Starts at the next half hour after `first`, so 10:47 leads to 11:00, and goes on to two hours
  // past now. Only programmes that have ended are marked as archived, and only on a channel that
  // has an archive.
  for (std::time_t a = first - first % 1800 + 1800; a < now + 7200; a += 1800, ++k) {
    const std::time_t b = a + 1800;
    if (k) out += ",";
    const std::string t = "Archive " + fmt_time(a) + " on channel " + std::to_string(id);
    out += "{\"id\":" + q(std::to_string(k)) + ",\"epg_id\":" + q("ch" + std::to_string(id) + ".demo") +
           ",\"title\":" + q(base64(t)) + ",\"lang\":\"en\",\"start\":" + q(fmt_time(a)) + ",\"end\":" +
           q(fmt_time(b)) + ",\"description\":" + q(base64("From the demo archive.")) +
           ",\"start_timestamp\":" + q(std::to_string(a)) + ",\"stop_timestamp\":" + q(std::to_string(b)) +
           ",\"now_playing\":" + std::to_string(a <= now && now < b ? 1 : 0) +
           ",\"has_archive\":" + std::to_string(days > 0 && b <= now ? 1 : 0) + "}";
  }
  return out + "]}";
}

void LocalProvider::Impl::serve_archive(const httplib::Request& req, const std::vector<std::string>& parts,
                                        httplib::Response& res) {
  // Collects what was asked and the answer given; it is logged for refused requests as well.
  TimeshiftRequest r;
  std::string user, pass, stream;
  if (parts[0] == "timeshift") {
    r.form = "path";
    user = parts[1];
    pass = parts[2];
    r.duration = parts[3];
    r.start = parts[4];
    // Without the ".ts" ending the id stays empty and reads as 0, which has no archive and so ends
    // in a 404.
    stream = parts[5].size() > 3 && parts[5].substr(parts[5].size() - 3) == ".ts" ? parts[5].substr(0, parts[5].size() - 3)
                                                                                  : std::string();
  } else {
    r.form = "query";
    user = req.get_param_value("username");
    pass = req.get_param_value("password");
    stream = req.get_param_value("stream");
    r.start = req.get_param_value("start");
    r.duration = req.get_param_value("duration");
  }
  r.stream_id = std::atol(stream.c_str());
  // "YYYY-MM-DD:HH-MM" and a whole number of minutes, nothing else.
  const auto well_formed = [&] {
    // "d" stands for a digit, and other characters must match themselves: "2024-03-01:12-00"
    // passes, "2024-03-01 12:00" does not. The lengths are compared first, so the index stays
    // inside both texts.
    static const char* shape = "dddd-dd-dd:dd-dd";
    if (r.start.size() != std::strlen(shape)) return false;
    for (std::size_t i = 0; i < r.start.size(); ++i) {
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(r.start[i])) : r.start[i] != shape[i]) return false;
    }
    // One to five digits, so a sign, a fraction or a unit is refused.
    return !r.duration.empty() && r.duration.size() < 6 &&
           std::all_of(r.duration.begin(), r.duration.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  // The order decides which status a request with several faults gets: credentials first, then the
  // channel, then the format. One channel is refused in the path form alone, so a client has to
  // fall back to the query form.
  if (user != opt.username || pass != opt.password) {
    r.status = 401;
  } else if (archive_days(r.stream_id) == 0 || r.stream_id > opt.size.live ||
             (r.form == "path" && r.stream_id == QUERY_ONLY_ARCHIVE)) {
    r.status = 404;
  } else if (!well_formed()) {
    r.status = 400;
  } else {
    r.status = 200;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    // Logged before the reply is prepared, so the entry is there by the time the client sees an
    // answer.
    timeshift_log.push_back(r);
  }
  if (opt.print_timeshift) {
    // The address as it came, to compare with the client's, its password masked.
    std::string shown = req.target;
    if (r.form == "path") {
      const std::size_t user_end = shown.find('/', std::strlen("/timeshift/"));
      const std::size_t pass_end =
          user_end == std::string::npos ? user_end : shown.find('/', user_end + 1);
      if (pass_end != std::string::npos)
        shown.replace(user_end + 1, pass_end - user_end - 1, "***");
    } else if (const std::size_t at = shown.find("password="); at != std::string::npos) {
      const std::size_t from = at + std::strlen("password=");
      // The value runs to the next "&", or to the end when it is the last parameter.
      const std::size_t end = shown.find('&', from);
      shown.replace(from, end == std::string::npos ? end : end - from, "***");
    }
    std::cout << "archive " << r.form << " stream=" << r.stream_id << " start=" << r.start
              << " duration=" << r.duration << " -> " << r.status << "  " << shown << std::endl;
  }
  if (r.status != 200) {
    res.status = r.status;
    res.set_content(r.status == 401 ? "Unauthorized" : r.status == 404 ? "Not found" : "Bad request", "text/plain");
    return;
  }
  // The path is also the key for a live cut, so an archive stream can be cut off like a live one.
  // In the query form that path is the same for all channels.
  serve_ts(req.path, res);
}

void LocalProvider::Impl::serve_ts(const std::string& key, httplib::Response& res) {
  auto data = media("live.ts", live_ts);
  if (!data) {
    res.status = 404;
    res.set_content("no live.ts in the media directory", "text/plain");
    return;
  }
  // One past the end means no cut. With a file of 1000 bytes, 1001 lets the stream end properly at
  // offset 1000, while a cut of exactly 1000 drops the connection there, after the last byte.
  std::size_t cut = data->size() + 1;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = live_cuts.find(key);
    // A negative cut counts as 0 and drops the connection before the first byte.
    if (it != live_cuts.end()) cut = static_cast<std::size_t>(std::max(0L, it->second));
  }
  // No length, like a live feed.
  res.set_chunked_content_provider("video/mp2t", [data, cut](std::size_t offset, httplib::DataSink& sink) {
    // Returning false drops the connection without the closing chunk.
    if (offset >= cut) return false;
    if (offset >= data->size()) {
      sink.done();
      return true;
    }
    // A piece ends at the file's end, at the cut or after 64 KiB, whichever comes first, so no
    // byte past the cut is sent.
    const std::size_t n = std::min<std::size_t>({data->size() - offset, cut - offset, 64 * 1024});
    return sink.write(data->data() + offset, n);
  });
}

void LocalProvider::Impl::handle_api(const httplib::Request& req, httplib::Response& res) {
  const std::string action = req.get_param_value("action");
  // A request without an action is the login, and goes by the key "auth" in replies, counters and
  // bodies.
  const std::string key = action.empty() ? "auth" : action;
  std::string id;
  // The first of these that is present names the item, in this order.
  for (const char* p : {"vod_id", "series_id", "stream_id", "category_id"}) {
    if (req.has_param(p)) {
      id = req.get_param_value(p);
      break;
    }
  }
  // For example "get_vod_info/100003", so a test can script, hold or count one item and leave the
  // rest of the action alone.
  const std::string specific = id.empty() ? std::string() : key + "/" + id;
  std::optional<ProviderReply> override_reply;
  {
    std::unique_lock<std::mutex> lock(mu);
    // Counted under both keys, so the action's counter includes the requests for single items.
    note(key, req);
    if (!specific.empty()) note(specific, req);
    auto gated = [&] {
      // A hold on the whole action comes before one on the item.
      return held.count(key) ? key : (!specific.empty() && held.count(specific) ? specific : "");
    };
    // Chosen once: the request waits for this key to be released and does not look for another
    // hold afterwards.
    const std::string gate = gated();
    if (!gate.empty()) {
      ++waiting[gate];
      cv.notify_all();
      cv.wait(lock, [&] { return stopping || !held.count(gate); });
      --waiting[gate];
    }
    // A reply for the item wins over one for the whole action.
    auto it = specific.empty() ? replies.end() : replies.find(specific);
    if (it == replies.end()) it = replies.find(key);
    if (it != replies.end()) override_reply = it->second;
  }
  // As in handle(), a scripted reply goes out before the credentials are looked at.
  if (override_reply) {
    if (override_reply->delay.count() > 0 && !sleep_for(override_reply->delay)) return;
    serve_reply(*override_reply, res);
    return;
  }
  const bool authorised =
      req.get_param_value("username") == opt.username && req.get_param_value("password") == opt.password;
  // Wrong credentials are reported inside the JSON, not by an error status, so a client has to
  // read "auth".
  if (!authorised) {
    res.set_content("{\"user_info\":{\"auth\":0}}", kJsonType);
    return;
  }
  // A missing or non-numeric id becomes 0, which the movie and series builders answer as unknown.
  const long num = std::atol(id.c_str());
  if (key == "get_vod_info") {
    res.set_content(vod_info(num), kJsonType);
  } else if (key == "get_series_info") {
    res.set_content(series_info(num), kJsonType);
  } else if (key == "get_short_epg") {
    res.set_content(short_epg(num), kJsonType);
  } else if (key == "get_simple_data_table") {
    res.set_content(archive_table(num), kJsonType);
  } else {
    // The prepared lists go out whole; a category_id does not narrow them. An unknown action gets
    // an empty list.
    auto it = bodies.find(key);
    if (it == bodies.end()) {
      res.set_content("[]", kJsonType);
    } else {
      serve_body(it->second, kJsonType, res);
    }
  }
}

// Only stores the options; nothing is built or bound before start().
LocalProvider::LocalProvider(LocalProviderOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
}

LocalProvider::~LocalProvider() { stop(); }

void LocalProvider::start() {
  Impl& d = *impl_;
  // A second call while running changes nothing. stop() clears the pointer, which makes a new
  // start possible.
  if (d.server) return;
  if (d.opt.tls) {
    d.server = std::make_unique<httplib::SSLServer>(d.opt.cert_file.c_str(), d.opt.key_file.c_str());
  } else {
    d.server = std::make_unique<httplib::Server>();
  }
  if (!d.server->is_valid()) throw std::runtime_error("local provider: invalid server setup");
  // A request that is held, delayed or slowed occupies its thread all the while, so the pool has
  // to be larger than the number a test blocks at once. The server takes ownership of the pool.
  d.server->new_task_queue = [] { return new httplib::ThreadPool(48); };
  d.server->set_keep_alive_max_count(1000);
  d.server->set_read_timeout(std::chrono::seconds(30));
  d.server->set_write_timeout(std::chrono::seconds(30));
  // Headers and body go out in separate writes; without this each small
  // reply waits for the peer's delayed acknowledgement (about 40 ms).
  d.server->set_tcp_nodelay(true);
  // One handler takes all GET requests, because handle() does its own routing on undecoded
  // segments. The reference to Impl stays valid, since stop() joins the server thread before Impl
  // is destroyed.
  d.server->Get(".*", [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res); });
  // Port 0 asks the system for a free one; a fixed port that cannot be bound becomes -1, which the
  // next check catches.
  d.port = d.opt.port == 0 ? d.server->bind_to_any_port("127.0.0.1")
                           : (d.server->bind_to_port("127.0.0.1", d.opt.port) ? d.opt.port : -1);
  if (d.port <= 0) {
    // Dropping the server again lets a later start() try anew.
    d.server.reset();
    throw std::runtime_error("local provider: cannot bind 127.0.0.1");
  }
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // Left over from an earlier stop(); it must be false before requests arrive, or their waits
    // would end at once.
    d.stopping = false;
  }
  // The bodies contain picture addresses with the port in them, so a new port needs a new
  // catalogue. After a restart on the same port the old one is kept. The name lists are emptied
  // because the build appends to them.
  if (d.built_port != d.port) {
    d.live_names.clear();
    d.movie_names.clear();
    d.series_names.clear();
    d.build_catalogue();
  }
  // The socket is already bound, and the wait that follows makes start() return only once the
  // server is running.
  d.thread = std::thread([&d] { d.server->listen_after_bind(); });
  while (!d.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalProvider::stop() {
  Impl& d = *impl_;
  if (!d.server) return;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // Set first and announced before the server is asked to stop: a request still waiting at a
    // gate or in a delay would keep its pool thread busy, and the join below would wait for it.
    d.stopping = true;
    // Gates do not survive a stop, while scripted replies, live cuts and counters do.
    d.held.clear();
  }
  d.cv.notify_all();
  d.server->stop();
  if (d.thread.joinable()) d.thread.join();
  // The empty pointer is what marks the provider as stopped, for start() as well as for a second
  // stop().
  d.server.reset();
}

// 0 before the first start; after stop() it still gives the last port.
int LocalProvider::port() const { return impl_->port; }
std::string LocalProvider::url() const { return impl_->base(); }
const std::string& LocalProvider::username() const { return impl_->opt.username; }
const std::string& LocalProvider::password() const { return impl_->opt.password; }
std::string LocalProvider::media_dir() const { return impl_->media_dir(); }

// Replaces any earlier reply for the key and stays until cleared. Requests that have already
// looked up their reply keep their own copy.
void LocalProvider::set_reply(const std::string& key, ProviderReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->replies[key] = std::move(reply);
}

// The key goes back to its generated answer.
void LocalProvider::clear_reply(const std::string& key) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->replies.erase(key);
}

void LocalProvider::clear_replies() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->replies.clear();
}

// Everything but the body keeps the defaults of ProviderReply.
void LocalProvider::set_json(const std::string& key, std::string json_body) {
  ProviderReply r;
  r.body = std::move(json_body);
  set_reply(key, std::move(r));
}

void LocalProvider::hold(const std::string& key) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // However often a key is held, one release() opens it, because that erases the whole entry.
  ++impl_->held[key];
}

void LocalProvider::release(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->held.erase(key);
  }
  // Notified after the lock is released, so the woken requests can take it at once. Each then
  // checks whether its own key is gone.
  impl_->cv.notify_all();
}

// Waits until at least n requests for the key are blocked at the gate at the same time; false
// means that the timeout came first. Requests that have passed the gate no longer count.
bool LocalProvider::wait_held(const std::string& key, int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    auto it = impl_->waiting.find(key);
    return it != impl_->waiting.end() && it->second >= n;
  });
}

void LocalProvider::set_live_cut(const std::string& path, long bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // The path must be written as the server reports it, since serve_ts looks it up unchanged. The
  // cut holds for each later request until it is cleared.
  impl_->live_cuts[path] = bytes;
}

void LocalProvider::clear_live_cut(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->live_cuts.erase(path);
}

// The total runs over the provider's whole life and reset_counts() leaves it alone, so n must
// include the slowed replies of earlier steps.
bool LocalProvider::wait_slowed(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->slowed >= n; });
}

int LocalProvider::request_count(const std::string& key) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->counts.find(key);
  return it == impl_->counts.end() ? 0 : it->second;
}

int LocalProvider::archive_days(long stream_id) {
  // Every third channel has an archive of 1 to 7 days: channel 1 has 1 day, channel 4 has 2,
  // channel 19 has 7 and channel 22 starts over with 1. Channels 2 and 3 have none, and neither do
  // ids of 0 or below.
  return stream_id > 0 && stream_id % 3 == 1 ? 1 + static_cast<int>((stream_id / 3) % 7) : 0;
}

std::vector<TimeshiftRequest> LocalProvider::timeshift_requests() const {
  // Returns a copy made under the lock, so the caller can go through it while requests come in.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->timeshift_log;
}

// Leaves the last query, user agent and referer of each key in place.
void LocalProvider::reset_counts() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->counts.clear();
  impl_->timeshift_log.clear();
  impl_->remote_ports.clear();
}

// Empty both when the key was never requested and when its latest request had no query;
// request_count() tells the two apart.
std::string LocalProvider::last_query(const std::string& key) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->queries.find(key);
  return it == impl_->queries.end() ? std::string() : it->second;
}

std::string LocalProvider::last_user_agent(const std::string& key) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->agents.find(key);
  return it == impl_->agents.end() ? std::string() : it->second;
}

std::string LocalProvider::last_referer(const std::string& key) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->referers.find(key);
  return it == impl_->referers.end() ? std::string() : it->second;
}

// Distinct client ports since the last reset, so requests over one kept-alive connection count
// once.
int LocalProvider::connection_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->remote_ports.size());
}

std::string LocalProvider::generated_body(const std::string& action) const {
  // Read without the lock, because the catalogue is built before the server listens. Replies made
  // per request, such as the movie details, are not in here and give an empty text.
  auto it = impl_->bodies.find(action);
  return it == impl_->bodies.end() ? std::string() : *it->second;
}

bool make_self_signed_cert(const std::string& dir, std::string* cert_file, std::string* key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return false;
  X509* x = X509_new();
  bool ok = x != nullptr;
  if (ok) {
    // The stored number is one below the version, so 2 means version 3, which extensions need.
    X509_set_version(x, 2);
    // The mask leaves 31 bits, so the serial number is never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Starting an hour in the past allows for clocks that differ a little; the certificate ends a
    // day from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    // The name belongs to the certificate and is edited in place, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject, and the certificate's own key signs it below: that makes it
    // self-signed.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (ext) {
      // The certificate takes a copy, so the extension is freed here.
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last, because the signature covers all the fields set before it.
    ok = X509_sign(x, key, EVP_sha256()) > 0;
  }
  const std::string cert_path = dir + "/cert.pem", key_path = dir + "/key.pem";
  if (ok) {
    FILE* f = std::fopen(cert_path.c_str(), "wb");
    // A file that cannot be opened and a failed write both end in false, and the key file is then
    // not attempted.
    ok = f && PEM_write_X509(f, x) == 1;
    if (f) std::fclose(f);
  }
  if (ok) {
    FILE* f = std::fopen(key_path.c_str(), "wb");
    // No cipher and no passphrase are given, so the key is written unencrypted and the server can
    // load it without a prompt.
    ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f) std::fclose(f);
  }
  // Reached on every path once the key exists; freeing a null certificate does nothing.
  X509_free(x);
  EVP_PKEY_free(key);
  if (ok) {
    // The paths are handed out only on success, and a caller may pass null for one it does not
    // need.
    if (cert_file) *cert_file = cert_path;
    if (key_file) *key_file = key_path;
  }
  return ok;
}

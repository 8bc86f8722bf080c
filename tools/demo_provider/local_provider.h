#pragma once
// A local provider that speaks the panel API (player_api.php), serves artwork
// and playable streams. Used in-process by tests (127.0.0.1, free port) and by
// the tavik-demo-provider tool. Thread-safe: every setter may be called while
// the server runs, from any thread.
//
//   LocalProvider p;                       // default catalogue, user "demo"/"demo"
//   p.start();
//   XtreamClient c(QString::fromStdString(p.url()), "demo", "demo");
//
// Routes (user/pass must match, otherwise 401 for streams; the API answers
// {"user_info":{"auth":0}} to wrong credentials, like real panels):
//   /player_api.php                         authenticate (no action)
//   /player_api.php?action=get_live_categories|get_vod_categories|get_series_categories
//   /player_api.php?action=get_live_streams|get_vod_streams|get_series
//   /player_api.php?action=get_vod_info&vod_id=N
//   /player_api.php?action=get_series_info&series_id=N
//   /player_api.php?action=get_short_epg&stream_id=N   (title/description Base64)
//   /xmltv.php?username=U&password=P       the whole guide as XMLTV, streamed
//                                           (gzip when asked); 401 for a wrong account
//   /art/<n>.png                            generated PNG artwork
//   /{user}/{pass}/{id}                     live: <media>/live.ts as MPEG-TS
//   /movie/{user}/{pass}/{id}.{ext}         <media>/sample.mp4
//   /series/{user}/{pass}/{id}.{ext}        <media>/sample.mp4
//   /movie|series/{user}/{pass}/{id}.m3u8   HLS: one segment, {id}.ts, which is <media>/live.ts
//   /playlist.m3u?username=U&password=P[&entries=N]   M3U playlist (playlist_source.h)
//   /timeshift/{user}/{pass}/{minutes}/{YYYY-MM-DD:HH-MM}/{id}.ts    archive, as live.ts
//   /streaming/timeshift.php?username=U&password=P&stream=N&start=YYYY-MM-DD:HH-MM&duration=M
//                                           the same in the query form; both answer 404
//                                           for a channel without an archive, and the
//                                           path form also for QUERY_ONLY_ARCHIVE
//   /player_api.php?action=get_simple_data_table&stream_id=N   archive listing: half-hour
//                                           programmes from the archive's first day to
//                                           two hours ahead, has_archive 1 for past ones
//
// Generated catalogue (deterministic for a seed):
//   live channels: stream_id 1..live, category_id "1".."live_categories"
//   movies: stream_id 100000.., category_id from "1001", container "mp4",
//           rating mostly a text ("7.4"), every 7th a number
//   series: series_id 1..series, category_id from "5001", cover + backdrop art;
//           get_series_info answers even ids with episodes keyed by season,
//           odd ids with one list; episode ids 1000000 + (series_id-1)*1000 +
//           season*50 + episode, seasons x episodes_per_season of them
//   get_short_epg: four half-hour programmes from now, title/description Base64
//   archives: stream_id % 3 == 1 has tv_archive 1 and tv_archive_duration
//   archive_days(id) (1..7 days); the others tv_archive 0
//   xmltv.php: options.guide days from yesterday 00:00 UTC; which channels have
//   a guide and in what forms: xmltv_feed.h
//   ("Programme 1 on channel 5" is the first title of stream 5)
//   artwork: every stream_icon/cover/backdrop is http://127.0.0.1:PORT/art/<n>.png
//   unknown vod_id / series_id: {"info":[],"movie_data":[]} / {"info":[],...}
//
// Detail shapes, as real panels send them, chosen by id so tests can pick one:
//   get_vod_info, by (vod_id - 100000) % 8:
//     0-2 info and movie_data objects, backdrop_path a list, rating "7.2"
//     3   info [] (PHP empty array); movie_data rating 7 (a number), releasedate "2019-05-02"
//     4   movie_data []; info backdrop_path one text, rating "n/A"
//     5   backdrop_path "", no movie_image, plot "", ratings 0 and "", genre null, no releasedate
//     6   backdrop_path null, rating "0" (text), "releaseDate" instead of releasedate
//     7   backdrop_path [], movie_image "", rating "7.26", releasedate a number, no
//         container_extension (also missing from that movie's get_vod_streams entry)
//   get_series_info, by series_id % 8:
//     1-3 the generated shape above (even: keyed by season, odd: one list), rating "8.1"
//     4   keys "10", "2", "1" in this order; info rating 7, backdrop_path one text, no releaseDate
//     5   one list, season and episode_num as texts ("1", "3"), no container_extension, info []
//     6   keys "1" and "Specials"; Specials' episode_num "2.5" and "x", the second without
//         title; info backdrop_path "", "releasedate" instead of releaseDate, rating "n/A"
//     7   episodes [] (no seasons); info backdrop_path null, rating ""
//     0   keys "01" and "2"; episodes' info [] (no still); info backdrop_path [], rating "0"
//
// Route keys, used by overrides, gates and counters:
//   API calls: "auth" for the call without action, otherwise the action name
//   ("get_vod_streams"). A key "action/ID" ("get_short_epg/17") names one
//   call with that vod_id / series_id / stream_id / category_id and is looked
//   up before the plain action key.
//   Everything else: the request path ("/art/3.png", "/movie/demo/demo/5.mp4").

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xmltv_feed.h"

struct CatalogueSize {
  int live = 300;
  int movies = 300;
  int series = 300;
  int live_categories = 12;
  int movie_categories = 20;
  int series_categories = 15;
  int episodes_per_season = 6;
  int seasons = 3;
};

struct LocalProviderOptions {
  std::string username = "demo";
  std::string password = "demo";
  CatalogueSize size;
  GuideSize guide;
  std::uint32_t seed = 1;
  // Directory with live.ts and sample.mp4; empty means env TAVIK_MEDIA_DIR.
  std::string media_dir;
  // Port 0 picks a free one. The server binds 127.0.0.1 only.
  int port = 0;
  // TLS: PEM files of a certificate and its key (see make_self_signed_cert).
  bool tls = false;
  std::string cert_file;
  std::string key_file;
  // Artwork: generated pictures of this size; art_jpeg sends them as JPEG
  // with photographic grain (600x900 is a real poster), still under /art/<n>.png.
  int art_width = 240;
  int art_height = 360;
  bool art_jpeg = false;
  // server_info.timezone of the auth reply; the archive starts are read in it.
  std::string time_zone = "UTC";
  // Print each archive request (form, stream, start, duration) to stdout.
  bool print_timeshift = false;
};

// One archive request as the provider received it (values decoded).
struct TimeshiftRequest {
  std::string form;  // "path" or "query"
  long stream_id = 0;
  std::string start;     // as sent, "YYYY-MM-DD:HH-MM"
  std::string duration;  // minutes, as sent
  int status = 0;        // what the provider answered
};

// A canned reply that replaces the generated one for a route key.
struct ProviderReply {
  int status = 200;
  std::string body;
  // With a charset parameter the server sends the body uncompressed.
  std::string content_type = "application/json; charset=utf-8";
  std::chrono::milliseconds delay{0};  // before the status line is sent
  // Mid-body stall: send this many bytes of body, then wait stall_for, then
  // the rest (stall_after < 0: no stall). The body goes out without
  // Content-Length (chunked) when a stall is set.
  long stall_after = -1;
  std::chrono::milliseconds stall_for{0};
  // Cut: send this many bytes of a body announced with its full
  // Content-Length, then close the connection (cut_after < 0: no cut).
  long cut_after = -1;
  // Trickle: after the first stall_after bytes (0 if unset), send one byte
  // per trickle_every (zero: no trickle). A generated or gzip body trickles
  // from its first (compressed) byte.
  std::chrono::milliseconds trickle_every{0};
  // Extra response headers, e.g. {"Location", "/elsewhere"} with status 302.
  std::vector<std::pair<std::string, std::string>> headers;
  // A body made on the fly and streamed (chunked) without being held whole:
  // head, `unit` repeat times, tail. Replaces `body` when repeat > 0;
  // ENDLESS sends units until the client goes away.
  struct Generated {
    std::string head;
    std::string unit;
    std::uint64_t repeat = 0;
    std::string tail;
  };
  static constexpr std::uint64_t ENDLESS = ~std::uint64_t(0);
  Generated generated;
  // Sends the body gzip-compressed with "Content-Encoding: gzip".
  bool gzip = false;
};

class LocalProvider {
 public:
  explicit LocalProvider(LocalProviderOptions options = {});
  ~LocalProvider();  // stops the server, releasing every gate
  LocalProvider(const LocalProvider&) = delete;
  LocalProvider& operator=(const LocalProvider&) = delete;

  // Builds the catalogue and starts serving on a background thread. After
  // stop(), start() may bind another port; the catalogue is then rebuilt so
  // its artwork addresses name the new one.
  // Throws std::runtime_error when it cannot bind.
  void start();
  void stop();

  int port() const;
  std::string url() const;  // "http://127.0.0.1:PORT" or "https://..."
  const std::string& username() const;
  const std::string& password() const;
  std::string media_dir() const;

  // Replies. set_reply replaces the generated reply for the key until cleared.
  void set_reply(const std::string& key, ProviderReply reply);
  void clear_reply(const std::string& key);
  void clear_replies();

  // Convenience for API actions: a JSON body with status 200.
  void set_json(const std::string& key, std::string json_body);

  // Gates: a held key blocks its requests (before any byte is sent) until
  // release(key) or stop(). Holding is counted per key, not per request.
  void hold(const std::string& key);
  void release(const std::string& key);
  // Waits until at least n requests are blocked at the gate of key.
  bool wait_held(const std::string& key, int n, std::chrono::milliseconds timeout);
  // Waits until at least n replies (since start) have sent their first
  // stall_after bytes and begun their stall or trickle.
  bool wait_slowed(int n, std::chrono::milliseconds timeout);

  // Live feeds: the stream at path ("/demo/demo/5") sends only its first
  // bytes bytes, then drops the connection, like a feed that breaks off.
  // clear_live_cut lets it run whole again.
  void set_live_cut(const std::string& path, long bytes);
  void clear_live_cut(const std::string& path);

  // Number of requests received per route key (counted on arrival).
  int request_count(const std::string& key) const;
  void reset_counts();
  // Query string of the last request with that key, as sent (raw, in the
  // client's order and encoding), and its User-Agent and Referer headers.
  std::string last_query(const std::string& key) const;
  std::string last_user_agent(const std::string& key) const;
  std::string last_referer(const std::string& key) const;
  // Archive requests since start (or reset_counts), oldest first.
  std::vector<TimeshiftRequest> timeshift_requests() const;
  // Days of a channel's archive; 0 without one.
  static int archive_days(long stream_id);
  // The channel whose archive answers the query form only.
  static constexpr long QUERY_ONLY_ARCHIVE = 4;

  // Distinct client connections (remote ports) seen so far.
  int connection_count() const;

  // Generated catalogue bodies, e.g. for tests that compare what was stored.
  // key: an API action name; "auth" is the auth reply for the right account.
  std::string generated_body(const std::string& action) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a fresh self-signed certificate for 127.0.0.1/localhost and its key
// as PEM files into dir (cert.pem, key.pem). Returns false on failure.
bool make_self_signed_cert(const std::string& dir, std::string* cert_file, std::string* key_file);

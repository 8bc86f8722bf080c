#pragma once
// Blocking client of a provider's player_api.php interface. One libcurl easy
// handle per object, so consecutive requests reuse the open connection. No
// operation throws; failures become an empty list or nothing. Only
// authenticate() prints (diagnostics on stdout), and never the password.
//
// An object is used by one thread at a time; build a fresh one per action.

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

Q_DECLARE_METATYPE(nlohmann::ordered_json)

// Registers nlohmann::ordered_json with Qt's meta-type system (idempotent).
// XtreamClient and APILoaderThread call it; call it yourself before queuing
// signals that carry an ordered_json argument directly.
void register_json_metatype();

// A reply wrapped for QVariant transport: nothing -> invalid QVariant.
QVariant to_variant(const std::optional<nlohmann::ordered_json>& value);
QVariant to_variant(const nlohmann::ordered_json& value);
// The reverse; an invalid QVariant or one that holds no ordered_json gives nothing.
std::optional<nlohmann::ordered_json> json_from_variant(const QVariant& value);

// The provider refused the account: there is no reply, or its user_info
// holds auth equal to the number 0 (false counts as 0, the text "0" does not).
bool account_rejected(const std::optional<nlohmann::ordered_json>& reply);

// One reachability probe: an HTTP GET of `url` that ends as soon as the
// response headers are in (any status is an answer). Whole milliseconds, or
// -1 on any failure. `keep_going` is polled during the transfer; when it
// turns false the probe gives up and `*aborted` is set.
int probe_latency_ms(const QString& url, int timeout_ms, const std::atomic_bool& keep_going,
                     bool* aborted = nullptr);

// The one form of a profile's server address that every call, stream
// address and probe is built on: blanks and trailing "/" removed, a trailing
// "/player_api.php" or "/get.php" cut, and "http://" in front when the
// address names no scheme. Stored profiles keep what the user typed.
QString normalise_server_address(const QString& url);

class XtreamClient {
 public:
  // What one reply may cost. A reply over its size (counted after
  // decompression) or slower than the speed floor fails like a lost
  // connection. Each client copies the process-wide defaults when built.
  struct Limits {
    std::size_t auth_bytes = std::size_t(1) << 20;      // authentication
    std::size_t epg_bytes = std::size_t(256) << 10;     // short programme guide
    std::size_t detail_bytes = std::size_t(16) << 20;   // movie and series details, other actions
    std::size_t category_bytes = std::size_t(32) << 20; // category lists
    std::size_t list_bytes = std::size_t(384) << 20;    // live, movie and series lists
    std::uint64_t guide_bytes = std::uint64_t(2) << 30; // the XMLTV guide, streamed
    // A transfer whose average speed over the window stays below the floor
    // ends with a time-out (on top of the stall time-out).
    std::size_t low_speed_bytes_per_s = 1024;
    std::chrono::milliseconds low_speed_window{60000};
    // Connecting and each wait for data of authenticate().
    int auth_timeout_s = 10;
  };
  static Limits default_limits();
  static void set_default_limits(const Limits& limits);
  // Replies nested deeper than this are unreadable: nothing walks them.
  static constexpr int MAX_JSON_DEPTH = 256;
  // True when no array or object in `json` is nested deeper than max_depth
  // (a byte scan that understands strings; it does not validate).
  static bool nesting_within(std::string_view json, int max_depth = MAX_JSON_DEPTH);
  // The size limit that applies to a request with these parameters.
  std::size_t size_limit_for(const std::vector<std::pair<QString, QString>>& params) const;


  XtreamClient(const QString& url, const QString& username, const QString& password);
  ~XtreamClient();
  XtreamClient(const XtreamClient&) = delete;
  XtreamClient& operator=(const XtreamClient&) = delete;

  QString base_url;  // normalised server address, no trailing slash
  QString username;
  QString password;
  QString api_url;  // base_url + "/player_api.php"
  Limits limits;

  // The reply object (with user_info guaranteed to be an object), or nothing.
  std::optional<nlohmann::ordered_json> authenticate();
  // After authenticate(): why the server gave no answer at all ("connection
  // refused", "name not resolved", "timed out", "TLS failure", ...); empty
  // when it answered, whatever it said.
  QString last_unreachable;
  // Parsed reply, or an empty array on any failure.
  nlohmann::ordered_json get_categories(const QString& action);
  nlohmann::ordered_json get_streams(const QString& action, const QString& category_id = {});
  // Parsed reply, or nothing on any failure.
  std::optional<nlohmann::ordered_json> get_series_info(const QVariant& series_id);
  std::optional<nlohmann::ordered_json> get_movie_info(const QVariant& stream_id);
  std::optional<nlohmann::ordered_json> get_short_epg(const QVariant& stream_id);
  // A channel's whole listing, past programmes of its archive included.
  std::optional<nlohmann::ordered_json> get_simple_data_table(const QVariant& stream_id);

  // Playable address; no network traffic. type is "live", "movie" or "series"
  // (anything else gives the empty text).
  QString get_stream_url(const QVariant& stream_id, const QString& extension = "m3u8",
                         const QString& type = "live") const;

  // Raw transport for callers that parse bodies themselves (the sync's stream
  // lists). GET api_url with username, password, then the given parameters.
  // The body may be at most size_limit_for(params) bytes once decoded.
  struct Response {
    bool ok = false;     // transport succeeded (any HTTP status)
    long status = 0;     // HTTP status when ok
    std::string body;    // reply body when ok
    std::string error;   // transport error text otherwise (never holds the password)
    std::string unreachable;  // when nothing answered: why, in a few words for people
    bool too_large = false;  // the body went past its size limit
    bool stopped = false;  // abandoned because the running flag went false
    bool sink_ended = false;  // download(): the sink asked to end the transfer
  };
  Response fetch(const std::vector<std::pair<QString, QString>>& params, int timeout_s = 30);

  // A GET of any http(s) address whose body goes to `sink` piece by piece as
  // it arrives, never held whole (Response::body stays empty). Only a 200
  // reply's body reaches the sink; other statuses end the transfer with ok
  // and that status. A sink that returns false ends it too (ok, status 200,
  // sink_ended). At most max_bytes after decoding, else too_large. Redirects
  // stay on http(s), never from https down to http. The stall time-out,
  // speed floor and running flag apply as for fetch.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;
  Response download(const QString& url, const BodySink& sink, std::uint64_t max_bytes, int timeout_s = 30);

  // While *running is false, no transfer starts and one in progress is
  // abandoned within a fraction of a second (its request fails). The flag
  // must outlive the client; nullptr detaches it.
  void set_running_flag(const std::atomic_bool* running);
  // Told during every transfer how many bytes have arrived so far and the
  // announced length (0 when unknown), both as sent on the wire.
  using ProgressSink = std::function<void(std::uint64_t received, std::uint64_t total)>;
  void set_progress_sink(ProgressSink sink);

  // The reading half of authenticate(): what it does with a reply's status
  // and body once they have arrived (prints, never raises).
  std::optional<nlohmann::ordered_json> read_auth_reply(long status, std::string body) const;
  // The reading half of the other operations: nothing when the body is
  // nested too deep or is not JSON.
  static std::optional<nlohmann::ordered_json> parse_reply(const std::string& body);

  // One path segment of a stream address: "#", "?", "/" and "%" escaped,
  // characters a segment may hold kept as they are.
  static QString path_segment(const QString& part);

  // Normalisation used by the constructor, exposed for tests.
  static QString normalise_url(const QString& url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Response perform_get(const std::string& url, bool secure, std::size_t limit, const BodySink* sink,
                       int timeout_s);
  std::optional<nlohmann::ordered_json> get_json(
      const std::vector<std::pair<QString, QString>>& params);
  std::string scrub(std::string text) const;
  std::vector<std::string> secret_forms() const;
  std::string scrubbed_snippet(const std::string& body, int n) const;
};

/*
 * Talks to an IPTV provider's HTTP API through libcurl and turns the replies into JSON, builds
 * stream addresses, and measures how fast a server answers. API calls go from get_json or
 * authenticate through fetch, which builds the address, to perform_get, which runs the transfer;
 * download enters perform_get with a sink that takes the body piece by piece. During a transfer
 * the callbacks in Impl enforce the size limit, the time-outs and the stop flag, each leaving a
 * flag that perform_get afterwards turns into a result. A client reuses one curl handle and one
 * Impl, so it runs one request at a time.
 */
#include "utils/api_handler.h"
#include "utils/diagnostics.h"

#include <curl/curl.h>

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>

using nlohmann::ordered_json;

// Registered by name as well, so that the type can travel through queued signals between threads.
// call_once makes it cheap to call from each conversion.
void register_json_metatype() {
  static std::once_flag once;
  std::call_once(once, [] { qRegisterMetaType<ordered_json>("nlohmann::ordered_json"); });
}

// No value becomes an invalid QVariant, which json_from_variant turns back into nullopt. A JSON
// null is a value and survives the round trip as one.
QVariant to_variant(const std::optional<ordered_json>& value) {
  register_json_metatype();
  return value ? QVariant::fromValue(*value) : QVariant();
}

QVariant to_variant(const ordered_json& value) {
  register_json_metatype();
  return QVariant::fromValue(value);
}

// Accepts only a variant that holds this very type; nothing is converted, so a QString with JSON
// text in it gives nullopt.
std::optional<ordered_json> json_from_variant(const QVariant& value) {
  if (!value.isValid() || value.metaType() != QMetaType::fromType<ordered_json>()) {
    return std::nullopt;
  }
  return value.value<ordered_json>();
}

namespace {

constexpr const char* USER_AGENT = "IPTVTavikPlayer";
// Spare capacity left behind a body so simdjson can read it in place.
constexpr std::size_t BODY_PADDING = 64;
// An idle transfer wakes this often, so the progress callback sees a stop
// soon (curl_easy_perform would sleep up to a second).
constexpr int kPollMs = 50;

// curl_global_init has to be done before handles are made, and clients and probes may start on
// several threads, so it runs exactly once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// application/x-www-form-urlencoded, as browsers and most HTTP clients send it.
std::string form_encode(const QString& text) {
  static const char* hex = "0123456789ABCDEF";
  const QByteArray bytes = text.toUtf8();
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes.size()) * 3);
  for (char ch : bytes) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 on and would index
    // outside the hex table. "é" is the bytes C3 A9 and becomes "%C3%A9"; "/" is 2F and becomes
    // "%2F".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Text of an id given as QVariant (integers in decimal, texts unchanged).
QString id_text(const QVariant& v) {
  // A whole number held as a floating-point value is written without a fraction or exponent, so
  // 42.0 gives "42". Other values take Qt's own text form.
  if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float) {
    const double d = v.toDouble();
    if (d == static_cast<double>(static_cast<long long>(d))) {
      return QString::number(static_cast<long long>(d));
    }
  }
  return v.toString();
}

// The first n characters (code points) of a body, decoded as UTF-8.
QString first_chars(const std::string& body, int n) {
  // A code point takes at most four bytes in UTF-8, so n * 4 bytes are enough for n characters,
  // and a large body is not decoded whole for a short snippet.
  const QString text =
      QString::fromUtf8(body.data(), static_cast<qsizetype>(std::min<std::size_t>(
                                          body.size(), static_cast<std::size_t>(n) * 4)));
  qsizetype i = 0;
  int count = 0;
  while (i < text.size() && count < n) {
    // Characters beyond the basic plane take two QChars; stepping over both keeps the cut from
    // splitting a pair.
    i += (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    ++count;
  }
  return text.left(i);
}

// Null, false, zero, and empty texts, arrays and objects count as nothing. read_auth_reply relies
// on this to treat a "user_info" of {} or [] like a missing one.
bool truthy(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      return false;
    case ordered_json::value_t::boolean:
      return v.get<bool>();
    case ordered_json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float:
      return v.get<double>() != 0.0;
    case ordered_json::value_t::string:
      // json::empty() is false for every string, "" included.
      return !v.get_ref<const std::string&>().empty();
    default:
      return !v.empty();
  }
}

// The number 0, or false (which equals 0); the text "0" does not count.
bool equals_number_zero(const ordered_json& v) {
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() == 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 0;
  if (v.is_number_float()) return v.get<double>() == 0.0;
  return false;
}

// Takes an object only: key() throws on the elements of an array, so the caller checks first.
std::string key_list(const ordered_json& obj) {
  std::string out = "[";
  bool first = true;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    out += "'" + it.key() + "'";
  }
  return out + "]";
}

// Drives one transfer on a multi handle (made on first use) so that the
// progress callback runs at least every kPollMs, also while nothing arrives.
CURLcode perform_polled(CURLM*& multi, CURL* c) {
  // The caller owns the multi handle and passes it in again for the next transfer, because open
  // connections are kept with it. If none can be made, the plain blocking call does the job, only
  // slower to notice a stop.
  if (!multi) multi = curl_multi_init();
  if (!multi) return curl_easy_perform(c);
  if (curl_multi_add_handle(multi, c) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  int active = 1;
  while (active) {
    if (curl_multi_perform(multi, &active) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // Returns sooner when data arrives; the time only bounds the wait on a quiet connection.
    if (active && curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  int queued = 0;
  // The transfer's own result comes as a message, not from curl_multi_perform, whose code speaks
  // for the multi handle alone. Without this loop a failed transfer would pass as CURLE_OK.
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
  }
  // Taken off again on each path that added it: a handle has to leave the multi handle before it
  // is cleaned up or added for the next transfer.
  curl_multi_remove_handle(multi, c);
  return result;
}

// Why a transfer got no answer at all, in a few words for people; empty when
// it failed for another reason.
std::string unreachable_reason(CURL* c, CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "name not resolved";
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
      // curl reports a failed connect with a single code, so the system's error number is asked to
      // tell a refusal from the rest.
      return os_errno == ECONNREFUSED ? "connection refused" : "no connection";
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return "TLS failure";
    case CURLE_GOT_NOTHING:
      return "no reply";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "connection lost";
    default:
      return curl_easy_strerror(rc);
  }
}

// The reachability probe's callbacks: the transfer ends at the blank line
// after a final status, before any body.
struct ProbeState {
  // Borrowed from the caller of probe_latency_ms, which keeps it alive for the whole probe.
  const std::atomic_bool* keep_going = nullptr;
  long last_status = 0;
  bool headers_done = false;
  bool aborted = false;

  // libcurl calls this once per header line. "HTTP/1.1 200 OK" gives 200, the number after the
  // first space. Returning less than n makes libcurl end the transfer with an error, which the
  // probe uses on purpose.
  static size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
    auto* state = static_cast<ProbeState*>(user);
    const size_t n = size * nmemb;
    const std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
      const auto space = line.find(' ');
      state->last_status =
          space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1)).c_str(), nullptr, 10);
      return n;
    }
    // The blank line closes a header block. An interim 1xx answer has one too, so only a status
    // from 200 on ends the probe.
    if ((line == "\r\n" || line == "\n") && state->last_status >= 200) {
      state->headers_done = true;
      return 0;
    }
    return n;
  }
  static size_t on_body(char*, size_t, size_t, void* user) {
    static_cast<ProbeState*>(user)->headers_done = true;
    return 0;
  }
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<ProbeState*>(user);
    // Marks the abort before returning non-zero, so the probe can tell being stopped from a server
    // that failed to answer.
    if (!state->keep_going->load()) {
      state->aborted = true;
      return 1;
    }
    return 0;
  }
};

using diag::say;

// Printed lists and dumps are cut like the raw-response snippet.
constexpr int PRINT_CHARS = 1000;

// Uses a unit only where it divides evenly, so the message never rounds: 2097152 gives "2 MiB",
// 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t MiB = std::size_t(1) << 20;
  if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}

XtreamClient::Limits& shared_limits() {
  static XtreamClient::Limits limits;
  return limits;
}

}  // namespace

// Returns a copy made under the lock. A client takes its copy when constructed, so a later
// set_default_limits reaches new clients only.
XtreamClient::Limits XtreamClient::default_limits() {
  std::lock_guard<std::mutex> lock(limits_mutex());
  return shared_limits();
}

void XtreamClient::set_default_limits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(limits_mutex());
  shared_limits() = limits;
}

// One pass without recursion or allocation, run before the parser so that a body nested too deeply
// is never built. It only counts brackets outside strings and leaves syntax to the parser: "[[1]]"
// reaches depth 2 and passes with a maximum of 2, while "[\"[[\"]" reaches 1.
bool XtreamClient::nesting_within(std::string_view json, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string. Without this, brackets
      // later in the text would be counted as structure.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // Surplus closing brackets must not take the depth below zero, or as many opening ones
        // after them would go uncounted.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// Chooses the cap by the first "action" parameter; a request without one is the login. Names are
// compared whole, so "get_series" gets the list limit, "get_series_categories" the category limit
// through its ending, and "get_series_info" falls through to the detail limit.
std::size_t XtreamClient::size_limit_for(
    const std::vector<std::pair<QString, QString>>& params) const {
  const auto action = std::find_if(params.begin(), params.end(), [](const auto& p) {
    return p.first == QLatin1String("action");
  });
  if (action == params.end()) return limits.auth_bytes;
  const QString& a = action->second;
  if (a == QLatin1String("get_short_epg")) return limits.epg_bytes;
  if (a == QLatin1String("get_live_streams") || a == QLatin1String("get_vod_streams") ||
      a == QLatin1String("get_series")) {
    return limits.list_bytes;
  }
  if (a.endsWith(QLatin1String("_categories"))) return limits.category_bytes;
  return limits.detail_bytes;
}

// State of the client's transfers, handed to the C callbacks as their user pointer. The handles,
// the progress sink and the running flag last from one request to the next; perform_get resets the
// rest before each transfer.
struct XtreamClient::Impl {
  CURL* curl = nullptr;
  CURLM* multi = nullptr;  // drives the transfer so a stop is seen within kPollMs
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string* body = nullptr;
  bool reserved = false;
  long stall_ms = 30000;
  std::chrono::steady_clock::time_point last_activity;
  bool stalled = false;
  bool connected = false;  // a connection (new or reused) is ready for the request
  std::size_t limit = 0;   // most decoded body bytes accepted
  bool too_large = false;
  // The floor and the window work together: on_progress checks the speed only when both are above
  // zero.
  std::size_t speed_floor = 0;  // bytes per second, 0 for none
  std::chrono::milliseconds speed_window{0};
  XtreamClient::ProgressSink progress;
  std::deque<std::pair<std::chrono::steady_clock::time_point, curl_off_t>> samples;
  bool too_slow = false;
  const std::atomic_bool* running = nullptr;
  bool stopped = false;
  // download(): where the body goes instead of `body`, and how it went.
  const XtreamClient::BodySink* sink = nullptr;
  std::size_t streamed = 0;
  long refused_status = 0;  // a status other than 200 ended the transfer
  bool sink_ended = false;

  // Once seen, a stop sticks until the next request. The result then still reads as stopped even
  // if the flag is raised again before the transfer has unwound.
  bool stop_requested() {
    if (running && !running->load()) stopped = true;
    return stopped;
  }

  CURLcode perform(CURL* c);

  // Called once the connection is up, before each request is sent (also after
  // a redirect): from here on, waiting for data counts against the time-out.
  static int on_prereq(void* user, char*, char*, int, int) {
    auto* self = static_cast<Impl*>(user);
    self->connected = true;
    self->last_activity = std::chrono::steady_clock::now();
    // A redirect starts a new count of received bytes, and samples from the earlier request would
    // distort the average.
    self->samples.clear();
    return CURL_PREREQFUNC_OK;
  }

  // Receives the body in pieces, already decompressed. Returning less than n makes libcurl fail
  // the transfer, so each refusal first sets a flag by which perform_get can name the cause.
  static size_t on_write(char* data, size_t size, size_t nmemb, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * nmemb;
    if (self->sink) return self->on_stream(data, n);
    std::string& body = *self->body;
    // Counted after decompression, so a small compressed body cannot grow
    // past the limit.
    if (n > self->limit - std::min(self->limit, body.size())) {
      self->too_large = true;
      return 0;
    }
    // An exception must not pass through libcurl's C code, so a failed allocation is caught here
    // and ends the transfer like a body over the limit.
    try {
      if (!self->reserved) {
        self->reserved = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(self->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0) {
          // The announced length is only a first guess: it counts compressed bytes and comes from
          // the server, so it is capped at the limit, and the growth step below still has to cope
          // with a larger body.
          const auto capped = std::min<std::size_t>(static_cast<std::size_t>(length), self->limit);
          body.reserve(capped + BODY_PADDING);
        }
      }
      if (body.size() + n + BODY_PADDING > body.capacity()) {
        // Small bodies grow by doubling; past a few MiB the buffer is taken
        // up to the limit at once. Pages of it that are never written cost
        // no memory, and there is no second copy while it grows.
        constexpr std::size_t DIRECT = std::size_t(4) << 20;
        const std::size_t want = body.size() + n > DIRECT
                                     ? self->limit
                                     : std::max(body.size() + n, body.capacity() * 2);
        body.reserve(std::min(want, self->limit) + BODY_PADDING);
      }
    } catch (const std::bad_alloc&) {
      self->too_large = true;
      return 0;
    }
    // Checked here as well as in on_progress, so data arriving in quick succession cannot delay a
    // stop.
    if (self->stop_requested()) return 0;
    body.append(data, n);
    self->last_activity = std::chrono::steady_clock::now();
    return n;
  }

  // The sink's side of on_write. Nothing is kept here, so the limit is held against the running
  // count of bytes instead of a buffer's size.
  size_t on_stream(const char* data, size_t n) {
    // Looked at on the first piece only, before the sink has had anything: the body of an error
    // page never reaches it. A refused reply without a body does not come here, and perform_get
    // reads its status the usual way.
    if (streamed == 0) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) {
        refused_status = status;
        return 0;
      }
    }
    // Written as a subtraction that cannot wrap below zero. With a limit of 100 and 90 bytes
    // taken, a piece of 10 passes and one of 11 is refused.
    if (n > limit - std::min(limit, streamed)) {
      too_large = true;
      return 0;
    }
    if (stop_requested()) return 0;
    streamed += n;
    last_activity = std::chrono::steady_clock::now();
    // The piece is counted before the sink sees it. False from the sink means it has enough, which
    // perform_get reports as success.
    if (!(*sink)(data, n)) {
      sink_ended = true;
      return 0;
    }
    return n;
  }

  // Aborts a transfer that has received nothing for stall_ms; the connect
  // phase is bounded by CURLOPT_CONNECTTIMEOUT instead.
  static int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* self = static_cast<Impl*>(user);
    if (self->stop_requested()) return 1;
    // The sink runs on the thread doing the transfer, inside libcurl's callback. A total of 0
    // tells it that the length is not known.
    if (self->progress && dlnow > 0) {
      self->progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(std::max<curl_off_t>(dltotal, 0)));
    }
    const auto now = std::chrono::steady_clock::now();
    if (!self->connected) {
      // Keeps the idle clock at now while connecting, so that a slow connect is not taken for a
      // stall.
      self->last_activity = now;
      return 0;
    }
    if (now - self->last_activity > std::chrono::milliseconds(self->stall_ms)) {
      self->stalled = true;
      return 1;
    }
    if (self->speed_floor > 0 && self->speed_window.count() > 0 && self->below_speed_floor(now, dlnow)) {
      self->too_slow = true;
      return 1;
    }
    return 0;
  }

  // Average over the last window, from samples taken about 60 times a window.
  bool below_speed_floor(std::chrono::steady_clock::time_point now, curl_off_t received) {
    // Sampling at intervals bounds the queue: a window of 30 s gives a step of 500 ms and about 60
    // samples, however often libcurl calls. The floor of 1 ms keeps the step above zero for a tiny
    // window.
    const auto step = std::max(speed_window / 60, std::chrono::milliseconds(1));
    if (samples.empty() || now - samples.back().first >= step) samples.emplace_back(now, received);
    while (samples.size() >= 2 && now - samples[1].first >= speed_window) samples.pop_front();
    const auto span = now - samples.front().first;
    // No verdict before a full window has passed, which gives a slow start time to pick up. With a
    // floor of 1000 bytes/s and a span of 30 s, fewer than 30,000 bytes counts as too slow.
    if (span < speed_window) return false;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(received - samples.front().second) <
           static_cast<double>(speed_floor) * seconds;
  }
};

// Makes no connection: the curl handle is created by the first request, and the address is only
// tidied here.
XtreamClient::XtreamClient(const QString& url, const QString& username_, const QString& password_)
    : username(username_), password(password_), limits(default_limits()), impl_(std::make_unique<Impl>()) {
  register_json_metatype();
  global_init();
  base_url = normalise_url(url);
  api_url = base_url + QStringLiteral("/player_api.php");
}

// The easy handle is no longer attached to the multi handle, since perform_polled removes it after
// each transfer. Closing the multi handle ends the connections kept open for reuse.
XtreamClient::~XtreamClient() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

// Accepts what people paste, including a full API address: "host:8080/player_api.php/" loses its
// slash, then the 15 characters of the script name, then gains the scheme. An empty address stays
// empty instead of becoming a bare scheme.
QString normalise_server_address(const QString& url) {
  QString s = url.trimmed();
  while (s.endsWith(u'/')) s.chop(1);
  if (s.endsWith(QStringLiteral("/player_api.php"))) s.chop(15);
  if (s.endsWith(QStringLiteral("/get.php"))) s.chop(8);
  while (s.endsWith(u'/')) s.chop(1);
  // "host:port" as typed: libcurl would guess http, but a player handed the
  // stream address would not, so the scheme is written out here once.
  static const QRegularExpression has_scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  if (!s.isEmpty() && !has_scheme.match(s).hasMatch()) s.prepend(QStringLiteral("http://"));
  return s;
}

QString XtreamClient::normalise_url(const QString& url) { return normalise_server_address(url); }

// The password as it may appear in a body: raw, form-encoded, and inside a
// JSON text (PHP panels also write "/" as "\/").
std::vector<std::string> XtreamClient::secret_forms() const {
  std::vector<std::string> forms;
  if (password.isEmpty()) return forms;
  const std::string raw = password.toStdString();
  // dump adds the JSON escapes and a pair of quotes, which the next line cuts off. The replace
  // handler keeps odd bytes from raising an exception.
  const std::string quoted = ordered_json(raw).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::string in_json = quoted.substr(1, quoted.size() - 2);
  std::string php;
  for (char c : in_json) {
    if (c == '/') php += '\\';
    php += c;
  }
  for (std::string f : {raw, form_encode(password), in_json, php}) {
    // For a password of plain letters the four forms are the same and one is kept. An empty form
    // must stay out, as it would match at every position.
    if (!f.empty() && std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
  }
  return forms;
}

// The first n characters of a body with the password masked, also where it
// begins inside the cut and runs on past it.
std::string XtreamClient::scrubbed_snippet(const std::string& body, int n) const {
  std::string cut = first_chars(body, n).toStdString();
  const std::vector<std::string> forms = secret_forms();
  std::size_t longest = 0;
  for (const std::string& f : forms) longest = std::max(longest, f.size());
  if (longest > 0) {
    // Looks past the cut by the longest form, enough to recognise a password that begins before
    // the cut and ends after it.
    const std::string longer = first_chars(body, n + static_cast<int>(longest)).toStdString();
    std::size_t keep = cut.size();
    for (const std::string& f : forms) {
      // The earliest start from which a form can still cross the cut. With a cut of 200 bytes and
      // a password of 10 the search begins at 191; a match at 195 runs to 205, so the text is kept
      // up to 195 and "***" added. Matches wholly inside are left to scrub.
      const std::size_t from = cut.size() >= f.size() ? cut.size() - f.size() + 1 : 0;
      for (std::size_t pos = longer.find(f, from); pos != std::string::npos && pos < cut.size();
           pos = longer.find(f, pos + 1)) {
        if (pos + f.size() > cut.size()) keep = std::min(keep, pos);
      }
    }
    if (keep < cut.size()) cut = cut.substr(0, keep) + "***";
  }
  return scrub(std::move(cut));
}

std::string XtreamClient::scrub(std::string text) const {
  for (const std::string& secret : secret_forms()) {
    // The search goes on behind the inserted "***". Starting again at pos would never end for a
    // password that is itself an asterisk.
    for (size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos + 3)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  return text;
}

void XtreamClient::set_progress_sink(ProgressSink sink) { impl_->progress = std::move(sink); }

CURLcode XtreamClient::Impl::perform(CURL* c) { return perform_polled(multi, c); }

// The flag is borrowed and has to outlive the requests made with it. With a null pointer requests
// are not stopped from outside.
void XtreamClient::set_running_flag(const std::atomic_bool* running) { impl_->running = running; }

// Names and values are both encoded, so a "&" or "=" inside a password cannot start a new
// parameter. The scheme is judged here because it decides which redirects perform_get allows.
XtreamClient::Response XtreamClient::fetch(const std::vector<std::pair<QString, QString>>& params,
                                           int timeout_s) {
  std::string url = api_url.toStdString();
  url += "?username=" + form_encode(username) + "&password=" + form_encode(password);
  for (const auto& [key, value] : params) url += "&" + form_encode(key) + "=" + form_encode(value);
  const bool secure = api_url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
  return perform_get(url, secure, size_limit_for(params), nullptr, timeout_s);
}

// Takes a whole address instead of API parameters and adds no credentials. The body goes to the
// sink only, so the returned body stays empty; the caller learns the outcome from ok, status and
// sink_ended.
XtreamClient::Response XtreamClient::download(const QString& url, const BodySink& sink, std::uint64_t max_bytes,
                                              int timeout_s) {
  const bool secure = url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
  if (!secure && !url.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
    Response out;
    out.error = "not an http or https address";
    return out;
  }
  // Brought into the range of size_t first, since a 64-bit maximum would lose its upper bits where
  // size_t is narrower.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, SIZE_MAX));
  return perform_get(url.toStdString(), secure, limit, &sink, timeout_s);
}

// Runs one transfer from start to result. ok means that a server answered, whatever the status;
// callers check the status themselves. The time-out bounds the connect and each silence after it,
// not the whole transfer, so a large body may take far longer than timeout_s as long as data keeps
// coming.
XtreamClient::Response XtreamClient::perform_get(const std::string& url, bool secure, std::size_t limit,
                                                 const BodySink* sink, int timeout_s) {
  Response out;
  // Cleared first, then asked again at once, so a flag already lowered ends the request before a
  // handle is made or a connection opened.
  impl_->stopped = false;
  if (impl_->stop_requested()) {
    out.stopped = true;
    out.error = "stopped";
    return out;
  }
  if (!impl_->curl) {
    impl_->curl = curl_easy_init();
    if (!impl_->curl) {
      out.error = "cannot create HTTP client";
      return out;
    }
  }

  CURL* c = impl_->curl;
  // Reset per request so nothing carries over; the connection cache survives.
  curl_easy_reset(c);
  impl_->errbuf[0] = '\0';
  impl_->body = &out.body;
  impl_->sink = sink;
  impl_->streamed = 0;
  impl_->refused_status = 0;
  impl_->sink_ended = false;
  impl_->reserved = false;
  impl_->stalled = false;
  impl_->connected = false;
  impl_->stall_ms = static_cast<long>(timeout_s) * 1000;
  impl_->limit = limit;
  impl_->too_large = false;
  impl_->speed_floor = limits.low_speed_bytes_per_s;
  impl_->speed_window = limits.low_speed_window;
  impl_->samples.clear();
  impl_->too_slow = false;
  impl_->last_activity = std::chrono::steady_clock::now();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 30L);
  // Never follow a redirect off the web, nor from https down to plain http,
  // which would send the password in the clear.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Keeps libcurl from using signals for its time-outs, which do not go together with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_s) * 1000);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, impl_.get());
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, impl_.get());
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, impl_.get());

  const CURLcode rc = impl_->perform(c);
  // Both point at things that belong to this call, the result's body and the caller's sink, and
  // must not be left behind in Impl.
  impl_->body = nullptr;
  impl_->sink = nullptr;
  // Must come before the error branch: refusing a piece makes libcurl report a failure although
  // the request got its answer. A 404 returns here with ok set and status 404.
  if (rc != CURLE_OK && (impl_->refused_status != 0 || impl_->sink_ended)) {
    // Ended on purpose: the status was not 200, or the sink had enough.
    out.ok = true;
    out.status = impl_->refused_status != 0 ? impl_->refused_status : 200;
    out.sink_ended = impl_->sink_ended;
    return out;
  }
  if (rc != CURLE_OK) {
    // The flags come before curl's own code, which would only say that a callback broke off the
    // transfer. A stop is asked first, so it is never reported as a fault of the server.
    if (impl_->stopped) {
      out.stopped = true;
      out.error = "stopped";
    } else if (impl_->stalled) {
      out.error = "Read timed out. (read timeout=" + std::to_string(timeout_s) + ")";
      out.unreachable = "timed out";
    } else if (impl_->too_large) {
      out.too_large = true;
      out.error = "Reply too large: more than " + size_text(impl_->limit) + " after decoding";
    } else if (impl_->too_slow) {
      const auto window_s =
          std::chrono::duration_cast<std::chrono::duration<double>>(limits.low_speed_window).count();
      std::string w = std::to_string(window_s);
      // to_string always writes six decimals. "30.000000" is cut back to "30." and then to "30",
      // where the point saves the zero of 30 from being stripped; "2.500000" becomes "2.5".
      w.erase(w.find_last_not_of('0') + 1);
      if (!w.empty() && w.back() == '.') w.pop_back();
      out.error = "Read timed out. (average speed below " + std::to_string(limits.low_speed_bytes_per_s) +
                  " bytes/s for " + w + " s)";
    } else {
      // The error buffer has the more detailed text when libcurl filled it; it was emptied before
      // the transfer, so nothing of an earlier request can show up.
      out.error = impl_->errbuf[0] ? impl_->errbuf : curl_easy_strerror(rc);
      out.unreachable = unreachable_reason(c, rc);
    }
    out.error = scrub(out.error);
    // A body cut short is not handed out, and its memory, which may have been reserved up to the
    // limit, is given back.
    out.body.clear();
    out.body.shrink_to_fit();
    return out;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  // Makes sure of the spare room for replies that on_write did not pad, an empty one included.
  if (out.body.capacity() < out.body.size() + BODY_PADDING) {
    out.body.reserve(out.body.size() + BODY_PADDING);
  }
  out.ok = true;
  return out;
}

// Gives nullopt both when no server was reached and when the reply is unusable; last_unreachable
// tells the two apart. A reply that refuses the account is still returned, and account_rejected
// recognises it.
std::optional<ordered_json> XtreamClient::authenticate() {
  say("DIAGNOSTIC: Calling API -> " + api_url.toStdString() +
      "?username=" + username.toStdString() + "&password=***");
  // Cleared before each try, so a reason from an earlier failure cannot stand beside a later
  // result.
  last_unreachable.clear();
  try {
    Response r = fetch({}, limits.auth_timeout_s);
    if (!r.ok) {
      last_unreachable = QString::fromStdString(r.unreachable);
      throw std::runtime_error(r.error);
    }
    return read_auth_reply(r.status, std::move(r.body));
  } catch (const std::exception& e) {
    say(scrub(std::string("Auth Exception: ") + e.what()));
    return std::nullopt;
  }
}

// Brings two shapes of login reply into one, with the account under "user_info", and returns
// nullopt for everything else. Body texts pass through scrubbed_snippet on their way to the log,
// because a server may echo the password.
std::optional<ordered_json> XtreamClient::read_auth_reply(long status, std::string body) const {
  try {
    say("DIAGNOSTIC: HTTP Status -> " + std::to_string(status));
    if (status != 200) {
      say("Auth Error: Server returned status " + std::to_string(status));
      say("DIAGNOSTIC: Response Body Snippet -> " + scrubbed_snippet(body, 200));
      return std::nullopt;
    }
    ordered_json data;
    try {
      // Thrown inside the inner try, so too deep a body is logged and turned away just like one
      // that does not parse.
      if (!nesting_within(body)) {
        throw std::runtime_error("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
      }
      data = ordered_json::parse(body);
    } catch (const std::exception& e) {
      say(scrub(std::string("DIAGNOSTIC: JSON Parse Error -> ") + e.what()));
      say("DIAGNOSTIC: Raw Response -> " + scrubbed_snippet(body, 1000));
      return std::nullopt;
    }
    // The parsed data holds all that is needed from here on, so the raw text is freed rather than
    // kept beside it.
    body = std::string();
    say("DIAGNOSTIC: JSON Keys -> " +
        scrubbed_snippet(data.is_object() ? key_list(data) : "Not a dict", PRINT_CHARS));
    if (!data.is_object()) return std::nullopt;

    const auto ui = data.find("user_info");
    if (ui != data.end() && truthy(*ui)) {
      if (!ui->is_object()) throw std::runtime_error("'user_info' is not an object");
      // Only logged: the data still goes back, so the caller can tell a refused account from a
      // server that gave no usable reply.
      if (account_rejected(data)) say("Auth Error: Invalid credentials (auth=0)");
      return data;
    }
    // A reply of {"auth": 0} becomes {"auth": 0, "user_info": {"auth": 0}}, so later code needs to
    // look in one place only. An empty "user_info" is replaced here too.
    if (data.contains("auth")) {
      say("DIAGNOSTIC: Found 'auth' at root");
      ordered_json user_info = ordered_json::object();
      user_info["auth"] = data["auth"];
      data["user_info"] = std::move(user_info);
      return data;
    }
    say("DIAGNOSTIC: 'user_info' missing. Full Data: " +
        scrubbed_snippet(data.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
                         PRINT_CHARS));
    return std::nullopt;
  } catch (const std::exception& e) {
    say(scrub(std::string("Auth Exception: ") + e.what()));
    return std::nullopt;
  }
}

std::optional<ordered_json> XtreamClient::parse_reply(const std::string& body) {
  if (!nesting_within(body)) return std::nullopt;
  // With exceptions switched off the parser returns a discarded value for bad JSON. That has to be
  // turned into nullopt here, since it is not a JSON null and callers could not use it.
  ordered_json data = ordered_json::parse(body, nullptr, false);
  if (data.is_discarded()) return std::nullopt;
  return data;
}

// The shared path of the data requests. A failed transfer, a body that does not parse and an
// exception all end as nullopt, with no reason passed on.
std::optional<ordered_json> XtreamClient::get_json(
    const std::vector<std::pair<QString, QString>>& params) {
  try {
    Response r = fetch(params, 30);
    if (!r.ok) return std::nullopt;
    return parse_reply(r.body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A failed request gives an empty array, so callers can loop over the result without a check, but
// cannot tell a failure from an empty list.
ordered_json XtreamClient::get_categories(const QString& action) {
  auto r = get_json({{QStringLiteral("action"), action}});
  return r ? std::move(*r) : ordered_json::array();
}

ordered_json XtreamClient::get_streams(const QString& action, const QString& category_id) {
  std::vector<std::pair<QString, QString>> params{{QStringLiteral("action"), action}};
  // Without a category the parameter is left out altogether, rather than sent empty.
  if (!category_id.isEmpty()) params.emplace_back(QStringLiteral("category_id"), category_id);
  auto r = get_json(params);
  return r ? std::move(*r) : ordered_json::array();
}

std::optional<ordered_json> XtreamClient::get_series_info(const QVariant& series_id) {
  return get_json({{QStringLiteral("action"), QStringLiteral("get_series_info")},
                   {QStringLiteral("series_id"), id_text(series_id)}});
}

std::optional<ordered_json> XtreamClient::get_movie_info(const QVariant& stream_id) {
  return get_json({{QStringLiteral("action"), QStringLiteral("get_vod_info")},
                   {QStringLiteral("vod_id"), id_text(stream_id)}});
}

std::optional<ordered_json> XtreamClient::get_short_epg(const QVariant& stream_id) {
  return get_json({{QStringLiteral("action"), QStringLiteral("get_short_epg")},
                   {QStringLiteral("stream_id"), id_text(stream_id)}});
}

std::optional<ordered_json> XtreamClient::get_simple_data_table(const QVariant& stream_id) {
  return get_json({{QStringLiteral("action"), QStringLiteral("get_simple_data_table")},
                   {QStringLiteral("stream_id"), id_text(stream_id)}});
}

QString XtreamClient::path_segment(const QString& part) {
  // Ordinary names give the same address as before.
  return QString::fromLatin1(QUrl::toPercentEncoding(part, "!$&'()*+,;=:@"));
}

QString XtreamClient::get_stream_url(const QVariant& stream_id, const QString& extension,
                                     const QString& type) const {
  // Each part is one path segment: a "#", "?", "/" or "%" in a password would
  // otherwise end or split the path.
  const auto segment = path_segment;
  const QString id = segment(id_text(stream_id));
  const QString user = segment(username);
  const QString pass = segment(password);
  // Live addresses have no type folder and no extension: user, password and id follow the base
  // directly. A movie with id 7 and extension mp4 ends in /movie/user/password/7.mp4. An unknown
  // type gives an empty string.
  if (type == QStringLiteral("live")) {
    return base_url + u'/' + user + u'/' + pass + u'/' + id;
  }
  if (type == QStringLiteral("movie") || type == QStringLiteral("series")) {
    return base_url + u'/' + type + u'/' + user + u'/' + pass + u'/' + id + u'.' + segment(extension);
  }
  return {};
}

// True for no reply at all and for an "auth" of 0 or false. A reply without "user_info" or "auth"
// is not taken as a refusal, and neither is the text "0".
bool account_rejected(const std::optional<ordered_json>& reply) {
  if (!reply) return true;
  if (!reply->is_object()) return false;
  const auto ui = reply->find("user_info");
  if (ui == reply->end() || !ui->is_object()) return false;
  const auto auth = ui->find("auth");
  return auth != ui->end() && equals_number_zero(*auth);
}

// Returns the milliseconds until the server's headers were in, or -1 for no answer; aborted tells
// a stop apart from that. The handle is new for each call, so the time includes name lookup,
// connect and any TLS handshake. Redirects are not followed: a 302 is already an answer from this
// server.
int probe_latency_ms(const QString& url, int timeout_ms, const std::atomic_bool& keep_going, bool* aborted) {
  if (aborted) *aborted = false;
  if (url.isEmpty()) return -1;
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return -1;
  CURLM* multi = nullptr;

  ProbeState state;
  state.keep_going = &keep_going;
  const QByteArray address = url.toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, address.constData());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout_ms));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeout_ms));
  // Certificates are verified as for the provider's API (libcurl's defaults, stated so they stay).
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Leaves out the headers of a proxy's reply to CONNECT, whose status would otherwise pass for
  // the server's own.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ProbeState::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ProbeState::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ProbeState::on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = perform_polled(multi, curl);
  const auto end = std::chrono::steady_clock::now();
  // Cleaned up after the end time is taken, so that closing the connection does not count.
  curl_easy_cleanup(curl);
  if (multi) curl_multi_cleanup(multi);

  if (aborted) *aborted = state.aborted;
  if (state.aborted) return -1;
  // Any status is an answer: the server is there.
  if (rc != CURLE_OK && !state.headers_done) return -1;
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

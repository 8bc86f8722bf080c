#include "utils/sync_worker.h"
#include "utils/diagnostics.h"

#include <simdjson.h>

#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database.h"
#include "playlist/playlist_import.h"
#include "utils/list_prefetcher.h"

namespace od = simdjson::ondemand;

namespace {

constexpr std::size_t CHUNK = 2000;

using diag::say;

template <typename T>
T take(simdjson::simdjson_result<T>&& r) {
  T value;
  if (auto err = std::move(r).get(value)) throw std::runtime_error(simdjson::error_message(err));
  return value;
}

// One field value read off the document, enough for every conversion.
struct Scalar {
  enum Kind { Missing, Null, Bool, Int, UInt, BigInt, Real, Text, Compound } kind = Missing;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;  // Text: unescaped; Compound: raw JSON; BigInt: digits
  std::string joined;     // Compound arrays read with join: the joined text
  bool is_array = false;
  // Back to Missing, keeping the joined text's storage for the next element.
  void clear() {
    kind = Missing;
    text = {};
    joined.clear();
    is_array = false;
  }
};

std::string text_of(const Scalar& s);

bool is_json_number(std::string_view t) {
  std::size_t p = 0;
  auto digits = [&] {
    const std::size_t start = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    return p > start;
  };
  if (p < t.size() && t[p] == '-') ++p;
  if (!digits()) return false;
  if (p < t.size() && t[p] == '.') {
    ++p;
    if (!digits()) return false;
  }
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    if (!digits()) return false;
  }
  return p == t.size();
}

void read_number(od::value& v, Scalar& out) {
  od::number_type type{};
  if (!v.get_number_type().get(type)) {
    if (type == od::number_type::signed_integer && !v.get_int64().get(out.i)) {
      out.kind = Scalar::Int;
      return;
    }
    if (type == od::number_type::unsigned_integer && !v.get_uint64().get(out.u)) {
      out.kind = Scalar::UInt;
      return;
    }
    if (type == od::number_type::floating_point_number && !v.get_double().get(out.d)) {
      out.kind = Scalar::Real;
      return;
    }
  }
  // Integers beyond 64 bits and exponents beyond double range: keep the
  // digits as written, with the nearest double for arithmetic.
  std::string_view token = v.raw_json_token();
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.remove_suffix(1);
  if (!is_json_number(token)) throw std::runtime_error("invalid number");
  out.d = std::strtod(std::string(token).c_str(), nullptr);
  if (token.find_first_of(".eE") == std::string_view::npos) {
    out.kind = Scalar::BigInt;
    out.text = token;
  } else {
    out.kind = Scalar::Real;
  }
}

Scalar read_value(od::value v, bool join_arrays);

// Strings decoded by us rather than by simdjson, kept (like simdjson's own)
// for as long as the reply they came from is being written.
thread_local std::deque<std::string> t_decoded;

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Unescapes a JSON string token ("..." as written) that simdjson refused,
// putting U+FFFD where an escape names half a surrogate pair or nothing valid.
std::string decode_json_string(std::string_view token) {
  while (!token.empty() && token.back() != '"') token.remove_suffix(1);
  if (token.size() < 2) return {};
  token = token.substr(1, token.size() - 2);
  constexpr std::uint32_t kReplacement = 0xFFFD;
  auto hex4 = [&](std::size_t at, std::uint32_t* out) {
    if (at + 4 > token.size()) return false;
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = token[k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
      else return false;
    }
    *out = v;
    return true;
  };
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (c != '\\' || i + 1 >= token.size()) {
      out.push_back(c);
      continue;
    }
    const char e = token[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(i + 1, &cp)) {
          append_utf8(out, kReplacement);
          break;
        }
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          std::uint32_t low = 0;
          if (i + 2 < token.size() && token[i + 1] == '\\' && token[i + 2] == 'u' && hex4(i + 3, &low) &&
              low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            cp = kReplacement;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = kReplacement;
        }
        append_utf8(out, cp);
        break;
      }
      default: out.push_back(e); break;  // " \ / and anything else as written
    }
  }
  return out;
}

// Elements of an array as text forms joined with ", ".
std::string join_array(od::array arr) {
  std::string out;
  bool first = true;
  for (auto el : arr) {
    Scalar s = read_value(take(std::move(el)), false);
    if (!first) out += ", ";
    first = false;
    out += text_of(s);
  }
  return out;
}

Scalar read_value(od::value v, bool join_arrays) {
  Scalar s;
  switch (take(v.type())) {
    case od::json_type::null:
      if (!v.is_null()) throw std::runtime_error("invalid literal");
      s.kind = Scalar::Null;
      break;
    case od::json_type::boolean:
      s.kind = Scalar::Bool;
      s.b = take(v.get_bool());
      break;
    case od::json_type::number:
      read_number(v, s);
      break;
    case od::json_type::string: {
      s.kind = Scalar::Text;
      const std::string_view token = v.raw_json_token();
      if (v.get_string().get(s.text)) {
        // A lone surrogate escape: decode it ourselves, U+FFFD in its place.
        t_decoded.push_back(decode_json_string(token));
        s.text = t_decoded.back();
      }
      break;
    }
    case od::json_type::array: {
      s.kind = Scalar::Compound;
      s.is_array = true;
      od::array arr = take(v.get_array());
      if (join_arrays) {
        s.joined = join_array(arr);
      } else {
        s.text = take(arr.raw_json());
      }
      break;
    }
    case od::json_type::object: {
      s.kind = Scalar::Compound;
      od::object obj = take(v.get_object());
      s.text = take(obj.raw_json());
      break;
    }
  }
  return s;
}

std::string trim_raw(std::string_view raw) {
  while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  return std::string(raw);
}

std::string text_of(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Missing:
    case Scalar::Null:
      return "None";
    case Scalar::Bool:
      return s.b ? "True" : "False";
    case Scalar::Int:
      return std::to_string(s.i);
    case Scalar::UInt:
      return std::to_string(s.u);
    case Scalar::BigInt:
      return std::string(s.text);
    case Scalar::Real:
      return sync_fields::real_text(s.d);
    case Scalar::Text:
      return std::string(s.text);
    case Scalar::Compound:
      return s.is_array && s.text.empty() ? s.joined : trim_raw(s.text);
  }
  return {};
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal number with optional sign, fraction and exponent; no inf/nan/hex.
std::optional<double> parse_decimal(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  std::size_t p = 0;
  if (t[p] == '+' || t[p] == '-') ++p;
  std::size_t digits = 0;
  while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p, ++digits;
  if (p < t.size() && t[p] == '.') {
    ++p;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    std::size_t exp_digits = 0;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (p != t.size()) return std::nullopt;
  std::string_view body = t;
  if (body.front() == '+') body.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity, underflow as zero, as strtod does.
    value = (body.front() == '-' ? -1.0 : 1.0) *
            (std::strtod(std::string(body).c_str(), nullptr) == 0 ? 0.0 : HUGE_VAL);
    return value;
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

double rating_of(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Bool:
      return s.b ? 1.0 : 0.0;
    case Scalar::Int:
      return static_cast<double>(s.i);
    case Scalar::UInt:
      return static_cast<double>(s.u);
    case Scalar::BigInt:
    case Scalar::Real:
      return s.d;
    case Scalar::Text:
      return parse_decimal(s.text).value_or(0.0);
    default:
      return 0.0;
  }
}

std::string joined_of(const Scalar& s) {
  if (s.kind == Scalar::Missing || s.kind == Scalar::Null) return {};
  return text_of(s);
}

// Written unconverted; compound values (which SQLite cannot bind) as their JSON.
db::SqlValue as_received(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Missing:
    case Scalar::Null:
      return std::monostate{};
    case Scalar::Bool:
      return std::int64_t(s.b ? 1 : 0);
    case Scalar::Int:
      return s.i;
    case Scalar::UInt:
      return static_cast<double>(s.u);
    case Scalar::BigInt:
    case Scalar::Real:
      return s.d;
    case Scalar::Text:
      // Lives in the parser's buffer (or t_decoded) for the whole reply.
      return s.text;
    case Scalar::Compound:
      return text_of(s);
  }
  return std::monostate{};
}

bool truthy(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Missing:
    case Scalar::Null:
      return false;
    case Scalar::Bool:
      return s.b;
    case Scalar::Int:
      return s.i != 0;
    case Scalar::UInt:
      return s.u != 0;
    case Scalar::BigInt:
      return true;
    case Scalar::Real:
      return s.d != 0.0;
    case Scalar::Text:
      return !s.text.empty();
    case Scalar::Compound: {
      if (s.text.empty()) return !s.joined.empty();
      std::string squeezed;
      for (char c : s.text) {
        if (!blank(c)) squeezed.push_back(c);
      }
      return squeezed != "[]" && squeezed != "{}";
    }
  }
  return false;
}

bool at_document_end(od::document& doc) {
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

enum class Conv { AsReceived, Text, Rating, Joined };

struct ColumnRule {
  const char* column;  // table column
  const char* field;   // provider field
  Conv conv;
};

struct SectionRule {
  const char* action;
  const char* table;
  const char* item_type;
  const char* section;
  const char* progress;
  const char* id_field;
  std::vector<ColumnRule> columns;
  bool cover_fallback = false;  // series: stream_icon := cover, else stream_icon
};

const std::vector<SectionRule>& sections() {
  static const std::vector<SectionRule> rules = {
      {"get_live_streams", "live_channels", "Channels", "live", "Syncing Live Channels...",
       "stream_id",
       {{"stream_id", "stream_id", Conv::AsReceived},
        {"name", "name", Conv::AsReceived},
        {"stream_type", "stream_type", Conv::AsReceived},
        {"category_id", "category_id", Conv::Text},
        {"stream_icon", "stream_icon", Conv::AsReceived},
        {"epg_channel_id", "epg_channel_id", Conv::AsReceived},
        {"added", "added", Conv::Text},
        {"rating", "rating", Conv::Rating}}},
      {"get_vod_streams", "movies", "Movies", "movie", "Syncing Movies...", "stream_id",
       {{"stream_id", "stream_id", Conv::AsReceived},
        {"name", "name", Conv::AsReceived},
        {"stream_type", "stream_type", Conv::AsReceived},
        {"category_id", "category_id", Conv::Text},
        {"stream_icon", "stream_icon", Conv::AsReceived},
        {"added", "added", Conv::Text},
        {"rating", "rating", Conv::Rating},
        {"container_extension", "container_extension", Conv::AsReceived},
        {"youtube_trailer", "youtube_trailer", Conv::Joined}}},
      {"get_series", "series", "Series", "series", "Syncing Series...", "series_id",
       {{"series_id", "series_id", Conv::AsReceived},
        {"name", "name", Conv::AsReceived},
        {"category_id", "category_id", Conv::Text},
        {"stream_icon", "stream_icon", Conv::AsReceived},
        {"rating", "rating", Conv::Rating},
        {"last_modified", "last_modified", Conv::Text},
        {"youtube_trailer", "youtube_trailer", Conv::Joined},
        {"backdrop_path", "backdrop_path", Conv::Joined}},
       true},
  };
  return rules;
}

db::SqlValue convert(const Scalar& s, Conv conv) {
  switch (conv) {
    case Conv::AsReceived:
      return as_received(s);
    case Conv::Text:
      if (s.kind == Scalar::Text) return s.text;
      return text_of(s);
    case Conv::Rating:
      return rating_of(s);
    case Conv::Joined:
      // A plain text is written as it stands, straight from the reply.
      if (s.kind == Scalar::Text) return s.text;
      return joined_of(s);
  }
  return std::monostate{};
}

// A reply body that simdjson can read in place (the client leaves padding),
// or its repaired copy when the provider sent bytes that are not UTF-8.
struct Body {
  XtreamClient::Response response;
  simdjson::padded_string repaired;
  bool use_repaired = false;
  simdjson::padded_string_view view() const {
    if (use_repaired) return simdjson::padded_string_view(repaired.data(), repaired.size(), repaired.size() + simdjson::SIMDJSON_PADDING);
    const std::string& b = response.body;
    return simdjson::padded_string_view(b.data(), b.size(), b.capacity());
  }
};

// Every ill-formed UTF-8 sequence becomes U+FFFD, so one bad name costs that
// name a character and nothing else.
void repair_utf8(Body& body) {
  const std::string& b = body.response.body;
  const QByteArray fixed = QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())).toUtf8();
  body.repaired = simdjson::padded_string(fixed.constData(), static_cast<std::size_t>(fixed.size()));
  body.use_repaired = true;
  body.response.body = std::string();
}

// Starts reading a body; a UTF-8 error is repaired once and read again.
od::document open_document(od::parser& parser, Body& body, const char* action) {
  od::document doc;
  auto err = parser.iterate(body.view()).get(doc);
  if (err == simdjson::UTF8_ERROR) {
    repair_utf8(body);
    err = parser.iterate(body.view()).get(doc);
  }
  if (err) throw std::runtime_error(std::string(action) + ": the reply is not JSON (" + simdjson::error_message(err) + ")");
  return doc;
}

od::json_type reply_type(od::document& doc, const char* action) {
  od::json_type type{};
  if (auto err = doc.type().get(type)) {
    throw std::runtime_error(std::string(action) + ": the reply is not JSON (" + simdjson::error_message(err) + ")");
  }
  return type;
}

// The next reply in the run's order, usable at all: transport fine, status
// 200. Throws with the reason otherwise; a stop gives false.
bool take_reply(ListPrefetcher& lists, const char* action, Body& body, const std::atomic_bool& running) {
  std::optional<XtreamClient::Response> reply = lists.next();
  if (!running.load() || (reply && reply->stopped)) return false;
  if (!reply) throw std::runtime_error(std::string(action) + ": no reply");
  body.response = std::move(*reply);
  if (!body.response.ok) throw std::runtime_error(std::string(action) + ": " + body.response.error);
  if (body.response.status != 200) {
    throw std::runtime_error(std::string(action) + ": the server answered with status " +
                             std::to_string(body.response.status));
  }
  return true;
}

// Text form of a stored id, to compare with the provider's ids.
std::string stored_id_text(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return "None";
  if (v.metaType().id() == QMetaType::Double) return sync_fields::real_text(v.toDouble());
  return v.toString().toStdString();
}

const char* const kCategoryActions[] = {"get_live_categories", "get_vod_categories", "get_series_categories"};

// One step of the run as the writer meets it, in the run's order: the three
// category batches, then per section its chunks of rows and its end.
struct FeedItem {
  enum Kind { Categories, Rows, SectionEnd, Failure } kind = Failure;
  db::RowBatch rows;               // Categories, Rows
  std::vector<std::string> ids;    // Rows: text form of each row's provider id
  std::size_t position = 0;        // Rows, SectionEnd: elements read so far
  std::size_t skipped = 0;         // SectionEnd: elements that were not objects
  std::exception_ptr failure;      // Failure: what ended the reading
};

// Reads the replies into rows on a thread of its own, a chunk ahead of
// the writer, so that parsing and converting overlap the writing. Rows refer
// to the reply's text and the parser's buffers, so the next list is only
// started once the writer has released the section before it: at most one
// read list waits for the writer beside the one downloading.
class RowFeed {
 public:
  RowFeed(XtreamClient& client, const std::atomic_bool* running, qint64 profile_id)
      : running_(running), profile_id_(profile_id), lists_(client, running, all_actions()) {
    thread_ = std::thread(&RowFeed::read_all, this);
  }
  ~RowFeed() {
    {
      const std::lock_guard lock(mu_);
      quit_.store(true);
    }
    lists_.cancel();
    cv_.notify_all();
    thread_.join();
  }
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // The next item; nothing once the run's flag is false. Failures are thrown.
  std::optional<FeedItem> next() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!running_->load()) return std::nullopt;
      if (!queue_.empty()) break;
      if (ended_) throw std::runtime_error("the lists ended early");
      cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
    FeedItem item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    cv_.notify_all();
    if (item.kind == FeedItem::Failure) std::rethrow_exception(item.failure);
    return item;
  }

  // The writer is done with the rows of the sections so far: the next list
  // may be read into the reply's and the parser's buffers.
  void release_section() {
    {
      const std::lock_guard lock(mu_);
      ++released_;
    }
    cv_.notify_all();
  }

  // A written batch, back for its storage to be filled again.
  void recycle(db::RowBatch&& rows) {
    const std::lock_guard lock(mu_);
    if (spare_.size() < kAhead + 1) spare_.push_back(std::move(rows));
  }

 private:
  // Items read ahead of the writer: one chunk waits while the next is read.
  static constexpr std::size_t kAhead = 1;

  static std::vector<std::string> all_actions() {
    std::vector<std::string> actions(std::begin(kCategoryActions), std::end(kCategoryActions));
    for (const SectionRule& section : sections()) actions.emplace_back(section.action);
    return actions;
  }

  bool going() const { return running_->load() && !quit_.load(); }

  // Queues an item, waiting while kAhead are queued; false when the run ends.
  bool push(FeedItem&& item) {
    std::unique_lock lock(mu_);
    while (going() && queue_.size() >= kAhead) cv_.wait_for(lock, std::chrono::milliseconds(10));
    if (!going()) return false;
    queue_.push_back(std::move(item));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  db::RowBatch spare_batch() {
    const std::lock_guard lock(mu_);
    if (spare_.empty()) return {};
    db::RowBatch rows = std::move(spare_.back());
    spare_.pop_back();
    rows.values.clear();
    return rows;
  }

  void read_all() {
    try {
      read_categories();
      for (std::size_t si = 0; si < sections().size() && going(); ++si) {
        {
          std::unique_lock lock(mu_);
          while (going() && released_ < si) cv_.wait_for(lock, std::chrono::milliseconds(10));
        }
        if (!going() || !read_section(sections()[si])) break;
      }
    } catch (...) {
      const std::lock_guard lock(mu_);
      FeedItem failed;
      failed.failure = std::current_exception();
      queue_.push_back(std::move(failed));  // never waits: the reading ends here
    }
    std::unique_lock lock(mu_);
    ended_ = true;
    cv_.notify_all();
    // The strings this thread decoded itself (t_decoded) are the rows' until
    // the writer is done: they end with the thread, so it ends with the feed.
    cv_.wait(lock, [&] { return quit_.load(); });
  }

  // Categories are copied out of their replies, which go before any is written.
  void read_categories() {
    for (std::size_t k = 0; k < 3; ++k) {
      Body body;
      if (!take_reply(lists_, kCategoryActions[k], body, *running_)) return;
      od::document doc = open_document(parser_, body, kCategoryActions[k]);
      if (reply_type(doc, kCategoryActions[k]) != od::json_type::array) {
        throw std::runtime_error(std::string(kCategoryActions[k]) + " reply is not a list");
      }
      FeedItem item;
      item.kind = FeedItem::Categories;
      db::RowBatch& cats = item.rows;
      cats.columns = {"profile_id", "ext_id", "name", "type"};
      const std::string type = sections()[k].section;
      for (auto el : take(doc.get_array())) {
        od::value v = take(std::move(el));
        if (take(v.type()) != od::json_type::object) continue;  // nothing to read in it
        Scalar id, name;
        for (auto field : take(v.get_object())) {
          const std::string_view key = take(field.unescaped_key());
          if (key == "category_id") {
            id = read_value(field.value(), false);
          } else if (key == "category_name") {
            name = read_value(field.value(), false);
          }
        }
        cats.values.emplace_back(std::int64_t(profile_id_));
        cats.values.emplace_back(text_of(id));
        db::SqlValue stored_name = as_received(name);
        if (const auto* view = std::get_if<std::string_view>(&stored_name)) stored_name = std::string(*view);
        cats.values.push_back(std::move(stored_name));
        cats.values.emplace_back(type);
      }
      if (!at_document_end(doc)) throw std::runtime_error(std::string(kCategoryActions[k]) + ": text after the list");
      if (!running_->load() || !push(std::move(item))) return;
    }
  }

  // One section's rows in chunks of CHUNK, then its end; false when the run
  // ends on the way.
  bool read_section(const SectionRule& section) {
    // The previous section's rows are written: its texts may go.
    t_decoded.clear();
    body_ = Body();
    if (!take_reply(lists_, section.action, body_, *running_)) return false;
    od::document doc = open_document(parser_, body_, section.action);
    FeedItem end;
    end.kind = FeedItem::SectionEnd;
    // A JSON value that is not a list is an empty section.
    if (reply_type(doc, section.action) != od::json_type::array) return push(std::move(end));

    const std::size_t ncols = section.columns.size();
    std::vector<std::string> columns;
    columns.push_back("profile_id");
    for (const ColumnRule& c : section.columns) columns.push_back(c.column);
    columns.push_back("is_favorite");
    std::size_t icon_slot = ncols;
    for (std::size_t c = 0; c < ncols; ++c) {
      if (std::string_view(section.columns[c].column) == "stream_icon") icon_slot = c;
    }
    // Field names measured once, not once per field of every element.
    std::vector<std::string_view> field_keys;
    field_keys.reserve(ncols);
    for (const ColumnRule& c : section.columns) field_keys.emplace_back(c.field);

    FeedItem chunk;
    auto start_chunk = [&] {
      chunk = FeedItem{};
      chunk.kind = FeedItem::Rows;
      chunk.rows = spare_batch();
      chunk.rows.columns = columns;
      chunk.rows.values.reserve(CHUNK * columns.size());
      chunk.ids.reserve(CHUNK);
    };
    start_chunk();
    std::size_t position = 0;
    std::vector<Scalar> values_of(ncols);
    Scalar cover;
    for (auto el : take(doc.get_array())) {
      if (!going()) return false;
      od::value v = take(std::move(el));
      ++position;
      if (take(v.type()) != od::json_type::object) {
        ++end.skipped;  // one odd element does not cost the others
        continue;
      }
      for (Scalar& sc : values_of) sc.clear();
      cover.clear();
      for (auto field : take(v.get_object())) {
        const std::string_view key = take(field.unescaped_key());
        bool used = false;
        for (std::size_t c = 0; c < ncols; ++c) {
          if (key == field_keys[c]) {
            values_of[c] = read_value(field.value(), section.columns[c].conv == Conv::Joined);
            used = true;
            break;
          }
        }
        if (!used && section.cover_fallback && key == "cover") cover = read_value(field.value(), false);
      }
      if (section.cover_fallback && truthy(cover)) values_of[icon_slot] = cover;

      db::RowBatch& rows = chunk.rows;
      rows.values.emplace_back(std::int64_t(profile_id_));
      for (std::size_t c = 0; c < ncols; ++c) rows.values.push_back(convert(values_of[c], section.columns[c].conv));
      rows.values.emplace_back(std::int64_t(0));  // the writer marks favourites
      // The id is the first column of every section.
      chunk.ids.push_back(text_of(values_of[0]));
      if (chunk.ids.size() == CHUNK) {
        chunk.position = position;
        if (!push(std::move(chunk))) return false;
        start_chunk();
      }
    }
    if (!at_document_end(doc)) throw std::runtime_error(std::string(section.action) + ": text after the list");
    if (!chunk.ids.empty()) {
      chunk.position = position;
      if (!push(std::move(chunk))) return false;
    }
    end.position = position;
    // The reply and the parser's buffers hold the rows' texts until released.
    return push(std::move(end));
  }

  const std::atomic_bool* running_;
  qint64 profile_id_;
  ListPrefetcher lists_;
  od::parser parser_;
  Body body_;  // the section's reply, which its rows' texts point into
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FeedItem> queue_;
  std::vector<db::RowBatch> spare_;
  std::size_t released_ = 0;  // sections the writer is done with
  std::atomic_bool quit_{false};
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

namespace sync_fields {

std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const int n = static_cast<int>(digits.size());
  if (exp >= -4 && exp < 16) {
    const int point = exp + 1;
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point >= n) return sign + digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  std::string out = sign + digits.substr(0, 1);
  if (n > 1) out += "." + digits.substr(1);
  const int a = std::abs(exp);
  out += std::string("e") + (exp < 0 ? "-" : "+") + (a < 10 ? "0" : "") + std::to_string(a);
  return out;
}

namespace {
template <typename F>
auto with_scalar(const std::optional<std::string>& json, bool join, F&& f) {
  if (!json) return f(Scalar{});
  od::parser parser;
  // A scalar document cannot be read as od::value; wrap it in an array.
  std::string wrapped = "[" + *json + "]";
  simdjson::padded_string pw(wrapped);
  od::document wdoc = take(parser.iterate(pw));
  for (auto el : take(wdoc.get_array())) return f(read_value(take(std::move(el)), join));
  return f(Scalar{});
}
}  // namespace

std::string text_form(const std::optional<std::string>& json) {
  return with_scalar(json, false, [](const Scalar& s) { return text_of(s); });
}

double rating_number(const std::optional<std::string>& json) {
  return with_scalar(json, false, [](const Scalar& s) { return rating_of(s); });
}

std::string joined_text(const std::optional<std::string>& json) {
  return with_scalar(json, true, [](const Scalar& s) { return joined_of(s); });
}

}  // namespace sync_fields

SyncWorker::SyncWorker(QString url, QString username, QString password, qint64 profile_id,
                       QObject* parent)
    : QThread(parent), client_(url, username, password), profile_id_(profile_id) {
  // A stop also reaches a transfer in progress.
  client_.set_running_flag(&running_);
}

SyncWorker* SyncWorker::for_playlist(QString location, qint64 profile_id, QObject* parent) {
  auto* worker = new SyncWorker(QString(), QString(), QString(), profile_id, parent);
  worker->playlist_location_ = std::move(location);
  return worker;
}

SyncWorker::~SyncWorker() = default;

void SyncWorker::stop() { running_.store(false); }

void SyncWorker::run() {
  // One run at a time in the process: a replaced worker that is still
  // winding down is waited for here, on this thread, not on the window's.
  static QMutex one_run;
  const QMutexLocker lock(&one_run);
  try {
    if (playlist_location_.isEmpty()) {
      run_sync();
    } else {
      run_import();
    }
  } catch (const std::exception& e) {
    // A stopped run says nothing, even when the stop made a step fail.
    if (!checkpoint()) return;
    say(std::string("ERROR: Sync failed: ") + e.what());
    say(std::string("Traceback: SyncWorker.run (profile ") + std::to_string(profile_id_) +
        "): " + e.what());
    emit error(QStringLiteral("Sync failed: ") + QString::fromUtf8(e.what()));
  }
}

void SyncWorker::run_import() {
  if (!checkpoint()) return;
  db::init_db();
  if (!checkpoint()) return;
  emit progress(QStringLiteral("Reading Playlist..."));
  const bool done = playlist::import_playlist(client_, playlist_location_, profile_id_, running_,
                                              [this](const char* item_type, int count) {
                                                emit item_count_updated(QString::fromLatin1(item_type), count);
                                              });
  if (!done || !checkpoint()) return;
  // Every section landed together.
  for (const SectionRule& section : sections()) emit section_finished(QString::fromLatin1(section.section));
  emit sync_finished();
}

void SyncWorker::run_sync() {
  if (!checkpoint()) return;
  db::init_db();
  if (!checkpoint()) return;

  emit progress(QStringLiteral("Authenticating..."));
  const std::optional<nlohmann::ordered_json> auth = client_.authenticate();
  if (!checkpoint()) return;
  if (account_rejected(auth)) {
    emit error(QStringLiteral("Authentication failed."));
    return;
  }

  // From here on every list downloads one reply ahead of the writer and is
  // read into rows a chunk ahead of it, in the order they are written; the
  // first ones while the favourites are counted.
  RowFeed feed(client_, &running_, profile_id_);

  say("DEBUG: Preserving Favorites - Live: " +
      std::to_string(db::get_favorites("live_channels", profile_id_).size()) +
      ", Movies: " + std::to_string(db::get_favorites("movies", profile_id_).size()) +
      ", Series: " + std::to_string(db::get_favorites("series", profile_id_).size()));

  // Categories are all read before anything is written, and each type is
  // written with its section, so a section and its categories land together.
  emit progress(QStringLiteral("Syncing Categories..."));
  db::RowBatch cats[3];
  for (db::RowBatch& batch : cats) {
    std::optional<FeedItem> item = feed.next();
    if (!item) return;
    batch = std::move(item->rows);
  }
  if (!checkpoint()) return;

  // The last committed section's connection stays open until the next
  // section's transaction has its own: were the file left without any
  // connection, the next one to open it would rebuild the log's index and
  // copy the whole log into the file again, sections already copied included.
  std::unique_ptr<db::WriteTransaction> committed;
  for (std::size_t si = 0; si < sections().size(); ++si) {
    const SectionRule& section = sections()[si];
    const bool first_section = si == 0;
    const bool last_section = si + 1 == sections().size();
    emit progress(QString::fromLatin1(section.progress));
    // Its list downloaded and read up to the first chunk (or its failure).
    std::optional<FeedItem> item = feed.next();
    if (!item) return;

    // The section is replaced in one transaction: until it commits, readers
    // and a killed process see the previous rows, favourites included.
    auto open_tx = std::make_unique<db::WriteTransaction>();
    db::WriteTransaction& tx = *open_tx;
    committed.reset();
    std::unordered_set<std::string> fav;
    for (const db::Record& r : tx.favorites(QString::fromLatin1(section.table), profile_id_)) {
      fav.insert(stored_id_text(r.value(QString::fromLatin1(section.id_field))));
    }
    tx.delete_rows(QStringLiteral("categories"), profile_id_, QString::fromLatin1(section.section));
    tx.insert(QStringLiteral("categories"), cats[si]);
    cats[si] = {};
    tx.delete_rows(QString::fromLatin1(section.table), profile_id_);
    if (first_section) {
      tx.set_setting(profile_id_, db::CATALOGUE_COMPLETE_KEY, QStringLiteral("0"));
      tx.delete_rows(QStringLiteral("episodes"), profile_id_);  // never written, but never stale either
    }

    while (item->kind == FeedItem::Rows) {
      if (!checkpoint()) return;
      db::RowBatch& rows = item->rows;
      if (!fav.empty()) {
        const std::size_t width = rows.columns.size();
        for (std::size_t r = 0; r < item->ids.size(); ++r) {
          if (fav.count(item->ids[r]) > 0) rows.values[r * width + width - 1] = std::int64_t(1);
        }
      }
      tx.insert(QString::fromLatin1(section.table), rows);
      emit item_count_updated(QString::fromLatin1(section.item_type), static_cast<int>(item->position));
      feed.recycle(std::move(rows));
      item = feed.next();
      if (!item) return;
    }
    feed.release_section();
    if (item->skipped > 0) {
      say("DEBUG: " + std::to_string(item->skipped) + " element(s) of " + section.action +
          " are not objects and were left out");
    }
    if (last_section) tx.set_setting(profile_id_, db::CATALOGUE_COMPLETE_KEY, QStringLiteral("1"));
    if (!checkpoint()) return;
    tx.commit();
    committed = std::move(open_tx);
    emit section_finished(QString::fromLatin1(section.section));
  }
  emit sync_finished();
}

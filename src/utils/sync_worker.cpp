#include "utils/sync_worker.h"

#include <simdjson.h>
#include <sqlite3.h>

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "database.h"

namespace od = simdjson::ondemand;

namespace {

constexpr std::size_t CHUNK = 2000;

void say(const std::string& line) { std::cout << line << std::endl; }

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
    case od::json_type::string:
      s.kind = Scalar::Text;
      s.text = take(v.get_string());
      break;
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
      return std::string(s.text);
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

// Reads and checks every value, so a reply that is not valid JSON is caught
// before anything is written.
void validate(od::value v, int depth) {
  if (depth > 512) throw std::runtime_error("nesting too deep");
  switch (take(v.type())) {
    case od::json_type::array:
      for (auto el : take(v.get_array())) validate(take(std::move(el)), depth + 1);
      break;
    case od::json_type::object:
      for (auto field : take(v.get_object())) {
        take(field.unescaped_key());
        validate(field.value(), depth + 1);
      }
      break;
    case od::json_type::string:
      take(v.get_string());
      break;
    case od::json_type::number: {
      Scalar s;
      read_number(v, s);
      break;
    }
    case od::json_type::boolean:
      take(v.get_bool());
      break;
    case od::json_type::null:
      if (!v.is_null()) throw std::runtime_error("invalid literal");
      break;
  }
}

bool at_document_end(od::document& doc) {
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// Reads the whole body once. False when it is not valid JSON; otherwise
// *is_array and *count (elements of a top-level list) describe it.
bool check_document(od::parser& parser, simdjson::padded_string_view json, const std::string& raw,
                    bool* is_array, std::size_t* count) {
  *is_array = false;
  *count = 0;
  try {
    od::document doc = take(parser.iterate(json));
    const od::json_type type = take(doc.type());
    if (type == od::json_type::array) {
      for (auto el : take(doc.get_array())) {
        validate(take(std::move(el)), 1);
        ++*count;
      }
      *is_array = true;
    } else if (type == od::json_type::object) {
      validate(take(doc.get_value()), 0);
    } else {
      // Scalar documents cannot be read as values; check them as a list of one.
      simdjson::padded_string wrapped("[" + raw + "]");
      od::document wdoc = take(parser.iterate(wrapped));
      validate(take(wdoc.get_value()), 0);
      return at_document_end(wdoc);
    }
    return at_document_end(doc);
  } catch (const std::exception&) {
    return false;
  }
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
      return text_of(s);
    case Conv::Rating:
      return rating_of(s);
    case Conv::Joined:
      return joined_of(s);
  }
  return std::monostate{};
}

// Text form of a stored id, to compare with the provider's ids.
QString stored_id_text(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return QStringLiteral("None");
  if (v.metaType().id() == QMetaType::Double) {
    return QString::fromStdString(sync_fields::real_text(v.toDouble()));
  }
  return v.toString();
}

QSet<QString> favourite_ids(const QString& table, const QString& column, qint64 profile_id) {
  QSet<QString> ids;
  for (const db::Record& r : db::get_favorites(table, profile_id)) {
    ids.insert(stored_id_text(r.value(column)));
  }
  return ids;
}

// A fetched body that simdjson can read in place (the client leaves padding).
struct Body {
  XtreamClient::Response response;
  simdjson::padded_string_view view() const {
    const std::string& b = response.body;
    return simdjson::padded_string_view(b.data(), b.size(), b.capacity());
  }
};

// Holds one idle connection to the database for the length of a run. The
// store opens a connection per chunk; while another connection is open, a new
// one attaches to the live WAL index instead of rebuilding it from the whole
// WAL file, and the WAL is recycled by the regular checkpoints.
class WalKeeper {
 public:
  WalKeeper() {
    if (sqlite3_open_v2(db::DB_NAME, &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, 30000);
    // Touch the schema so the connection joins the WAL now.
    sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
  }
  ~WalKeeper() {
    if (db_) sqlite3_close_v2(db_);
  }
  WalKeeper(const WalKeeper&) = delete;
  WalKeeper& operator=(const WalKeeper&) = delete;

 private:
  sqlite3* db_ = nullptr;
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
    : QThread(parent), client_(url, username, password), profile_id_(profile_id) {}

SyncWorker::~SyncWorker() = default;

void SyncWorker::stop() { running_.store(false); }

void SyncWorker::run() {
  try {
    run_sync();
  } catch (const std::exception& e) {
    say(std::string("ERROR: Sync failed: ") + e.what());
    say(std::string("Traceback: SyncWorker.run (profile ") + std::to_string(profile_id_) +
        "): " + e.what());
    emit error(QStringLiteral("Sync failed: ") + QString::fromUtf8(e.what()));
  }
}

void SyncWorker::run_sync() {
  if (!checkpoint()) return;
  db::init_db();
  const WalKeeper keeper;
  if (!checkpoint()) return;

  emit progress(QStringLiteral("Authenticating..."));
  const std::optional<nlohmann::ordered_json> auth = client_.authenticate();
  if (!checkpoint()) return;
  bool rejected = !auth.has_value();
  if (auth) {
    const auto ui = auth->find("user_info");
    if (ui != auth->end() && ui->is_object()) {
      const auto a = ui->find("auth");
      if (a != ui->end() && ((a->is_number() && a->get<double>() == 0.0) ||
                             (a->is_boolean() && !a->get<bool>()))) {
        rejected = true;
      }
    }
  }
  if (rejected) {
    emit error(QStringLiteral("Authentication failed."));
    return;
  }

  const QSet<QString> fav_live = favourite_ids("live_channels", "stream_id", profile_id_);
  const QSet<QString> fav_movies = favourite_ids("movies", "stream_id", profile_id_);
  const QSet<QString> fav_series = favourite_ids("series", "series_id", profile_id_);
  say("DEBUG: Preserving Favorites - Live: " + std::to_string(fav_live.size()) +
      ", Movies: " + std::to_string(fav_movies.size()) +
      ", Series: " + std::to_string(fav_series.size()));

  db::clear_profile_content(profile_id_);

  // Categories: a reply that is not JSON counts as an empty list (as the
  // client's get_categories gives), one that is JSON but no list fails.
  emit progress(QStringLiteral("Syncing Categories..."));
  static const std::pair<const char*, const char*> cat_actions[] = {
      {"get_live_categories", "live"},
      {"get_vod_categories", "movie"},
      {"get_series_categories", "series"}};
  std::vector<Body> cat_bodies;
  for (const auto& [action, type] : cat_actions) {
    Body b;
    b.response = client_.fetch({{QStringLiteral("action"), QString::fromLatin1(action)}});
    cat_bodies.push_back(std::move(b));
    if (!checkpoint()) return;
  }
  od::parser parser;
  db::RowBatch cats;
  cats.columns = {"profile_id", "ext_id", "name", "type"};
  for (std::size_t k = 0; k < cat_bodies.size(); ++k) {
    Body& body = cat_bodies[k];
    if (!body.response.ok) continue;
    bool is_array = false;
    std::size_t count = 0;
    const bool valid = check_document(parser, body.view(), body.response.body, &is_array, &count);
    if (!valid) continue;
    od::document doc = take(parser.iterate(body.view()));
    if (!is_array) {
      throw std::runtime_error(std::string(cat_actions[k].first) + " reply is not a list");
    }
    std::size_t index = 0;
    for (auto el : take(doc.get_array())) {
      od::value v = take(std::move(el));
      if (take(v.type()) != od::json_type::object) {
        throw std::runtime_error("item " + std::to_string(index) + " of " + cat_actions[k].first +
                                 " is not an object");
      }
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
      cats.values.emplace_back(as_received(name));
      cats.values.emplace_back(std::string(cat_actions[k].second));
      ++index;
    }
    body.response.body = std::string();
  }
  cat_bodies.clear();
  db::batch_insert(QStringLiteral("categories"), cats);
  cats = {};
  if (!checkpoint()) return;

  const QSet<QString>* favs[] = {&fav_live, &fav_movies, &fav_series};
  for (std::size_t si = 0; si < sections().size(); ++si) {
    const SectionRule& section = sections()[si];
    const QSet<QString>& fav = *favs[si];
    emit progress(QString::fromLatin1(section.progress));
    Body body;
    body.response = client_.fetch({{QStringLiteral("action"), QString::fromLatin1(section.action)}});
    if (!checkpoint()) return;

    // Anything but a valid JSON list is an empty section.
    std::size_t total = 0;
    bool is_list = false;
    if (body.response.ok) {
      bool array = false;
      is_list = check_document(parser, body.view(), body.response.body, &array, &total) && array;
    }

    if (is_list && total > 0) {
      const std::size_t ncols = section.columns.size();
      db::RowBatch batch;
      batch.columns.push_back("profile_id");
      for (const ColumnRule& c : section.columns) batch.columns.push_back(c.column);
      batch.columns.push_back("is_favorite");
      const std::size_t width = batch.columns.size();
      batch.values.reserve(CHUNK * width);
      std::size_t icon_slot = ncols;
      for (std::size_t c = 0; c < ncols; ++c) {
        if (std::string_view(section.columns[c].column) == "stream_icon") icon_slot = c;
      }

      std::vector<Scalar> values_of(ncols);
      Scalar cover;
      std::size_t pending = 0;
      od::document doc = take(parser.iterate(body.view()));
      std::size_t position = 0;
      for (auto el : take(doc.get_array())) {
        if (!checkpoint()) return;
        od::value v = take(std::move(el));
        if (take(v.type()) != od::json_type::object) {
          throw std::runtime_error("item " + std::to_string(position) + " of " + section.action +
                                   " is not an object");
        }
        for (Scalar& s : values_of) s = Scalar{};
        cover = Scalar{};
        for (auto field : take(v.get_object())) {
          const std::string_view key = take(field.unescaped_key());
          bool used = false;
          for (std::size_t c = 0; c < ncols; ++c) {
            if (key == section.columns[c].field) {
              values_of[c] = read_value(field.value(), section.columns[c].conv == Conv::Joined);
              used = true;
              break;
            }
          }
          if (!used && section.cover_fallback && key == "cover") cover = read_value(field.value(), false);
        }
        if (section.cover_fallback && truthy(cover)) values_of[icon_slot] = cover;

        batch.values.emplace_back(std::int64_t(profile_id_));
        for (std::size_t c = 0; c < ncols; ++c) {
          batch.values.push_back(convert(values_of[c], section.columns[c].conv));
        }
        // The id is the first column of every section.
        const bool is_fav = fav.contains(QString::fromStdString(text_of(values_of[0])));
        batch.values.emplace_back(std::int64_t(is_fav ? 1 : 0));
        ++pending;
        if (pending == CHUNK) {
          db::batch_insert(QString::fromLatin1(section.table), batch);
          batch.values.clear();
          pending = 0;
          emit item_count_updated(QString::fromLatin1(section.item_type), static_cast<int>(position + 1));
        }
        ++position;
      }
      if (pending > 0) {
        db::batch_insert(QString::fromLatin1(section.table), batch);
        emit item_count_updated(QString::fromLatin1(section.item_type), static_cast<int>(total));
      }
    }
    body = Body{};
    emit section_finished(QString::fromLatin1(section.section));
  }
  emit sync_finished();
}

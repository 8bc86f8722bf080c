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
#include "utils/auth_thread.h"
#include "utils/list_prefetcher.h"
#include "guide/catchup.h"
#include "utils/sync_values.h"

namespace od = simdjson::ondemand;

namespace {

using namespace sync_values;

constexpr std::size_t CHUNK = 2000;

using diag::say;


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
        {"rating", "rating", Conv::Rating},
        {"tv_archive", "tv_archive", Conv::AsReceived},
        {"tv_archive_duration", "tv_archive_duration", Conv::AsReceived}}},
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
        {"backdrop_path", "backdrop_path", Conv::Joined},
        {"plot", "plot", Conv::AsReceived}},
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
    // The strings this thread decoded itself are the rows' until the writer is
    // done: they end with the thread, so it ends with the feed.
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
    forget_decoded_strings();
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

void SyncWorker::stop() {
  {
    const std::lock_guard lock(gate_mutex_);
    running_.store(false);
  }
  gate_.notify_all();
}

void SyncWorker::start_held() {
  {
    const std::lock_guard lock(gate_mutex_);
    held_ = true;
  }
  start();
}

void SyncWorker::go() {
  {
    const std::lock_guard lock(gate_mutex_);
    held_ = false;
  }
  gate_.notify_all();
}

void SyncWorker::run() {
  {
    // Not longer than this, should the starter's event loop not come back soon.
    constexpr auto kLongestHold = std::chrono::milliseconds(100);
    std::unique_lock lock(gate_mutex_);
    gate_.wait_for(lock, kLongestHold, [this] { return !held_ || !running_.load(); });
  }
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
    // A server that never answered has not judged the account: say so, as the login does.
    emit error(!auth && !client_.last_unreachable.isEmpty()
                   ? UNREACHABLE_PREFIX + client_.last_unreachable
                   : QStringLiteral("Authentication failed."));
    return;
  }
  // Archive addresses are written in the server's time zone.
  catchup::remember_time_zone(profile_id_, catchup::time_zone_of(*auth));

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

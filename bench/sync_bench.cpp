// sync_bench: a full catalogue sync against a local provider, alternating with
// two floors on the same data in the same run: the least work that stores the
// same rows (see the floor phase below), once with each list downloaded when
// its section starts and once with the lists downloaded one reply ahead of
// the writing on a second thread (the overlapped floor).
//
//   sync_bench                 20,000 live / 100,000 movies / 15,000 series
//   sync_bench --large         50,000 / 300,000 / 40,000
//   sync_bench --rounds N      N rounds of each (default 3), floors and client in turn
//   sync_bench --gzip          the provider sends every reply gzip-compressed, with
//                              the compressed Content-Length, as web servers do
//   sync_bench --url U --username N --password P   another provider instead
//   TAVIK_BENCH_PASSWORD=P sync_bench --phase sync --url U --username N --dir DIR
//                              one sync into DIR/profiles.db, timed
//
// Each phase runs in a child process of its own, so peak memory (max RSS) is
// the phase's alone; the provider runs in a child too, sync_bench_provider
// (beside this program), and binds 127.0.0.1. This program links only the
// core, so a sync phase loads no more than the application's sync does.
#include <curl/curl.h>
#include <simdjson.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "database.h"
#include "utils/sync_worker.h"

// The program plays two roles in one main: without --phase it drives the benchmark, and with
// --phase it is a child that does one timed run and prints one RESULT line. The driver starts the
// provider, then calls run_phase for each phase of each round, which gives the child an empty
// folder, reads its line and digests the database it left. A floor child pulls replies from
// Downloads in request order, turns JSON values into Cells with convert and stores them through
// RowWriter. Item counts and digests are then compared with the sync's, and medians and per-round
// ratios are printed last.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Filled by main from the command line. A child gets only phase, url, username and dir that way;
// its password comes from the environment.
struct Options {
  std::string phase;
  std::string url, username = "demo", password = "demo";
  std::string dir;
  bool large = false;
  bool gzip = false;
  // Set by --url: no local provider is started or stopped and no digests are taken. It is also set
  // in the children, which return before it matters.
  bool external = false;
  int rounds = 3;
};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- sync phase ---------------------------------------------------------------

int run_sync(const Options& o) {
  // QCoreApplication keeps references to argc and argv, so these locals are declared before app
  // and outlive it.
  int argc = 1;
  char name[] = "sync_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // The database name is relative, so the working directory decides where the data lands. It must
  // be set before the worker runs, because run_phase opens the file in this folder afterwards.
  QDir::setCurrent(QString::fromStdString(o.dir));
  // Written by the lambdas below on the emitting thread and read here once wait() has returned.
  std::atomic<long> items{0};
  std::atomic<int> live{0}, movies{0}, series{0};
  QString error;
  bool finished = false;
  SyncWorker worker(QString::fromStdString(o.url), QString::fromStdString(o.username),
                    QString::fromStdString(o.password), 1);
  // Direct connections run the lambdas on the thread that emits. Queued ones would not be
  // delivered, since this thread blocks in wait() and runs no event loop.
  QObject::connect(&worker, &SyncWorker::item_count_updated, &worker,
                   [&](QString type, int n) {
                     // Each signal overwrites the count for its type instead of adding to it, so
                     // the last number reported is the one printed.
                     if (type == "Channels") live = n;
                     if (type == "Movies") movies = n;
                     if (type == "Series") series = n;
                   },
                   Qt::DirectConnection);
  QObject::connect(&worker, &SyncWorker::error, &worker, [&](QString m) { error = m; },
                   Qt::DirectConnection);
  // This flag alone marks success; a worker that ends without the signal is reported as failed,
  // with the last error message or "stopped".
  QObject::connect(&worker, &SyncWorker::sync_finished, &worker, [&] { finished = true; },
                   Qt::DirectConnection);
  // Taken after the application and the worker are built, so their construction is not part of the
  // wall time.
  const auto t0 = Clock::now();
  worker.start();
  worker.wait();
  const double wall = seconds_since(t0);
  items = live + movies + series;
  if (!finished) {
    std::printf("RESULT error=%s\n", error.isEmpty() ? "stopped" : error.toStdString().c_str());
    return 1;
  }
  // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("RESULT items=%ld wall=%.3f live=%d movies=%d series=%d peak_rss_mib=%.1f\n", items.load(), wall,
              live.load(), movies.load(), series.load(), static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}

// ---- floor phase --------------------------------------------------------------
// The least work that stores the same rows as the client: the same requests
// (libcurl asking for gzip, one connection), simdjson on-demand over each body
// read once, the client's conversions, 200-row statements, and the client's
// transaction shape (one per section, with its categories, into the schema
// with its 13 indexes). Strings are bound straight from the parser's buffer.

struct BodyBuf {
  CURL* curl;
  std::string* data;
  // Makes the reservation a single attempt per reply, on the first chunk.
  bool reserved = false;
};

// libcurl calls this once per chunk, so a reply arrives in many calls. By the first one the
// headers are in, and the length is known if the server sent it. Returning anything but the full
// byte count would make libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* b = static_cast<BodyBuf*>(user);
  if (!b->reserved) {
    b->reserved = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(b->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      // The length is only a hint: for a compressed reply it is the compressed size, and append
      // grows the string past it. The extra padding spares a last reallocation when the length was
      // exact.
      b->data->reserve(static_cast<size_t>(length) + simdjson::SIMDJSON_PADDING);
    }
  }
  b->data->append(data, size * nmemb);
  return size * nmemb;
}

// Replaces out with the body of url, or throws on a transport error or on a status other than 200.
// Reusing one handle lets libcurl keep the connection open between requests.
void download(CURL* curl, const std::string& url, std::string& out) {
  out.clear();
  BodyBuf body{curl, &out, false};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  // Points at a local, so it has to be set again on every call before the transfer starts.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps libcurl from using signals, which matters when the transfer runs on the second thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw std::runtime_error("status " + std::to_string(status));
  // simdjson may read a few bytes past the end of its input, so the string must own that much
  // spare capacity. run_floor passes capacity() to the parser, which relies on this.
  if (out.capacity() < out.size() + simdjson::SIMDJSON_PADDING) out.reserve(out.size() + simdjson::SIMDJSON_PADDING);
}

// The floor's replies in request order. Taken in turn, each is downloaded
// when taken; ahead, a thread of its own downloads one reply ahead of the
// taker (it starts the next only once the previous one was taken), as the
// client's prefetcher does.
class Downloads {
 public:
  // The mode is fixed here: a joinable thread_ means ahead. From then on the curl handle belongs
  // to that thread, so the caller must not use it while this object lives.
  Downloads(CURL* curl, std::vector<std::string> urls, bool ahead) : curl_(curl), urls_(std::move(urls)) {
    if (ahead) thread_ = std::thread([this] { fetch_all(); });
  }
  ~Downloads() {
    {
      const std::lock_guard lock(mu_);
      // Set under the mutex, so fetch_all cannot test its condition, miss the change and then
      // sleep through the notify. A download already running is not cut short; join waits for it.
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Returns the replies in the order of urls_, and may be called at most once per url. A failed
  // download is thrown here in both modes, on the caller's thread.
  std::string take() {
    if (!thread_.joinable()) {
      std::string body;
      download(curl_, urls_.at(next_++), body);
      return body;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value(); });
    // Moving the string hands over its heap buffer, so the padding that download reserved stays
    // with the body.
    Slot s = std::move(*slot_);
    // An empty slot is what lets fetch_all begin the next download, so the taker parses and writes
    // this reply while the next one arrives.
    slot_.reset();
    lock.unlock();
    cv_.notify_all();
    if (s.failure) std::rethrow_exception(s.failure);
    return std::move(s.body);
  }

 private:
  // The result of one download: either a body or the exception to rethrow in take().
  struct Slot {
    std::string body;
    std::exception_ptr failure;
  };
  void fetch_all() {
    for (const std::string& url : urls_) {
      {
        std::unique_lock lock(mu_);
        // The wait comes before the download, not after it, so at most one reply exists beyond the
        // one the taker holds. For example, reply 2 is not requested until reply 1 has been taken.
        cv_.wait(lock, [&] { return !slot_ || quit_; });
        if (quit_) return;
      }
      Slot s;
      try {
        download(curl_, url, s.body);
      } catch (...) {
        // An exception leaving a thread function would end the process, so it is carried to the
        // taker in the slot.
        s.failure = std::current_exception();
      }
      {
        const std::lock_guard lock(mu_);
        slot_ = std::move(s);
      }
      cv_.notify_all();
    }
  }
  CURL* curl_;
  std::vector<std::string> urls_;
  // Used only when replies are downloaded in turn; fetch_all walks urls_ by itself.
  std::size_t next_ = 0;
  std::mutex mu_;
  // Serves both directions: the taker waits for a full slot, the thread for an empty one or quit_.
  std::condition_variable cv_;
  std::optional<Slot> slot_;
  bool quit_ = false;
  std::thread thread_;
};

// Pass SQLITE_DONE as want for a step that returns no rows. The message is the connection's
// latest, so check the result before making another call on db.
void check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

// Percent-encodes a query value, so "a&b" becomes "a%26b" and cannot split the parameters. libcurl
// allocates the result, hence the copy and curl_free.
std::string escape(CURL* curl, const std::string& s) {
  char* e = curl_easy_escape(curl, s.c_str(), static_cast<int>(s.size()));
  std::string out(e);
  curl_free(e);
  return out;
}

// How a column treats its JSON value. AsReceived keeps strings, integers, reals and null as they
// are; Text turns numbers into text, so 12 is stored as '12'; Rating turns strings and numbers
// into a real; Joined is for columns that may hold an array. Arrays are joined under every
// conversion.
enum class Conv { AsReceived, Text, Rating, Joined };

// One cell: null, integer, real, or text (a view into the parser's buffer or
// into own).
struct Cell {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double d = 0;
  // Does not own its characters: what it points at, own or the parser's buffer, must stay alive
  // and in place until the row has been written.
  std::string_view text;
  std::string own;
  void set_text(std::string s) {
    own = std::move(s);
    text = own;
    type = SQLITE_TEXT;
  }
};

// The whole text must be a number once outer spaces are trimmed: " 7.5 " gives 7.5, while
// "7.5/10", "N/A" and an empty text give 0.
double rating_from_text(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() ? v : 0.0;
}

// Consumes v, which an on-demand document lets you read only once and in order. Malformed JSON or
// a number out of range throws from value() and fails the phase.
void convert(simdjson::ondemand::value v, Conv conv, Cell& c) {
  using namespace simdjson;
  const ondemand::json_type type = v.type().value();
  if (type == ondemand::json_type::null) {
    if (conv == Conv::Text) c.set_text("None");
    else if (conv == Conv::Rating) { c.type = SQLITE_FLOAT; c.d = 0; }
    else if (conv == Conv::Joined) c.set_text("");
    else c.type = SQLITE_NULL;
    return;
  }
  if (type == ondemand::json_type::string) {
    // The view points into the parser's own string buffer, which is reused when that parser starts
    // its next document. Rows holding such views must be flushed before then.
    std::string_view s = v.get_string().value();
    if (conv == Conv::Rating) {
      c.type = SQLITE_FLOAT;
      c.d = rating_from_text(s);
    } else {
      c.type = SQLITE_TEXT;
      c.text = s;
    }
    return;
  }
  if (type == ondemand::json_type::number) {
    // Decided by how the number is written: 8 is an integer and 8.0 a real, which also decides the
    // stored type under AsReceived.
    const bool real = v.get_number_type().value() == ondemand::number_type::floating_point_number;
    if (conv == Conv::Text || conv == Conv::Joined) {
      c.set_text(real ? sync_fields::real_text(v.get_double().value()) : std::to_string(v.get_int64().value()));
    } else if (real || conv == Conv::Rating) {
      c.type = SQLITE_FLOAT;
      c.d = v.get_double().value();
    } else {
      c.type = SQLITE_INTEGER;
      c.i = v.get_int64().value();
    }
    return;
  }
  if (type == ondemand::json_type::array) {
    std::string joined;
    bool first = true;
    for (auto el : v.get_array()) {
      if (!first) joined += ", ";
      first = false;
      std::string_view s;
      // An element that is not a string adds nothing but keeps its separator, so ["a",5,"b"]
      // becomes "a, , b".
      if (!el.get_string().get(s)) joined += s;
    }
    c.set_text(std::move(joined));
    return;
  }
  // Reached for booleans and objects. Stopping is better than storing a row that would differ from
  // the client's.
  throw std::runtime_error("value the floor does not convert");
}

// Parameter numbers start at 1. SQLITE_STATIC tells SQLite not to copy the text, so the cell's
// characters must survive until the statement has been stepped.
void bind(sqlite3_stmt* st, int i, const Cell& c) {
  switch (c.type) {
    case SQLITE_INTEGER: sqlite3_bind_int64(st, i, c.i); break;
    case SQLITE_FLOAT: sqlite3_bind_double(st, i, c.d); break;
    case SQLITE_TEXT: sqlite3_bind_text(st, i, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC); break;
    default: sqlite3_bind_null(st, i);
  }
}

// Builds one INSERT for many rows: width 3 and rows 2 give head VALUES (?,?,?),(?,?,?).
std::string rows_sql(const std::string& head, std::size_t width, std::size_t rows) {
  std::string one = "(";
  for (std::size_t i = 0; i < width; ++i) one += i ? ",?" : "?";
  one += ")";
  std::string sql = head + " VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) sql += ',';
    sql += one;
  }
  return sql;
}

// Writes rows of `width` cells, 200 per statement.
struct RowWriter {
  sqlite3* db;
  std::string head;
  std::size_t width;
  // The 200-row statement, prepared at the first full batch and reused for later ones; null until
  // then.
  sqlite3_stmt* full = nullptr;
  std::vector<Cell> cells;
  std::size_t rows = 0;
  RowWriter(sqlite3* d, std::string h, std::size_t w) : db(d), head(std::move(h)), width(w) {
    // Sized once and never again. Growing the vector would move the cells, and views into a short
    // own string would then dangle.
    cells.resize(200 * width);
  }
  ~RowWriter() { sqlite3_finalize(full); }
  // Gives the same row until row_done() is called, and its cells start out as NULL.
  Cell* next_row() { return &cells[rows * width]; }
  void row_done() {
    // Only full batches are written from here. The caller must call flush() after the last row,
    // because the destructor writes nothing.
    if (++rows == 200) flush();
  }
  void flush() {
    if (rows == 0) return;
    sqlite3_stmt* st = full;
    // A short batch needs SQL of its own. With 450 rows, the 200-row statement is prepared once
    // and run twice, then a 50-row one is prepared, run and finalized.
    if (rows < 200 || !full) {
      check(sqlite3_prepare_v2(db, rows_sql(head, width, rows).c_str(), -1, &st, nullptr), db);
      if (rows == 200) full = st;
    }
    // Cells lie row after row, matching the placeholders: with width 12, row 1 column 2 is cell 14
    // and parameter 15.
    for (std::size_t k = 0; k < rows * width; ++k) bind(st, static_cast<int>(k) + 1, cells[k]);
    check(sqlite3_step(st), db, SQLITE_DONE);
    sqlite3_reset(st);
    if (st != full) sqlite3_finalize(st);
    // Cleared only after the step, which still read the texts. Without this, a key missing from a
    // later object would keep the value of an earlier row.
    for (std::size_t k = 0; k < rows * width; ++k) cells[k] = Cell{};
    rows = 0;
  }
};

// overlapped: the lists download one reply ahead of the writing (Downloads).
int run_floor(const Options& o, bool overlapped) {
  using namespace simdjson;
  QDir::setCurrent(QString::fromStdString(o.dir));
  // Starts before the schema is created, so the floor's time covers the tables, the login request,
  // all downloads and the writing.
  const auto t0 = Clock::now();
  db::init_db();  // same tables and indexes
  sqlite3* db = nullptr;
  check(sqlite3_open(db::DB_NAME, &db), db);
  // Waits up to 30 seconds for a lock held elsewhere instead of failing at once.
  sqlite3_busy_timeout(db, 30000);
  // As the store's connections: closing leaves the log for the next checkpoint.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Declared before replies, so it is destroyed after it: the download thread has been joined by
  // the time the handle is cleaned up, also when something throws.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_handle(curl_easy_init(), &curl_easy_cleanup);
  CURL* curl = curl_handle.get();
  const std::string base = o.url + "/player_api.php?username=" + escape(curl, o.username) +
                           "&password=" + escape(curl, o.password) + "&action=";
  // Two parsers, because a section's list is already open while its categories are read, and one
  // parser can serve only one on-demand document at a time.
  ondemand::parser cat_parser, parser;
  long items = 0;

  // The client authenticates first; so does the floor.
  std::string auth;
  download(curl, o.url + "/player_api.php?username=" + escape(curl, o.username) + "&password=" +
                     escape(curl, o.password), auth);

  struct Field {
    std::string_view name;  // its length known once, not measured per key
    Conv conv;
  };
  struct Section {
    const char* action;
    const char* table;
    const char* type;
    std::vector<Field> fields;
  } sections[] = {
      {"get_live_streams", "live_channels", "live",
       {{"stream_id", Conv::AsReceived}, {"name", Conv::AsReceived}, {"stream_type", Conv::AsReceived},
        {"category_id", Conv::Text}, {"stream_icon", Conv::AsReceived}, {"epg_channel_id", Conv::AsReceived},
        {"added", Conv::Text}, {"rating", Conv::Rating}, {"tv_archive", Conv::AsReceived},
        {"tv_archive_duration", Conv::AsReceived}}},
      {"get_vod_streams", "movies", "movie",
       {{"stream_id", Conv::AsReceived}, {"name", Conv::AsReceived}, {"stream_type", Conv::AsReceived},
        {"category_id", Conv::Text}, {"stream_icon", Conv::AsReceived}, {"added", Conv::Text},
        {"rating", Conv::Rating}, {"container_extension", Conv::AsReceived}, {"youtube_trailer", Conv::Joined}}},
      {"get_series", "series", "series",
       {{"series_id", Conv::AsReceived}, {"name", Conv::AsReceived}, {"category_id", Conv::Text},
        {"stream_icon", Conv::AsReceived}, {"rating", Conv::Rating}, {"last_modified", Conv::Text},
        {"youtube_trailer", Conv::Joined}, {"backdrop_path", Conv::Joined}, {"plot", Conv::AsReceived}}},
  };
  std::vector<std::string> urls;
  // The three category lists come first, then the three sections in table order. The take() calls
  // below depend on exactly this order.
  for (const char* a : {"get_live_categories", "get_vod_categories", "get_series_categories"}) urls.push_back(base + a);
  for (const Section& s : sections) urls.push_back(base + s.action);
  Downloads replies(curl, std::move(urls), overlapped);
  std::string cat_bodies[3];
  // Index k pairs each body with its section: 0 live, 1 movies, 2 series.
  for (std::string& b : cat_bodies) b = replies.take();
  int k = 0;
  for (const Section& s : sections) {
    // Must outlive doc, since on-demand parsing reads the text as the loop advances.
    std::string body = replies.take();
    ondemand::document doc = parser.iterate(padded_string_view(body.data(), body.size(), body.capacity()));
    // Takes the write lock at the start instead of at the first write. This section's list has
    // already arrived, so its download does not hold the lock.
    exec(db, "BEGIN IMMEDIATE");
    {
      sqlite3_stmt* del = nullptr;
      // The categories of all three sections share one table, so only this section's type is
      // cleared.
      check(sqlite3_prepare_v2(db, "DELETE FROM categories WHERE profile_id = 1 AND type = ?", -1, &del, nullptr), db);
      sqlite3_bind_text(del, 1, s.type, -1, SQLITE_STATIC);
      check(sqlite3_step(del), db, SQLITE_DONE);
      sqlite3_finalize(del);
      RowWriter cats(db, "INSERT OR REPLACE INTO categories (profile_id, ext_id, name, type)", 4);
      ondemand::document cdoc = cat_parser.iterate(padded_string_view(
          cat_bodies[k].data(), cat_bodies[k].size(), cat_bodies[k].capacity()));
      for (auto el : cdoc.get_array()) {
        Cell* row = cats.next_row();
        row[0].type = SQLITE_INTEGER;
        row[0].i = 1;
        // The value kept when the object has no category_id; a key found below overwrites it.
        row[1].set_text("None");
        for (auto field : el.get_object()) {
          std::string_view key = field.unescaped_key();
          if (key == "category_id") convert(field.value(), Conv::Text, row[1]);
          else if (key == "category_name") convert(field.value(), Conv::AsReceived, row[2]);
        }
        row[3].type = SQLITE_TEXT;
        row[3].text = s.type;
        cats.row_done();
      }
      cats.flush();
    }
    exec(db, (std::string("DELETE FROM ") + s.table + " WHERE profile_id = 1").c_str());
    // Written as '0' in the first section's transaction and as '1' in the last one's, so a run
    // that stops in between leaves the catalogue marked incomplete.
    if (k == 0) exec(db, "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (1, 'catalogue_complete', '0')");
    const std::size_t n = s.fields.size();
    std::string head = std::string("INSERT OR REPLACE INTO ") + s.table + " (profile_id";
    for (const Field& f : s.fields) head += ", " + std::string(f.name);
    head += ", is_favorite)";
    // n + 2 cells: profile_id, the fields in list order, then is_favorite. The live section has 10
    // fields, so 12 cells a row and 2,400 parameters in a full statement.
    RowWriter out(db, head, n + 2);
    for (auto el : doc.get_array()) {
      Cell* row = out.next_row();
      row[0].type = SQLITE_INTEGER;
      row[0].i = 1;
      // Defaults for keys the object may lack, applied before its keys are read. AsReceived
      // columns need none, as a fresh cell is already NULL.
      for (std::size_t i = 0; i < n; ++i) {
        if (s.fields[i].conv == Conv::Text) row[1 + i].set_text("None");
        else if (s.fields[i].conv == Conv::Rating) { row[1 + i].type = SQLITE_FLOAT; row[1 + i].d = 0; }
        else if (s.fields[i].conv == Conv::Joined) row[1 + i].set_text("");
      }
      Cell cover;
      for (auto field : el.get_object()) {
        std::string_view key = field.unescaped_key();
        // Keys may come in any order, so a series' cover is held aside until the whole object is
        // read. Otherwise a later stream_icon key could overwrite it.
        if (k == 2 && key == "cover") {
          convert(field.value(), Conv::AsReceived, cover);
          continue;
        }
        // Keys that match no column are left unread, and the iterator steps over their values.
        for (std::size_t i = 0; i < n; ++i) {
          if (key == s.fields[i].name) {
            convert(field.value(), s.fields[i].conv, row[1 + i]);
            break;
          }
        }
      }
      if (k == 2 && cover.type == SQLITE_TEXT && !cover.text.empty()) row[4] = cover;  // stream_icon
      row[n + 1].type = SQLITE_INTEGER;
      row[n + 1].i = 0;
      out.row_done();
      // Counts the objects read, not the rows kept: entries that replace one another are counted
      // each time.
      ++items;
    }
    // Writes the last short batch while body and the parser's strings are still alive, and before
    // the commit.
    out.flush();
    if (k == 2) exec(db, "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (1, 'catalogue_complete', '1')");
    exec(db, "COMMIT");
    ++k;
  }
  sqlite3_close(db);
  std::printf("RESULT items=%ld wall=%.3f\n", items, seconds_since(t0));
  return 0;
}

// ---- driver ---------------------------------------------------------------------

using bench::Child;
using bench::read_line_with;
using bench::spawn;

// Reads the number after the first "key=" in line: "items" in "RESULT items=135000 wall=2.500"
// gives 135000. A missing key gives -1, which main treats as a failure or a mismatch.
double field(const std::string& line, const std::string& key) {
  const auto p = line.find(key + "=");
  return p == std::string::npos ? -1 : std::atof(line.c_str() + p + key.size() + 1);
}

struct PhaseResult {
  std::string line;
  std::string digest;  // what the phase stored, to compare floor and client
  double peak_mib = 0;
  // The child's exit code, or -1 if it did not exit normally, for example when a signal ended it.
  int status = -1;
};

// Counts and sums over every stored column, enough to tell two stores apart.
std::string digest_of(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return "unreadable";
  }
  // IFNULL(..., -1) keeps NULL apart from empty text, whose length is 0. Where it is absent, one
  // NULL makes the row's sum NULL and TOTAL skips the row, which also changes the digest. The
  // typeof sums notice a value stored with another type.
  const char* queries[] = {
      "SELECT COUNT(*), TOTAL(LENGTH(ext_id) + LENGTH(name)), group_concat(DISTINCT type) FROM categories",
      "SELECT COUNT(*), TOTAL(stream_id), TOTAL(rating), TOTAL(LENGTH(name) + LENGTH(stream_type) + "
      "LENGTH(category_id) + LENGTH(stream_icon) + IFNULL(LENGTH(epg_channel_id), -1) + LENGTH(added)), "
      "SUM(typeof(stream_id) = 'integer'), TOTAL(IFNULL(LENGTH(tv_archive), -1) + "
      "IFNULL(LENGTH(tv_archive_duration), -1)) FROM live_channels",
      "SELECT COUNT(*), TOTAL(stream_id), TOTAL(rating), TOTAL(LENGTH(name) + LENGTH(stream_type) + "
      "LENGTH(category_id) + LENGTH(stream_icon) + LENGTH(added) + LENGTH(container_extension) + "
      "LENGTH(youtube_trailer)), SUM(typeof(rating) = 'real') FROM movies",
      "SELECT COUNT(*), TOTAL(series_id), TOTAL(rating), TOTAL(LENGTH(name) + LENGTH(category_id) + "
      "LENGTH(stream_icon) + LENGTH(last_modified) + LENGTH(youtube_trailer) + LENGTH(backdrop_path) + "
      "IFNULL(LENGTH(plot), -1)) FROM series",
  };
  std::string out;
  for (const char* q : queries) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        out += (t ? reinterpret_cast<const char*>(t) : "null");
        // Commas part the columns and a semicolon ends each query's row.
        out += i + 1 < sqlite3_column_count(st) ? "," : ";";
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

PhaseResult run_phase(const Options& o, const std::string& phase) {
  // A new empty folder for each phase, so none finds rows from an earlier one. It is deleted on
  // return, which is why the digest is taken inside this function.
  QTemporaryDir dir;
  dir.setAutoRemove(true);
  Child c = spawn({}, {"--phase", phase, "--url", o.url, "--username", o.username, "--dir",
                        dir.path().toStdString()});
  close(c.in);
  PhaseResult r;
  r.line = read_line_with(c.out, "RESULT ");
  close(c.out);
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, whereas getrusage(RUSAGE_CHILDREN) would give the
  // largest peak of all children waited for so far.
  wait4(c.pid, &status, 0, &ru);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  // Read only after the child has ended, so its writes are complete. An empty digest makes main
  // skip the comparison.
  if (r.status == 0 && !o.external) r.digest = digest_of(dir.path().toStdString() + "/" + db::DB_NAME);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument as the value and moves i past it. A flag at the very end gets
    // an empty string, which --rounds turns into 0 and then raises to 1.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--phase") o.phase = next();
    else if (a == "--url") { o.url = next(); o.external = true; }
    else if (a == "--username") o.username = next();
    else if (a == "--password") o.password = next();
    else if (a == "--dir") o.dir = next();
    else if (a == "--large") o.large = true;
    else if (a == "--gzip") o.gzip = true;
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(next().c_str()));
    else {
      std::cerr << "usage: sync_bench [--large] [--gzip] [--rounds N] [--url U --username N --password P]\n"
                   "       sync_bench --phase sync --url U --username N --dir DIR\n"
                   "  --large       50,000 live / 300,000 movies / 40,000 series instead of\n"
                   "                20,000 / 100,000 / 15,000 from the local provider\n"
                   "  --rounds N    rounds of the two floors and of the client, in turn (default 3)\n"
                   "  --gzip        the local provider sends every reply gzip-compressed, with the\n"
                   "                compressed Content-Length\n"
                   "  --url U --username N --password P   measure against another provider\n"
                   "  --phase sync --dir DIR   one sync into DIR/profiles.db (profile id 1), with the\n"
                   "                password from the environment variable TAVIK_BENCH_PASSWORD;\n"
                   "                prints RESULT items=... wall=... peak_rss_mib=...\n";
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  // Children get the password through the environment, not on their command
  // line, where every user of the machine could read it.
  if (o.phase == "sync" && o.dir.empty()) {
    std::cerr << "sync_bench: --phase sync needs --dir DIR and --url U\n";
    return 2;
  }
  // The variable is set before anything is spawned, so every child inherits it.
  if (o.phase.empty()) {
    ::setenv("TAVIK_BENCH_PASSWORD", o.password.c_str(), 1);
  } else if (const char* pw = std::getenv("TAVIK_BENCH_PASSWORD")) {
    // In a phase the variable wins over a --password argument.
    o.password = pw;
  }
  try {
    if (o.phase == "sync") return run_sync(o);
    if (o.phase == "floor") return run_floor(o, false);
    if (o.phase == "overlap") return run_floor(o, true);
  } catch (const std::exception& e) {
    // Uses the same RESULT prefix as a success, so the driver can print the reason along with the
    // failed status.
    std::printf("RESULT error=%s\n", e.what());
    return 1;
  }

  Child provider;
  if (!o.external) {
    std::vector<std::string> args = {"--username", o.username};
    if (o.large) args.push_back("--large");
    if (o.gzip) args.push_back("--gzip");
    std::cout << "sync_bench: generating the catalogue (" << (o.large ? "50,000 / 300,000 / 40,000" : "20,000 / 100,000 / 15,000")
              << ")..." << std::endl;
    std::string self(4096, '\0');
    // readlink adds no terminating zero, so the string is cut to the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? std::size_t(n) : 0);
    provider = spawn(self.substr(0, self.rfind('/') + 1) + "sync_bench_provider", args);
    // Blocks until the provider announces itself, so no phase can start before there is something
    // to connect to.
    const std::string ready = read_line_with(provider.out, "READY ");
    if (ready.empty()) {
      std::cerr << "sync_bench: the local provider did not start\n";
      return 1;
    }
    // Drops the 6 characters of "READY ". The rest is the address, a space and the size in bytes,
    // so 52000000 is shown as 52.0 MB.
    std::string rest = ready.substr(6);
    o.url = rest.substr(0, rest.find(' '));
    const double mb = std::atof(rest.substr(rest.find(' ') + 1).c_str()) / 1e6;
    std::printf("sync_bench: local provider %s, %.1f MB of JSON\n", o.url.c_str(), mb);
  } else {
    std::printf("sync_bench: using the provider at %s\n", o.url.c_str());
  }
  std::fflush(stdout);

  // The two floors and the client in turn, each round starting one further
  // along, so drift of the machine touches all three alike.
  const char* const kPhases[] = {"floor", "overlap", "sync"};
  // Indexed like kPhases: 0 floor, 1 overlapped floor, 2 sync.
  std::vector<double> secs[3], mibs[3];
  double items = -1;
  for (int r = 0; r < o.rounds; ++r) {
    PhaseResult res[3];
    for (int i = 0; i < 3; ++i) {
      // Round 0 runs phases 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. Results are
      // stored by p, so the code below does not depend on the order they ran in.
      const int p = (r + i) % 3;
      res[p] = run_phase(o, kPhases[p]);
    }
    const PhaseResult& sync = res[2];
    std::printf("round %d: floor   %s peak_rss_mib=%.1f\n", r + 1, res[0].line.c_str(), res[0].peak_mib);
    std::printf("round %d: overlap %s peak_rss_mib=%.1f\n", r + 1, res[1].line.c_str(), res[1].peak_mib);
    std::printf("round %d: sync    %s\n", r + 1, sync.line.c_str());
    std::fflush(stdout);
    if (sync.status != 0 || field(sync.line, "items") < 0 || res[0].status != 0 || res[1].status != 0) {
      std::printf("sync_bench: failed (sync status %d, floor status %d, overlapped floor status %d)\n", sync.status,
                  res[0].status, res[1].status);
      return 1;
    }
    items = field(sync.line, "items");
    for (int p = 0; p < 2; ++p) {
      // Only a warning: the run goes on, but the times then compare unequal amounts of work. The
      // counts are whole numbers, so comparing doubles exactly works.
      if (field(res[p].line, "items") != items) {
        std::printf("sync_bench: warning: %s wrote %.0f items, sync %.0f\n", kPhases[p], field(res[p].line, "items"),
                    items);
      }
      if (!res[p].digest.empty() && res[p].digest != sync.digest) {
        std::printf("sync_bench: warning: the %s's rows differ from the client's\n  %s %s\n  sync  %s\n",
                    kPhases[p], kPhases[p], res[p].digest.c_str(), sync.digest.c_str());
      }
    }
    // Reached only when all three phases succeeded, so entry r of every vector belongs to the same
    // round, as ratio() requires.
    for (int p = 0; p < 3; ++p) {
      secs[p].push_back(field(res[p].line, "wall"));
      mibs[p].push_back(res[p].peak_mib);
    }
  }

  if (!o.external) {
    // The provider's input is closed before waiting, and waitpid returns only once the provider
    // has ended.
    close(provider.in);
    int st = 0;
    waitpid(provider.pid, &st, 0);
    close(provider.out);
  }
  // Takes a copy, because sorting the original would break the round order that ratio() pairs by.
  // An even count averages the middle two: 1, 2, 3, 10 gives 2.5. There is at least one round, so
  // v is not empty.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  // Each client round is compared with the floors of its own round, so a
  // busy spell of the machine counts once, not against one side.
  auto ratio = [&](const std::vector<double>* v, int floor) {
    // Differs from dividing two medians: client times 10, 20, 30 against floor times 10, 10, 30
    // give ratios 1, 2, 1 and a median of 1, where the medians alone would give 20 / 10 = 2.
    std::vector<double> out;
    for (std::size_t r = 0; r < v[2].size(); ++r) out.push_back(v[2][r] / v[floor][r]);
    return median(out);
  };
  const double wall = median(secs[2]), fl = median(secs[0]), ov = median(secs[1]);
  std::printf("sync_bench: %.0f items/s (floor %.0f items/s, overlapped floor %.0f items/s), medians of %d rounds; "
              "ratio and mem_ratio are medians of each round's client/floor, overlap_ratio and overlap_mem_ratio "
              "the same against the overlapped floor\n",
              items / wall, items / fl, items / ov, o.rounds);
  std::printf("sync_bench: items=%.0f wall_s=%.2f floor_s=%.2f ratio=%.2f peak_rss_mib=%.0f floor_mib=%.0f "
              "mem_ratio=%.2f overlap_s=%.2f overlap_ratio=%.2f overlap_mib=%.0f overlap_mem_ratio=%.2f\n",
              items, wall, fl, ratio(secs, 0), median(mibs[2]), median(mibs[0]), ratio(mibs, 0), ov, ratio(secs, 1),
              median(mibs[1]), ratio(mibs, 1));
  return 0;
}

// guide_bench: the programme guide's import from the local provider, 10,000
// channels x 7 days x about 30 programmes a day (about 2.1 million
// programmes, 700 MB of XML, sent gzip-compressed), against a floor: the
// same download with plain libcurl, the same XMLTV reader and the same
// multi-row inserts into a bare table, nothing else (no staging, swap,
// channel rows, matching, progress or stop checks).
//
//   guide_bench [--rounds N] [--channels N] [--compare]
//
// Rounds alternate floor and import. Each phase runs in a child process of
// its own (this program with --phase), so its peak memory is its own; the
// provider runs in this process. --compare adds one run each of two other
// ways to write the floor's rows: the index kept while the rows go in, and
// all rows in one transaction. The import rounds also time the reads of the
// stored guide that the live list and the grid make.
#include <curl/curl.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "database.h"
#include "database/guide_store.h"
#include "guide/guide_import.h"
#include "guide/xmltv_reader.h"
#include "local_provider.h"

namespace {

// The process's own peak since it began (VmHWM). getrusage's ru_maxrss
// would start from this program's resident size at the fork that made the child.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& sql) {
  check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
}

// ---- floor phase: libcurl -> XmltvReader -> multi-row INSERTs ----------------

struct FloorOptions {
  bool index_first = false;      // the index kept while rows go in
  bool one_transaction = false;  // every row in one transaction
};

class FloorSink : public guide::GuideSink {
 public:
  FloorSink(sqlite3* db, FloorOptions o) : db_(db), o_(o) {
    std::string sql = "INSERT INTO programmes VALUES ";
    for (int r = 0; r < kRows; ++r) sql += r ? ",(?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?)";
    check(db_, sqlite3_prepare_v2(db_, sql.c_str(), -1, &full_, nullptr));
  }
  ~FloorSink() override {
    sqlite3_finalize(full_);
    sqlite3_finalize(rest_);
  }
  bool add_channels(std::span<const guide::GuideChannel> batch) override {
    for (const auto& c : batch) numbers_.emplace(c.id, int(numbers_.size()));
    return true;
  }
  bool add_programmes(std::span<const guide::GuideProgramme> batch) override {
    std::vector<std::pair<const guide::GuideProgramme*, int>> rows;
    rows.reserve(batch.size());
    for (const auto& p : batch) {
      const auto it = numbers_.find(p.channel);
      if (it != numbers_.end()) rows.emplace_back(&p, it->second);
    }
    std::size_t r = 0;
    while (r < rows.size()) {
      if (in_txn_ == 0) exec(db_, "BEGIN");
      const std::size_t room = o_.one_transaction ? rows.size() : kTxnRows - in_txn_;
      const std::size_t n = std::min<std::size_t>({std::size_t(kRows), rows.size() - r, room});
      sqlite3_stmt* st = full_;
      if (n != std::size_t(kRows)) {
        sqlite3_finalize(rest_);
        std::string sql = "INSERT INTO programmes VALUES ";
        for (std::size_t k = 0; k < n; ++k)
          sql += k ? ",(?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?)";
        check(db_, sqlite3_prepare_v2(db_, sql.c_str(), -1, &rest_, nullptr));
        st = rest_;
      }
      int i = 1;
      for (std::size_t k = r; k < r + n; ++k) {
        const auto& [p, ch] = rows[k];
        sqlite3_bind_int64(st, i++, ch);
        sqlite3_bind_int64(st, i++, p->start);
        sqlite3_bind_int64(st, i++, p->stop);
        for (const std::string* s :
             {&p->title, &p->sub_title, &p->desc, &p->category, &p->episode_num, &p->icon}) {
          if (s->empty())
            sqlite3_bind_null(st, i++);
          else
            sqlite3_bind_text(st, i++, s->data(), int(s->size()), SQLITE_STATIC);
        }
      }
      check(db_, sqlite3_step(st));
      sqlite3_reset(st);
      r += n;
      in_txn_ += n;
      if (!o_.one_transaction && in_txn_ >= kTxnRows) {
        exec(db_, "COMMIT");
        in_txn_ = 0;
      }
      count_ += n;
    }
    return true;
  }
  void finish() {
    if (in_txn_) exec(db_, "COMMIT");
    in_txn_ = 0;
  }
  std::size_t count() const { return count_; }

 private:
  static constexpr int kRows = 200;
  static constexpr std::size_t kTxnRows = 50000;
  sqlite3* db_;
  FloorOptions o_;
  sqlite3_stmt* full_ = nullptr;
  sqlite3_stmt* rest_ = nullptr;
  std::unordered_map<std::string, int> numbers_;
  std::size_t in_txn_ = 0;
  std::size_t count_ = 0;
};

size_t floor_write(char* data, size_t size, size_t n, void* user) {
  return static_cast<guide::XmltvReader*>(user)->feed(data, size * n) ? size * n : 0;
}

int run_floor(const std::string& url, const std::string& dir, FloorOptions o) {
  QElapsedTimer t;
  t.start();
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/floor.db").c_str(), &db);
  // As the store's connections: the log is not written back at close.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=NORMAL");
  exec(db,
       "CREATE TABLE programmes (channel INTEGER, start INTEGER, stop INTEGER, title TEXT, "
       "sub_title TEXT, "
       "description TEXT, category TEXT, episode_num TEXT, icon TEXT)");
  if (o.index_first) exec(db, "CREATE INDEX programmes_time ON programmes (channel, start, stop)");
  std::size_t count = 0;
  bool ok = false;
  {
    FloorSink sink(db, o);
    guide::XmltvReader reader(sink);
    CURL* c = curl_easy_init();
    const std::string address = url + "/xmltv.php?username=demo&password=demo";
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &floor_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reader);
    ok = curl_easy_perform(c) == CURLE_OK && reader.finish();
    curl_easy_cleanup(c);
    sink.finish();
    count = sink.count();
  }
  if (!o.index_first) exec(db, "CREATE INDEX programmes_time ON programmes (channel, start, stop)");
  sqlite3_close(db);
  std::printf("RESULT ok=%d programmes=%zu wall=%.3f rss_mib=%.1f\n", ok ? 1 : 0, count,
              t.elapsed() / 1000.0, peak_rss_mib());
  return ok ? 0 : 1;
}

// ---- import phase: the program's own import --------------------------------

// A catalogue like the provider's: one live channel per guide channel, found
// by its epg_channel_id. Written into the import's folder by this program
// before the child starts, so the child's peak is the import's alone.
void seed_catalogue(int channels) {
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  db::init_db();
  const qint64 profile = db::add_profile("Bench", "demo", "demo", "unused");
  db::RowBatch rows;
  rows.columns = {"profile_id", "stream_id", "name", "epg_channel_id"};
  for (int i = 0; i < channels; ++i) {
    rows.values.emplace_back(std::int64_t(profile));
    rows.values.emplace_back(std::int64_t(i + 1));
    rows.values.emplace_back("Channel " + std::to_string(i + 1));
    rows.values.emplace_back("ch" + std::to_string(i + 1) + ".demo");
  }
  db::batch_insert("live_channels", rows);
}

int run_import(const std::string& url, const std::string& dir) {
  QDir::setCurrent(QString::fromStdString(dir));
  QElapsedTimer t;
  t.start();
  GuideImportWorker worker(QString::fromStdString(url), "demo", "demo", 1);
  qint64 matched = -1;
  QString failure;
  QObject::connect(
      &worker, &GuideImportWorker::import_finished, &worker, [&](qint64 n) { matched = n; },
      Qt::DirectConnection);
  QObject::connect(
      &worker, &GuideImportWorker::failed, &worker, [&](const QString& m) { failure = m; },
      Qt::DirectConnection);
  worker.start();
  worker.wait();
  const double wall = t.elapsed() / 1000.0;
  qint64 count = 0;
  if (matched >= 0) {
    sqlite3* db = nullptr;
    sqlite3_open(db::DB_NAME, &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT programmes FROM guide_imports WHERE profile_id = 1", -1, &st,
                       nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) count = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  if (!failure.isEmpty()) std::fprintf(stderr, "%s\n", failure.toUtf8().constData());
  // What the live list and the grid read from the stored guide, once it is in:
  // now and next for 100 rows, and two hours of programmes for them.
  double nownext_ms = 0, range_ms = 0;
  if (matched >= 0) {
    QList<qint64> ids;
    for (qint64 i = 1; i <= 100; ++i) ids << i;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::vector<double> a, b;
    for (int k = 0; k < 21; ++k) {
      QElapsedTimer r;
      r.start();
      db::guide::now_next(1, ids, now + k * 600, 5000);
      a.push_back(r.nsecsElapsed() / 1e6);
      r.restart();
      db::guide::programmes(1, ids, now + k * 600, now + k * 600 + 7200, 5000);
      b.push_back(r.nsecsElapsed() / 1e6);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    nownext_ms = a[a.size() / 2];
    range_ms = b[b.size() / 2];
  }
  std::printf(
      "RESULT ok=%d programmes=%lld matched=%lld wall=%.3f rss_mib=%.1f nownext_ms=%.2f "
      "range_ms=%.2f\n",
      matched >= 0 ? 1 : 0, static_cast<long long>(count), static_cast<long long>(matched), wall,
      peak_rss_mib(), nownext_ms, range_ms);
  return matched >= 0 ? 0 : 1;
}

// ---- the parent ---------------------------------------------------------------

struct Result {
  bool ok = false;
  double wall = 0, rss = 0, programmes = 0;
  std::string line;
};

double field(const std::string& line, const std::string& key) {
  const auto p = line.find(" " + key + "=");
  return p == std::string::npos ? -1 : std::atof(line.c_str() + p + key.size() + 2);
}

Result run_phase(const std::string& phase, const std::string& url, int channels) {
  QTemporaryDir dir;
  if (phase == "import") {
    const QString here = QDir::currentPath();
    QDir::setCurrent(dir.path());
    seed_catalogue(channels);
    QDir::setCurrent(here);
  }
  QProcess child;
  child.setProgram(QCoreApplication::applicationFilePath());
  child.setArguments({"--phase", QString::fromStdString(phase), "--url",
                      QString::fromStdString(url), "--dir", dir.path(), "--channels",
                      QString::number(channels)});
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start();
  child.waitForFinished(-1);
  Result r;
  const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
  for (const QString& l : lines) {
    if (l.startsWith("RESULT ")) r.line = l.toStdString();
  }
  r.ok = child.exitCode() == 0 && field(r.line, "ok") == 1;
  r.wall = field(r.line, "wall");
  r.rss = field(r.line, "rss_mib");
  r.programmes = field(r.line, "programmes");
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0
                   : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  std::string phase, url, dir;
  int rounds = 3, channels = 10000;
  bool compare = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--phase")
      phase = next();
    else if (a == "--url")
      url = next();
    else if (a == "--dir")
      dir = next();
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(next().c_str()));
    else if (a == "--channels")
      channels = std::max(1, std::atoi(next().c_str()));
    else if (a == "--compare")
      compare = true;
    else {
      std::fprintf(stderr, "usage: guide_bench [--rounds N] [--channels N] [--compare]\n");
      return 2;
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (phase == "floor") return run_floor(url, dir, {});
  if (phase == "floor_index_kept") return run_floor(url, dir, {true, false});
  if (phase == "floor_one_transaction") return run_floor(url, dir, {false, true});
  QCoreApplication app(argc, argv);
  if (phase == "import") return run_import(url, dir);

  LocalProviderOptions o;
  o.size.live = channels;
  o.size.movies = 1;
  o.size.series = 1;
  o.guide.days = 7;
  o.guide.per_day = 30;
  LocalProvider provider(o);
  provider.start();
  std::printf("guide_bench: %d channels x 7 days x ~30 programmes a day, gzip, %d rounds\n",
              channels, rounds);
  std::vector<double> ratios, rss_ratios, imports, floors, rss, floor_rss, nownext, range;
  for (int r = 0; r < rounds; ++r) {
    // Alternating which goes first, so neither always meets a warm cache.
    Result res[2];
    const char* order[2] = {"floor", "import"};
    for (int k = 0; k < 2; ++k) {
      const int p = (r % 2) ? 1 - k : k;
      res[p] = run_phase(order[p], provider.url(), channels);
      std::printf("round %d: %-6s %s\n", r + 1, order[p], res[p].line.c_str());
      std::fflush(stdout);
    }
    if (!res[0].ok || !res[1].ok) {
      std::printf("guide_bench: a phase failed\n");
      return 1;
    }
    if (res[0].programmes != res[1].programmes) {
      std::printf("guide_bench: floor and import stored different counts\n");
      return 1;
    }
    floors.push_back(res[0].wall);
    imports.push_back(res[1].wall);
    floor_rss.push_back(res[0].rss);
    rss.push_back(res[1].rss);
    nownext.push_back(field(res[1].line, "nownext_ms"));
    range.push_back(field(res[1].line, "range_ms"));
    ratios.push_back(res[1].wall / res[0].wall);
    rss_ratios.push_back(res[1].rss / res[0].rss);
  }
  if (compare) {
    for (const char* p : {"floor_index_kept", "floor_one_transaction"}) {
      const Result c = run_phase(p, provider.url(), channels);
      std::printf("compare: %-22s %s\n", p, c.line.c_str());
    }
  }
  std::printf(
      "guide_bench reads: 100 rows' now and next %.2f ms, their next two hours %.2f ms (medians)\n",
      median(nownext), median(range));
  std::printf(
      "guide_bench: import_s=%.2f floor_s=%.2f ratio=%.2f rss_mib=%.0f floor_rss_mib=%.0f "
      "rss_ratio=%.2f "
      "(medians of %d rounds; ratios are medians of each round's import/floor)\n",
      median(imports), median(floors), median(ratios), median(rss), median(floor_rss),
      median(rss_ratios), rounds);
  return 0;
}

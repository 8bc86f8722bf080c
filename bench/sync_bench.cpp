// sync_bench: a full catalogue sync against a local provider, next to a floor
// measured on the same data in the same run (libcurl + simdjson + bare
// prepared inserts in 2000-row transactions into the same schema).
//
//   sync_bench                 20,000 live / 100,000 movies / 15,000 series
//   sync_bench --large         50,000 / 300,000 / 40,000
//   sync_bench --url U --username N --password P   another provider instead
//
// Each phase runs in a child process of its own, so peak memory (max RSS) is
// the phase's alone; the provider also runs in a child and binds 127.0.0.1.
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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database.h"
#include "local_provider.h"
#include "utils/sync_worker.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string phase;
  std::string url, username = "demo", password = "demo";
  std::string dir;
  bool large = false;
  bool external = false;
};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- provider phase ----------------------------------------------------------

int run_provider(const Options& o) {
  LocalProviderOptions p;
  p.username = o.username;
  p.password = o.password;
  if (o.large) {
    p.size.live = 50000;
    p.size.movies = 300000;
    p.size.series = 40000;
    p.size.live_categories = 300;
    p.size.movie_categories = 1700;
    p.size.series_categories = 700;
  } else {
    p.size.live = 20000;
    p.size.movies = 100000;
    p.size.series = 15000;
    p.size.live_categories = 150;
    p.size.movie_categories = 700;
    p.size.series_categories = 300;
  }
  LocalProvider provider(p);
  provider.start();
  std::size_t bytes = 0;
  for (const char* a : {"get_live_categories", "get_vod_categories", "get_series_categories",
                        "get_live_streams", "get_vod_streams", "get_series"}) {
    bytes += provider.generated_body(a).size();
  }
  std::printf("READY %s %zu\n", provider.url().c_str(), bytes);
  std::fflush(stdout);
  // Serve until the parent closes our stdin.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  provider.stop();
  return 0;
}

// ---- sync phase ---------------------------------------------------------------

int run_sync(const Options& o) {
  int argc = 1;
  char name[] = "sync_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QDir::setCurrent(QString::fromStdString(o.dir));
  std::atomic<long> items{0};
  std::atomic<int> live{0}, movies{0}, series{0};
  QString error;
  bool finished = false;
  SyncWorker worker(QString::fromStdString(o.url), QString::fromStdString(o.username),
                    QString::fromStdString(o.password), 1);
  QObject::connect(&worker, &SyncWorker::item_count_updated, &worker,
                   [&](QString type, int n) {
                     if (type == "Channels") live = n;
                     if (type == "Movies") movies = n;
                     if (type == "Series") series = n;
                   },
                   Qt::DirectConnection);
  QObject::connect(&worker, &SyncWorker::error, &worker, [&](QString m) { error = m; },
                   Qt::DirectConnection);
  QObject::connect(&worker, &SyncWorker::sync_finished, &worker, [&] { finished = true; },
                   Qt::DirectConnection);
  const auto t0 = Clock::now();
  worker.start();
  worker.wait();
  const double wall = seconds_since(t0);
  items = live + movies + series;
  if (!finished) {
    std::printf("RESULT error=%s\n", error.isEmpty() ? "stopped" : error.toStdString().c_str());
    return 1;
  }
  std::printf("RESULT items=%ld wall=%.3f live=%d movies=%d series=%d\n", items.load(), wall,
              live.load(), movies.load(), series.load());
  return 0;
}

// ---- floor phase --------------------------------------------------------------

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* s = static_cast<std::string*>(user);
  if (s->empty()) s->reserve(1 << 20);
  s->append(data, size * nmemb);
  return size * nmemb;
}

std::string download(CURL* curl, const std::string& url) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
  return body;
}

void check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

std::string escape(CURL* curl, const std::string& s) {
  char* e = curl_easy_escape(curl, s.c_str(), static_cast<int>(s.size()));
  std::string out(e);
  curl_free(e);
  return out;
}

void bind_value(sqlite3_stmt* st, int i, simdjson::ondemand::value v) {
  using namespace simdjson;
  switch (v.type().value()) {
    case ondemand::json_type::string: {
      std::string_view s = v.get_string().value();
      sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case ondemand::json_type::number:
      if (v.get_number_type().value() == ondemand::number_type::floating_point_number) {
        sqlite3_bind_double(st, i, v.get_double().value());
      } else {
        sqlite3_bind_int64(st, i, v.get_int64().value());
      }
      break;
    case ondemand::json_type::array: {
      std::string joined;
      for (auto el : v.get_array()) {
        if (!joined.empty()) joined += ", ";
        std::string_view s;
        if (!el.get_string().get(s)) joined += s;
      }
      sqlite3_bind_text(st, i, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
      break;
    }
    default:
      sqlite3_bind_null(st, i);
  }
}

int run_floor(const Options& o) {
  using namespace simdjson;
  QDir::setCurrent(QString::fromStdString(o.dir));
  const auto t0 = Clock::now();
  db::init_db();  // same tables and indexes
  sqlite3* db = nullptr;
  check(sqlite3_open(db::DB_NAME, &db), db);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string base = o.url + "/player_api.php?username=" + escape(curl, o.username) +
                           "&password=" + escape(curl, o.password) + "&action=";
  ondemand::parser parser;
  long items = 0;

  // Categories.
  {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO categories (profile_id, ext_id, name, type) VALUES (1, ?, ?, ?)",
                             -1, &st, nullptr),
          db);
    const std::pair<const char*, const char*> cats[] = {
        {"get_live_categories", "live"}, {"get_vod_categories", "movie"}, {"get_series_categories", "series"}};
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (const auto& [action, type] : cats) {
      std::string body = download(curl, base + action);
      padded_string padded(body);
      ondemand::document doc = parser.iterate(padded);
      for (auto el : doc.get_array()) {
        ondemand::object obj = el.get_object();
        for (auto field : obj) {
          std::string_view key = field.unescaped_key();
          if (key == "category_id") bind_value(st, 1, field.value());
          else if (key == "category_name") bind_value(st, 2, field.value());
        }
        sqlite3_bind_text(st, 3, type, -1, SQLITE_STATIC);
        check(sqlite3_step(st), db, SQLITE_DONE);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      }
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(st);
  }

  struct Section {
    const char* action;
    const char* table;
    std::vector<const char*> fields;
  } sections[] = {
      {"get_live_streams", "live_channels",
       {"stream_id", "name", "stream_type", "category_id", "stream_icon", "epg_channel_id", "added", "rating"}},
      {"get_vod_streams", "movies",
       {"stream_id", "name", "stream_type", "category_id", "stream_icon", "added", "rating",
        "container_extension", "youtube_trailer"}},
      {"get_series", "series",
       {"series_id", "name", "category_id", "stream_icon", "rating", "last_modified", "youtube_trailer",
        "backdrop_path"}},
  };
  for (const Section& s : sections) {
    std::string sql = std::string("INSERT INTO ") + s.table + " (profile_id, is_favorite";
    for (const char* f : s.fields) sql += std::string(", ") + f;
    sql += ") VALUES (1, 0";
    for (std::size_t i = 0; i < s.fields.size(); ++i) sql += ", ?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
    std::string body = download(curl, base + s.action);
    body.reserve(body.size() + SIMDJSON_PADDING);
    ondemand::document doc = parser.iterate(padded_string_view(body.data(), body.size(), body.capacity()));
    long n = 0;
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (auto el : doc.get_array()) {
      ondemand::object obj = el.get_object();
      for (auto field : obj) {
        std::string_view key = field.unescaped_key();
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
          if (key == s.fields[i] || (std::strcmp(s.fields[i], "stream_icon") == 0 && key == "cover")) {
            bind_value(st, static_cast<int>(i) + 1, field.value());
            break;
          }
        }
      }
      check(sqlite3_step(st), db, SQLITE_DONE);
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
      if (++n % 2000 == 0) {
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      }
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(st);
    items += n;
  }
  curl_easy_cleanup(curl);
  sqlite3_close(db);
  std::printf("RESULT items=%ld wall=%.3f\n", items, seconds_since(t0));
  return 0;
}

// ---- driver ---------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout
  int in = -1;   // its stdin
};

Child spawn_self(const std::vector<std::string>& args) {
  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(self.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start child");
  }
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(in_pipe[0]);
  c.out = out_pipe[0];
  c.in = in_pipe[1];
  return c;
}

// Reads the child's output up to a line starting with prefix (or EOF).
std::string read_line_with(int fd, const std::string& prefix) {
  std::string buf, line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') {
      if (line.rfind(prefix, 0) == 0) return line;
      line.clear();
    } else {
      line += c;
    }
  }
  return line.rfind(prefix, 0) == 0 ? line : std::string();
}

double field(const std::string& line, const std::string& key) {
  const auto p = line.find(key + "=");
  return p == std::string::npos ? -1 : std::atof(line.c_str() + p + key.size() + 1);
}

struct PhaseResult {
  std::string line;
  double peak_mib = 0;
  int status = -1;
};

PhaseResult run_phase(const Options& o, const std::string& phase) {
  QTemporaryDir dir;
  dir.setAutoRemove(true);
  Child c = spawn_self({"--phase", phase, "--url", o.url, "--username", o.username, "--dir",
                        dir.path().toStdString()});
  close(c.in);
  PhaseResult r;
  r.line = read_line_with(c.out, "RESULT ");
  close(c.out);
  int status = 0;
  rusage ru{};
  wait4(c.pid, &status, 0, &ru);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--phase") o.phase = next();
    else if (a == "--url") { o.url = next(); o.external = true; }
    else if (a == "--username") o.username = next();
    else if (a == "--password") o.password = next();
    else if (a == "--dir") o.dir = next();
    else if (a == "--large") o.large = true;
    else {
      std::cerr << "usage: sync_bench [--large] [--url U --username N --password P]\n";
      return 2;
    }
  }
  // Children get the password through the environment, not on their command
  // line, where every user of the machine could read it.
  if (o.phase.empty()) {
    ::setenv("TAVIK_BENCH_PASSWORD", o.password.c_str(), 1);
  } else if (const char* pw = std::getenv("TAVIK_BENCH_PASSWORD")) {
    o.password = pw;
  }
  try {
    if (o.phase == "provider") return run_provider(o);
    if (o.phase == "sync") return run_sync(o);
    if (o.phase == "floor") return run_floor(o);
  } catch (const std::exception& e) {
    std::printf("RESULT error=%s\n", e.what());
    return 1;
  }

  Child provider;
  if (!o.external) {
    std::vector<std::string> args = {"--phase", "provider", "--username", o.username};
    if (o.large) args.push_back("--large");
    std::cout << "sync_bench: generating the catalogue (" << (o.large ? "50,000 / 300,000 / 40,000" : "20,000 / 100,000 / 15,000")
              << ")..." << std::endl;
    provider = spawn_self(args);
    const std::string ready = read_line_with(provider.out, "READY ");
    if (ready.empty()) {
      std::cerr << "sync_bench: the local provider did not start\n";
      return 1;
    }
    std::string rest = ready.substr(6);
    o.url = rest.substr(0, rest.find(' '));
    const double mb = std::atof(rest.substr(rest.find(' ') + 1).c_str()) / 1e6;
    std::printf("sync_bench: local provider %s, %.1f MB of JSON\n", o.url.c_str(), mb);
  } else {
    std::printf("sync_bench: using the provider at %s\n", o.url.c_str());
  }
  std::fflush(stdout);

  const PhaseResult floor = run_phase(o, "floor");
  const PhaseResult sync = run_phase(o, "sync");

  if (!o.external) {
    close(provider.in);
    int st = 0;
    waitpid(provider.pid, &st, 0);
    close(provider.out);
  }

  std::printf("floor: %s peak_rss_mib=%.1f\n", floor.line.c_str(), floor.peak_mib);
  std::printf("sync:  %s peak_rss_mib=%.1f\n", sync.line.c_str(), sync.peak_mib);
  if (sync.status != 0 || field(sync.line, "items") < 0 || floor.status != 0) {
    std::printf("sync_bench: failed (sync status %d, floor status %d)\n", sync.status, floor.status);
    return 1;
  }
  const double items = field(sync.line, "items");
  const double wall = field(sync.line, "wall");
  const double floor_s = field(floor.line, "wall");
  if (field(floor.line, "items") != items) {
    std::printf("sync_bench: warning: floor wrote %.0f items, sync %.0f\n", field(floor.line, "items"), items);
  }
  std::printf("sync_bench: %.0f items/s (floor %.0f items/s)\n", items / wall, items / floor_s);
  std::printf("sync_bench: items=%.0f wall_s=%.2f floor_s=%.2f ratio=%.2f peak_rss_mib=%.0f\n", items, wall,
              floor_s, wall / floor_s, sync.peak_mib);
  return 0;
}

// m3u_bench: importing a big playlist from the local provider, against a
// floor that does the least work giving the same rows: the same streamed
// download fed straight into one-pass parsing, sorting and the same inserts,
// with no favourites to carry over and no stop checks.
//
//   m3u_bench [--entries N] [--rounds R]
//
// Each phase runs in a child process of its own, so peak memory (max RSS) is
// the phase's alone; the provider runs in a third. Rounds alternate which
// phase goes first. Prints one line per phase and round, then
//   m3u_bench: entries=... import_s=... floor_s=... ratio=... rss_mib=... rss_ratio=...
// with the medians. Both phases' stores are compared; a difference fails.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "playlist/m3u_reader.h"
#include "playlist/playlist_import.h"
#include "playlist/playlist_sort.h"
#include "utils/api_handler.h"

extern char** environ;

namespace {

using bench::Child;
using bench::read_line_with;

Child spawn(const std::vector<std::string>& args) { return bench::spawn({}, args); }

// Runs as the provider child: announces its address on stdout, then lives until its input ends.
int serve() {
  LocalProviderOptions options;
  options.size = {1, 1, 1, 1, 1, 1, 1, 1};
  LocalProvider provider(options);
  provider.start();
  std::printf("READY %s\n", provider.url().c_str());
  // A pipe is fully buffered, so without the flush the parent would go on waiting for the READY
  // line.
  std::fflush(stdout);
  char c;
  // The bytes read don't matter. read gives 0 once main closes its end of the pipe, and that is
  // the signal to stop.
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The floor: download, parse, sort and insert in one pass, in one transaction.
void floor_import(XtreamClient& http, const QString& link, qint64 profile) {
  // One transaction spans the whole import, and commit is reached only after the download and the
  // parse have both succeeded.
  db::WriteTransaction tx;
  playlist::PlaylistSorter sorter(profile);
  // Inserts a table's rows once 2000 or more have gathered, or whatever is left when all is set:
  // 1999 rows wait, 2000 go. An empty batch is never inserted. Only the values are cleared, so the
  // batch keeps its columns for the next rows.
  auto write = [&](db::RowBatch& rows, const char* table, bool all) {
    if (rows.row_count() == 0 || (!all && rows.row_count() < 2000)) return;
    tx.insert(QString::fromLatin1(table), rows);
    rows.values.clear();
  };
  playlist::M3uReader::Options options;
  options.base_url = link.toStdString();
  playlist::M3uReader reader(
      [&](std::vector<playlist::Entry>& batch) {
        sorter.add(batch);
        write(sorter.live_rows(), "live_channels", false);
        write(sorter.movie_rows(), "movies", false);
        write(sorter.episode_rows(), "episodes", false);
        return true;
      },
      options);
  // Each downloaded piece goes straight into the reader, and feed's result is handed back to the
  // download as the callback's answer. The reader's own max_bytes also limits the download.
  const XtreamClient::Response r =
      http.download(link, [&](const char* d, std::size_t n) { return reader.feed(d, n); }, options.max_bytes);
  // Both tests are needed: a transfer can complete and still carry an HTTP error status, whose
  // body is no playlist.
  if (!r.ok || r.status != 200) throw std::runtime_error("download failed: " + r.error);
  // The reader is ended before the sorter, so entries that finish still passes to the callback are
  // sorted too.
  if (!reader.finish().ok) throw std::runtime_error("not read");
  playlist::SortedTail tail = sorter.finish();
  // The rows still below the 2000 mark are written here. Categories and series come only from the
  // sorter's tail, so they are inserted once, after all entries are known.
  write(sorter.live_rows(), "live_channels", true);
  write(sorter.movie_rows(), "movies", true);
  write(sorter.episode_rows(), "episodes", true);
  tx.insert(QStringLiteral("categories"), tail.categories);
  tx.insert(QStringLiteral("series"), tail.series);
  tx.commit();
}

int run_phase(const std::string& phase, const std::string& link_text, const std::string& dir) {
  // The store is opened by a relative name, so the directory must be set before init_db. measure
  // later looks for the file in this same directory.
  QDir::setCurrent(QString::fromStdString(dir));
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  db::init_db();
  const QString link = QString::fromStdString(link_text);
  const qint64 profile = db::add_playlist_profile("Bench", link, link, "");
  XtreamClient http{QString(), QString(), QString()};
  // Stays true throughout, so a false return from import_playlist is treated as a failure below.
  const std::atomic_bool running{true};
  // The clock starts after the store and the profile exist, so both phases time the import alone
  // and not the setup they share.
  const auto t0 = std::chrono::steady_clock::now();
  if (phase == "import") {
    if (!playlist::import_playlist(http, link, profile, running, nullptr)) throw std::runtime_error("stopped");
  } else {
    floor_import(http, link, profile);
  }
  std::printf("RESULT wall=%.3f\n", seconds_since(t0));
  std::fflush(stdout);
  return 0;
}

// Row counts and sums over the stored rows, to tell the two stores apart.
std::string digest_of(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "unreadable";
  std::string out;
  // Counts and sums don't depend on the order of the rows, so two stores filled in a different
  // order still give the same text.
  for (const char* q :
       {"SELECT COUNT(*), TOTAL(LENGTH(name)) FROM categories",
        "SELECT COUNT(*), TOTAL(stream_id % 1000), TOTAL(LENGTH(stream_url) + LENGTH(name)) FROM live_channels",
        "SELECT COUNT(*), TOTAL(stream_id % 1000), TOTAL(LENGTH(stream_url) + LENGTH(name)) FROM movies",
        "SELECT COUNT(*), TOTAL(LENGTH(name)) FROM series",
        "SELECT COUNT(*), TOTAL(LENGTH(stream_url) + LENGTH(title)) FROM episodes"}) {
    sqlite3_stmt* st = nullptr;
    // A statement that fails adds only the ';' below, while an empty table adds "0,0.0,", since
    // TOTAL gives 0.0 over no rows where SUM would give null.
    if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "null";
        out += ',';
      }
    }
    out += ';';
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// What one phase's child yielded. A negative wall marks a phase that failed, and main tests for it
// before using the other fields.
struct Result {
  double wall = -1, peak_mib = 0;
  std::string digest;
};

Result measure(const std::string& phase, const std::string& link) {
  // Each measurement starts from an empty directory, which is removed on return, so the digest has
  // to be taken in here.
  QTemporaryDir dir;
  Child c = spawn({"--phase", phase, "--url", link, "--dir", dir.path().toStdString()});
  close(c.in);
  const std::string line = read_line_with(c.out, "RESULT ");
  close(c.out);
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest peak of all children waited for so far, mixing the phases.
  wait4(c.pid, &status, 0, &ru);
  Result r;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line.empty()) return r;
  // For "RESULT wall=1.234" find gives 7, and 5 more skips "wall=", so atof starts at 1.234.
  r.wall = std::atof(line.c_str() + line.find("wall=") + 5);
  // Linux gives ru_maxrss in KiB: 204800 becomes 200 MiB.
  r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.digest = digest_of(dir.path().toStdString() + "/" + db::DB_NAME);
  return r;
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string phase, url, dir;
  long entries = 200000;
  int rounds = 5;
  bool serving = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument as the option's value and moves i past it. An option at the
    // very end gets an empty string.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--phase") phase = next();
    else if (a == "--url") url = next();
    else if (a == "--dir") dir = next();
    else if (a == "--entries") entries = std::atol(next().c_str());
    else if (a == "--rounds") rounds = std::atoi(next().c_str());
    else if (a == "--serve") serving = true;
  }
  qputenv("TAVIK_QUIET_DEBUG", "1");
  try {
    // The children are this same program, so both child roles must return before the parent's work
    // starts, or they would spawn children of their own.
    if (serving) return serve();
    if (!phase.empty()) return run_phase(phase, url, dir);

    Child provider = spawn({"--serve"});
    const std::string ready = read_line_with(provider.out, "READY ");
    if (ready.empty()) throw std::runtime_error("the provider did not start");
    const std::string link =
        ready.substr(6) + "/playlist.m3u?username=demo&password=demo&entries=" + std::to_string(entries);
    std::vector<double> import_s, floor_s, import_mib, floor_mib;
    for (int r = 0; r < rounds; ++r) {
      Result res[2];
      const char* names[2] = {"import", "floor"};
      for (int k = 0; k < 2; ++k) {
        // Even rounds run import then floor, odd rounds the reverse: for r = 1, k = 0 gives 1, the
        // floor. Results are stored by phase, so what follows needn't know the order.
        const int which = (r % 2 == 0) ? k : 1 - k;
        res[which] = measure(names[which], link);
      }
      for (int k = 0; k < 2; ++k) {
        std::printf("round %d: %-6s wall_s=%.3f peak_rss_mib=%.1f\n", r + 1, names[k], res[k].wall, res[k].peak_mib);
      }
      // Tested after the round is printed, so a failed phase still shows up there with its wall of
      // -1.
      if (res[0].wall < 0 || res[1].wall < 0) throw std::runtime_error("a phase failed");
      if (res[0].digest != res[1].digest) {
        throw std::runtime_error("the stores differ: " + res[0].digest + " vs " + res[1].digest);
      }
      import_s.push_back(res[0].wall);
      floor_s.push_back(res[1].wall);
      import_mib.push_back(res[0].peak_mib);
      floor_mib.push_back(res[1].peak_mib);
    }
    // Closing the input ends serve's read loop. Waiting first would block for good, as the
    // provider would still be reading.
    close(provider.in);
    waitpid(provider.pid, nullptr, 0);
    const double is = median(import_s), fs = median(floor_s), im = median(import_mib), fm = median(floor_mib);
    std::printf("m3u_bench: entries=%ld import_s=%.2f floor_s=%.2f ratio=%.2f rss_mib=%.0f rss_ratio=%.2f\n", entries,
                is, fs, is / fs, im, im / fm);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "m3u_bench: %s\n", e.what());
    return 1;
  }
}

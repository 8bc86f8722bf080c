#pragma once
// Small pieces the benchmark programs share: options, a disposable working
// directory, medians, resident memory, paint waits, artwork served by the
// local provider and bulk-written movie rows.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "credential_store.h"
#include "database.h"

#if __has_include("local_provider.h")
#include "local_provider.h"
#define TAVIK_BENCH_HAS_PROVIDER 1
#endif

namespace bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Resident memory of this process now, in MiB (0 when it cannot be read).
inline double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// "--runs N" and "--keep DIR", the options most benchmarks take.
struct Options {
  int runs;
  QString keep_dir;
};

inline Options parse_options(int argc, char** argv, int default_runs) {
  Options o{default_runs, {}};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) o.runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--keep") == 0) o.keep_dir = QString::fromLocal8Bit(argv[i + 1]);
  }
  return o;
}

// Makes keep_dir (or a temporary directory when it is empty) the current
// directory and removes an older profiles.db there with its log files.
class Workdir {
 public:
  explicit Workdir(const QString& keep_dir) {
    if (!keep_dir.isEmpty()) QDir().mkpath(keep_dir);
    QDir::setCurrent(keep_dir.isEmpty() ? temp_.path() : keep_dir);
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(QString(db::DB_NAME) + suffix);
  }
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;

 private:
  QTemporaryDir temp_;
};

// Widgets draw off screen unless a platform is asked for.
inline void default_to_offscreen() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Secrets stay in memory; profiles.db is opened in the working directory.
inline void open_store() {
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  db::init_db();
}

// Counts paints of a widget, so a measurement ends when the rows are on
// screen, not when the data is merely in the model.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

inline void wait_for_paint(PaintCounter& counter, int before) {
  QElapsedTimer guard;
  guard.start();
  while (counter.paints == before && guard.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// A movie row as the sync writes it; the rest of the columns are fixed.
struct Movie {
  std::string name;
  std::string category;
  std::string icon;
  double rating;
  bool favourite;
};

inline db::RowBatch movie_batch(std::size_t count) {
  db::RowBatch movies;
  movies.columns = {"profile_id",  "stream_id", "name",   "stream_type", "category_id",
                    "stream_icon", "added",     "rating", "is_favorite", "container_extension"};
  movies.values.reserve(movies.columns.size() * count);
  return movies;
}

// Movie i gets stream id 500000 + i.
inline void add_movie(db::RowBatch& movies, qint64 profile, int i, Movie m) {
  movies.values.emplace_back(std::int64_t(profile));
  movies.values.emplace_back(std::int64_t(500000 + i));
  movies.values.emplace_back(std::move(m.name));
  movies.values.emplace_back(std::string("movie"));
  movies.values.emplace_back(std::move(m.category));
  movies.values.emplace_back(std::move(m.icon));
  movies.values.emplace_back(std::string("1700000000"));
  movies.values.emplace_back(m.rating);
  movies.values.emplace_back(std::int64_t(m.favourite ? 1 : 0));
  movies.values.emplace_back(std::string("mp4"));
}

#ifdef TAVIK_BENCH_HAS_PROVIDER
// The provider answers /art/0.png .. /art/96.png with one plain picture after
// `delay`, like a real artwork server, so downloads overlap.
inline void serve_art(LocalProvider& provider, QSize size, std::chrono::milliseconds delay) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(QColor(90, 40, 160));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  for (int n = 0; n < 97; ++n) {
    ProviderReply reply;
    reply.body = png.toStdString();
    reply.content_type = "image/png";
    reply.delay = delay;
    provider.set_reply("/art/" + std::to_string(n) + ".png", reply);
  }
}
#endif

}  // namespace bench

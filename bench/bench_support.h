#pragma once
// Small pieces the benchmark programs share: options, a disposable working
// directory, medians, resident memory, paint waits, artwork served by the
// local provider, bulk-written movie rows and the floor the page benchmarks
// compare with.
#include <sqlite3.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QObject>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "credential_store.h"
#include "database.h"
#include "utils/diagnostics.h"

#if __has_include("local_provider.h")
#include "local_provider.h"
#define TAVIK_BENCH_HAS_PROVIDER 1
#endif

namespace bench {

// The pages' DEBUG lines would dominate the timings: called first in main,
// before anything prints.
inline void quiet_debug_lines() { setenv("TAVIK_QUIET_DEBUG", "1", 1); }

// printf-style formatting into one printed line.
[[gnu::format(printf, 1, 2)]] inline void say(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  diag::say(buffer);
}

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
    const QString dir = keep_dir.isEmpty() ? temp_.path() : keep_dir;
    QDir::setCurrent(dir);
    // A window closed by a bench saves its place and language: in the bench's
    // own folder, never over the user's.
    qputenv("XDG_CONFIG_HOME", QDir(dir).absoluteFilePath(QStringLiteral("config")).toLocal8Bit());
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

inline double ms_of(const std::function<void()>& action) {
  QElapsedTimer t;
  t.start();
  action();
  return t.nsecsElapsed() / 1e6;
}

// Lets the event loop run for `ms`, so that work one side left queued
// (posters, logos, repaints) is not timed as the other side's.
inline void settle(int ms = 10) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

// Round r of a page measurement against its floor: the order flips every
// round, so neither side always runs on a warmer cache.
inline void alternate(int round, const std::function<void()>& page, const std::function<void()>& floor) {
  if (round % 2 == 0) {
    page();
    settle();
    floor();
  } else {
    floor();
    settle();
    page();
  }
}

inline double ratio(double page_ms, double floor_ms) { return floor_ms > 0 ? page_ms / floor_ms : 0; }

// The floor of a page benchmark: the page's rows read by one plain prepared
// statement on a connection kept open, into a bare list view of the page
// list's size and cell size that shows their names and holds their columns.
class FloorView {
 public:
  using Params = std::vector<QVariant>;

  // `cell` is the page's tile or row size; icon mode lays tiles out as a grid.
  FloorView(QSize view_size, QSize cell, bool icon_mode, int spacing = 0)
      : delegate_(cell) {
    if (sqlite3_open_v2(db::DB_NAME, &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("floor: cannot open the store: ") + sqlite3_errmsg(db_));
    }
    if (icon_mode) {
      view_.setViewMode(QListView::IconMode);
      view_.setResizeMode(QListView::Adjust);
      view_.setMovement(QListView::Static);
    }
    view_.setSpacing(spacing);
    view_.setUniformItemSizes(true);
    view_.setItemDelegate(&delegate_);
    view_.resize(view_size);
    view_.viewport()->installEventFilter(&counter_);
  }
  ~FloorView() {
    view_.setItemDelegate(nullptr);
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  FloorView(const FloorView&) = delete;
  FloorView& operator=(const FloorView&) = delete;

  QListWidget& view() { return view_; }
  int count() const { return view_.count(); }

  // Puts the view on screen, as the page is.
  void show() { view_.show(); }

  // The view shows exactly the rows of `sql`; with `paint`, until they are painted.
  double replace(const std::string& sql, const Params& params, bool paint = true) {
    return ms_of([&] {
      const int before = counter_.paints;
      view_.clear();
      add_rows(sql, params);
      if (paint) wait_for_paint(counter_, before);
    });
  }

  // The rows of `sql` are added below those shown, after the view is
  // scrolled to its end when `scroll` is set, and painted.
  double append(const std::string& sql, const Params& params, bool scroll) {
    return ms_of([&] {
      const int before = counter_.paints;
      if (scroll) view_.verticalScrollBar()->setValue(view_.verticalScrollBar()->maximum());
      add_rows(sql, params);
      wait_for_paint(counter_, before);
    });
  }

  // Adds the rows of `sql` without painting (several statements make one
  // view); rows not `shown` are read and dropped.
  void add_rows(const std::string& sql, const Params& params, bool shown = true) {
    sqlite3_stmt* st = statement(sql);
    sqlite3_reset(st);
    for (std::size_t i = 0; i < params.size(); ++i) bind(st, int(i) + 1, params[i]);
    const int columns = sqlite3_column_count(st);
    int name_column = -1;
    for (int c = 0; c < columns; ++c) {
      if (std::strcmp(sqlite3_column_name(st, c), "name") == 0) name_column = c;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      QVariantList row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) row.append(column(st, c));
      if (!shown) continue;
      auto* item = new QListWidgetItem(name_column >= 0 ? row[name_column].toString() : QString());
      item->setData(Qt::UserRole, row);
      view_.addItem(item);
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("floor: ") + sqlite3_errmsg(db_));
  }

 private:
  class CellDelegate : public QStyledItemDelegate {
   public:
    explicit CellDelegate(QSize cell) : cell_(cell) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return cell_; }

   private:
    QSize cell_;
  };

  sqlite3_stmt* statement(const std::string& sql) {
    sqlite3_stmt*& st = statements_[sql];
    if (!st && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error("floor: " + sql + ": " + sqlite3_errmsg(db_));
    }
    return st;
  }

  static void bind(sqlite3_stmt* st, int at, const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
      const QByteArray utf8 = value.toString().toUtf8();
      sqlite3_bind_text(st, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(st, at, value.toLongLong());
    }
  }

  static QVariant column(sqlite3_stmt* st, int c) {
    switch (sqlite3_column_type(st, c)) {
      case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(st, c)));
      case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, c));
      case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                          sqlite3_column_bytes(st, c)));
      case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                   sqlite3_column_bytes(st, c)));
      default:
        return QVariant();
    }
  }

  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
  CellDelegate delegate_;
  PaintCounter counter_;
  QListWidget view_;  // goes first, before what it uses
};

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

// Rows written as the sync writes a section: one transaction, committed
// whole (the pages' name indexes are built as it lands).
inline void write_section(const char* table, const db::RowBatch& rows) {
  db::WriteTransaction tx;
  tx.insert(table, rows);
  tx.commit();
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

// Movie grid on a large catalogue: 300,000 movies in 400 categories and
// 40,000 series in a real profiles.db, posters of real size (600x900 JPEG)
// from the local provider.
//
// Measures (medians, each with its paint): the first page of All Categories,
// a further page (offset 30, 60, ...), a page at offset 90,000, a category
// switch, each keystroke of a six-letter word, a word that matches nothing
// and clearing the field, and the FAVORITES filter (5,000 favourites) with a
// search. Then scrolls through 1,000 tiles while their posters download, and
// again with every poster in the disk cache: the longest event-loop stall and
// the growth of resident memory.
//
//   catalogue_bench [--runs N]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/category_page_probe.h"
#include "ui/category_page.h"
#include "utils/image_cache.h"

namespace {

constexpr int MOVIES = 300000;
constexpr int CATEGORIES = 400;
constexpr int SERIES = 40000;
constexpr int FAVOURITES = 5000;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void wait_for_paint(PaintCounter& counter, int before) {
  QElapsedTimer guard;
  guard.start();
  while (counter.paints == before && guard.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Longest gap between two turns of a 1 ms timer, less the interval.
class StallMeter : public QObject {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      const double now = clock_.nsecsElapsed() / 1e6;
      if (last_ >= 0) max_gap = std::max(max_gap, now - last_ - 1.0);
      last_ = now;
    });
  }
  void start() {
    clock_.start();
    last_ = -1;
    timer_.start();
  }
  void stop() { timer_.stop(); }
  double max_gap = 0;

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  double last_ = -1;
};

const char* const kWords[] = {"Silent", "Golden", "Broken", "Hidden", "Garden", "Signal",
                              "Harbor", "Mirror", "Voyage", "Lantern", "Island", "Echo",
                              "Frozen", "Velvet", "Crimson", "Empire"};

std::string movie_name(int i) {
  return std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + " " + std::to_string(i) + " (" +
         std::to_string(1950 + i % 75) + ")";
}

void build_catalogue(qint64 profile, const QString& art_base, const QString& run) {
  db::RecordList cats;
  for (int c = 0; c < CATEGORIES; ++c) {
    cats << QVariantMap{{"profile_id", profile}, {"ext_id", QString::number(1000 + c)},
                        {"name", QString("Movies %1").arg(c)}, {"type", "movie"}};
  }
  db::batch_insert("categories", cats);

  db::RowBatch movies;
  movies.columns = {"profile_id", "stream_id",   "name",        "stream_type",        "category_id",
                    "stream_icon", "added",      "rating",      "is_favorite",        "container_extension"};
  movies.values.reserve(movies.columns.size() * MOVIES);
  for (int i = 0; i < MOVIES; ++i) {
    movies.values.emplace_back(std::int64_t(profile));
    movies.values.emplace_back(std::int64_t(100000 + i));
    movies.values.emplace_back(movie_name(i));
    movies.values.emplace_back(std::string("movie"));
    movies.values.emplace_back(std::to_string(1000 + i % CATEGORIES));
    movies.values.emplace_back(
        (art_base + QString("/art/%1.png?r=%2&m=%3").arg(i % 211).arg(run).arg(i)).toStdString());
    movies.values.emplace_back(std::string("1700000000"));
    movies.values.emplace_back(double(i % 90) / 10);
    // Favourites spread over the whole table.
    movies.values.emplace_back(std::int64_t(i % (MOVIES / FAVOURITES) == 7 ? 1 : 0));
    movies.values.emplace_back(std::string("mp4"));
  }
  db::batch_insert("movies", movies);

  db::RowBatch series;
  series.columns = {"profile_id", "series_id", "name", "category_id", "stream_icon", "rating", "is_favorite"};
  for (int i = 0; i < SERIES; ++i) {
    series.values.emplace_back(std::int64_t(profile));
    series.values.emplace_back(std::int64_t(1 + i));
    series.values.emplace_back("The " + movie_name(i));
    series.values.emplace_back(std::to_string(5000 + i % 100));
    series.values.emplace_back((art_base + QString("/art/%1.png").arg(i % 173)).toStdString());
    series.values.emplace_back(double(i % 90) / 10);
    series.values.emplace_back(std::int64_t(0));
  }
  db::batch_insert("series", series);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  QTemporaryDir workdir;
  QDir::setCurrent(workdir.path());
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  db::init_db();

  LocalProviderOptions options;
  options.art_width = 600;
  options.art_height = 900;
  options.art_jpeg = true;
  LocalProvider provider(options);
  provider.start();
  // A token per run, so the first scroll really downloads.
  const QString run_token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  const QString art_base = QString::fromStdString(provider.url());
  const qint64 profile = db::add_profile("Bench", "demo", "demo", art_base);
  db::set_active_profile(profile);

  QElapsedTimer build_clock;
  build_clock.start();
  build_catalogue(profile, art_base, run_token);
  std::cout << "catalogue_bench: " << MOVIES << " movies in " << CATEGORIES << " categories and "
            << SERIES << " series written in " << build_clock.elapsed() << " ms" << std::endl;

  // The pages' debug lines would dominate the timings on a terminal: they go
  // to /dev/null, the bench's own lines to the original standard output.
  std::fflush(stdout);
  std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  const int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, STDOUT_FILENO);
  auto report = [out](const std::string& line) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  };

  CategoryPage page("movies", "movie");
  page.resize(1280, 720);
  page.show();
  if (!QTest::qWaitForWindowExposed(&page)) std::cerr << "catalogue_bench: window not exposed" << std::endl;
  PaintCounter counter;
  CategoryPageProbe::list_view(page)->viewport()->installEventFilter(&counter);
  page.set_profile_id(profile);
  page.load_categories();
  // Posters of the timed pages are not part of these figures: only the grid.
  auto timed = [&](const std::function<void()>& action) {
    const int before = counter.paints;
    QElapsedTimer t;
    t.start();
    action();
    wait_for_paint(counter, before);
    return t.nsecsElapsed() / 1e6;
  };

  // 1. First page of All Categories.
  std::vector<double> first, next, deep, category_switch, search, fav_search;
  std::vector<double> first_load;
  for (int r = 0; r < runs; ++r) {
    first.push_back(timed([&] {
      QElapsedTimer t;
      t.start();
      page.load_data();
      first_load.push_back(t.nsecsElapsed() / 1e6);
    }));
    QTest::qWait(10);
  }
  report("catalogue_bench: first page, the page's load alone (median) " + std::to_string(median(first_load)) + " ms, with its paint " + std::to_string(median(first)) + " ms");
  // 2. Further pages by scrolling.
  page.load_data();
  QTest::qWait(20);
  QScrollBar* bar = CategoryPageProbe::list_view(page)->verticalScrollBar();
  for (int r = 0; r < runs; ++r) {
    QCoreApplication::processEvents();
    const int tiles = CategoryPageProbe::list_view(page)->count();
    next.push_back(timed([&] { bar->setValue(bar->maximum()); }));
    if (CategoryPageProbe::list_view(page)->count() == tiles) next.pop_back();
  }
  // 3. A page at offset 90,000 (the offset set as if scrolled there).
  for (int r = 0; r < runs; ++r) {
    page.load_data();
    CategoryPageProbe::current_offset(page) = 90000;
    deep.push_back(timed([&] { page.load_more_data(); }));
  }
  // 4. Category switches.
  for (int r = 0; r < runs; ++r) {
    QListWidgetItem* item = CategoryPageProbe::cat_list(page)->item(2 + (r * 37) % CATEGORIES);
    category_switch.push_back(
        timed([&] { Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(item); }));
  }
  Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(CategoryPageProbe::cat_list(page)->item(0));

  // 5. Keystrokes: a word typed letter by letter, a word matching nothing, clearing.
  auto type_word = [&](std::vector<double>& into, bool verbose) {
    const QStringList steps = {"g", "ga", "gar", "gard", "garde", "garden", "zqxjvk", ""};
    for (const QString& text : steps) {
      std::vector<double> samples;
      for (int r = 0; r < runs; ++r) {
        CategoryPageProbe::search_input(page)->blockSignals(true);
        CategoryPageProbe::search_input(page)->setText(text.isEmpty() ? "garden"
                                                                      : text.left(text.size() - 1));
        CategoryPageProbe::search_input(page)->blockSignals(false);
        samples.push_back(timed([&] { CategoryPageProbe::search_input(page)->setText(text); }));
      }
      if (verbose) {
        report("catalogue_bench: search \"" + text.toStdString() + "\" -> " +
               CategoryPageProbe::count_label(page)->text().toStdString() + ", median " +
               std::to_string(median(samples)) + " ms, slowest " +
               std::to_string(*std::max_element(samples.begin(), samples.end())) + " ms");
      }
      into.insert(into.end(), samples.begin(), samples.end());
    }
  };
  type_word(search, true);
  // 6. FAVORITES with a search.
  Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(CategoryPageProbe::cat_list(page)->item(1));
  report("catalogue_bench: FAVORITES holds " +
         CategoryPageProbe::count_label(page)->text().toStdString());
  type_word(fav_search, true);
  CategoryPageProbe::search_input(page)->clear();
  Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(CategoryPageProbe::cat_list(page)->item(0));

  // The store's share of a page of All Categories.
  {
    db::CatalogueFilter all;
    all.table = "movies";
    all.profile_id = profile;
    db::CatalogueFilter one = all;
    std::vector<double> counts, reads, deep_reads, cat_counts, cat_reads;
    auto ms = [](const std::function<void()>& f) {
      QElapsedTimer t;
      t.start();
      f();
      return t.nsecsElapsed() / 1e6;
    };
    for (int r = 0; r < runs; ++r) {
      one.category_id = QString::number(1000 + (r * 37) % CATEGORIES);
      counts.push_back(ms([&] { db::count_catalogue(all, 5000); }));
      reads.push_back(ms([&] { db::read_catalogue(all, 0, 30, 5000); }));
      deep_reads.push_back(ms([&] { db::read_catalogue(all, 90000, 30, 5000); }));
      cat_counts.push_back(ms([&] { db::count_catalogue(one, 5000); }));
      cat_reads.push_back(ms([&] { db::read_catalogue(one, 0, 30, 5000); }));
    }
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "catalogue_bench: store alone (medians): All Categories count %.2f ms, page at 0 %.2f ms, "
                  "page at 90,000 %.2f ms; one category count %.2f ms, its first page %.2f ms",
                  median(counts), median(reads), median(deep_reads), median(cat_counts), median(cat_reads));
    report(buf);
  }

  // 7. Scrolling through 1,000 tiles while posters arrive, then from the disk cache.
  ImageCache* cache = ImageCache::instance();
  const double rss_before = rss_mib();
  double max_stall = 0;
  for (int pass = 0; pass < 2; ++pass) {
    page.load_data();
    QTest::qWait(50);
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    // One small step per frame, as a wheel or a dragged bar scrolls.
    double max_step = 0;  // the scroll step itself, with any page it loads
    while (CategoryPageProbe::list_view(page)->count() < 1000) {
      QElapsedTimer step;
      step.start();
      bar->setValue(bar->value() + 90);
      max_step = std::max(max_step, step.nsecsElapsed() / 1e6);
      QTest::qWait(16);
      if (clock.elapsed() > 120000) break;
    }
    // Let the remaining posters land while the stall meter runs.
    QElapsedTimer drain;
    drain.start();
    while ((cache->_active_requests > 0 || !cache->_pending_queue.isEmpty()) && drain.elapsed() < 60000) {
      QTest::qWait(5);
    }
    meter.stop();
    int posters = 0, shown = 0;
    for (int i = 0; i < CategoryPageProbe::list_view(page)->count(); ++i) {
      if (CategoryPageProbe::list_view(page)->item(i)->data(Qt::UserRole + 2).toBool()) ++posters;
      if (CategoryPageProbe::list_view(page)->item(i)->data(Qt::UserRole + 1).isValid()) ++shown;
    }
    report("catalogue_bench: scroll pass " + std::to_string(pass + 1) +
           (pass ? " (disk cache)" : " (downloads)") + ": " +
           std::to_string(CategoryPageProbe::list_view(page)->count()) + " tiles, " +
           std::to_string(posters) + " posters requested, " + std::to_string(shown) + " held, " +
           std::to_string(clock.elapsed()) + " ms, longest scroll step " +
           std::to_string(max_step) + " ms, longest stall " + std::to_string(meter.max_gap) +
           " ms, RSS " + std::to_string(rss_mib()) + " MiB");
    max_stall = std::max(max_stall, meter.max_gap);
  }
  const double rss_growth = rss_mib() - rss_before;

  // The posters of this run are of no use to anyone later.
  for (int i = 0; i < 1100; ++i) {
    QFile::remove(ImageCache::_get_cache_path_static(
        art_base + QString("/art/%1.png?r=%2&m=%3").arg(i % 211).arg(run_token).arg(i)));
  }

  auto slowest = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  char line[512];
  std::snprintf(line, sizeof line,
                "catalogue_bench: slowest first %.2f, next %.2f, deep %.2f, switch %.2f (median %.2f), "
                "search %.2f, favourites search %.2f ms",
                slowest(first), slowest(next), slowest(deep), slowest(category_switch), median(category_switch),
                slowest(search), slowest(fav_search));
  report(line);
  std::snprintf(line, sizeof line,
                "catalogue_bench: first_page_ms=%.2f next_page_ms=%.2f deep_page_ms=%.2f search_ms=%.2f "
                "fav_search_ms=%.2f max_stall_ms=%.1f rss_growth_mib=%.0f",
                median(first), median(next), median(deep), median(search), median(fav_search), max_stall,
                rss_growth);
  report(line);
  ImageCache::get_network_manager()->clearConnectionCache();
  std::_Exit(0);
}

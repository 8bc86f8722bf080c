// Movie grid on a large catalogue: 300,000 movies in 400 categories and
// 40,000 series in a real profiles.db, posters of real size (600x900 JPEG)
// from the local provider.
//
// Measures (medians, each with its paint): the first keystroke right after
// the page opens, the first page of All Categories, the next page scrolled
// into view, a scroll-bar jump (the bar set anywhere, the end included, until
// every tile in view holds its record), a page at offset 90,000, a category
// switch, each keystroke of a six-letter word, a word that matches nothing
// and clearing the field, the FAVORITES filter (5,000 favourites) with a
// search, each sort order and a typed letter under a name order; the memory
// of the name indexes. Then scrolls through 1,000 tiles while their posters download, and
// again with every poster in the disk cache: the longest event-loop stall and
// the growth of resident memory.
//
//   catalogue_bench [--runs N]
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "database.h"
#include "local_provider.h"
#include "support/category_page_probe.h"
#include "ui/category_list.h"
#include "ui/category_page.h"
#include "utils/image_cache.h"

namespace {

constexpr int MOVIES = 300000;
constexpr int CATEGORIES = 400;
constexpr int SERIES = 40000;
constexpr int FAVOURITES = 5000;

using bench::median;
using bench::PaintCounter;
using bench::rss_mib;
using bench::wait_for_paint;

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

// The floor's statements: the rows the grid shows, in the store's order.
const std::string kAllPage = "SELECT * FROM movies WHERE profile_id = ? ORDER BY id LIMIT ? OFFSET ?";
const std::string kCategoryPage =
    "SELECT * FROM movies WHERE profile_id = ? AND category_id = ? ORDER BY id LIMIT ? OFFSET ?";
const std::string kSearchPage =
    "SELECT * FROM movies WHERE profile_id = ? AND name LIKE ? ORDER BY id LIMIT ? OFFSET ?";
const std::string kFavouritesPage =
    "SELECT * FROM movies WHERE profile_id = ? AND is_favorite = 1 ORDER BY id LIMIT ? OFFSET ?";
const std::string kFavouritesSearchPage =
    "SELECT * FROM movies WHERE profile_id = ? AND is_favorite = 1 AND name LIKE ? ORDER BY id "
    "LIMIT ? OFFSET ?";

// Each sort order's plain statement; the year a name carries has none.
const std::string kOrderedPage[] = {
    "SELECT * FROM movies WHERE profile_id = ? ORDER BY id LIMIT ? OFFSET ?",
    "SELECT * FROM movies WHERE profile_id = ? ORDER BY name, id LIMIT ? OFFSET ?",
    "SELECT * FROM movies WHERE profile_id = ? ORDER BY name DESC, id DESC LIMIT ? OFFSET ?",
    "",
    "SELECT * FROM movies WHERE profile_id = ? ORDER BY rating DESC, id DESC LIMIT ? OFFSET ?",
    "SELECT * FROM movies WHERE profile_id = ? ORDER BY added DESC, id DESC LIMIT ? OFFSET ?",
};
// A letter under A-Z: the rows from the first name at or after it.
const std::string kLetterPage =
    "SELECT * FROM movies WHERE profile_id = ? AND name >= ? ORDER BY name, id LIMIT ?";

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
  bench::write_section("movies", movies);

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
  bench::write_section("series", series);
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  const int runs = bench::parse_options(argc, argv, 15).runs;
  bench::default_to_offscreen();
  QApplication app(argc, argv);

  const bench::Workdir workdir({});
  bench::open_store();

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
  bench::say("catalogue_bench: %d movies in %d categories and %d series written in %lld ms", MOVIES,
             CATEGORIES, SERIES, build_clock.elapsed());

  CategoryPage page("movies", "movie");
  page.resize(1280, 720);
  page.show();
  if (!QTest::qWaitForWindowExposed(&page)) bench::say("catalogue_bench: window not exposed");
  PaintCounter counter;
  CategoryPageProbe::list_view(page)->viewport()->installEventFilter(&counter);
  // The window warms the indexes when it shows a profile; the first key
  // comes as soon as the page has painted. Once just after the catalogue
  // was written as the sync writes it (the writer builds the names as each
  // section's commit lands), then as at a new start, with the indexes kept
  // beside the store.
  double first_key_ms = 0;
  double first_key_cold_ms = 0;
  double first_ready_key_ms = 0;
  auto first_key = [&](const char* when, double& key_ms) {
    db::warm_catalogue_search(profile);
    const int shown = counter.paints;
    page.set_profile(profile);
    wait_for_paint(counter, shown);
    const int before = counter.paints;
    key_ms = bench::ms_of([&] {
      CategoryPageProbe::search_input(page)->setText("g");
      wait_for_paint(counter, before);
    });
    QElapsedTimer ready;
    ready.start();
    while (!db::catalogue_index_ready("movies", profile) && ready.elapsed() < 10000)
      QTest::qWait(5);
    CategoryPageProbe::search_input(page)->clear();
    const int cleared = counter.paints;
    wait_for_paint(counter, cleared);
    const int again = counter.paints;
    first_ready_key_ms = bench::ms_of([&] {
      CategoryPageProbe::search_input(page)->setText("h");
      wait_for_paint(counter, again);
    });
    bench::say(
        "catalogue_bench: first keystroke right after the page opened, %s: %.2f ms; names in "
        "memory %lld ms "
        "later; the first keystroke from then on %.2f ms",
        when, key_ms, ready.elapsed(), first_ready_key_ms);
    CategoryPageProbe::search_input(page)->clear();
  };
  first_key("after the catalogue was written", first_key_cold_ms);
  db::forget_catalogue_indexes();
  first_key("at a new start", first_key_ms);
  const int per_page = CategoryPageProbe::items_per_page(page);
  CatalogueModel* model = CategoryPageProbe::grid(page);
  QAbstractItemView* grid_view = CategoryPageProbe::list_view(page);

  bench::FloorView floor(CategoryPageProbe::list_view(page)->size(),
                         QSize(MovieDelegate::TILE_WIDTH, MovieDelegate::TILE_HEIGHT), true, 10);
  floor.show();
  if (!QTest::qWaitForWindowExposed(&floor.view())) bench::say("catalogue_bench: floor view not exposed");
  auto first_page = [&](bench::FloorView::Params params) {
    params.insert(params.begin(), profile);
    params.push_back(per_page);
    params.push_back(0);
    return params;
  };

  // Posters of the timed pages are not part of these figures: only the grid.
  auto timed = [&](const std::function<void()>& action) {
    const int before = counter.paints;
    QElapsedTimer t;
    t.start();
    action();
    wait_for_paint(counter, before);
    return t.nsecsElapsed() / 1e6;
  };

  // Until every tile in view holds its record, painted: pages that come into
  // view are read in the background and painted when they land.
  auto timed_view = [&](const std::function<void()>& action) {
    const int before = counter.paints;
    QElapsedTimer t;
    t.start();
    action();
    wait_for_paint(counter, before);
    if (model->pending() > 0) {
      const int asked = counter.paints;
      while (model->pending() > 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (counter.paints == asked) wait_for_paint(counter, asked);
    }
    return t.nsecsElapsed() / 1e6;
  };

  // 1. First page of All Categories.
  std::vector<double> first, next, deep, category_switch, search, fav_search;
  std::vector<double> first_load;
  std::vector<double> floor_first, floor_next, floor_deep, floor_switch, floor_search, floor_fav_search;
  for (int r = 0; r < runs; ++r) {
    bench::alternate(
        r,
        [&] {
          first.push_back(timed([&] { first_load.push_back(bench::ms_of([&] { page.load_data(); })); }));
        },
        [&] { floor_first.push_back(floor.replace(kAllPage, first_page({}))); });
    QTest::qWait(10);
  }
  bench::say("catalogue_bench: first page, the page's load alone (median) %f ms, with its paint %f ms",
             median(first_load), median(first));
  // 2. Further pages by scrolling.
  page.load_data();
  floor.replace(kAllPage, first_page({}));
  QTest::qWait(20);
  QScrollBar* bar = CategoryPageProbe::list_view(page)->verticalScrollBar();
  std::vector<double> bar_jump, floor_bar_jump;
  for (int r = 0; r < runs; ++r) {
    QCoreApplication::processEvents();
    bench::alternate(
        r,
        [&] {
          page.load_data();
          QCoreApplication::processEvents();
          next.push_back(timed_view([&] {
            grid_view->scrollTo(model->index(per_page), QAbstractItemView::PositionAtTop);
          }));
        },
        [&] {
          floor.replace(kAllPage, first_page({}), false);
          floor_next.push_back(floor.append(kAllPage, {profile, per_page, floor.count()}, true));
        });
  }
  // 2b. The scroll bar dragged anywhere, its end first.
  for (int r = 0; r < runs; ++r) {
    const double fraction = r == 0 ? 1.0 : std::fmod(0.37 + r * 0.618, 1.0);
    QCoreApplication::processEvents();
    const int value = int(std::lround(bar->maximum() * fraction));
    // The rows the bar shows there: the floor reads as many from the same place.
    const qint64 offset = std::min<qint64>(model->total() - 2 * per_page,
                                           qint64(std::floor(double(model->total()) * fraction)));
    bench::alternate(
        r, [&] { bar_jump.push_back(timed_view([&] { bar->setValue(value); })); },
        [&] { floor_bar_jump.push_back(floor.replace(kAllPage, {profile, 2 * per_page, offset})); });
    if (r == 0) {
      const QString last = model->peek(int(model->total() - 1), CatalogueModel::ROLE_RECORD).toMap().value("name").toString();
      bench::say("catalogue_bench: the scroll bar's end shows row %lld of %lld: %s", model->total(), model->total(),
                 last.toStdString().c_str());
    }
  }
  bar->setValue(0);
  // 3. A page at offset 90,000 (the offset set as if scrolled there).
  for (int r = 0; r < runs; ++r) {
    bench::alternate(
        r,
        [&] {
          page.load_data();
          CategoryPageProbe::current_offset(page) = 90000;
          deep.push_back(timed([&] { page.load_more_data(); }));
        },
        [&] {
          floor.replace(kAllPage, first_page({}));
          floor_deep.push_back(floor.append(kAllPage, {profile, per_page, 90000}, false));
        });
  }
  // 4. Category switches.
  for (int r = 0; r < runs; ++r) {
    QListWidgetItem* item = CategoryPageProbe::cat_list(page)->item(2 + (r * 37) % CATEGORIES);
    const QString category = category_list::filter_of(item).value_or(QString());
    bench::alternate(
        r, [&] { category_switch.push_back(timed([&] { Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(item); })); },
        [&] { floor_switch.push_back(floor.replace(kCategoryPage, first_page({category}))); });
  }
  Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(CategoryPageProbe::cat_list(page)->item(0));

  // 5. Keystrokes: a word typed letter by letter, a word matching nothing, clearing.
  auto type_word = [&](std::vector<double>& into, std::vector<double>& floor_into, bool favourites) {
    const QStringList steps = {"g", "ga", "gar", "gard", "garde", "garden", "zqxjvk", ""};
    for (const QString& text : steps) {
      std::vector<double> samples, floor_samples;
      for (int r = 0; r < runs; ++r) {
        bench::alternate(
            r,
            [&] {
              CategoryPageProbe::search_input(page)->blockSignals(true);
              CategoryPageProbe::search_input(page)->setText(text.isEmpty() ? "garden" : text.left(text.size() - 1));
              CategoryPageProbe::search_input(page)->blockSignals(false);
              samples.push_back(timed([&] { CategoryPageProbe::search_input(page)->setText(text); }));
            },
            [&] {
              const std::string& sql = text.isEmpty() ? (favourites ? kFavouritesPage : kAllPage)
                                                      : (favourites ? kFavouritesSearchPage : kSearchPage);
              floor_samples.push_back(floor.replace(
                  sql, first_page(text.isEmpty() ? bench::FloorView::Params{}
                                                 : bench::FloorView::Params{"%" + text + "%"})));
            });
      }
      bench::say("catalogue_bench: search \"%s\" -> %s, median %f ms, slowest %f ms; floor median %f ms",
                 text.toStdString().c_str(), CategoryPageProbe::count_label(page)->text().toStdString().c_str(), median(samples),
                 *std::max_element(samples.begin(), samples.end()), median(floor_samples));
      into.insert(into.end(), samples.begin(), samples.end());
      floor_into.insert(floor_into.end(), floor_samples.begin(), floor_samples.end());
    }
  };
  type_word(search, floor_search, false);
  // 6. FAVORITES with a search.
  Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(CategoryPageProbe::cat_list(page)->item(1));
  bench::say("catalogue_bench: FAVORITES holds %s", CategoryPageProbe::count_label(page)->text().toStdString().c_str());
  type_word(fav_search, floor_fav_search, true);
  CategoryPageProbe::search_input(page)->clear();
  Q_EMIT CategoryPageProbe::cat_list(page)->itemClicked(CategoryPageProbe::cat_list(page)->item(0));

  // 7. Sort changes, each order in turn.
  QComboBox* combo = CategoryPageProbe::sort_combo(page);
  std::vector<double> sort_change, floor_sort, sort_with_floor;
  for (int r = 0; r < runs * 2; ++r) {
    const int choice = (r + 1) % combo->count();  // never the one shown
    const std::string& sql = kOrderedPage[choice];
    bench::alternate(
        r,
        [&] {
          const double ms = timed([&] { combo->setCurrentIndex(choice); });
          sort_change.push_back(ms);
          if (!sql.empty()) sort_with_floor.push_back(ms);
        },
        [&] {
          if (!sql.empty()) floor_sort.push_back(floor.replace(sql, first_page({})));
        });
  }
  // 8. Letters typed on the grid under Name A-Z.
  combo->setCurrentIndex(combo->findText("Name A-Z"));
  std::vector<double> letter_jump, floor_letter;
  grid_view->setFocus();
  for (int r = 0; r < runs; ++r) {
    const QString letter(QChar('a' + (r * 7) % 26));
    bench::alternate(
        r,
        [&] {
          letter_jump.push_back(timed_view([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, letter);
            QApplication::sendEvent(grid_view, &press);
          }));
        },
        [&] { floor_letter.push_back(floor.replace(kLetterPage, {profile, letter.toUpper(), 2 * per_page})); });
    if (r < 3) {
      bench::say("catalogue_bench: \"%s\" lands on %s", letter.toStdString().c_str(),
                 model->peek(grid_view->currentIndex().row(), CatalogueModel::ROLE_RECORD)
                     .toMap()
                     .value("name")
                     .toString()
                     .toStdString()
                     .c_str());
    }
  }
  combo->setCurrentIndex(0);
  const double index_mib = double(db::catalogue_index_bytes()) / (1024.0 * 1024.0);
  floor.view().clear();
  bench::say(
      "catalogue_bench: floor (plain statement, bare view; medians): first %.2f ms, next %.2f ms, deep "
      "%.2f ms, switch %.2f ms, search %.2f ms, favourites search %.2f ms; ratios %.2f, %.2f, %.2f, "
      "%.2f, %.2f, %.2f",
      median(floor_first), median(floor_next), median(floor_deep), median(floor_switch),
      median(floor_search), median(floor_fav_search), bench::ratio(median(first), median(floor_first)),
      bench::ratio(median(next), median(floor_next)), bench::ratio(median(deep), median(floor_deep)),
      bench::ratio(median(category_switch), median(floor_switch)),
      bench::ratio(median(search), median(floor_search)),
      bench::ratio(median(fav_search), median(floor_fav_search)));

  // The store's share of a page of All Categories.
  {
    db::CatalogueFilter all;
    all.table = "movies";
    all.profile_id = profile;
    db::CatalogueFilter one = all;
    db::CatalogueFilter favourites = all;
    favourites.favorites_only = true;
    favourites.pattern = "gar";
    std::vector<double> counts, reads, deep_reads, cat_counts, cat_reads, fav_keys;
    const auto ms = bench::ms_of;
    for (int r = 0; r < runs; ++r) {
      one.category_id = QString::number(1000 + (r * 37) % CATEGORIES);
      counts.push_back(ms([&] { db::count_catalogue(all, 5000); }));
      reads.push_back(ms([&] { db::read_catalogue(all, 0, 30, 5000); }));
      deep_reads.push_back(ms([&] { db::read_catalogue(all, 90000, 30, 5000); }));
      cat_counts.push_back(ms([&] { db::count_catalogue(one, 5000); }));
      cat_reads.push_back(ms([&] { db::read_catalogue(one, 0, 30, 5000); }));
      fav_keys.push_back(ms([&] {
        db::count_catalogue(favourites, 5000);
        db::read_catalogue(favourites, 0, 30, 5000);
      }));
    }
    bench::say("catalogue_bench: store alone (medians): All Categories count %.2f ms, page at 0 %.2f ms, "
               "page at 90,000 %.2f ms; one category count %.2f ms, its first page %.2f ms; FAVORITES \"gar\" "
               "count and first page %.2f ms",
               median(counts), median(reads), median(deep_reads), median(cat_counts), median(cat_reads),
               median(fav_keys));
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
    QCoreApplication::processEvents();
    const int end_value = bar->value() + grid_view->visualRect(model->index(1000)).top() -
                          grid_view->viewport()->height();
    while (bar->value() < end_value) {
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
    for (int i = 0; i <= 1000; ++i) {
      if (model->peek(i, Qt::UserRole + 2).toBool()) ++posters;
      if (model->peek(i, Qt::UserRole + 1).isValid()) ++shown;
    }
    bench::say("catalogue_bench: scroll pass %d (%s): %d tiles, %d posters requested, %d held, %lld ms, longest "
               "scroll step %f ms, longest stall %f ms, RSS %f MiB",
               pass + 1, pass ? "disk cache" : "downloads", CategoryPageProbe::loaded(page), posters, shown, clock.elapsed(),
               max_step, meter.max_gap, rss_mib());
    max_stall = std::max(max_stall, meter.max_gap);
  }
  const double rss_growth = rss_mib() - rss_before;

  // The posters of this run are of no use to anyone later.
  for (int i = 0; i < 1100; ++i) {
    QFile::remove(ImageCache::_get_cache_path_static(
        art_base + QString("/art/%1.png?r=%2&m=%3").arg(i % 211).arg(run_token).arg(i)));
  }

  auto slowest = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  bench::say("catalogue_bench: slowest first %.2f, next %.2f, deep %.2f, switch %.2f (median %.2f), "
             "search %.2f, favourites search %.2f ms",
             slowest(first), slowest(next), slowest(deep), slowest(category_switch), median(category_switch),
             slowest(search), slowest(fav_search));
  bench::say("catalogue_bench: scroll-bar jump median %.2f ms, slowest %.2f ms, floor %.2f ms, ratio %.2f; "
             "sort change median %.2f ms, slowest %.2f ms, floor %.2f ms, ratio %.2f; letter jump median %.2f ms, "
             "slowest %.2f ms, floor %.2f ms, ratio %.2f",
             median(bar_jump), slowest(bar_jump), median(floor_bar_jump),
             bench::ratio(median(bar_jump), median(floor_bar_jump)), median(sort_change), slowest(sort_change),
             median(floor_sort), bench::ratio(median(sort_with_floor), median(floor_sort)), median(letter_jump),
             slowest(letter_jump), median(floor_letter), bench::ratio(median(letter_jump), median(floor_letter)));
  bench::say(
      "catalogue_bench: first_page_ms=%.2f next_page_ms=%.2f deep_page_ms=%.2f search_ms=%.2f "
      "fav_search_ms=%.2f max_stall_ms=%.1f rss_growth_mib=%.0f floor_ms=%.2f ratio=%.2f "
      "bar_jump_ms=%.2f sort_ms=%.2f letter_ms=%.2f first_key_ms=%.2f first_key_cold_ms=%.2f "
      "ready_key_ms=%.2f index_mib=%.1f",
      median(first), median(next), median(deep), median(search), median(fav_search), max_stall,
      rss_growth, median(floor_first), bench::ratio(median(first), median(floor_first)),
      median(bar_jump), median(sort_change), median(letter_jump), first_key_ms, first_key_cold_ms,
      first_ready_key_ms, index_mib);
  ImageCache::get_network_manager()->clearConnectionCache();
  std::_Exit(0);
}

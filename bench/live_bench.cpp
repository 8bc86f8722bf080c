// Live TV page on a large catalogue: 212,000 channels in 500 categories and
// 100,000 movies in a real profiles.db, logos from the local provider.
//
// Measures (medians): load_data plus the first paint, each further batch read
// by scrolling plus its paint, one search keystroke plus its paint; and the
// most logo downloads running at once while the list is scrolled fast; the
// first keystroke right after the page opens, a change of order (by number,
// by name) and the memory of the name indexes.
//
//   live_bench [--runs N] [--keep DIR]   (--keep: build profiles.db in DIR and leave it)
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "database.h"
#include "local_provider.h"
#include "support/live_page_probe.h"
#include "ui/live_page.h"
#include "utils/image_cache.h"
#include "bench_support.h"

namespace {

constexpr int LIVE_CHANNELS = 212000;
constexpr int CATEGORIES = 500;
constexpr int MOVIES = 100000;

using bench::median;
using bench::PaintCounter;
using bench::wait_for_paint;

// The floor's statements: the rows the list shows, in the store's order.
const std::string kBatch =
    "SELECT * FROM live_channels WHERE profile_id = ? ORDER BY id LIMIT ? OFFSET ?";
const std::string kNameBatch =
    "SELECT * FROM live_channels WHERE profile_id = ? ORDER BY name, id LIMIT ? OFFSET ?";
const std::string kSearchBatch =
    "SELECT * FROM live_channels WHERE profile_id = ? AND name LIKE ? ORDER BY id LIMIT ? OFFSET ?";

std::string channel_name(int i) {
  static const char* countries[] = {"US", "UK", "DE", "FR", "IT", "ES", "PT", "NL", "TR", "AR",
                                    "IN", "PK", "BR", "MX", "CA", "PL", "RO", "GR", "SE", "NO"};
  static const char* words[] = {"News",   "Sport",   "Movies",   "Kids",    "Music",
                                "Docs",   "Cinema",  "Series",   "Live",    "Drama",
                                "Comedy", "Action",  "Nature",   "History", "Travel",
                                "Food",   "Weather", "Business", "Tech",    "Gaming"};
  static const char* quality[] = {"HD", "FHD", "SD", "4K"};
  return std::string(countries[i % 20]) + " | " + words[(i / 20) % 20] + " " + words[(i / 7) % 20] +
         " " + std::to_string(i % 1000) + " " + quality[(i / 3) % 4];
}

void build_catalogue(qint64 profile, const QString& art_base, const QString& run) {
  db::RecordList cats;
  for (int c = 0; c < CATEGORIES; ++c) {
    cats << QVariantMap{{"profile_id", profile},
                        {"ext_id", QString::number(100 + c)},
                        {"name", QString("Category %1").arg(c)},
                        {"type", "live"}};
  }
  db::batch_insert("categories", cats);

  db::RowBatch live;
  live.columns = {"profile_id",  "stream_id",      "name",  "stream_type", "category_id",
                  "stream_icon", "epg_channel_id", "added", "is_favorite", "rating"};
  live.values.reserve(live.columns.size() * LIVE_CHANNELS);
  for (int i = 0; i < LIVE_CHANNELS; ++i) {
    // Three channels share a rare word, for the search that finds almost nothing.
    const std::string name =
        i % 70000 == 123 ? "Quokka Channel " + std::to_string(i) : channel_name(i);
    live.values.emplace_back(std::int64_t(profile));
    live.values.emplace_back(std::int64_t(10000 + i));
    live.values.emplace_back(name);
    live.values.emplace_back(std::string("live"));
    live.values.emplace_back(std::to_string(100 + i % CATEGORIES));
    live.values.emplace_back(
        (art_base + QString("/art/%1.png?r=%2&i=%3").arg(i % 97).arg(run).arg(i)).toStdString());
    live.values.emplace_back("ch" + std::to_string(i));
    live.values.emplace_back(std::string("1700000000"));
    live.values.emplace_back(std::int64_t(i % 50 == 0 ? 1 : 0));
    live.values.emplace_back(double(i % 10) / 2);
  }
  bench::write_section("live_channels", live);

  db::RowBatch movies = bench::movie_batch(MOVIES);
  for (int i = 0; i < MOVIES; ++i) {
    bench::add_movie(movies, profile, i,
                     {"Movie " + std::to_string(i), std::to_string(2000 + i % 300),
                      (art_base + QString("/art/%1.png?r=%2&m=%3").arg(i % 97).arg(run).arg(i)).toStdString(),
                      double(i % 10), false});
  }
  bench::write_section("movies", movies);
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  const bench::Options options = bench::parse_options(argc, argv, 15);
  const int runs = options.runs;
  bench::default_to_offscreen();
  QApplication app(argc, argv);

  const bench::Workdir workdir(options.keep_dir);
  bench::open_store();

  // Logos answer after a short delay, like a real artwork server, so that
  // downloads overlap while the list scrolls.
  LocalProvider provider;
  provider.start();
  bench::serve_art(provider, QSize(64, 64), std::chrono::milliseconds(40));
  // A token per run, so no logo is answered from the disk cache of an older run.
  const QString art_base = QString::fromStdString(provider.url());
  const QString run_token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  const qint64 profile =
      db::add_profile("Bench", "demo", "demo", QString::fromStdString(provider.url()));
  db::set_active_profile(profile);

  QElapsedTimer build_clock;
  build_clock.start();
  build_catalogue(profile, art_base, run_token);
  bench::say("live_bench: catalogue of %d channels, %d categories, %d movies written in %lld ms",
             LIVE_CHANNELS, CATEGORIES, MOVIES, build_clock.elapsed());

  LivePage page;
  page.resize(1280, 720);
  page.show();
  if (!QTest::qWaitForWindowExposed(&page)) bench::say("live_bench: window not exposed");
  PaintCounter counter;
  LivePageProbe::list_view(page)->viewport()->installEventFilter(&counter);
  // The window warms the indexes when it shows a profile; the first key
  // comes as soon as the page has painted. Once just after the catalogue
  // was written as the sync writes it (the writer builds the names as each
  // section's commit lands), then as at a new start, with the indexes kept
  // beside the store.
  auto first_key = [&](const char* when) {
    LivePageProbe::search_input(page)->clear();
    db::warm_catalogue_search(profile);
    const int shown = counter.paints;
    page.set_profile_id(profile);
    page.load_categories();
    page.load_data();
    wait_for_paint(counter, shown);
    const int before = counter.paints;
    const double ms = bench::ms_of([&] {
      LivePageProbe::search_input(page)->setText("n");
      wait_for_paint(counter, before);
    });
    QElapsedTimer ready;
    ready.start();
    while (!db::catalogue_index_ready("live_channels", profile) && ready.elapsed() < 10000)
      QTest::qWait(5);
    bench::say(
        "live_bench: first keystroke right after the page opened, %s: %.2f ms; names in memory "
        "%lld ms later",
        when, ms, ready.elapsed());
    LivePageProbe::search_input(page)->clear();
    return ms;
  };
  const double first_key_cold_ms = first_key("after the catalogue was written");
  db::forget_catalogue_indexes();
  const double first_key_ms = first_key("at a new start");
  const int batch = LivePageProbe::batch_size(page);

  // Rows of the channel painter's size (ChannelDelegate::sizeHint).
  bench::FloorView floor(LivePageProbe::list_view(page)->size(), QSize(100, 50), false);
  floor.show();
  if (!QTest::qWaitForWindowExposed(&floor.view())) bench::say("live_bench: floor view not exposed");

  // Painted rows ask for their logos, as in use: that cost is part of a paint.
  // 1. load_data and the first paint.
  std::vector<double> first, floor_first;
  for (int r = 0; r < runs; ++r) {
    bench::alternate(
        r,
        [&] {
          const int before = counter.paints;
          QElapsedTimer t;
          t.start();
          page.load_data();
          wait_for_paint(counter, before);
          first.push_back(t.nsecsElapsed() / 1e6);
        },
        [&] { floor_first.push_back(floor.replace(kBatch, {profile, batch, 0})); });
    QTest::qWait(20);
  }

  // 2. Further batches, as the user scrolls to the end again and again.
  std::vector<double> next, floor_next;
  page.load_data();
  floor.replace(kBatch, {profile, batch, 0});
  QTest::qWait(50);
  QScrollBar* bar = LivePageProbe::list_view(page)->verticalScrollBar();
  bool page_at_end = false;
  for (int b = 0; b < std::max(runs, 20) && !page_at_end; ++b) {
    QCoreApplication::processEvents();
    bench::alternate(
        b,
        [&] {
          const int rows = LivePageProbe::list_view(page)->count();
          const int before = counter.paints;
          QElapsedTimer t;
          t.start();
          bar->setValue(bar->maximum());
          if (LivePageProbe::list_view(page)->count() == rows) {  // no batch read
            page_at_end = true;
            return;
          }
          wait_for_paint(counter, before);
          next.push_back(t.nsecsElapsed() / 1e6);
        },
        [&] { floor_next.push_back(floor.append(kBatch, {profile, batch, floor.count()}, true)); });
    QTest::qWait(10);
  }
  bench::say("live_bench: after scrolling, %d rows listed", LivePageProbe::list_view(page)->count());

  // 3. Search keystrokes: a common prefix typed out, a rare word, a miss.
  const std::vector<QString> typed = {"n", "ne", "new", "news", "quokka", "zzzq"};
  std::vector<double> worst_of_keys;
  std::vector<double> all_keys, floor_keys;
  for (const QString& text : typed) {
    std::vector<double> samples, floor_samples;
    for (int r = 0; r < runs; ++r) {
      bench::alternate(
          r,
          [&] {
            LivePageProbe::search_input(page)->blockSignals(true);
            LivePageProbe::search_input(page)->clear();
            LivePageProbe::search_input(page)->blockSignals(false);
            QTest::qWait(5);
            const int before = counter.paints;
            QElapsedTimer t;
            t.start();
            LivePageProbe::search_input(page)->setText(text);  // textChanged -> load_data
            wait_for_paint(counter, before);
            samples.push_back(t.nsecsElapsed() / 1e6);
          },
          [&] {
            floor_samples.push_back(floor.replace(kSearchBatch, {profile, "%" + text + "%", batch, 0}));
          });
    }
    const double m = median(samples);
    worst_of_keys.push_back(m);
    all_keys.insert(all_keys.end(), samples.begin(), samples.end());
    floor_keys.insert(floor_keys.end(), floor_samples.begin(), floor_samples.end());
    bench::say("live_bench: search \"%s\" -> %s rows, median %g ms; floor median %g ms",
               text.toStdString().c_str(), LivePageProbe::count_label(page)->text().toStdString().c_str(), m,
               median(floor_samples));
  }
  LivePageProbe::search_input(page)->clear();

  // 3b. The order: by name, then by number again.
  QComboBox* combo = LivePageProbe::sort_combo(page);
  std::vector<double> sort_change, floor_sort;
  for (int r = 0; r < 2 * runs; ++r) {
    const int choice = (combo->currentIndex() + 1) % combo->count();
    bench::alternate(
        r,
        [&] {
          const int before = counter.paints;
          QElapsedTimer t;
          t.start();
          combo->setCurrentIndex(choice);
          wait_for_paint(counter, before);
          sort_change.push_back(t.nsecsElapsed() / 1e6);
        },
        [&] { floor_sort.push_back(floor.replace(choice == 0 ? kBatch : kNameBatch, {profile, batch, 0})); });
  }
  if (combo->currentIndex() != 0) combo->setCurrentIndex(0);
  floor.view().clear();
  const double index_mib = double(db::catalogue_index_bytes()) / (1024.0 * 1024.0);
  bench::say("live_bench: name index in memory: %.1f MiB", index_mib);

  // 4. Fast scrolling through the whole list with logos to fetch.
  ImageCache* cache = ImageCache::instance();
  int max_parallel = 0;
  int requested = 0;
  page.load_data();
  QTest::qWait(20);
  QElapsedTimer scroll_clock;
  scroll_clock.start();
  for (int step = 0; step < 150; ++step) {
    bar->setValue(bar->value() + bar->pageStep() * 2);
    QCoreApplication::processEvents();
    max_parallel = std::max(max_parallel, cache->_active_requests);
    QTest::qWait(3);
    max_parallel = std::max(max_parallel, cache->_active_requests);
  }
  requested = cache->_active_requests + int(cache->_pending_queue.size());
  // Let a few seconds of downloads run while watching the count.
  QElapsedTimer drain;
  drain.start();
  while (drain.elapsed() < 3000) {
    QTest::qWait(5);
    max_parallel = std::max(max_parallel, cache->_active_requests);
  }
  bench::say("live_bench: fast scroll of %lld ms over %d rows; %d logo downloads running or queued at its end",
             scroll_clock.elapsed(), LivePageProbe::list_view(page)->count(), requested);

  const double first_ms = median(first);
  const double next_ms = median(next);
  const double search_ms = *std::max_element(worst_of_keys.begin(), worst_of_keys.end());
  const double floor_ms = median(floor_first);
  bench::say(
      "live_bench: medians over %d runs: first %.2f ms, next %.2f ms (%zu batches), search (all "
      "keys) %.2f ms, slowest key %.2f ms",
      runs, first_ms, next_ms, next.size(), median(all_keys), search_ms);
  bench::say(
      "live_bench: floor (plain statement, bare view; medians): first %.2f ms, next %.2f ms, search (all "
      "keys) %.2f ms; ratios %.2f, %.2f, %.2f",
      floor_ms, median(floor_next), median(floor_keys), bench::ratio(first_ms, floor_ms),
      bench::ratio(next_ms, median(floor_next)), bench::ratio(median(all_keys), median(floor_keys)));
  const double slowest_key = *std::max_element(all_keys.begin(), all_keys.end());
  const double slowest_sort = *std::max_element(sort_change.begin(), sort_change.end());
  bench::say("live_bench: slowest keystroke %.2f ms; sort change median %.2f ms, slowest %.2f ms, floor %.2f ms, "
             "ratio %.2f",
             slowest_key, median(sort_change), slowest_sort, median(floor_sort),
             bench::ratio(median(sort_change), median(floor_sort)));
  bench::say(
      "live_bench: first_batch_ms=%.2f next_batch_ms=%.2f search_ms=%.2f "
      "max_parallel_downloads=%d floor_ms=%.2f ratio=%.2f sort_ms=%.2f first_key_ms=%.2f "
      "first_key_cold_ms=%.2f index_mib=%.1f",
      first_ms, next_ms, search_ms, max_parallel, floor_ms, bench::ratio(first_ms, floor_ms),
      median(sort_change), first_key_ms, first_key_cold_ms, index_mib);

  ImageCache::get_network_manager()->clearConnectionCache();
  // Queued downloads are of no interest any more; leave without draining them.
  std::_Exit(0);
}

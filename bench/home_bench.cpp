// Home and settings pages on a large catalogue: 300,000 movies, 40,000 series
// and 50,000 live channels in a real profiles.db, artwork from the local
// provider.
//
// Measures (medians): load_favorites with home_content "Top Rated" and with
// "Favorites" (queries, widget building and the removal of the previous
// build), the settings page's build with its counts, the longest gap between
// two event-loop turns while the home page's 75 posters arrive, and the two
// rebuilds again with 10,000 watch history rows behind Continue Watching,
// and with them the builds that cannot keep the posters of the one before:
// a new page's first build and rebuilds switching the home_content setting.
//
//   home_bench [--runs N] [--keep DIR]   (--keep: build profiles.db in DIR and leave it)
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "database.h"
#include "local_provider.h"
#include "ui/home_page.h"
#include "ui/settings_page.h"
#include "ui/styles.h"
#include "utils/image_cache.h"
#include "../tests/support/settings_page_probe.h"
#include "bench_support.h"

namespace {

constexpr int MOVIES = 300000;
constexpr int SERIES = 40000;
constexpr int CHANNELS = 50000;

using bench::median;

void build_catalogue(qint64 profile, const QString& art_base, const QString& run) {
  auto art = [&](int n, const char* kind, int i) {
    return (art_base + QString("/art/%1.png?r=%2&%3=%4").arg(n).arg(run).arg(kind).arg(i)).toStdString();
  };
  db::RowBatch movies = bench::movie_batch(MOVIES);
  for (int i = 0; i < MOVIES; ++i) {
    bench::add_movie(movies, profile, i,
                     {"Movie " + std::to_string(i), std::to_string(2000 + i % 300), art(i % 97, "m", i),
                      double((std::int64_t(i) * 7919) % 1000) / 100.0,
                      i % 6000 == 0});  // 50 favourites
  }
  db::batch_insert("movies", movies);

  db::RowBatch series;
  series.columns = {"profile_id", "series_id", "name", "category_id", "stream_icon",
                    "rating",     "is_favorite", "backdrop_path"};
  series.values.reserve(series.columns.size() * SERIES);
  for (int i = 0; i < SERIES; ++i) {
    series.values.emplace_back(std::int64_t(profile));
    series.values.emplace_back(std::int64_t(1 + i));
    series.values.emplace_back("Series " + std::to_string(i));
    series.values.emplace_back(std::to_string(5000 + i % 200));
    series.values.emplace_back(art(i % 97, "s", i));
    series.values.emplace_back(double((std::int64_t(i) * 104729) % 1000) / 100.0);
    series.values.emplace_back(std::int64_t(i % 2000 == 0 ? 1 : 0));  // 20 favourites
    series.values.emplace_back(art(i % 97, "b", i) + ", " + art(i % 97, "c", i));
  }
  db::batch_insert("series", series);

  db::RowBatch live;
  live.columns = {"profile_id", "stream_id", "name", "stream_type", "category_id", "stream_icon", "rating"};
  live.values.reserve(live.columns.size() * CHANNELS);
  for (int i = 0; i < CHANNELS; ++i) {
    live.values.emplace_back(std::int64_t(profile));
    live.values.emplace_back(std::int64_t(1 + i));
    live.values.emplace_back("Channel " + std::to_string(i));
    live.values.emplace_back(std::string("live"));
    live.values.emplace_back(std::to_string(1 + i % 500));
    live.values.emplace_back(art(i % 97, "l", i));
    live.values.emplace_back(double(i % 10) / 2);
  }
  db::batch_insert("live_channels", live);
}

// The floor reads each section with the one statement that yields its rows
// on this catalogue: the store's top-rated statement where enough rows are
// rated highly (movies, series), the plain ordering where none is (channels).
const std::string kTopMovies =
    "SELECT * FROM movies WHERE profile_id = ? AND rating >= 8 ORDER BY rating DESC, id DESC LIMIT ?";
const std::string kTopSeries =
    "SELECT * FROM series WHERE profile_id = ? AND rating >= 8 ORDER BY rating DESC, id DESC LIMIT ?";
const std::string kTopChannels =
    "SELECT * FROM live_channels WHERE profile_id = ? ORDER BY rating DESC, id DESC LIMIT ?";
const std::string kFavouriteMovies =
    "SELECT * FROM movies WHERE profile_id = ? AND is_favorite = 1 ORDER BY id";
const std::string kFavouriteSeries =
    "SELECT * FROM series WHERE profile_id = ? AND is_favorite = 1 ORDER BY id";

// The history holds movies newest, so Continue Watching is the newest
// unfinished movies joined to their rows.
const std::string kContinueMovies =
    "SELECT m.* FROM (SELECT item_id, updated_at FROM watch_positions WHERE profile_id = ?1 AND "
    "kind = 'movie' "
    "AND watched = 0 AND position_ms >= 10000 ORDER BY updated_at DESC LIMIT ?2) w "
    "CROSS JOIN movies m ON m.profile_id = ?1 AND m.stream_id = w.item_id ORDER BY w.updated_at "
    "DESC";

constexpr int HISTORY_EPISODES = 2000;
constexpr int HISTORY_MOVIES = 8000;

// 10,000 history rows: episodes of as many series first, then movies (every
// tenth watched, every twentieth barely begun), so the movies are newest.
void write_history(qint64 profile) {
  for (int i = 0; i < HISTORY_EPISODES; ++i) {
    const db::WatchItem episode{
        db::WatchKind::Episode, 5000000 + i, 1 + i, "1", 1, "Episode", "mkv"};
    db::queue_watch_progress(profile, episode, 600000, 2400000, false);
  }
  for (int i = 0; i < HISTORY_MOVIES; ++i) {
    db::WatchItem movie;
    movie.item_id = 500000 + (std::int64_t(i) * 37) % MOVIES;  // the catalogue's stream ids
    const qint64 position = i % 20 == 0 ? 3000 : 60000 + i;
    db::queue_watch_progress(profile, movie, position, 5400000, i % 10 == 0);
  }
  if (!db::wait_history_writes(300000)) bench::say("home_bench: history writes did not land");
}

// A rebuild of the floor's hidden view: the rows of every section, and with
// favourites the top-rated rows the banner picks from.
double floor_rebuild(bench::FloorView& floor, qint64 profile, bool favourites,
                     bool history = false) {
  return bench::ms_of([&] {
    floor.view().clear();
    if (history) floor.add_rows(kContinueMovies, {profile, 30});
    floor.add_rows(kTopMovies, {profile, 30}, !favourites);
    floor.add_rows(kTopSeries, {profile, 30}, !favourites);
    if (favourites) {
      floor.add_rows(kFavouriteMovies, {profile});
      floor.add_rows(kFavouriteSeries, {profile});
    }
    floor.add_rows(kTopChannels, {profile, 15});
  });
}

void drain_deletions() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One rebuild as the user pays for it: the call, then the removal of the
// widgets it discarded, which the event loop does right after.
double timed_rebuild(HomePage& page, qint64 profile) {
  QElapsedTimer t;
  t.start();
  page.load_favorites(profile);
  drain_deletions();
  const double ms = t.nsecsElapsed() / 1e6;
  // Then the event loop runs as it would between two rebuilds.
  QTest::qWait(20);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  const bench::Options options = bench::parse_options(argc, argv, 21);
  const int runs = options.runs;
  bench::default_to_offscreen();
  QApplication app(argc, argv);

  const bench::Workdir workdir(options.keep_dir);
  bench::open_store();

  // Artwork answers after a short delay, like a real server, so that posters
  // arrive one after another.
  LocalProvider provider;
  provider.start();
  bench::serve_art(provider, QSize(240, 360), std::chrono::milliseconds(20));
  const QString run_token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  const qint64 profile = db::add_profile("Bench", "demo", "secret", QString::fromStdString(provider.url()));
  db::set_active_profile(profile);

  QElapsedTimer build_clock;
  build_clock.start();
  build_catalogue(profile, QString::fromStdString(provider.url()), run_token);
  bench::say("home_bench: catalogue of %d movies, %d series, %d channels written in %lld ms", MOVIES, SERIES,
             CHANNELS, build_clock.elapsed());

  QWidget window;
  window.setStyleSheet(STYLESHEET);
  window.resize(1280, 720);
  auto* page = new HomePage(&window);
  page->resize(1200, 720);

  // 0. The store's share: the three top-rated reads alone.
  {
    std::vector<double> reads[3];
    const char* tables[3] = {"movies", "series", "live_channels"};
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < 3; ++k) {
        QElapsedTimer t;
        t.start();
        db::read_top_rated(tables[k], profile, k == 2 ? 15 : 30);
        reads[k].push_back(t.nsecsElapsed() / 1e6);
      }
    }
    std::vector<double> counts;
    for (int r = 0; r < runs; ++r) {
      QElapsedTimer t;
      t.start();
      db::count_profile_rows(profile, 5000);
      counts.push_back(t.nsecsElapsed() / 1e6);
    }
    bench::say("home_bench: store reads (medians): top-rated movies %.2f ms, series %.2f ms, channels %.2f ms; "
               "counts %.2f ms",
               median(reads[0]), median(reads[1]), median(reads[2]), median(counts));
  }

  // 1. Rebuilds of a hidden page (no images asked), both settings.
  bench::FloorView floor(QSize(1200, 720), QSize(170, 260), true);
  std::vector<double> top_rated, favourites, floor_top_rated, floor_favourites;
  for (const bool fav : {false, true}) {
    db::set_setting(profile, "home_content", fav ? "Favorites" : "Top Rated");
    timed_rebuild(*page, profile);
    floor_rebuild(floor, profile, fav);
    for (int r = 0; r < runs; ++r) {
      bench::alternate(
          r, [&] { (fav ? favourites : top_rated).push_back(timed_rebuild(*page, profile)); },
          [&] { (fav ? floor_favourites : floor_top_rated).push_back(floor_rebuild(floor, profile, fav)); });
    }
  }
  bench::say("home_bench: favourites build shows %lld posters; the floor's view holds %d rows",
             qlonglong(page->posters().size()), floor.count());

  // 2. The settings page with its counts.
  QVariantMap record;
  for (const QVariantMap& p : db::get_profiles()) {
    if (p.value("id").toLongLong() == profile) record = p;
  }
  std::vector<double> settings;
  for (int r = 0; r < runs + 1; ++r) {
    QElapsedTimer t;
    t.start();
    auto* s = new SettingsPage(record, &window);
    const double ms = t.nsecsElapsed() / 1e6;
    if (r > 0) settings.push_back(ms);
    if (r == 0) {
      bench::say("home_bench: counts %s / %s / %s", SettingsPageProbe(s).channels_count()->text().toStdString().c_str(),
                 SettingsPageProbe(s).movies_count()->text().toStdString().c_str(), SettingsPageProbe(s).series_count()->text().toStdString().c_str());
    }
    delete s;
  }

  // 3. The page on screen: its 75 posters (and the backdrop) arrive while the
  // event loop is watched.
  db::set_setting(profile, "home_content", "Top Rated");
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) bench::say("home_bench: window not exposed");
  QTest::qWait(50);
  double max_stall = 0;
  QElapsedTimer since_turn;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    max_stall = std::max(max_stall, since_turn.nsecsElapsed() / 1e6);
    since_turn.restart();
  });
  page->load_favorites(profile);
  since_turn.start();
  ticker.start();
  QElapsedTimer arrival;
  arrival.start();
  auto arrived = [&] {
    int n = 0;
    for (PosterWidget* p : page->posters()) n += p->has_image() ? 1 : 0;
    return n;
  };
  while (arrived() < 75 && arrival.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents);
  ticker.stop();
  // The first turn after the rebuild includes showing the new widgets.
  bench::say("home_bench: %d of %lld posters arrived in %lld ms", arrived(), qlonglong(page->posters().size()),
             arrival.elapsed());

  // 4. The hidden page's rebuilds again, now with 10,000 history rows.
  window.hide();
  QTest::qWait(50);
  QElapsedTimer history_clock;
  history_clock.start();
  write_history(profile);
  bench::say("home_bench: %d history rows written in %lld ms", HISTORY_EPISODES + HISTORY_MOVIES,
             history_clock.elapsed());
  std::vector<double> history_top, history_fav, floor_history_top, floor_history_fav;
  for (const bool fav : {false, true}) {
    db::set_setting(profile, "home_content", fav ? "Favorites" : "Top Rated");
    timed_rebuild(*page, profile);
    floor_rebuild(floor, profile, fav, true);
    for (int r = 0; r < runs; ++r) {
      bench::alternate(
          r, [&] { (fav ? history_fav : history_top).push_back(timed_rebuild(*page, profile)); },
          [&] {
            (fav ? floor_history_fav : floor_history_top)
                .push_back(floor_rebuild(floor, profile, fav, true));
          });
    }
  }
  bench::say(
      "home_bench: with history the favourites build shows %lld posters; the floor's view holds %d "
      "rows",
      qlonglong(page->posters().size()), floor.count());

  // 5. With the history, builds that cannot keep the previous posters: a
  // new page's first build, and rebuilds switching between the two
  // home_content settings (the rows of the other setting replace these).
  std::vector<double> fresh, switching;
  for (int r = 0; r < runs; ++r) {
    db::set_setting(profile, "home_content", "Top Rated");
    auto* other = new HomePage(&window);
    other->resize(1200, 720);
    QElapsedTimer t;
    t.start();
    other->load_favorites(profile);
    fresh.push_back(t.nsecsElapsed() / 1e6);
    delete other;
    drain_deletions();
    db::set_setting(profile, "home_content", r % 2 == 0 ? "Favorites" : "Top Rated");
    switching.push_back(timed_rebuild(*page, profile));
  }
  bench::say(
      "home_bench: with 10,000 history rows (medians): a new page's first build %.2f ms "
      "(max %.2f), a rebuild switching the rows %.2f ms (max %.2f)",
      median(fresh), *std::max_element(fresh.begin(), fresh.end()), median(switching),
      *std::max_element(switching.begin(), switching.end()));
  const double home_ms = median(top_rated);
  const double fav_ms = median(favourites);
  const double settings_ms = median(settings);
  bench::say("home_bench: medians over %d runs: top rated %.2f ms (max %.2f), favourites %.2f ms (max %.2f), "
             "settings %.2f ms",
             runs, home_ms, *std::max_element(top_rated.begin(), top_rated.end()), fav_ms,
             *std::max_element(favourites.begin(), favourites.end()), settings_ms);
  const double floor_ms = median(floor_top_rated);
  bench::say("home_bench: floor (plain statements, bare view; medians): top rated %.2f ms, favourites %.2f ms; "
             "ratios %.2f, %.2f",
             floor_ms, median(floor_favourites), bench::ratio(home_ms, floor_ms),
             bench::ratio(fav_ms, median(floor_favourites)));
  const double history_ms = median(history_top);
  const double floor_history_ms = median(floor_history_top);
  bench::say(
      "home_bench: with 10,000 history rows (medians): top rated %.2f ms (max %.2f), favourites "
      "%.2f ms "
      "(max %.2f); floor %.2f ms, %.2f ms; ratios %.2f, %.2f",
      history_ms, *std::max_element(history_top.begin(), history_top.end()), median(history_fav),
      *std::max_element(history_fav.begin(), history_fav.end()), floor_history_ms,
      median(floor_history_fav), bench::ratio(history_ms, floor_history_ms),
      bench::ratio(median(history_fav), median(floor_history_fav)));
  bench::say("home_bench: home_build_ms=%.2f home_favorites_build_ms=%.2f settings_build_ms=%.2f max_stall_ms=%.2f "
             "floor_ms=%.2f ratio=%.2f",
             home_ms, fav_ms, settings_ms, max_stall, floor_ms, bench::ratio(home_ms, floor_ms));
  ImageCache::get_network_manager()->clearConnectionCache();
  std::_Exit(0);
}

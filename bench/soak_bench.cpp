// An evening in one process: the real Live TV page against the local provider
// (2,000 channels, logos of 240 x 360): the whole channel list walked with the
// arrow key, then N channels played one after another (Down, Enter, until
// libVLC plays), then the movie page: 50 details pages opened and closed and a
// movie played to its end 10 times. Resident memory (/proc/self/statm),
// threads (/proc/self/task) and open files (/proc/self/fd) are sampled as it
// goes; growth is measured after a warm-up, once caches and libVLC's own
// pools have filled.
//
// Needs an X server for libVLC: xvfb-run -a build/bin/soak_bench [--zaps N]
//   [--dwell-ms MS] [--details N] [--movies N] [--channels N]; media as for
//   player_bench.
#include <malloc.h>
#include <unistd.h>
#include <vlc/vlc.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench_support.h"
#include "local_provider.h"
#include "support/category_page_probe.h"
#include "support/live_page_probe.h"
#include "support/player_probe.h"
#include "ui/category_page.h"
#include "ui/details_page.h"
#include "ui/live_page.h"
#include "ui/player_widget.h"
#include "utils/image_cache.h"
#include "utils/sync_worker.h"

namespace {

struct Sample {
  double rss_mib = 0;
  int threads = 0;
  int fds = 0;
  double heap_used_mib = 0;  // the allocator's view: in use, and freed but kept
  double heap_free_mib = 0;
};

int entries_in(const char* dir) {
  const QDir d(QString::fromLatin1(dir));
  return int(d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

double statm_rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Lets the event loop run (paints, logo deliveries, stop threads ending)
// before a sample, so it sees the steady state rather than a burst.
Sample sample(int settle_ms = 300) {
  QTest::qWait(settle_ms);
  const struct mallinfo2 heap = mallinfo2();
  constexpr double MIB = 1024.0 * 1024.0;
  return {statm_rss_mib(), entries_in("/proc/self/task"), entries_in("/proc/self/fd"),
          double(heap.uordblks + heap.hblkhd) / MIB, double(heap.fordblks) / MIB};
}

bool images_idle() {
  const ImageCache* cache = ImageCache::instance();
  return cache->_active_requests == 0 && cache->_pending_queue.isEmpty();
}

int option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::max(0, std::atoi(argv[i + 1]));
  }
  return fallback;
}

// Waits until the player plays, gives up or `ms` pass.
bool wait_playing(VLCPlayerWidget* player, int ms) {
  return QTest::qWaitFor(
      [&] {
        const libvlc_state_t s = player_state(player);
        return s == libvlc_Playing || s == libvlc_Error;
      },
      ms) &&
         player_state(player) == libvlc_Playing;
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  QTemporaryDir alsa_dir;
  if (qEnvironmentVariableIsEmpty("ALSA_CONFIG_PATH")) {
    // Headless machines have no sound card: send libVLC's ALSA output nowhere.
    QFile f(alsa_dir.filePath(QStringLiteral("asound.conf")));
    if (f.open(QIODevice::WriteOnly)) f.write("pcm.!default { type null }\n");
    f.close();
    qputenv("ALSA_CONFIG_PATH", f.fileName().toLocal8Bit());
  }
  QApplication app(argc, argv);
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    bench::say("soak_bench: needs the xcb platform (run under an X server)");
    return 2;
  }
  const int zaps = option(argc, argv, "--zaps", 1000);
  const int details = option(argc, argv, "--details", 50);
  const int movies = option(argc, argv, "--movies", 10);
  const int channels = std::max(2, option(argc, argv, "--channels", 2000));
  const int warmup = std::min(100, zaps / 2);
  const int dwell_ms = option(argc, argv, "--dwell-ms", 300);

  const QString media_dir =
      qEnvironmentVariable("TAVIK_MEDIA_DIR", QCoreApplication::applicationDirPath() + "/media");
  if (!QFileInfo::exists(QDir(media_dir).filePath(QStringLiteral("live.ts")))) {
    bench::say("soak_bench: no live.ts in '%s' (run scripts/make-media.sh)", qPrintable(media_dir));
    return 2;
  }

  const bench::Workdir workdir(QString{});
  bench::open_store();
  LocalProviderOptions options;
  options.media_dir = media_dir.toStdString();
  options.size.live = channels;
  options.size.movies = std::max(details, 60);
  options.size.series = 10;
  LocalProvider provider(options);
  provider.start();
  const QString url = QString::fromStdString(provider.url());
  const qint64 profile = db::add_profile("Soak", "demo", "demo", url);
  db::set_active_profile(profile);
  {
    SyncWorker sync(url, QStringLiteral("demo"), QStringLiteral("demo"), profile);
    sync.start();
    sync.wait();
  }

  LivePage page;
  page.resize(1280, 720);
  page.show();
  if (!QTest::qWaitForWindowExposed(&page)) bench::say("soak_bench: window not exposed");
  page.set_profile(profile);
  QListWidget* list = LivePageProbe::list_view(page);
  list->setFocus();
  list->setCurrentRow(0);
  const Sample start = sample(1000);

  // The list walked from top to bottom, nothing played; then reloaded.
  for (int row = 1; row < channels; ++row) {
    QTest::keyClick(list, Qt::Key_Down);
    QCoreApplication::processEvents();  // each row painted, as a held arrow key shows them
  }
  if (!QTest::qWaitFor(images_idle, 60000)) bench::say("soak_bench: logos still loading");
  const Sample walked = sample();
  const int walked_rows = list->count();
  page.load_data();
  list->setCurrentRow(0);
  const Sample reloaded = sample(1000);
  bench::say("soak_bench: walk rows=%d rss_before_mib=%.1f rss_walked_mib=%.1f walk_added_mib=%.1f "
             "rss_after_reload_mib=%.1f",
             walked_rows, start.rss_mib, walked.rss_mib, walked.rss_mib - start.rss_mib,
             reloaded.rss_mib);

  // Channels played in turn, each until libVLC shows it.
  int played = 0, failed = 0;
  Sample after_warmup = reloaded;
  std::vector<double> hundreds;
  for (int zap = 1; zap <= zaps; ++zap) {
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    if (wait_playing(page.player(), 15000)) {
      ++played;
    } else {
      ++failed;
    }
    QTest::qWait(dwell_ms);  // a few frames on screen, as a viewer would see
    if (zap % 100 == 0 || zap == warmup) {
      const Sample s = sample(100);
      if (zap == warmup) after_warmup = s;
      if (zap % 100 == 0) hundreds.push_back(s.rss_mib);
      bench::say("soak_bench: zap=%d rss_mib=%.1f heap_used_mib=%.1f heap_free_mib=%.1f threads=%d fds=%d",
                 zap, s.rss_mib, s.heap_used_mib, s.heap_free_mib, s.threads, s.fds);
    }
  }
  page.player()->stop();
  const Sample zapped = sample(1000);
  const int counted = zaps - warmup;
  const double per_100 = counted > 0 ? (zapped.rss_mib - after_warmup.rss_mib) * 100.0 / counted : 0;
  bench::say("soak_bench: zaps=%d played=%d failed=%d rss_start_mib=%.1f rss_after_warmup_mib=%.1f "
             "rss_end_mib=%.1f growth_per_100_mib=%.2f threads_warmup=%d threads_end=%d "
             "fds_warmup=%d fds_end=%d",
             zaps, played, failed, start.rss_mib, after_warmup.rss_mib, zapped.rss_mib, per_100,
             after_warmup.threads, zapped.threads, after_warmup.fds, zapped.fds);
  // What trimming would give back on top: the allocator's free memory that
  // is still resident.
  malloc_trim(0);
  const Sample trimmed = sample(100);
  bench::say("soak_bench: rss_after_trim_mib=%.1f trim_gave_back_mib=%.1f heap_free_mib=%.1f", trimmed.rss_mib,
             zapped.rss_mib - trimmed.rss_mib, zapped.heap_free_mib);
  page.hide();

  // The movie page: details pages, then a movie to its end, again and again.
  CategoryPage movies_page(QStringLiteral("movies"), QStringLiteral("movie"));
  movies_page.resize(1280, 720);
  movies_page.show();
  if (!QTest::qWaitForWindowExposed(&movies_page)) bench::say("soak_bench: movie page not exposed");
  movies_page.set_profile(profile);
  const auto listed = [&] { return CategoryPageProbe::loaded(movies_page); };
  if (!QTest::qWaitFor([&] { return listed() > 0; }, 10000)) bench::say("soak_bench: no movies listed");
  // The first few pages warm up what every page shares (styles, fonts, the
  // store's statements); growth is counted after them.
  const int details_warmup = std::min(10, details / 2);
  Sample before_details = sample(1000);
  int opened = 0;
  for (int i = 0; i < details && listed() > 0; ++i) {
    const QVariantMap item = CategoryPageProbe::record(movies_page, i % listed());
    movies_page.show_details(item);
    if (QTest::qWaitFor([&] { return movies_page.stack()->currentIndex() == 2; }, 10000)) ++opened;
    QTest::qWait(50);
    movies_page.stack()->setCurrentIndex(0);
    if (i + 1 == details_warmup) before_details = sample(300);
  }
  const Sample after_details = sample(1000);

  int ended = 0;
  Sample after_first_movie = after_details;
  for (int i = 0; i < movies && listed() > 0; ++i) {
    movies_page.play_item(CategoryPageProbe::record(movies_page, i % listed()));
    if (QTest::qWaitFor([&] { return player_state(movies_page.player()) == libvlc_Ended; }, 60000)) ++ended;
    CategoryPageProbe::back_btn(movies_page)->click();
    if (i == 0) after_first_movie = sample(300);
  }
  const Sample after_movies = sample(1000);
  bench::say("soak_bench: details=%d opened=%d rss_after_%d_details_mib=%.1f rss_after_details_mib=%.1f "
             "details_growth_mib=%.1f details_heap_used_growth_mib=%.1f movies=%d ended=%d "
             "rss_after_first_movie_mib=%.1f rss_after_movies_mib=%.1f movie_growth_mib=%.1f "
             "movie_heap_used_growth_mib=%.1f heap_free_mib=%.1f threads_before_details=%d threads_end=%d "
             "fds_before_details=%d fds_end=%d",
             details, opened, details_warmup, before_details.rss_mib, after_details.rss_mib,
             after_details.rss_mib - before_details.rss_mib,
             after_details.heap_used_mib - before_details.heap_used_mib, movies, ended, after_first_movie.rss_mib,
             after_movies.rss_mib, after_movies.rss_mib - after_first_movie.rss_mib,
             after_movies.heap_used_mib - after_first_movie.heap_used_mib, after_movies.heap_free_mib,
             before_details.threads, after_movies.threads, before_details.fds, after_movies.fds);
  return 0;
}

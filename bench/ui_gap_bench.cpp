// ui_gap_bench: how long the window's event loop can stall while a large
// catalogue is synchronised. Logs in through the real login page against the
// in-process provider and records the longest interval between two ticks of
// a 1 ms timer, from the Login click (its own handling included) until the
// synchronisation has ended.
// Then, on the Live TV page with its rows repainted every frame (each paint
// after a new guide reads now and next), the longest interval while the
// guide import that follows runs (from 300 ms after the page was opened, so
// its own first load is left out) up to half a second after it has ended.
//
//   ui_gap_bench [live movies series]      (default 20000 100000 15000)
//   ui_gap_bench --playlist [entries]      (default 200000)
//
// Last line: "ui_gap_bench: items=N max_gap_ms=G press_ms=P guide_channels=C guide_max_gap_ms=H"
// (P: the click's own handling; C: live channels with a guide afterwards).
// With --playlist, a playlist of that many entries is added through the login
// page's Add Playlist instead, and only its import is timed, then the half
// second after it (the pages reloading):
// "ui_gap_bench: playlist entries=E items=N max_gap_ms=G press_ms=P end_max_gap_ms=F".
#include "support/login_window_probe.h"
#include "bench_support.h"
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"
#include "support/live_page_probe.h"
#include "database/guide_store.h"
#include "utils/profile_session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  bench::default_to_offscreen();
  const bool playlist = argc > 1 && std::strcmp(argv[1], "--playlist") == 0;
  const int entries = playlist && argc > 2 ? std::atoi(argv[2]) : 200000;
  CatalogueSize size;
  size.live = !playlist && argc > 1 ? std::atoi(argv[1]) : 20000;
  size.movies = !playlist && argc > 2 ? std::atoi(argv[2]) : 100000;
  size.series = !playlist && argc > 3 ? std::atoi(argv[3]) : 15000;
  size.live_categories = 40;
  size.movie_categories = 60;
  size.series_categories = 30;

  QApplication app(argc, argv);
  const bench::Workdir work({});
  // The bench measures the window, not the platform keyring.
  set_credential_store(std::make_shared<MemoryCredentialStore>());

  LocalProviderOptions opt;
  opt.size = size;
  // One guide channel a live channel, two days of about 30 programmes each.
  opt.guide.days = 2;
  LocalProvider provider(opt);
  provider.start();

  MainWindow window;
  window.show();

  QElapsedTimer clock;
  qint64 sync_ms = 0;
  qint64 last_tick = -1;
  qint64 max_gap = 0;
  QString max_gap_at;  // what the header said when the longest gap ended
  bool measuring = false;
  // The guide phase.
  bool guide_measuring = false;
  qint64 guide_max_gap = 0, guide_started = 0, guide_ms = 0;
  QString guide_outcome = "none", guide_gap_at;
  // With --playlist: the half second after the import's end, the pages' reload included.
  bool end_measuring = false;
  qint64 end_max_gap = 0;

  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (measuring && last_tick >= 0 && now - last_tick > max_gap) {
      max_gap = now - last_tick;
      max_gap_at = MainWindowProbe(window).status_label()->text() + " | " + MainWindowProbe(window).lbl_channels()->text() + " " +
                   MainWindowProbe(window).lbl_movies()->text() + " " + MainWindowProbe(window).lbl_series()->text();
    }
    if (end_measuring && now - last_tick > end_max_gap) end_max_gap = now - last_tick;
    if (guide_measuring && last_tick >= 0 && now - last_tick > guide_max_gap) {
      guide_max_gap = now - last_tick;
      guide_gap_at = MainWindowProbe(window).status_label()->text();
    }
    last_tick = now;
  });

  // Repaints of the live rows as a visible window would make them.
  QTimer frames;
  frames.setInterval(16);
  QObject::connect(&frames, &QTimer::timeout, [&] {
    QListWidget* rows = LivePageProbe::list_view(*MainWindowProbe(window).live_page());
    rows->viewport()->repaint();
  });
  ProfileSession* session = MainWindowProbe(window).session();
  QObject::connect(session, &ProfileSession::sync_finished, [&] {
    if (!measuring) return;
    measuring = false;
    sync_ms = clock.elapsed();
    if (playlist) {
      end_measuring = true;
      QTimer::singleShot(500, [&] { app.quit(); });
      return;
    }
    guide_started = clock.elapsed();
    // The page's own first load is not the import's; measured once it is shown.
    MainWindowProbe(window).btn_live()->click();
    frames.start();
    QTimer::singleShot(300, [&] {
      if (!guide_ms) guide_measuring = true;
    });
  });
  const auto guide_ended = [&](const QString& outcome) {
    if (!guide_measuring || guide_ms) return;
    guide_ms = clock.elapsed() - guide_started;
    guide_outcome = outcome;
    QTimer::singleShot(500, [&] {
      guide_measuring = false;
      app.quit();
    });
  };
  QObject::connect(session, &ProfileSession::guide_finished, [&] { guide_ended("stored"); });
  QObject::connect(session, &ProfileSession::guide_failed,
                   [&](const QString& message) { guide_ended("failed: " + message); });

  // The press's own handling counts as a gap too: the window answers nothing
  // until it returns.
  qint64 press_ms = 0;
  const auto press = [&](QPushButton* button) {
    clock.start();
    last_tick = 0;
    measuring = true;
    button->click();
    press_ms = clock.elapsed();
  };
  QTimer::singleShot(200, [&] {
    const LoginWidgetProbe login(MainWindowProbe(window).login_page());
    if (playlist) {
      login.playlist_name_input()->setText("Bench playlist");
      login.playlist_input()->setText(QString::fromStdString(provider.url() + "/playlist.m3u?username=" +
                                                             provider.username() + "&password=" +
                                                             provider.password() + "&entries=" +
                                                             std::to_string(entries)));
      press(login.add_playlist_btn());
      return;
    }
    login.name_input()->setText("Bench");
    login.host_input()->setText(QString::fromStdString(provider.url()));
    login.user_input()->setText(QString::fromStdString(provider.username()));
    login.pass_input()->setText(QString::fromStdString(provider.password()));
    press(login.login_btn());
  });
  QTimer::singleShot(600000, [&] {
    std::printf("ui_gap_bench: timed out waiting for the sync and the guide\n");
    app.exit(1);
  });

  clock.start();
  ticker.start();
  const int rc = app.exec();

  const qint64 id = window.current_profile().value("id").toLongLong();
  const db::ProfileRowCounts counts = db::count_profile_rows(id, 5000);
  const long items = long(counts.live_channels + counts.movies + counts.series);
  std::printf("login to the sync's end: %lld ms\n", static_cast<long long>(sync_ms));
  if (playlist) {
    std::printf("longest gap ended at: %s\n", max_gap_at.toUtf8().constData());
    std::printf("ui_gap_bench: playlist entries=%d items=%ld max_gap_ms=%lld press_ms=%lld end_max_gap_ms=%lld\n",
                entries, items, static_cast<long long>(max_gap), static_cast<long long>(press_ms),
                static_cast<long long>(end_max_gap));
    std::fflush(stdout);
    return rc;
  }
  std::printf("longest gap ended at: %s\n", max_gap_at.toUtf8().constData());
  std::printf("guide import: %lld ms, %s; longest gap ended at: %s\n", static_cast<long long>(guide_ms),
              guide_outcome.toUtf8().constData(), guide_gap_at.toUtf8().constData());
  long long guided = -1;
  try {
    guided = db::guide::matched_channel_count(id, 5000);
  } catch (const std::exception&) {
  }
  std::printf("ui_gap_bench: items=%ld max_gap_ms=%lld press_ms=%lld guide_channels=%lld guide_max_gap_ms=%lld\n",
              items, static_cast<long long>(max_gap), static_cast<long long>(press_ms), guided,
              static_cast<long long>(guide_max_gap));
  std::fflush(stdout);
  return rc;
}

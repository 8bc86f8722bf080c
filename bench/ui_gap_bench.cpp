// ui_gap_bench: how long the window's event loop can stall while a large
// catalogue is synchronised. Logs in through the real login page against the
// in-process provider and records the longest interval between two ticks of
// a 1 ms timer, from the Login click until the header says "Sync Complete!".
//
//   ui_gap_bench [live movies series]      (default 20000 100000 15000)
//
// Last line: "ui_gap_bench: items=N max_gap_ms=G".
#include "support/login_window_probe.h"
#include "bench_support.h"
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  bench::quiet_debug_lines();
  bench::default_to_offscreen();
  CatalogueSize size;
  size.live = argc > 1 ? std::atoi(argv[1]) : 20000;
  size.movies = argc > 2 ? std::atoi(argv[2]) : 100000;
  size.series = argc > 3 ? std::atoi(argv[3]) : 15000;
  size.live_categories = 40;
  size.movie_categories = 60;
  size.series_categories = 30;

  QApplication app(argc, argv);
  const bench::Workdir work({});
  // The bench measures the window, not the platform keyring.
  set_credential_store(std::make_shared<MemoryCredentialStore>());

  LocalProviderOptions opt;
  opt.size = size;
  LocalProvider provider(opt);
  provider.start();

  MainWindow window;
  window.show();

  QElapsedTimer clock;
  qint64 last_tick = -1;
  qint64 max_gap = 0;
  QString max_gap_at;  // what the header said when the longest gap ended
  bool measuring = false;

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
    last_tick = now;
    if (measuring && MainWindowProbe(window).status_label()->text() == "Sync Complete!") {
      measuring = false;
      app.quit();
    }
  });

  qint64 sync_ms = 0;
  QTimer::singleShot(200, [&] {
    const LoginWidgetProbe login(MainWindowProbe(window).login_page());
    login.name_input()->setText("Bench");
    login.host_input()->setText(QString::fromStdString(provider.url()));
    login.user_input()->setText(QString::fromStdString(provider.username()));
    login.pass_input()->setText(QString::fromStdString(provider.password()));
    clock.start();
    last_tick = -1;
    measuring = true;
    login.login_btn()->click();
  });
  QTimer::singleShot(600000, [&] {
    std::printf("ui_gap_bench: timed out waiting for \"Sync Complete!\"\n");
    app.exit(1);
  });

  clock.start();
  ticker.start();
  const int rc = app.exec();
  sync_ms = clock.elapsed();

  const qint64 id = window.current_profile().value("id").toLongLong();
  const db::ProfileRowCounts counts = db::count_profile_rows(id, 5000);
  const long items = long(counts.live_channels + counts.movies + counts.series);
  std::printf("login to \"Sync Complete!\": %lld ms\n", static_cast<long long>(sync_ms));
  std::printf("longest gap ended at: %s\n", max_gap_at.toUtf8().constData());
  std::printf("ui_gap_bench: items=%ld max_gap_ms=%lld\n", items, static_cast<long long>(max_gap));
  std::fflush(stdout);
  return rc;
}

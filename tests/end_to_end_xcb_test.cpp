// The whole program in a real window: log in against the local provider, let
// the catalogue download, open Live TV, search, pick a channel, read what is
// on air and watch it.
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/live_page_probe.h"
#include "support/player_probe.h"
#include "support/temp_workdir.h"
#include "support/window_steps.h"
#include "ui/live_page.h"
#include "utils/guide_text.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"
#include "ui/player_widget.h"
#include "utils/api_handler.h"

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>


namespace {

TEST(EndToEnd, LoginSyncLiveSearchAndPlay) {
  // The test grabs the real screen, so it is skipped on other platforms before anything is set up.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());

  LocalProviderOptions options;
  // More than the 100 rows the list loads at first, so the count label's 240 can be told from the
  // number of rows.
  options.size.live = 240;
  options.size.movies = 60;
  options.size.series = 30;
  // No channel in the programme guide, so the info panel asks the provider
  // what is on air whenever the guide lands.
  options.guide.channels = 0;
  // Declared before the window and therefore destroyed after it, so the window does not outlive
  // the server it talks to.
  LocalProvider provider(options);
  provider.start();

  db::init_db();
  MainWindow w;
  w.resize(1280, 720);
  w.show();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());

  ASSERT_TRUE(log_in(MainWindowProbe(w).login_page(), provider)) << "no Login button";

  // Logging in only starts the download; the steps below need the catalogue in the database.
  ASSERT_TRUE(wait_for_sync(w, 60000)) << "status: " << MainWindowProbe(w).status_label()->text().toStdString();
  EXPECT_TRUE(db::has_profile_content(w.current_profile().value("id").toLongLong()));

  QTest::mouseClick(MainWindowProbe(w).btn_live(), Qt::LeftButton);
  LivePage* live = MainWindowProbe(w).live_page();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), live);
  ASSERT_TRUE(wait_for([&] { return LivePageProbe::list_view(*live)->count() == 100; }, 10000))
      << "rows: " << LivePageProbe::list_view(*live)->count();
  EXPECT_EQ(LivePageProbe::count_label(*live)->text(), "240") << "every channel counted, not the rows loaded";
  ASSERT_TRUE(
      wait_for([&] { return rows_with_image(LivePageProbe::list_view(*live)) >= 5; }, 20000))
      << "logos on screen: " << rows_with_image(LivePageProbe::list_view(*live));

  // Search for the name of the 7th channel; it must be listed.
  const QString wanted =
      LivePageProbe::list_view(*live)->item(6)->data(Qt::UserRole).toMap().value("name").toString();
  ASSERT_FALSE(wanted.isEmpty());
  QLineEdit* search = live->findChild<QLineEdit*>();
  ASSERT_NE(search, nullptr);
  QTest::keyClicks(search, wanted);
  // The list still has its 100 rows while the search is pending, so a count from 1 to 99 shows
  // that the filtered result has arrived.
  ASSERT_TRUE(wait_for(
      [&] {
        return LivePageProbe::list_view(*live)->count() >= 1 &&
               LivePageProbe::list_view(*live)->count() < 100;
      },
      5000));
  // The search may list other names too, so the exact one is looked for; -1 remains if it is
  // absent.
  int row = -1;
  for (int i = 0; i < LivePageProbe::list_view(*live)->count(); ++i) {
    if (LivePageProbe::list_view(*live)
            ->item(i)
            ->data(Qt::UserRole)
            .toMap()
            .value("name")
            .toString() == wanted)
      row = i;
  }
  ASSERT_GE(row, 0) << "searched channel listed";
  const QVariantMap channel =
      LivePageProbe::list_view(*live)->item(row)->data(Qt::UserRole).toMap();

  // What the provider says is on air, decoded.
  XtreamClient client(QString::fromStdString(provider.url()), QString::fromStdString(provider.username()),
                      QString::fromStdString(provider.password()));
  const auto epg = client.get_short_epg(channel.value("stream_id"));
  // The checks run from left to right, so the listing is not touched unless the answer exists and
  // has entries.
  ASSERT_TRUE(epg && epg->contains("epg_listings") && !(*epg)["epg_listings"].empty());
  const QString raw_title = QString::fromStdString((*epg)["epg_listings"][0]["title"].get<std::string>());
  const QString title = guide_text::decode(raw_title);
  // If both were equal, a panel showing the raw text would pass the check below as well.
  ASSERT_NE(title, raw_title) << "the provider sends the title encoded";

  click_row(LivePageProbe::list_view(*live), row);
  EXPECT_EQ(LivePageProbe::channel_name_label(*live)->text(), wanted);
  ASSERT_TRUE(
      wait_for([&] { return LivePageProbe::epg_status_label(*live)->text() == title; }, 15000))
      << "programme: " << LivePageProbe::epg_status_label(*live)->text().toStdString();

  // Playback starts some time after the click, so the state is polled.
  ASSERT_TRUE(wait_for(
      [&] { return player_state(live->player()) == libvlc_Playing; },
      20000))
      << "libVLC state " << player_state(live->player());

  // Let a few frames reach the surface, then keep a picture of the window.
  QTest::qWait(1500);
  // The environment variable replaces the default folder beside the test program. mkpath also
  // creates missing parent folders and accepts one that already exists.
  const QString shot_dir = qEnvironmentVariable("TAVIK_ARTIFACT_DIR", QCoreApplication::applicationDirPath() + "/artifacts");
  QDir().mkpath(shot_dir);
  // Window 0 is the whole screen, cut to the window's place. This takes what is really displayed,
  // including video that libVLC draws outside Qt's own painting.
  const QPixmap shot = w.screen()->grabWindow(0, w.x(), w.y(), w.width(), w.height());
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(shot_dir + "/end_to_end_live.png"));
  std::cout << "screenshot: " << (shot_dir + "/end_to_end_live.png").toStdString() << std::endl;

  // Closed while the provider is still running.
  w.close();
}

}  // namespace

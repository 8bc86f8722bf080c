// The on-demand catalogue in a real window: log in against the local
// provider, browse the movie grid, search, open a movie's details and watch
// it; then a series' details, its seasons and episodes, and play one.
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/category_page_probe.h"
#include "support/details_page_probe.h"
#include "support/media_dir.h"
#include "support/player_probe.h"
#include "support/series_page_probe.h"
#include "support/temp_workdir.h"
#include "support/window_steps.h"
#include "ui/category_page.h"
#include "ui/details_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"
#include "ui/player_widget.h"
#include "ui/series_page.h"
#include "utils/api_handler.h"

#include <gtest/gtest.h>
#include <vlc/vlc.h>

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

#include <iostream>

namespace {

// The player is checked first, because its state can be asked for only once one has been created.
bool playing(VLCPlayerWidget* w) {
  return VLCPlayerWidgetProbe(w).player() && player_state(w) == libvlc_Playing;
}

// The checks follow each page's stack index: 0 is the grid, 1 the player, 2 the details and, for
// series, 3 the episodes. Movies go 0, 2, 1 and back through 2 to 0; series go 0, 2, 3, 1 and back
// through 3 and 2 to 0. Later steps rely on the page the earlier ones left open, hence the
// ASSERTs.
TEST(CatalogueEndToEnd, MoviesAndSeriesFromGridToPlaybackAndBack) {
  // The test takes a picture of the screen and plays video in a real window, which other platform
  // plugins, such as the offscreen one, do not offer.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  TempWorkdir dir;
  // Installed before the main window exists, so the login below works with this store from the
  // start.
  set_credential_store(std::make_shared<MemoryCredentialStore>());

  LocalProviderOptions options;
  options.size.live = 20;
  options.size.movies = 80;
  options.size.series = 12;
  options.size.movie_categories = 2;
  options.size.series_categories = 2;
  options.media_dir = test_media_dir();
  LocalProvider provider(options);
  provider.start();
  // A second client beside the window's own. It supplies the expected values for the details page
  // and for the address being played.
  XtreamClient client(QString::fromStdString(provider.url()), "demo", "demo");

  db::init_db();
  MainWindow w;
  w.resize(1280, 720);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(log_in(MainWindowProbe(w).login_page(), provider)) << "no Login button";
  // The grids need the synchronised catalogue, so nothing is clicked before the sync has ended. On
  // failure the status text tells how far it got.
  ASSERT_TRUE(wait_for_sync(w))
      << "status: " << MainWindowProbe(w).status_label()->text().toStdString();

  // Movies: 30 tiles with posters painted.
  QTest::mouseClick(MainWindowProbe(w).btn_movies(), Qt::LeftButton);
  CategoryPage* movies = MainWindowProbe(w).movies_page();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), movies);
  // The first page at once; pages further on as they come into view.
  ASSERT_TRUE(wait_for([&] { return CategoryPageProbe::loaded(*movies) >= 30; }, 10000))
      << CategoryPageProbe::loaded(*movies);
  // The label counts the whole catalogue, whereas loaded() counts just the rows fetched so far: 80
  // here, even if no more than 30 have been loaded.
  EXPECT_EQ(CategoryPageProbe::count_label(*movies)->text(), "80 items");
  ASSERT_TRUE(
      wait_for([&] { return rows_with_image(CategoryPageProbe::list_view(*movies)) >= 8; }, 20000))
      << "posters: " << rows_with_image(CategoryPageProbe::list_view(*movies));

  // The search narrows the count.
  const QVariantMap third =
      CategoryPageProbe::record(*movies, 2);
  const QString name = third.value("name").toString();
  // The third movie's full name is typed, which has to narrow 80 entries down to one. The label
  // has no singular form, hence "1 items".
  QTest::keyClicks(CategoryPageProbe::search_input(*movies), name);
  ASSERT_TRUE(
      wait_for([&] { return CategoryPageProbe::count_label(*movies)->text() == "1 items"; }, 5000))
      << CategoryPageProbe::count_label(*movies)->text().toStdString();
  ASSERT_EQ(CategoryPageProbe::loaded(*movies), 1);

  // Details: title upper-cased, score and year from the provider's answer.
  const auto answer = client.get_movie_info(third.value("stream_id"));
  ASSERT_TRUE(answer.has_value());
  const QString rating = QString::fromStdString((*answer)["movie_data"]["rating"].get<std::string>());
  // The release date begins with the year, so its first four characters are what the badge should
  // show.
  const QString year = QString::fromStdString((*answer)["movie_data"]["releasedate"].get<std::string>()).left(4);
  // Row 0 of the filtered grid is the movie that was third before the search.
  click_row(CategoryPageProbe::list_view(*movies), 0);
  ASSERT_TRUE(wait_for([&] { return movies->stack()->currentIndex() == 2; }, 10000));
  MediaDetailsPage* details = CategoryPageProbe::details_page(*movies);
  EXPECT_EQ(MediaDetailsPageProbe::title_large(*details)->text(), name.toUpper());
  EXPECT_EQ(MediaDetailsPageProbe::score_badge(*details)->text(), "SCORE " + rating);
  EXPECT_EQ(MediaDetailsPageProbe::year_badge(*details)->text(), year);
  // The background picture is loaded separately and may arrive after the page has opened, so it
  // gets a wait of its own.
  ASSERT_TRUE(wait_for(
      [&] { return !MediaDetailsPageProbe::bg_label(*details)->pixmap().isNull(); }, 10000));

  QTest::mouseClick(MediaDetailsPageProbe::watch_btn(*details), Qt::LeftButton);
  // mouseClick() runs the button's handler before it returns, so the page change is visible at
  // once. Playback starts later on libVLC's side and has to be waited for.
  ASSERT_EQ(movies->stack()->currentIndex(), 1);
  ASSERT_TRUE(wait_for([&] { return playing(movies->player()); }, 20000))
      << "libVLC state " << player_state(movies->player());
  QTest::qWait(1500);  // a few frames on the surface
  const QString shot_dir =
      qEnvironmentVariable("TAVIK_ARTIFACT_DIR", QCoreApplication::applicationDirPath() + "/artifacts");
  QDir().mkpath(shot_dir);
  // Window id 0 means the whole screen, from which the window's rectangle is cut. Video drawn by
  // libVLC into a native surface is captured that way, while rendering the widget itself would
  // miss it.
  const QPixmap shot = w.screen()->grabWindow(0, w.x(), w.y(), w.width(), w.height());
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(shot_dir + "/end_to_end_movie.png"));
  std::cout << "screenshot: " << (shot_dir + "/end_to_end_movie.png").toStdString() << std::endl;
  // Back from the player leads to the details it was started from, then to the grid.
  QTest::mouseClick(CategoryPageProbe::back_btn(*movies), Qt::LeftButton);
  EXPECT_EQ(movies->stack()->currentIndex(), 2);
  // Going back changes the page at once, but the player takes a moment to stop.
  EXPECT_TRUE(wait_for([&] { return !playing(movies->player()); }, 10000));
  QTest::mouseClick(MediaDetailsPageProbe::back_btn(*details), Qt::LeftButton);
  EXPECT_EQ(movies->stack()->currentIndex(), 0);

  // Series: details, seasons in order, episodes with stills, play, back thrice.
  QTest::mouseClick(MainWindowProbe(w).btn_series(), Qt::LeftButton);
  SeriesPage* series = MainWindowProbe(w).series_page();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), series);
  MediaDetailsPage* series_details = CategoryPageProbe::details_page(*series);
  QAbstractItemView* grid = CategoryPageProbe::list_view(*series);
  ASSERT_TRUE(wait_for([&] { return CategoryPageProbe::loaded(*series) == 12; }, 10000))
      << CategoryPageProbe::loaded(*series);
  // The row is looked up by series_id, so the test does not depend on the order of the grid. If
  // the series is absent, row stays -1 and the ASSERT below stops the test before a click on a row
  // that does not exist.
  int row = -1;
  for (int i = 0; i < CategoryPageProbe::loaded(*series); ++i) {
    if (CategoryPageProbe::record(*series, i).value("series_id").toInt() == 4) row = i;
  }
  ASSERT_GE(row, 0);
  click_row(grid, row);
  ASSERT_TRUE(wait_for([&] { return series->stack()->currentIndex() == 2; }, 10000));
  EXPECT_EQ(MediaDetailsPageProbe::watch_btn(*series_details)->text(),
            QString::fromUtf8("View Episodes ▶"));
  QTest::mouseClick(MediaDetailsPageProbe::watch_btn(*series_details), Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return series->stack()->currentIndex() == 3; }, 10000));
  EpisodesPage* episodes = SeriesPageProbe::episodes_page(*series);
  QStringList seasons;
  QListWidget* seasons_list = EpisodesPageProbe::seasons_list(*episodes);
  for (int i = 0; i < seasons_list->count(); ++i) seasons << seasons_list->item(i)->text();
  // Seasons are ordered by number. Sorted as text, "SEASON 10" would come before "SEASON 2".
  EXPECT_EQ(seasons, QStringList({"SEASON 1", "SEASON 2", "SEASON 10"}));
  ASSERT_EQ(EpisodesPageProbe::episodes_list(*episodes)->count(), 6);
  ASSERT_TRUE(wait_for(
      [&] { return rows_with_image(EpisodesPageProbe::episodes_list(*episodes)) >= 3; }, 20000))
      << "stills: " << rows_with_image(EpisodesPageProbe::episodes_list(*episodes));

  // Read before the click: the second episode's own record supplies the id from which the expected
  // address is built further down.
  const QVariantMap episode =
      EpisodesPageProbe::episodes_list(*episodes)->item(1)->data(Qt::UserRole).toMap();
  click_row(EpisodesPageProbe::episodes_list(*episodes), 1);
  ASSERT_EQ(series->stack()->currentIndex(), 1);
  ASSERT_TRUE(wait_for([&] { return playing(series->player()); }, 20000))
      << "libVLC state " << player_state(series->player());
  // The player must have been given the very address that the client builds for a series episode,
  // of the form /series/demo/demo/<id>.mp4.
  EXPECT_EQ(current_mrl(series->player()),
            client.get_stream_url(episode.value("id"), "mp4", "series"));
  // Each step back leads to the page before it: from the player to the episodes, then to the
  // details, then to the grid.
  QTest::mouseClick(CategoryPageProbe::back_btn(*series), Qt::LeftButton);
  EXPECT_EQ(series->stack()->currentIndex(), 3);
  QTest::mouseClick(EpisodesPageProbe::back_btn(*episodes), Qt::LeftButton);
  EXPECT_EQ(series->stack()->currentIndex(), 2);
  QTest::mouseClick(MediaDetailsPageProbe::back_btn(*series_details), Qt::LeftButton);
  EXPECT_EQ(series->stack()->currentIndex(), 0);
  EXPECT_TRUE(wait_for([&] { return !playing(series->player()); }, 10000));

  w.close();
}

}  // namespace

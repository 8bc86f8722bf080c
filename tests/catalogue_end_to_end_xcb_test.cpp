// The on-demand catalogue in a real window: log in against the local
// provider, browse the movie grid, search, open a movie's details and watch
// it; then a series' details, its seasons and episodes, and play one.
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/media_dir.h"
#include "support/player_probe.h"
#include "support/temp_workdir.h"
#include "support/window_steps.h"
#include "ui/category_page.h"
#include "ui/details_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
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

bool playing(VLCPlayerWidget* w) {
  return VLCPlayerWidgetProbe(w).player() && player_state(w) == libvlc_Playing;
}

TEST(CatalogueEndToEnd, MoviesAndSeriesFromGridToPlaybackAndBack) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  TempWorkdir dir;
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
  XtreamClient client(QString::fromStdString(provider.url()), "demo", "demo");

  db::init_db();
  MainWindow w;
  w.resize(1280, 720);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(log_in(w.login_page, provider)) << "no Login button";
  ASSERT_TRUE(wait_for_sync(w))
      << "status: " << w.status_label->text().toStdString();

  // Movies: 30 tiles with posters painted.
  QTest::mouseClick(w.btn_movies, Qt::LeftButton);
  CategoryPage* movies = w.movies_page;
  ASSERT_EQ(w.stack->currentWidget(), movies);
  ASSERT_TRUE(wait_for([&] { return movies->list_view->count() == 30; }, 10000)) << movies->list_view->count();
  EXPECT_EQ(movies->count_label->text(), "80 items");
  ASSERT_TRUE(wait_for([&] { return rows_with_image(movies->list_view) >= 8; }, 20000))
      << "posters: " << rows_with_image(movies->list_view);

  // The search narrows the count.
  const QVariantMap third = movies->list_view->item(2)->data(Qt::UserRole).toMap();
  const QString name = third.value("name").toString();
  QTest::keyClicks(movies->search_input, name);
  ASSERT_TRUE(wait_for([&] { return movies->count_label->text() == "1 items"; }, 5000))
      << movies->count_label->text().toStdString();
  ASSERT_EQ(movies->list_view->count(), 1);

  // Details: title upper-cased, score and year from the provider's answer.
  const auto answer = client.get_movie_info(third.value("stream_id"));
  ASSERT_TRUE(answer.has_value());
  const QString rating = QString::fromStdString((*answer)["movie_data"]["rating"].get<std::string>());
  const QString year = QString::fromStdString((*answer)["movie_data"]["releasedate"].get<std::string>()).left(4);
  click_row(movies->list_view, 0);
  ASSERT_TRUE(wait_for([&] { return movies->stack->currentIndex() == 2; }, 10000));
  MediaDetailsPage* details = movies->details_page;
  EXPECT_EQ(details->title_large->text(), name.toUpper());
  EXPECT_EQ(details->score_badge->text(), "SCORE " + rating);
  EXPECT_EQ(details->year_badge->text(), year);
  ASSERT_TRUE(wait_for([&] { return !details->bg_label->pixmap().isNull(); }, 10000));

  QTest::mouseClick(details->watch_btn, Qt::LeftButton);
  ASSERT_EQ(movies->stack->currentIndex(), 1);
  ASSERT_TRUE(wait_for([&] { return playing(movies->player); }, 20000))
      << "libVLC state " << player_state(movies->player);
  QTest::qWait(1500);  // a few frames on the surface
  const QString shot_dir =
      qEnvironmentVariable("TAVIK_ARTIFACT_DIR", QCoreApplication::applicationDirPath() + "/artifacts");
  QDir().mkpath(shot_dir);
  const QPixmap shot = w.screen()->grabWindow(0, w.x(), w.y(), w.width(), w.height());
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(shot_dir + "/end_to_end_movie.png"));
  std::cout << "screenshot: " << (shot_dir + "/end_to_end_movie.png").toStdString() << std::endl;
  QTest::mouseClick(movies->back_btn, Qt::LeftButton);
  EXPECT_EQ(movies->stack->currentIndex(), 0);
  EXPECT_TRUE(wait_for([&] { return !playing(movies->player); }, 10000));

  // Series: details, seasons in order, episodes with stills, play, back thrice.
  QTest::mouseClick(w.btn_series, Qt::LeftButton);
  SeriesPage* series = w.series_page;
  ASSERT_EQ(w.stack->currentWidget(), series);
  ASSERT_TRUE(wait_for([&] { return series->list_view->count() == 12; }, 10000)) << series->list_view->count();
  int row = -1;
  for (int i = 0; i < series->list_view->count(); ++i) {
    if (series->list_view->item(i)->data(Qt::UserRole).toMap().value("series_id").toInt() == 4) row = i;
  }
  ASSERT_GE(row, 0);
  click_row(series->list_view, row);
  ASSERT_TRUE(wait_for([&] { return series->stack->currentIndex() == 2; }, 10000));
  EXPECT_EQ(series->details_page->watch_btn->text(), QString::fromUtf8("View Episodes ▶"));
  QTest::mouseClick(series->details_page->watch_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_for([&] { return series->stack->currentIndex() == 3; }, 10000));
  EpisodesPage* episodes = series->episodes_page;
  QStringList seasons;
  for (int i = 0; i < episodes->seasons_list->count(); ++i) seasons << episodes->seasons_list->item(i)->text();
  EXPECT_EQ(seasons, QStringList({"SEASON 1", "SEASON 2", "SEASON 10"}));
  ASSERT_EQ(episodes->episodes_list->count(), 6);
  ASSERT_TRUE(wait_for([&] { return rows_with_image(episodes->episodes_list) >= 3; }, 20000))
      << "stills: " << rows_with_image(episodes->episodes_list);

  const QVariantMap episode = episodes->episodes_list->item(1)->data(Qt::UserRole).toMap();
  click_row(episodes->episodes_list, 1);
  ASSERT_EQ(series->stack->currentIndex(), 1);
  ASSERT_TRUE(wait_for([&] { return playing(series->player); }, 20000))
      << "libVLC state " << player_state(series->player);
  EXPECT_EQ(current_mrl(series->player), client.get_stream_url(episode.value("id"), "mp4", "series"));
  QTest::mouseClick(series->back_btn, Qt::LeftButton);
  EXPECT_EQ(series->stack->currentIndex(), 3);
  QTest::mouseClick(episodes->back_btn, Qt::LeftButton);
  EXPECT_EQ(series->stack->currentIndex(), 2);
  QTest::mouseClick(series->details_page->back_btn, Qt::LeftButton);
  EXPECT_EQ(series->stack->currentIndex(), 0);
  EXPECT_TRUE(wait_for([&] { return !playing(series->player); }, 10000));

  w.close();
}

}  // namespace

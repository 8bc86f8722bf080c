// Series: seasons and episodes from every shape of get_series_info, and the
// whole chain grid -> details -> episodes -> player and back on the local
// provider with the real player.
#include "ui/series_page.h"

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/category_page_probe.h"
#include "support/details_page_probe.h"
#include "support/player_probe.h"
#include "support/provider_profile.h"
#include "support/series_page_probe.h"
#include "ui/details_page.h"
#include "ui/player_widget.h"
#include "ui/watch_marks.h"
#include "utils/api_handler.h"
#include "utils/image_cache.h"

namespace {

using nlohmann::ordered_json;

// Reads the labels from the widget from top to bottom, so a test sees the order the user sees.
QStringList season_texts(const EpisodesPage& page) {
  QStringList texts;
  for (int i = 0; i < EpisodesPageProbe::seasons_list(page)->count(); ++i)
    texts << EpisodesPageProbe::seasons_list(page)->item(i)->text();
  return texts;
}

// The list gives a null item for a row it does not have, so callers first make sure the row
// exists.
QVariantMap episode_at(const EpisodesPage& page, int row) {
  return EpisodesPageProbe::episodes_list(page)->item(row)->data(Qt::UserRole).toMap();
}

TEST(EpisodesPage, SeasonsAreNormalisedAndOrdered) {
  struct Case {
    const char* what;
    const char* answer;
    QStringList seasons;
    int first_season_episodes;
  };
  // Keys are ordered as numbers only if all of them are numbers. One Specials among them puts 10
  // before 2, as texts. An empty list still makes a season, while a value that is no list makes
  // none. Where 01 and 1 meet, the later one wins whole: its single episode replaces the two
  // before it.
  const Case cases[] = {
      {"integer keys", R"({"episodes":{"10":[{"id":"a"}],"2":[{"id":"b"}],"1":[{"id":"c"},{"id":"d"}]}})",
       {"SEASON 1", "SEASON 2", "SEASON 10"}, 2},
      {"a key that is no number orders all as texts", R"({"episodes":{"Specials":[{"id":"s"}],"1":[{"id":"a"}],"10":[],"2":[]}})",
       {"SEASON 1", "SEASON 10", "SEASON 2", "SEASON Specials"}, 1},
      {"01 is season 1 and a later 1 replaces it", R"({"episodes":{"01":[{"id":"x"},{"id":"y"}],"3":[{"id":"z"}],"1":[{"id":"w"}]}})",
       {"SEASON 1", "SEASON 3"}, 1},
      {"values that are no lists are skipped", R"({"episodes":{"1":{"id":"a"},"2":[{"id":"b"}],"3":"x"}})",
       {"SEASON 2"}, 1},
      {"list form", R"({"episodes":[{"id":"a","season":1},{"id":"b","season":"1"},{"id":"c","season":2}]})",
       {"SEASON 1", "SEASON 2"}, 2},
      {"list form without season is season 1", R"({"episodes":[{"id":"a"},{"id":"b","season":null},{"id":"c","season":3}]})",
       {"SEASON 1", "SEASON 3"}, 2},
      {"no episodes", R"({"info":{}})", {}, 0},
      {"episodes as an empty array", R"({"episodes":[]})", {}, 0},
      {"answer not an object", R"([1,2,3])", {}, 0},
  };
  // One page serves all the cases, so each set_data must also clear what the case before left
  // behind. The empty answers at the end would show any leftover.
  EpisodesPage page;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page.set_data("Show", ordered_json::parse(c.answer), std::nullopt);
    EXPECT_EQ(season_texts(page), c.seasons);
    // No season is clicked here: set_data itself selects the first one and fills the episode list
    // from it.
    EXPECT_EQ(EpisodesPageProbe::episodes_list(page)->count(), c.first_season_episodes);
    // Qt reports row -1 when nothing is selected, which is right for an answer without seasons.
    EXPECT_EQ(EpisodesPageProbe::seasons_list(page)->currentRow(), c.seasons.isEmpty() ? -1 : 0);
    EXPECT_EQ(EpisodesPageProbe::title_label(page)->text(), "SHOW");
  }
}

TEST(EpisodesPage, EpisodesTakeTheSeasonKeyAndTheSeriesCover) {
  EpisodesPage page;
  // The key 02 checks that episodes carry the cleaned season number, 2. The first episode's image
  // is present but empty, which must count as having none.
  page.set_data("Show", ordered_json::parse(R"({"episodes":{"02":[{"id":"a","image":""},{"id":"b","image":"http://127.0.0.1:9/own.png"}],
                                                  "3":[{"id":"c"}]}})"),
                QString("http://127.0.0.1:9/cover.png"));
  ASSERT_EQ(EpisodesPageProbe::episodes_list(page)->count(), 2);
  EXPECT_EQ(episode_at(page, 0).value("season_number").toString(), "2");
  EXPECT_EQ(episode_at(page, 0).value("image").toString(), "http://127.0.0.1:9/cover.png");
  EXPECT_EQ(episode_at(page, 1).value("image").toString(), "http://127.0.0.1:9/own.png");
  // The signal is sent directly because the page is never shown, so there is no laid-out row for a
  // mouse to hit.
  Q_EMIT EpisodesPageProbe::seasons_list(page)->itemClicked(
      EpisodesPageProbe::seasons_list(page)->item(1));
  ASSERT_EQ(EpisodesPageProbe::episodes_list(page)->count(), 1);
  EXPECT_EQ(episode_at(page, 0).value("season_number").toString(), "3");

  // Without a cover an episode keeps having no image.
  page.set_data("Show", ordered_json::parse(R"({"episodes":[{"id":"a"}]})"), std::nullopt);
  EXPECT_FALSE(episode_at(page, 0).contains("image"));
}

TEST(EpisodeItemDelegate, NumbersReadAsIntegersOrBothZero) {
  struct Case {
    QVariantMap episode;
    qint64 season, number;
  };
  // The season is read from season_number or else from season. With no fields at all the result is
  // season 1, episode 0. Text digits and a whole double such as 6.0 count as integers. If either
  // value is present but no integer, both become 0: season 1 with episode 2.5 gives 0 and 0, not 1
  // and 0.
  const Case cases[] = {
      {{{"season_number", "2"}, {"episode_num", 3}}, 2, 3},
      {{{"season_number", "2"}, {"episode_num", "4"}}, 2, 4},
      {{{"season", 5}, {"episode_num", "1"}}, 5, 1},
      {{}, 1, 0},
      {{{"season_number", "1"}, {"episode_num", "2.5"}}, 0, 0},
      {{{"season_number", "1"}, {"episode_num", 2.5}}, 0, 0},
      {{{"season_number", "1"}, {"episode_num", 6.0}}, 1, 6},
      {{{"season_number", "Specials"}, {"episode_num", 1}}, 0, 0},
      {{{"season_number", "1"}, {"episode_num", "x"}}, 0, 0},
  };
  for (const Case& c : cases) {
    const auto [season, number] = EpisodeItemDelegate::numbers_of(c.episode);
    EXPECT_EQ(season, c.season) << QVariant(c.episode).toString().toStdString();
    EXPECT_EQ(number, c.number);
  }
  // The still inside info goes before the episode's own image. An info that is a list instead of
  // an object must not break the lookup, and image is used then.
  const QVariantMap with_info{{"info", QVariantMap{{"movie_image", "http://127.0.0.1:9/still.png"}}}, {"image", "i"}};
  EXPECT_EQ(EpisodeItemDelegate::still_address(with_info), "http://127.0.0.1:9/still.png");
  EXPECT_EQ(EpisodeItemDelegate::still_address({{"info", QVariantList{}}, {"image", "i"}}), "i");
}

// Red of the watch marks, and where it lands on one painted episode row.
QRect marks_drawn(const QSize& still_size, const QVariant& mark) {
  QListWidget list;
  // The delegate is on the stack and also a child of the list. Declared after the list, it is
  // destroyed first and leaves the list's children in time; the other way round, the list would
  // delete an object it may not delete.
  EpisodeItemDelegate delegate(&list);
  auto* row = new QListWidgetItem(&list);
  QPixmap still(still_size);
  // This blue has a red part of only 32, so the picture itself can never pass the search for red
  // below.
  still.fill(QColor("#2050d0"));
  row->setData(Qt::UserRole, QVariantMap{{"title", "E"}, {"episode_num", 1}});
  row->setData(Qt::UserRole + 1, still);  // the still as the page stores it, requested and arrived
  row->setData(Qt::UserRole + 2, true);
  row->setData(watch_marks::ROLE_WATCH, mark);
  // The canvas has the size of the row drawn at 0,0, so a pixel found on it is already a position
  // within the row.
  QImage canvas(400, 90, QImage::Format_ARGB32);
  canvas.fill(Qt::black);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 400, 90);
  option.direction = Qt::LeftToRight;
  {
    // The painter lives in a block of its own, so it has finished with the canvas before the
    // pixels are read.
    QPainter painter(&canvas);
    delegate.paint(&painter, option, list.model()->index(0, 0));
  }
  QRect red;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const QColor c = canvas.pixelColor(x, y);
      // Uniting the one-pixel rectangles gives the smallest box around all red pixels, and an
      // empty one if no mark was drawn. Soft edge pixels, mixed with blue or black, fall below the
      // limits and do not widen the box by much.
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) red |= QRect(x, y, 1, 1);
    }
  }
  return red;
}

TEST(EpisodeItemDelegate, WatchMarksSitOnThePictureAsDrawn) {
  // The still's box is 120 x 80 from (10, 5); a picture of another shape is centred in it.
  struct Case {
    QSize still;
    QRect picture;
  };
  // The pictures keep their proportions within the box. 60 x 90 is scaled to a height of 80, so 53
  // wide, and starts at 10 + (120 - 53) / 2 = 43. 240 x 80 becomes 120 x 40 and starts at 5 + (80
  // - 40) / 2 = 25.
  const Case cases[] = {
      {QSize(120, 80), QRect(10, 5, 120, 80)},
      {QSize(60, 90), QRect(43, 5, 53, 80)},
      {QSize(240, 80), QRect(10, 25, 120, 40)},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.still.width()) + "x" + std::to_string(c.still.height());
    // A mark of 1.0 is drawn as the badge for a watched episode; the 0.5 further down is drawn as
    // a progress bar.
    const QRect badge = marks_drawn(c.still, 1.0);
    ASSERT_FALSE(badge.isEmpty()) << name;
    EXPECT_TRUE(c.picture.contains(badge))
        << name << ": badge at " << badge.x() << "," << badge.y();
    // QRect::right is the last column inside, so a picture 120 wide from 10 ends at 129, and the
    // badge has to reach at least 121.
    EXPECT_GE(badge.right(), c.picture.right() - 8)
        << name << ": in the picture's top right corner";
    EXPECT_LE(badge.top(), c.picture.top() + 8) << name;

    const QRect bar = marks_drawn(c.still, 0.5);
    ASSERT_FALSE(bar.isEmpty()) << name;
    EXPECT_EQ(bar.left(), c.picture.left()) << name << ": the bar starts at the picture's edge";
    EXPECT_EQ(bar.bottom(), c.picture.bottom()) << name << ": along its bottom";
    // One pixel of tolerance covers the rounding of odd widths: half of 53 is 26 in whole numbers.
    EXPECT_NEAR(bar.width(), c.picture.width() / 2, 1) << name << ": half of the picture's width";
  }
}

// The provider knows 16 series, while the fixture stores only the first eight as rows. With four
// episodes to a season, row 3 is a season's last, which the countdown test depends on.
LocalProviderOptions provider_options() {
  LocalProviderOptions options;
  options.size.series = 16;
  options.size.seasons = 3;
  options.size.episodes_per_season = 4;
  return with_test_media(options);
}

// Each test gets a running provider, a profile with one category and eight series, and a visible
// page. Stack index 0 is the grid, 1 the player, 2 the details and 3 the episodes. The helpers go
// one step at a time, so open_episodes needs open_details before it.
class SeriesPageTest : public ProviderProfileTest {
 protected:
  SeriesPageTest() : ProviderProfileTest(provider_options()) {}

  void SetUp() override {
    start_with_profile();
    db::batch_insert("categories", db::RecordList{QVariantMap{
                                       {"profile_id", profile}, {"ext_id", "5001"}, {"name", "Drama"}, {"type", "series"}}});
    db::RecordList rows;
    // Series n has its cover at /art/(300 + n).png, so a test can tell from an address whose
    // picture it is: series 8 has 308.
    for (int id = 1; id <= 8; ++id) {
      rows << QVariantMap{{"profile_id", profile}, {"series_id", id},  {"name", QString("Show %1").arg(id)},
                          {"category_id", "5001"}, {"is_favorite", 0}, {"rating", 6.0},
                          {"stream_icon", QString::fromStdString(provider.url()) + QString("/art/%1.png").arg(300 + id)}};
    }
    db::batch_insert("series", rows);
    page = std::make_unique<SeriesPage>();
    page->resize(1000, 700);
    // The rows are stored before the profile is set, so the grid finds them when it loads.
    page->set_profile(profile);
    page->show();
    // The tests click with real mouse events, which need a window that is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  }
  void TearDown() override {
    // SetUp can fail before the page is made, and TearDown runs even then.
    if (page) page->player()->stop();
    ImageCache* cache = ImageCache::instance();
    // The image cache is shared and outlives the page. Waiting until it has nothing running or
    // queued, with the provider still answering, keeps requests of this test from reaching into
    // the next one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache->_active_requests == 0 && cache->_pending_queue.isEmpty(); }, 15000));
    page.reset();
    // Drops the connections kept open to this provider, so that a later request does not try to
    // reuse one after the server has stopped.
    ImageCache::get_network_manager()->clearConnectionCache();
    provider.stop();
  }

  // Clicks the tile of series `id` and waits for the details.
  void open_details(int id) {
    // The tile is looked up by its record, so a test can name a series without knowing its place
    // in the grid.
    for (int i = 0; i < CategoryPageProbe::loaded(*page); ++i) {
      if (CategoryPageProbe::record(*page, i).value("series_id").toInt() == id) {
        CategoryPageProbe::click_tile(*page, i);
        // The details are waited for, not expected at once. An assertion that fails in this helper
        // ends only the helper; the test goes on and fails at its next step.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 2; }, 10000));
        return;
      }
    }
    FAIL() << "no tile for series " << id;
  }

  MediaDetailsPage& details() const { return *CategoryPageProbe::details_page(*page); }

  void open_episodes() {
    QTest::mouseClick(MediaDetailsPageProbe::watch_btn(details()), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 3; }, 10000));
  }

  // The expected address is built by the client with the same login as the profile. The checks
  // thus pin down the id, the extension and the series kind, not the spelling of the address.
  QString series_url(const QString& id, const QString& ext) {
    return XtreamClient(QString::fromStdString(provider.url()), "demo", "demo").get_stream_url(id, ext, "series");
  }

  std::unique_ptr<SeriesPage> page;
};

TEST_F(SeriesPageTest, ProviderShapesGiveTheirSeasons) {
  struct Case {
    int id;
    QStringList seasons;
    int first_season_episodes;
  };
  const Case cases[] = {
      {1, {"SEASON 1", "SEASON 2", "SEASON 3"}, 4},          {2, {"SEASON 1", "SEASON 2", "SEASON 3"}, 4},
      {4, {"SEASON 1", "SEASON 2", "SEASON 10"}, 4},         {5, {"SEASON 1", "SEASON 2", "SEASON 3"}, 4},
      {6, {"SEASON 1", "SEASON Specials"}, 4},               {7, {}, 0},
      {8, {"SEASON 1", "SEASON 2"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Goes straight back to the grid, since the next open_details clicks a tile there.
    page->stack()->setCurrentIndex(0);
    open_details(c.id);
    EXPECT_EQ(MediaDetailsPageProbe::watch_btn(details())->text(),
              QString::fromUtf8("View Episodes ▶"));
    EXPECT_EQ(MediaDetailsPageProbe::title_large(details())->text(), QString("SHOW %1").arg(c.id));
    open_episodes();
    // Series 7 has no seasons, and its episodes page must open all the same, with both lists
    // empty.
    EXPECT_EQ(season_texts(*SeriesPageProbe::episodes_page(*page)), c.seasons);
    EXPECT_EQ(EpisodesPageProbe::episodes_list(*SeriesPageProbe::episodes_page(*page))->count(),
              c.first_season_episodes);
  }
  // The Specials of shape 6: numbers that are no integers, one without a title.
  page->stack()->setCurrentIndex(0);
  open_details(6);
  open_episodes();
  EpisodesPage* episodes = SeriesPageProbe::episodes_page(*page);
  Q_EMIT EpisodesPageProbe::seasons_list(*episodes)->itemClicked(
      EpisodesPageProbe::seasons_list(*episodes)->item(1));
  ASSERT_GE(EpisodesPageProbe::episodes_list(*episodes)->count(), 2);
  // A number that is no integer sets both values to 0, although the season itself is known by its
  // key.
  EXPECT_EQ(EpisodeItemDelegate::numbers_of(episode_at(*episodes, 0)), std::make_pair(qint64(0), qint64(0)));
  EXPECT_FALSE(episode_at(*episodes, 1).contains("title"));
}

TEST_F(SeriesPageTest, EpisodeStillsArriveAndTheCoverStandsIn) {
  open_details(8);  // its episodes have no still of their own
  open_episodes();
  const QVariantMap first = episode_at(*SeriesPageProbe::episodes_page(*page), 0);
  // The episode has no still, so it was given the cover of series 8, which the fixture placed at
  // 300 + 8.
  EXPECT_EQ(EpisodeItemDelegate::still_address(first), QString::fromStdString(provider.url()) + "/art/308.png");
  QListWidget* list = EpisodesPageProbe::episodes_list(*SeriesPageProbe::episodes_page(*page));
  // The picture comes over the network after the row is already there. Until then the role holds
  // nothing or an empty pixmap, so both are tested.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QVariant v = list->item(0)->data(Qt::UserRole + 1);
        return v.isValid() && !v.value<QPixmap>().isNull();
      },
      10000));
  const QSize still = list->item(0)->data(Qt::UserRole + 1).value<QPixmap>().size();
  // The picture fits the 120 x 80 box and touches it on at least one side: scaled as large as
  // possible, but neither stretched nor cropped.
  EXPECT_TRUE(still.width() <= 120 && still.height() <= 80 && (still.width() == 120 || still.height() == 80)) << still.width() << "x" << still.height();
}

TEST_F(SeriesPageTest, EpisodePlaysOnTheSeriesAddressAndTheHeartMarksTheSeries) {
  open_details(4);
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(details())->styleSheet().contains("color: white;"));
  open_episodes();
  const QVariantMap episode = episode_at(*SeriesPageProbe::episodes_page(*page), 0);
  Q_EMIT EpisodesPageProbe::episodes_list(*SeriesPageProbe::episodes_page(*page))
      ->itemClicked(
          EpisodesPageProbe::episodes_list(*SeriesPageProbe::episodes_page(*page))->item(0));
  EXPECT_EQ(page->stack()->currentIndex(), 1);
  // The player takes up the address some time after the page has switched, hence the wait.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return current_mrl(page->player()) == series_url(episode.value("id").toString(), "mp4");
      },
      10000))
      << current_mrl(page->player()).toStdString();

  QTest::mouseClick(VLCPlayerWidgetProbe(page->player()).fav_btn(), Qt::LeftButton);
  // Favourites are written in the background, so reading the store before the queue is empty could
  // miss the new row.
  ASSERT_TRUE(db::wait_favorite_writes(5000));
  const db::RecordList favs = db::get_favorites("series", profile);
  ASSERT_EQ(favs.size(), 1);
  // The heart was clicked while an episode played, yet the mark belongs to series 4 and not to the
  // episode's id.
  EXPECT_EQ(favs.first().value("series_id").toInt(), 4);

  // Back, back, back: episodes, details (heart red), grid.
  QTest::mouseClick(CategoryPageProbe::back_btn(*page), Qt::LeftButton);
  EXPECT_EQ(page->stack()->currentIndex(), 3);
  QTest::mouseClick(EpisodesPageProbe::back_btn(*SeriesPageProbe::episodes_page(*page)),
                    Qt::LeftButton);
  EXPECT_EQ(page->stack()->currentIndex(), 2);
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(details())->styleSheet().contains("color: #ff4444;"));
  QTest::mouseClick(MediaDetailsPageProbe::back_btn(details()), Qt::LeftButton);
  EXPECT_EQ(page->stack()->currentIndex(), 0);
  // The tile clicked again knows the mark.
  open_details(4);
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(details())->styleSheet().contains("color: #ff4444;"));
}

// The last episode of season 1 ends: a countdown names the first of season
// 2, which then plays; the one that ended is marked watched on its row.
TEST_F(SeriesPageTest, AtAnEpisodesEndTheCountdownLeadsToTheNextSeason) {
  open_details(1);
  open_episodes();
  EpisodesPage* episodes = SeriesPageProbe::episodes_page(*page);
  QListWidget* seasons = EpisodesPageProbe::seasons_list(*episodes);
  QListWidget* rows = EpisodesPageProbe::episodes_list(*episodes);
  // Season 2 is opened only to learn the id of its first episode. The episode list is the same
  // widget for every season, so season 1 has to be chosen again before its last row is clicked.
  Q_EMIT seasons->itemClicked(seasons->item(1));
  const QString next_id = episode_at(*episodes, 0).value("id").toString();
  Q_EMIT seasons->itemClicked(seasons->item(0));
  ASSERT_EQ(rows->count(), 4);
  const QVariantMap last = episode_at(*episodes, 3);
  Q_EMIT rows->itemClicked(rows->item(3));

  QFrame* panel = SeriesPageProbe::next_up_panel(*page);
  // The test media plays to its real end before the panel appears, so the limit has to cover
  // loading and the whole running time.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisibleTo(page.get()); }, 30000))
      << player_state(page->player());
  EXPECT_TRUE(SeriesPageProbe::next_up_label(*page)->text().startsWith("Next: S2 E1 "))
      << SeriesPageProbe::next_up_label(*page)->text().toStdString();
  EXPECT_TRUE(SeriesPageProbe::next_up_label(*page)->text().endsWith("S02E01"));
  // During the countdown the player must still hold the episode that ended.
  EXPECT_EQ(current_mrl(page->player()), series_url(last.value("id").toString(), "mp4"));
  // The panel may be seen at any moment of the countdown, so every value from 10 down to 1 is
  // accepted.
  EXPECT_TRUE(QRegularExpression("^in ([1-9]|10) s$")
                  .match(SeriesPageProbe::next_up_count(*page)->text())
                  .hasMatch())
      << SeriesPageProbe::next_up_count(*page)->text().toStdString();
  // Twenty seconds leave room for the full countdown and for the start of the next episode.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return current_mrl(page->player()) == series_url(next_id, "mp4"); }, 20000))
      << current_mrl(page->player()).toStdString();
  EXPECT_FALSE(panel->isVisibleTo(page.get()));

  // Progress is written in the background too. The read below is only meaningful once the queue is
  // empty.
  ASSERT_TRUE(db::wait_history_writes(5000));
  const std::optional<db::WatchState> ended =
      db::read_watch_state(profile, db::WatchKind::Episode, last.value("id").toLongLong());
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->watched);
  QTest::mouseClick(CategoryPageProbe::back_btn(*page), Qt::LeftButton);
  // Waits once more, so that anything written on leaving the player is in the store before the
  // marks are read from it.
  ASSERT_TRUE(db::wait_history_writes(5000));
  episodes->refresh_watch_marks();
  EXPECT_TRUE(watch_marks::is_watched(rows->item(3)->data(watch_marks::ROLE_WATCH)));
  // An episode never played has no mark at all, which is different from a mark of zero.
  EXPECT_FALSE(rows->item(0)->data(watch_marks::ROLE_WATCH).isValid());
}

// A row left halfway asks where to start; Cancel on a countdown keeps the
// ended episode on screen.
TEST_F(SeriesPageTest, ARowLeftHalfwayOffersResumeAndCancelStopsTheCountdown) {
  open_details(2);
  open_episodes();
  EpisodesPage* episodes = SeriesPageProbe::episodes_page(*page);
  QListWidget* rows = EpisodesPageProbe::episodes_list(*episodes);
  const QVariantMap first = episode_at(*episodes, 0);
  // The page builds the item, so that the progress is stored under the same keys the page later
  // looks up. The series id must be that of the opened series.
  db::WatchItem item = episodes->watch_item_of(first);
  EXPECT_EQ(item.series_id, 2);
  // Position and length are in milliseconds: 10400 of 12000 is a mark of about 0.867, and the menu
  // shows it as 00:10, whole seconds rounded down.
  db::queue_watch_progress(profile, item, 10400, 12000, false);
  ASSERT_TRUE(db::wait_history_writes(5000));
  episodes->refresh_watch_marks();
  const QVariant mark = rows->item(0)->data(watch_marks::ROLE_WATCH);
  ASSERT_TRUE(mark.isValid());
  EXPECT_NEAR(mark.toDouble(), 10400.0 / 12000.0, 1e-9);

  Q_EMIT rows->itemClicked(rows->item(0));
  EXPECT_EQ(page->stack()->currentIndex(), 3);
  // The menu does not block: the click returns with the menu left as a child of the list, where
  // the test finds it and triggers an action.
  QMenu* menu = rows->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Resume from 00:10");
  EXPECT_EQ(menu->actions()[1]->text(), "Start over");
  menu->actions()[0]->trigger();
  EXPECT_EQ(page->stack()->currentIndex(), 1);
  bool through_middle = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const qint64 t =
            libvlc_media_player_get_time(VLCPlayerWidgetProbe(page->player()).player());
        // Playing from the start would spend over five seconds between 4000 and 9400 and be caught
        // by the polling; a jump to 10400 skips that stretch. Times below 4000 are allowed, as the
        // player may report them before the jump. The limit is a second short of the target
        // because a seek may land a little early.
        if (t >= 4000 && t < 9400) through_middle = true;
        return t >= 9400;
      },
      20000));
  EXPECT_FALSE(through_middle);

  QFrame* panel = SeriesPageProbe::next_up_panel(*page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisibleTo(page.get()); }, 20000));
  // Cancel hides the panel at once; the wait further down shows that the countdown behind it has
  // stopped as well.
  QTest::mouseClick(SeriesPageProbe::next_up_cancel(*page), Qt::LeftButton);
  EXPECT_FALSE(panel->isVisibleTo(page.get()));
  const QString ended = current_mrl(page->player());
  // Longer than the countdown: nothing else starts.
  QTest::qWait((watch::kNextEpisodeCountdownSeconds + 1) * 1000);
  EXPECT_EQ(current_mrl(page->player()), ended);
}

TEST_F(SeriesPageTest, AnEpisodeWithoutExtensionPlaysAsMkvs) {
  open_details(5);
  open_episodes();
  const QVariantMap episode = episode_at(*SeriesPageProbe::episodes_page(*page), 0);
  // The case depends on a provider answer without the extension. Should the test data gain one,
  // this stops the test instead of letting it check something else.
  ASSERT_FALSE(episode.contains("container_extension"));
  page->play_episode(episode);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // With no extension given, the address must end in the fallback mkvs.
        return current_mrl(page->player()) == series_url(episode.value("id").toString(), "mkvs");
      },
      10000))
      << current_mrl(page->player()).toStdString();
}

TEST_F(SeriesPageTest, AnotherProfileLeavesTheEpisodesForItsOwnGrid) {
  // The second profile uses the same provider but has no stored rows, so its grid is rightly
  // empty.
  const qint64 other = db::add_profile("Other", "demo", "demo", QString::fromStdString(provider.url()));
  open_details(2);
  open_episodes();
  page->set_profile(profile);  // a sync of the same profile stays on the episodes
  EXPECT_EQ(page->stack()->currentIndex(), 3);
  // A different profile must leave the episodes at once, since they belong to a series of the old
  // one.
  page->set_profile(other);
  EXPECT_EQ(page->stack()->currentIndex(), 0);
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "0 items");
  EXPECT_EQ(CategoryPageProbe::loaded(*page), 0);
}

TEST_F(SeriesPageTest, AFailedFetchStaysOnTheGridWithAToast) {
  // Only series 3 gets the empty answer. The click below goes by position and relies on the third
  // tile being that series.
  provider.set_json("get_series_info/3", "{}");
  // The capture starts before the click, so the error line cannot be printed ahead of it.
  testing::internal::CaptureStdout();
  CategoryPageProbe::click_tile(*page, 2);
  // The loading toast is first created and later hidden. Testing for both keeps the wait from
  // ending before the toast exists.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return CategoryPageProbe::loading_toast(*page) &&
               !CategoryPageProbe::loading_toast(*page)->isVisible();
      },
      10000));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: No info found for series\n"), std::string::npos);
  EXPECT_EQ(page->stack()->currentIndex(), 0);
  EXPECT_TRUE(CategoryPageProbe::error_toast(*page));
}

}  // namespace

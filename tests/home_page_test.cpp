// Home page on a real profiles.db, with artwork from the local provider.
#include "ui/home_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QUuid>

#include <chrono>
#include <functional>
#include <string>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/home_page_probe.h"
#include "support/temp_workdir.h"
#include "support/ui_probe.h"
#include "support/store_test_calls.h"
#include "utils/image_cache.h"
#include "utils/localization.h"

namespace {

// Answer for a picture the provider does not have. Tests put it on one art_key path with
// set_reply, before the page asks for that picture.
ProviderReply gone_reply() {
  ProviderReply r;
  r.status = 404;
  r.body = "gone";
  r.content_type = "text/plain";
  return r;
}

// Loose enough for a page's worth of images on two cores under the sanitizers.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000) {
  // qWaitFor runs the event loop between checks, so network answers, timers and layouts go on
  // while a test waits. It gives false if the condition still fails at the timeout.
  return QTest::qWaitFor(done, timeout_ms);
}

// Every image asked for has been answered and handed out: what the provider
// has counted by then is all that will be asked.
bool images_settled() {
  const ImageCache* cache = ImageCache::instance();
  // Both parts are needed: with no request running, some may still stand in the queue, and an
  // empty queue says nothing of those on their way.
  return wait_until(
      [cache] { return cache->_active_requests == 0 && cache->_pending_queue.isEmpty(); });
}

// New posters join their rows over a few turns of the event loop.
// Done once each row on screen is laid out as wide as its posters need.
bool posters_placed(const HomePage& page) {
  // Rows are looked up anew at each check, as a rebuild may replace them. A row that is not
  // visible is not measured, so on a hidden page this waits only for the placing to end.
  return wait_until([&page] {
    if (HomePageProbe::placing_posters(page)) return false;
    for (const PosterRow* row : page.findChildren<PosterRow*>()) {
      const QWidget* strip = row->widget();
      if (row->isVisible() && strip->width() < strip->layout()->minimumSize().width()) return false;
    }
    return true;
  });
}

// Lets deferred deletions of discarded widgets happen.
void settle() {
  // processEvents alone does not carry out deleteLater when called outside an event loop, so these
  // events are sent by name. The second pass takes the deletions that were requested while the
  // events in between ran.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives each test a database with one empty profile and a running picture provider. Tests write
// records with the add_ helpers, build a HomePage by load_favorites, and compare its rows, posters
// and signals with the known names, ids and picture numbers of those records.
class HomePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before add_profile, which hands the password to the credential store in use.
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    // The profile's own address is not the provider's. Pictures are found by the full addresses
    // that art() puts into the records.
    profile = db::add_profile("Home", "demo", "demo", "http://127.0.0.1:1");
    provider.start();
    token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    loc::set_language("en");
  }
  void TearDown() override {
    // The language is shared by the whole process, so a French test, even one that stopped
    // half-way, must not leave it to the next.
    loc::set_language("en");
    // Idle keep-alive connections would hold the provider's stop.
    ImageCache::get_network_manager()->clearConnectionCache();
    provider.stop();
  }

  // A fresh address per test run, so the disk cache of earlier runs never answers.
  QString art(int n) const {
    // For n = 5 this gives the provider's address followed by /art/5.png?t= and the token. The
    // path must stay the same as in art_key, by which requests are counted and replies set.
    return QString::fromStdString(provider.url()) + QString("/art/%1.png?t=%2").arg(n).arg(token);
  }
  static std::string art_key(int n) { return "/art/" + std::to_string(n) + ".png"; }

  // Ratings rise with the index, so the top-rated order is the reverse.
  void add_movies(int count, int art_base = 0, int favourite_every = 0) {
    db::RecordList rows;
    for (int i = 0; i < count; ++i) {
      // Stream ids start at 100, so Movie 5 is 105; the history tests rely on that. With
      // favourite_every = 2, movies 0, 2, 4 and so on are favourites. Zero means none, and is
      // tested first so that it is not used as a divisor.
      rows << QVariantMap{{"profile_id", profile},
                          {"stream_id", 100 + i},
                          {"name", QString("Movie %1").arg(i)},
                          {"stream_icon", art(art_base + i)},
                          {"rating", double(i)},
                          {"is_favorite", favourite_every && i % favourite_every == 0 ? 1 : 0},
                          {"container_extension", "mp4"}};
    }
    db::batch_insert("movies", rows);
  }
  // Series ids start at 1, so Series 2 has id 3. With the default base, Series 0 has icon 200 and
  // the joined backdrops 300 and 350; a count above 50 would make the two backdrop ranges overlap.
  void add_series(int count, int art_base = 200, int favourite_every = 0) {
    db::RecordList rows;
    for (int i = 0; i < count; ++i) {
      rows << QVariantMap{{"profile_id", profile},
                          {"series_id", 1 + i},
                          {"name", QString("Series %1").arg(i)},
                          {"stream_icon", art(art_base + i)},
                          {"backdrop_path", art(art_base + 100 + i) + ", " + art(art_base + 150 + i)},
                          {"rating", double(i) + 0.5},
                          {"is_favorite", favourite_every && i % favourite_every == 0 ? 1 : 0}};
    }
    db::batch_insert("series", rows);
  }
  // Channel pictures start at 600, clear of the movies from 0 and the series from 200 to 389 as
  // used here, so a request count belongs to one record.
  void add_channels(int count, int art_base = 600) {
    db::RecordList rows;
    for (int i = 0; i < count; ++i) {
      rows << QVariantMap{{"profile_id", profile},
                          {"stream_id", 1 + i},
                          {"name", QString("Channel %1").arg(i)},
                          {"stream_icon", art(art_base + i)},
                          {"rating", double(i)}};
    }
    db::batch_insert("live_channels", rows);
  }

  // The rows' titles in the page's order.
  QStringList row_titles(HomePage& page) {
    // Goes through the column's layout because its order is the order on the page, which a search
    // among child widgets does not promise.
    QStringList titles;
    QLayout* column = HomePageProbe::scroll_area(page)->widget()->layout();
    for (int i = 0; i < column->count(); ++i) {
      QWidget* row = column->itemAt(i)->widget();
      // A layout item may hold no widget, such as a spacer. Widgets without a direct SectionHeader
      // label, like the banner, add no title.
      QLabel* header =
          row ? row->findChild<QLabel*>("SectionHeader", Qt::FindDirectChildrenOnly) : nullptr;
      if (header) titles << header->text();
    }
    return titles;
  }
  QStringList names_of(const QList<QVariantMap>& items) {
    QStringList out;
    for (const QVariantMap& m : items) out << m.value("name").toString();
    return out;
  }
  // Names in the order of page.posters(), row after row, so an index past the first row's size
  // reaches into the second.
  QStringList poster_names(HomePage& page) {
    QStringList out;
    for (PosterWidget* p : page.posters())
      out << PosterWidgetProbe::item(*p).value("name").toString();
    return out;
  }
  QLabel* empty_favourites_label(HomePage& page) {
    // Found by its text in the language now set, with the three spaces before it, so the language
    // must be the one the page was built in. Null means the page does not show the label.
    for (QLabel* l : page.findChildren<QLabel*>()) {
      if (l->text() == "   " + loc::tr("no_fav_movies")) return l;
    }
    return nullptr;
  }

  // Declared first, so it is made before the provider and outlives it.
  TempWorkdir dir;
  LocalProvider provider;
  // Differs from test to test, as SetUp draws it anew, and becomes the query part of the picture
  // addresses.
  QString token;
  qint64 profile = 0;
};

// ---------------------------------------------------------------------------
// Banner

struct BannerCase {
  const char* name;
  int series;
  int movies;
  QStringList leading;  // the first entries, in this order
  // The banner holds five entries at most and series come first: 3 series leave room for 2 movies,
  // 8 series leave none.
  int series_shown;
  int movies_shown;
};

TEST_F(HomePageTest, BannerTakesSeriesFirstThenMovies) {
  // leading is filled where the order is certain: three series or two movies are all taken, best
  // rated first. It stays empty where more than five series compete, as the choice then varies.
  const QList<BannerCase> cases = {
      {"three series, forty movies", 3, 40, {"Series 2", "Series 1", "Series 0"}, 3, 2},
      {"eight series", 8, 0, {}, 5, 0},
      {"eight series, forty movies", 8, 40, {}, 5, 0},
      {"two movies", 0, 2, {"Movie 1", "Movie 0"}, 0, 2},
      {"nothing", 0, 0, {}, 0, 0},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the profile so that each case counts only its own records.
    db::clear_profile_content(profile);
    add_series(c.series);
    add_movies(c.movies);
    HomePage page;
    page.load_favorites(profile);
    ASSERT_NE(HomePageProbe::featured(page), nullptr);
    const QList<QVariantMap> items = FeaturedCarouselProbe::items(*HomePageProbe::featured(page));
    const QStringList names = names_of(items);
    ASSERT_EQ(items.size(), c.series_shown + c.movies_shown) << names.join(", ").toStdString();
    EXPECT_EQ(names.mid(0, c.leading.size()), c.leading);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "no record twice";
    for (int i = 0; i < items.size(); ++i) {
      // Series fill the front, so the index alone tells the kind to expect: with 3 and 2, entries
      // 0 to 2 are series and 3 to 4 movies.
      const bool is_series = i < c.series_shown;
      EXPECT_EQ(items[i].value("type").toString(), is_series ? "series" : "movie") << i;
      if (!is_series) {
        // Only the 30 top-rated movies (ratings 10..39 of 40) are eligible.
        const int n = items[i].value("name").toString().section(' ', 1).toInt();
        EXPECT_GE(n, c.movies - 30);
      }
    }
  }
}

TEST_F(HomePageTest, FiveOfManySeriesArePickedAtRandom) {
  add_series(8);
  QSet<QString> orders;
  for (int i = 0; i < 20; ++i) {
    // The same eight rows are read in the same order each time, so a difference between draws can
    // come only from choose_featured. Five of eight in order give 8 * 7 * 6 * 5 * 4 = 6720
    // possibilities.
    const QList<QVariantMap> chosen =
        HomePage::choose_featured(db::read_top_rated("series", profile, 30), {});
    orders.insert(names_of(chosen).join("|"));
  }
  // 20 identical draws out of 6720 orders would mean no randomness at all.
  EXPECT_GT(orders.size(), 1);
}

TEST_F(HomePageTest, EmptyBannerShowsOnlyItsBadgeAndButtonsDoNothing) {
  HomePage page;
  page.load_favorites(profile);
  FeaturedCarousel* banner = HomePageProbe::featured(page);
  ASSERT_NE(banner, nullptr);
  // With no slide set the badge keeps its starting text, which has a space at both ends; a slide's
  // badge has none.
  EXPECT_EQ(FeaturedCarouselProbe::badge_label(*banner)->text(), " T   SERIES ");
  EXPECT_EQ(FeaturedCarouselProbe::title_label(*banner)->text(), "");
  EXPECT_EQ(FeaturedCarouselProbe::description_label(*banner)->text(), "");
  QSignalSpy clicks(&page, &HomePage::item_clicked);
  FeaturedCarouselProbe::play_btn(*banner)->click();
  FeaturedCarouselProbe::info_btn(*banner)->click();
  QTest::mouseClick(banner, Qt::LeftButton);
  // With no items there is nothing to wrap around, and a remainder by their number would divide by
  // zero. The call must leave the banner as it is.
  banner->next_slide();
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_TRUE(row_titles(page).isEmpty());
  EXPECT_TRUE(page.posters().isEmpty());
}

TEST_F(HomePageTest, SlidesShowTypeNameAndDescriptionAndRotate) {
  // One record of each kind gives two slides with a certain order: the series at index 0, the
  // movie at index 1.
  add_series(1);
  add_movies(1);
  HomePage page;
  page.load_favorites(profile);
  FeaturedCarousel* banner = HomePageProbe::featured(page);
  ASSERT_EQ(FeaturedCarouselProbe::items(*banner).size(), 2);
  EXPECT_EQ(FeaturedCarouselProbe::timer(*banner)->interval(), 10000);
  EXPECT_TRUE(FeaturedCarouselProbe::timer(*banner)->isActive());
  EXPECT_EQ(FeaturedCarouselProbe::badge_label(*banner)->text(), "T   SERIES");
  EXPECT_EQ(FeaturedCarouselProbe::title_label(*banner)->text(), "SERIES 0");
  EXPECT_EQ(FeaturedCarouselProbe::description_label(*banner)->text(), "No description available.");
  EXPECT_EQ(FeaturedCarouselProbe::play_btn(*banner)->text(), QString::fromUtf8(" ▶  Play "));
  EXPECT_EQ(FeaturedCarouselProbe::info_btn(*banner)->text(), QString::fromUtf8(" ⓘ  More Info "));

  // Made after the page was built, so the first slide's picture is not among the signals counted
  // below.
  QSignalSpy images(banner, &FeaturedCarousel::image_changed);
  FeaturedCarouselProbe::timer(*banner)->setInterval(20);  // the rotation, without waiting 10 s
  ASSERT_TRUE(images.wait(2000));
  // Stopped at once, as another 20 ms tick could turn back to slide 0 before the checks.
  FeaturedCarouselProbe::timer(*banner)->stop();
  EXPECT_EQ(FeaturedCarouselProbe::current_index(*banner), 1);
  EXPECT_EQ(FeaturedCarouselProbe::badge_label(*banner)->text(), "T   MOVIE");
  EXPECT_EQ(FeaturedCarouselProbe::title_label(*banner)->text(), "MOVIE 0");
  ASSERT_EQ(images.count(), 1);
  EXPECT_EQ(images[0][0].toString(), art(0)) << "a movie's slide uses its stream_icon";
  // Back on the series slide, which has to be the current one for the click checks that follow.
  banner->next_slide();
  EXPECT_EQ(FeaturedCarouselProbe::current_index(*banner), 0) << "wraps after the last slide";

  QSignalSpy clicks(&page, &HomePage::item_clicked);
  FeaturedCarouselProbe::play_btn(*banner)->click();
  FeaturedCarouselProbe::info_btn(*banner)->click();
  // A point near the corner, away from both buttons, so that the banner itself takes the click.
  // All three ways must hand over the same record and type.
  QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(clicks.count(), 3);
  for (const auto& c : clicks) {
    EXPECT_EQ(c[0].toMap().value("name").toString(), "Series 0");
    EXPECT_EQ(c[1].toString(), "series");
  }
}

TEST(FeaturedImage, FirstNonEmptyAddressAndFirstOfJoinedBackdrops) {
  struct Case {
    const char* name;
    QVariantMap item;
    QString expected;
  };
  // The fields are tried in the order backdrop_path, image, stream_icon, and one that is empty or
  // null is passed over like a missing one. Joined backdrops are cut at the comma, and a record
  // with none of the fields gives an empty address.
  const QList<Case> cases = {
      {"joined backdrops", {{"backdrop_path", "http://a/1.jpg, http://a/2.jpg"}, {"stream_icon", "http://s"}}, "http://a/1.jpg"},
      {"one backdrop", {{"backdrop_path", "http://a/1.jpg"}}, "http://a/1.jpg"},
      {"empty backdrop", {{"backdrop_path", ""}, {"stream_icon", "http://s"}}, "http://s"},
      {"null backdrop", {{"backdrop_path", QVariant()}, {"stream_icon", "http://s"}}, "http://s"},
      {"image before icon", {{"image", "http://i"}, {"stream_icon", "http://s"}}, "http://i"},
      {"nothing", {{"name", "x"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FeaturedCarousel::image_url_of(c.item), c.expected) << c.name;
  }
}

TEST(FeaturedSlide, RecordsWithoutFieldsShowFallbacks) {
  // Two records with gaps: the first has a null name and a plot, the second has no fields at all.
  FeaturedCarousel banner({QVariantMap{{"name", QVariant()}, {"plot", "A plot"}}, QVariantMap{}});
  EXPECT_EQ(FeaturedCarouselProbe::title_label(banner)->text(), "");
  EXPECT_EQ(FeaturedCarouselProbe::description_label(banner)->text(), "A plot");
  EXPECT_EQ(FeaturedCarouselProbe::badge_label(banner)->text(), "T   MOVIE")
      << "no type reads as a movie";
  QSignalSpy clicks(&banner, &FeaturedCarousel::item_clicked);
  // On to the record without fields. It still clicks, and the signal says "movie" just as the
  // badge does.
  banner.next_slide();
  EXPECT_EQ(FeaturedCarouselProbe::description_label(banner)->text(), "No description available.");
  FeaturedCarouselProbe::play_btn(banner)->click();
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks[0][1].toString(), "movie");
}

// ---------------------------------------------------------------------------
// Rows

struct RowsCase {
  const char* name;
  // Without a value the setting is not written at all, which is a different case from writing an
  // unknown one.
  std::optional<QString> setting;
  int favourite_movies_every;  // 0: none
  int favourite_series_every;
  QStringList titles;
  // Whether the notice about missing favourite movies is expected. It depends on the movies alone:
  // favourite series do not remove it, and missing favourite series do not bring it.
  bool empty_label;
};

TEST_F(HomePageTest, RowsFollowTheHomeContentSetting) {
  // Only the value "Favorites" changes the rows; a missing or unknown one gives the top-rated
  // rows, even when favourites exist. In favourites mode a kind without favourites gets no titled
  // row, while the channels row is there in each case.
  const QList<RowsCase> cases = {
      {"not stored", std::nullopt, 0, 0, {"Trends", "Popular Series", "Live Channels"}, false},
      {"Top Rated", QString("Top Rated"), 5, 5, {"Trends", "Popular Series", "Live Channels"}, false},
      {"unknown value", QString("Something"), 0, 0, {"Trends", "Popular Series", "Live Channels"}, false},
      {"favourites of both", QString("Favorites"), 5, 4, {"My Favorite Movies", "My Favorite Series", "Live Channels"}, false},
      {"no favourite movie", QString("Favorites"), 0, 4, {"My Favorite Series", "Live Channels"}, true},
      {"no favourite at all", QString("Favorites"), 0, 0, {"Live Channels"}, true},
      {"no favourite series", QString("Favorites"), 5, 0, {"My Favorite Movies", "Live Channels"}, false},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    db::clear_profile_content(profile);
    // Removes what the case before stored, so "not stored" holds wherever it stands in the list.
    store_test::query("DELETE FROM settings", {}, 1000);
    if (c.setting) db::set_setting(profile, "home_content", *c.setting);
    add_movies(40, 0, c.favourite_movies_every);
    add_series(40, 200, c.favourite_series_every);
    add_channels(20);
    HomePage page;
    page.load_favorites(profile);
    EXPECT_EQ(row_titles(page), c.titles);
    EXPECT_EQ(empty_favourites_label(page) != nullptr, c.empty_label);

    // Row sizes: 30 top rated, every favourite, 15 channels.
    int expected = 15;
    // Trends and Popular Series appear together here, 30 of 40 records each, which makes 75
    // posters with the channels.
    if (c.titles.contains("Trends")) expected += 60;
    const bool favourites = c.setting == QString("Favorites");
    // Every fifth of 40 movies gives 8 and every fourth series gives 10, so the case with both
    // expects 8 + 10 + 15 = 33. The divisions are exact, as 5 and 4 both divide 40.
    if (favourites && c.favourite_movies_every) expected += 40 / c.favourite_movies_every;
    if (favourites && c.favourite_series_every) expected += 40 / c.favourite_series_every;
    EXPECT_EQ(page.posters().size(), expected);
  }
}

// Unfinished items, newest first, lead the rows in both modes; a poster
// hands over the entry to resume at once. Watched items, items barely begun
// and items the catalogue no longer lists stay out.
TEST_F(HomePageTest, ContinueWatchingLeadsWithTheNewestUnfinished) {
  add_movies(10);
  add_series(5);
  add_channels(2);
  auto movie = [](qint64 stream_id) {
    db::WatchItem m;
    m.item_id = stream_id;
    return m;
  };
  // An episode of series id 3, which add_series names Series 2. The poster shows the series' name,
  // not the episode's.
  const db::WatchItem episode{db::WatchKind::Episode, 7001, 3, "2", 4, "The fourth", "mkv"};
  struct Saved {
    db::WatchItem item;
    qint64 position_ms;
    bool watched;
    qint64 updated_at;
  };
  // Three remain, ordered by time: episode 7001 (3000), movie 102 (2000), movie 105 (1000). Left
  // out are 107 as watched, 109 with 5 of 100 seconds played, and 999, which is in no catalogue,
  // though these three are the most recent.
  const Saved saved[] = {
      {movie(105), 15000, false, 1000}, {episode, 20000, false, 3000},
      {movie(107), 60000, true, 4000},  {movie(109), 5000, false, 5000},
      {movie(102), 30000, false, 2000}, {movie(999), 30000, false, 6000},
  };
  for (const Saved& s : saved)
    db::queue_watch_progress(profile, s.item, s.position_ms, 100000, s.watched);
  // The saves are queued, so the UPDATE below would miss rows that are not yet written.
  ASSERT_TRUE(db::wait_history_writes(5000));
  for (const Saved& s : saved) {
    // queue_watch_progress takes no time, and saves made in one go could hardly be told apart by
    // age. Setting the times by hand fixes the order; the item ids are all different, so each
    // statement meets one row.
    store_test::query("UPDATE watch_positions SET updated_at = ? WHERE item_id = ?",
                      {s.updated_at, s.item.item_id}, 1000);
  }
  for (const char* content : {"Top Rated", "Favorites"}) {
    SCOPED_TRACE(content);
    db::set_setting(profile, "home_content", content);
    HomePage page;
    page.load_favorites(profile);
    ASSERT_FALSE(row_titles(page).isEmpty());
    EXPECT_EQ(row_titles(page).first(), "Continue Watching");
    // Read from the front of all posters, so this also shows that the row comes before the others.
    EXPECT_EQ(poster_names(page).mid(0, 3), (QStringList{"Series 2", "Movie 2", "Movie 5"}));

    // Both signals are watched: a poster of this row must send continue_clicked and nothing on
    // item_clicked.
    QSignalSpy plain(&page, &HomePage::item_clicked);
    std::vector<db::ContinueItem> clicked;
    QObject::connect(&page, &HomePage::continue_clicked, &page,
                     [&](const db::ContinueItem& entry) { clicked.push_back(entry); });
    QTest::mouseClick(page.posters()[0], Qt::LeftButton);
    QTest::mouseClick(page.posters()[1], Qt::LeftButton);
    ASSERT_EQ(clicked.size(), 2u);
    EXPECT_EQ(plain.count(), 0);
    // The row ends after the third: the next poster is an ordinary one.
    QTest::mouseClick(page.posters()[3], Qt::LeftButton);
    EXPECT_EQ(clicked.size(), 2u);
    EXPECT_EQ(plain.count(), 1);
    // The entry carries what is needed to resume: kind, id, season and position for the episode,
    // and the catalogue record with its stream_id for the movie.
    EXPECT_EQ(clicked[0].item.kind, db::WatchKind::Episode);
    EXPECT_EQ(clicked[0].item.item_id, 7001);
    EXPECT_EQ(clicked[0].item.season, "2");
    EXPECT_EQ(clicked[0].state.position_ms, 20000);
    EXPECT_EQ(clicked[1].item.kind, db::WatchKind::Movie);
    EXPECT_EQ(clicked[1].row.value("stream_id").toLongLong(), 102);
    EXPECT_EQ(clicked[1].state.position_ms, 30000);
  }
  loc::set_language("fr");
  // A new page under the last setting, "Favorites". The history is unchanged, so the same row
  // leads, now with its French title.
  HomePage french;
  french.load_favorites(profile);
  EXPECT_EQ(row_titles(french).first(), "Reprendre la lecture");
}

TEST_F(HomePageTest, PostersShowHowFarTheirItemsWereWatched) {
  add_movies(10);
  add_series(5);
  auto movie = [](qint64 stream_id) {
    db::WatchItem m;
    m.item_id = stream_id;
    return m;
  };
  auto episode = [](qint64 id, qint64 series_id) {
    // The last digit of the id serves as the episode number, so 7003 is episode 3.
    return db::WatchItem{db::WatchKind::Episode, id, series_id, "1", id % 10, "Episode", "mkv"};
  };
  struct Saved {
    db::WatchItem item;
    qint64 position_ms;
    bool watched;
    qint64 updated_at;
  };
  // Series 3 (id 4): its latest episode is finished, an older one is not.
  const Saved saved[] = {
      {movie(105), 50000, false, 5000},     {movie(107), 60000, true, 4000},
      {movie(102), 5000, false, 3000},      {episode(7001, 3), 25000, false, 6000},
      {episode(7002, 4), 40000, false, 1000}, {episode(7003, 4), 90000, true, 2000},
  };
  for (const Saved& s : saved) db::queue_watch_progress(profile, s.item, s.position_ms, 100000, s.watched);
  ASSERT_TRUE(db::wait_history_writes(5000));
  for (const Saved& s : saved) {
    // Puts the two episodes of series 4 in a certain order: 7003, finished, is later than 7002.
    // The saves alone would not ensure that.
    store_test::query("UPDATE watch_positions SET updated_at = ? WHERE item_id = ?",
                      {s.updated_at, s.item.item_id}, 1000);
  }

  HomePage page;
  page.resize(1280, 900);
  page.load_favorites(profile);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  ASSERT_TRUE(posters_placed(page));
  ASSERT_EQ(row_titles(page).mid(0, 3), (QStringList{"Continue Watching", "Trends", "Popular Series"}));
  QStringList marked;
  PosterWidget* half_watched = nullptr;
  PosterWidget* unwatched = nullptr;
  for (PosterWidget* p : page.posters()) {
    const QString name = PosterWidgetProbe::item(*p).value("name").toString();
    const QVariant mark = PosterWidgetProbe::watch_mark(*p);
    // Notes the name and the watched fraction of marked posters only. A position of 50000 in
    // 100000 gives 0.5; a finished item gives 1 whatever its position, as Movie 7 does at 60000.
    if (mark.isValid()) marked << QString("%1 %2").arg(name).arg(mark.toDouble());
    // Movie 5 has two posters, and the later one, in Trends, is the one kept.
    if (name == "Movie 5") half_watched = p;
    if (name == "Movie 9") unwatched = p;
  }
  // Trends runs from Movie 9 down, hence 7, 5, 2. Movie 2 at 5 percent is marked though it is too
  // little begun for Continue Watching. Series 3 is absent from both places because its latest
  // episode is finished.
  EXPECT_EQ(marked, (QStringList{"Series 2 0.25", "Movie 5 0.5",                  // Continue Watching
                                 "Movie 7 1", "Movie 5 0.5", "Movie 2 0.05",       // Trends
                                 "Series 2 0.25"}));                               // Popular Series
  // The bar is drawn over the picture's bottom edge, on that poster only.
  ASSERT_NE(half_watched, nullptr);
  ASSERT_NE(unwatched, nullptr);
  const QLabel* picture = PosterWidgetProbe::image_label(*half_watched);
  // Ten pixels from the left lies well within the filled half of the bar, and one pixel up from
  // the bottom edge is still on it. The same point on an unwatched poster must have another
  // colour.
  const QPoint on_bar = picture->geometry().bottomLeft() + QPoint(10, -1);
  EXPECT_EQ(half_watched->grab().toImage().pixelColor(on_bar), QColor("#e50914"));
  EXPECT_NE(unwatched->grab().toImage().pixelColor(on_bar), QColor("#e50914"));
}

TEST_F(HomePageTest, TopRatedRowsHoldTheBestInRatingOrder) {
  add_movies(40);
  add_series(3);
  add_channels(20);
  HomePage page;
  page.load_favorites(profile);
  const QStringList names = poster_names(page);
  // The rows follow one another: indices 0 to 29 hold movies 39 to 10, 30 to 32 the series, and 33
  // to 47 the channels 19 to 5.
  ASSERT_EQ(names.size(), 30 + 3 + 15);
  EXPECT_EQ(names.first(), "Movie 39");
  EXPECT_EQ(names[29], "Movie 10");
  EXPECT_EQ(names.mid(30, 3), (QStringList{"Series 2", "Series 1", "Series 0"}));
  EXPECT_EQ(names[33], "Channel 19");
  EXPECT_EQ(names.last(), "Channel 5");
}

TEST_F(HomePageTest, PosterClicksCarryTheRowType) {
  db::set_setting(profile, "home_content", "Favorites");
  // Four records with every second one a favourite gives 0 and 2, so two posters of each kind, and
  // two channels after them.
  add_movies(4, 0, 2);
  add_series(4, 200, 2);
  add_channels(2);
  HomePage page;
  page.load_favorites(profile);
  QSignalSpy clicks(&page, &HomePage::item_clicked);
  const QList<PosterWidget*> posters = page.posters();
  ASSERT_EQ(posters.size(), 2 + 2 + 2);
  for (PosterWidget* p : posters) QTest::mouseClick(p, Qt::LeftButton);
  // A seventh click that must leave the count at six.
  QTest::mouseClick(posters.first(), Qt::RightButton);
  ASSERT_EQ(clicks.count(), 6) << "only the left button clicks";
  // The type comes from the row, as the signal's second argument. Receivers need it there because
  // these records do not name their own type.
  const QStringList types = {"movie", "movie", "series", "series", "live", "live"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(clicks[i][1].toString(), types[i]) << i;
    EXPECT_EQ(clicks[i][0].toMap().value("name"),
              PosterWidgetProbe::item(*posters[i]).value("name"));
    EXPECT_FALSE(clicks[i][0].toMap().contains("type")) << "favourite and live records carry no type";
  }
}

// Every poster of a row is in reach: by a vertical wheel, Shift+wheel, the
// arrows at the row's ends, and the keyboard.
TEST_F(HomePageTest, RowsScrollByWheelArrowsAndKeysAndPostersOpenWithEnter) {
  add_movies(30);
  HomePage page;
  page.resize(1024, 600);
  page.load_favorites(profile);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  ASSERT_TRUE(posters_placed(page));
  const QList<PosterRow*> rows = page.findChildren<PosterRow*>();
  ASSERT_FALSE(rows.isEmpty());
  PosterRow* row = rows.first();
  QScrollBar* bar = row->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "thirty posters are wider than the page";

  // Sends the event straight to the viewport and returns whether the row took it. An event not
  // accepted is one the page may use for its own scrolling. A delta of 120 is one notch of a
  // common wheel.
  auto wheel = [&](QPoint delta, Qt::KeyboardModifiers modifiers) {
    const QPointF at = row->viewport()->rect().center();
    QWheelEvent event(at, row->viewport()->mapToGlobal(at), {}, delta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(row->viewport(), &event);
    return event.isAccepted();
  };
  struct Case {
    const char* name;
    QPoint delta;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {{"vertical wheel", {0, -120}, Qt::NoModifier},
               {"shift and vertical wheel", {0, -120}, Qt::ShiftModifier},
               {"horizontal wheel", {-120, 0}, Qt::NoModifier}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar->setValue(0);
    EXPECT_TRUE(wheel(c.delta, c.modifiers));
    EXPECT_GT(bar->value(), 0);
    // The opposite notch must be taken too and lead back to exactly 0, so a step is the same size
    // in both directions.
    EXPECT_TRUE(wheel(-c.delta, c.modifiers));
    EXPECT_EQ(bar->value(), 0);
  }
  // At the row's start a vertical wheel upwards is the page's to scroll.
  EXPECT_FALSE(wheel({0, 120}, Qt::NoModifier));

  // The arrows show at the ends there is more beyond, while the pointer is over the row.
  EXPECT_TRUE(row->forward_arrow()->isHidden());
  // Entering is sent by hand, since the test moves no real pointer.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)));
  QCoreApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->back_arrow()->isHidden()) << "nothing lies before the first poster";
  EXPECT_TRUE(row->forward_arrow()->isVisible());
  QTest::mouseClick(row->forward_arrow(), Qt::LeftButton);
  EXPECT_GT(bar->value(), 0);
  EXPECT_TRUE(row->back_arrow()->isVisible());
  // The limit of 50 clicks lets the test fail at the next line, instead of hanging, if the arrow
  // stops moving the row.
  for (int i = 0; i < 50 && bar->value() < bar->maximum(); ++i) QTest::mouseClick(row->forward_arrow(), Qt::LeftButton);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(row->forward_arrow()->isHidden()) << "nothing lies after the last poster";
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(row, &leave);
  EXPECT_TRUE(row->back_arrow()->isHidden());

  // The keyboard walks the row to its last poster, which comes into view, and Enter opens it.
  bar->setValue(0);
  const QList<PosterWidget*> posters = row->widget()->findChildren<PosterWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(posters.size(), 30);
  // Focus can move between widgets only in an active window, and the key presses below go by the
  // focus widget.
  page.activateWindow();
  posters.first()->setFocus();
  // Each press goes to whichever poster now has the focus, so 29 presses reach the thirtieth only
  // if every one moved it by one.
  for (int i = 1; i < posters.size(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  ASSERT_EQ(QApplication::focusWidget(), posters.last());
  // Poster geometry is relative to the strip, so the visible area is brought into the strip's
  // coordinates before the two are compared.
  const QRect shown(row->widget()->mapFrom(row->viewport(), QPoint(0, 0)), row->viewport()->size());
  EXPECT_TRUE(shown.contains(posters.last()->geometry())) << "the focused poster is scrolled into view";
  QSignalSpy clicks(&page, &HomePage::item_clicked);
  QTest::keyClick(posters.last(), Qt::Key_Return);
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks[0][0].toMap().value("name"), PosterWidgetProbe::item(*posters.last()).value("name"));
}

TEST_F(HomePageTest, PosterTitles) {
  struct Case {
    QVariantMap item;
    QString title;
  };
  // A name that is present but null shows as empty; only a record without the field reads "No
  // Name". Markup in a name must appear letter by letter, which the plain text format below
  // ensures.
  const QList<Case> cases = {
      {{{"name", "<b>Bold</b> &amp;"}}, "<b>Bold</b> &amp;"},
      {{{"name", QVariant()}}, ""},
      {{{"cover", "http://c"}}, "No Name"},
  };
  for (const Case& c : cases) {
    PosterWidget poster(c.item);
    EXPECT_EQ(PosterWidgetProbe::title_label(poster)->text(), c.title);
    EXPECT_EQ(PosterWidgetProbe::title_label(poster)->textFormat(), Qt::PlainText);
  }
  // A name longer than two lines is cut at the end with "…" and whole in the tool tip.
  const QString long_name = "The Extraordinarily Long Adventures of Somebody Who Needed A Much Shorter Title";
  PosterWidget poster(QVariantMap{{"name", long_name}});
  poster.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&poster));
  const QString shown = PosterWidgetProbe::title_label(poster)->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  // One line break at most, so two lines.
  EXPECT_LE(shown.count('\n'), 1);
  EXPECT_EQ(PosterWidgetProbe::title_label(poster)->toolTip(), long_name);
  // stream_icon is used before cover, and an empty stream_icon counts as missing.
  EXPECT_EQ(PosterWidgetProbe::image_url(PosterWidget(QVariantMap{{"cover", "http://c"}})),
            "http://c");
  EXPECT_EQ(PosterWidgetProbe::image_url(
                PosterWidget(QVariantMap{{"stream_icon", "http://s"}, {"cover", "http://c"}})),
            "http://s");
  EXPECT_EQ(PosterWidgetProbe::image_url(
                PosterWidget(QVariantMap{{"stream_icon", ""}, {"cover", "http://c"}})),
            "http://c");
}

TEST_F(HomePageTest, FrenchRebuildTranslatesBadgeButtonsAndRows) {
  add_series(2);
  add_movies(3);
  add_channels(1);
  HomePage page;
  page.load_favorites(profile);
  EXPECT_EQ(row_titles(page), (QStringList{"Trends", "Popular Series", "Live Channels"}));
  // Changing the language is followed by a rebuild on the same page, and settle then removes the
  // discarded widgets so that lookups below find only the new ones.
  loc::set_language("fr");
  page.load_favorites(profile);
  settle();
  EXPECT_EQ(row_titles(page), (QStringList{QString::fromUtf8("Tendances"), QString::fromUtf8("Séries populaires"),
                                           QString::fromUtf8("Chaînes en direct")}));
  EXPECT_EQ(FeaturedCarouselProbe::badge_label(*HomePageProbe::featured(page))->text(),
            QString::fromUtf8("T   SÉRIE"));
  EXPECT_EQ(FeaturedCarouselProbe::play_btn(*HomePageProbe::featured(page))->text(),
            QString::fromUtf8(" ▶  Lecture "));
  EXPECT_EQ(FeaturedCarouselProbe::info_btn(*HomePageProbe::featured(page))->text(),
            QString::fromUtf8(" ⓘ  Plus d'infos "));
  // The buttons get their real sizes only once the page is laid out, so it is shown before they
  // are measured.
  page.resize(1000, 700);
  page.show();
  settle();
  // Translated labels may be longer than the English ones. A button must grow to its text, yet
  // keep the least width of 180 and the height of 45.
  for (QPushButton* b : {FeaturedCarouselProbe::play_btn(*HomePageProbe::featured(page)),
                         FeaturedCarouselProbe::info_btn(*HomePageProbe::featured(page))}) {
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->text().toStdString();
    EXPECT_GE(b->width(), 180);
    EXPECT_EQ(b->height(), 45);
  }
  // Two series come before the three movies, so two steps from the first slide lead to index 2,
  // the first movie.
  HomePageProbe::featured(page)->next_slide();
  HomePageProbe::featured(page)->next_slide();
  EXPECT_EQ(FeaturedCarouselProbe::badge_label(*HomePageProbe::featured(page))->text(), "T   FILM");

  db::set_setting(profile, "home_content", "Favorites");
  page.load_favorites(profile);
  settle();
  // No record is a favourite, so only the channels row is left, with the notice, which is looked
  // up here by its French text.
  EXPECT_NE(empty_favourites_label(page), nullptr);
  EXPECT_EQ(row_titles(page), (QStringList{QString::fromUtf8("Chaînes en direct")}));
}

TEST_F(HomePageTest, ARebuildStartsAtTheTop) {
  add_series(2);
  add_movies(3);
  add_channels(1);
  HomePage page;
  // Low enough for the content to be taller than the page; otherwise there would be nothing to
  // scroll.
  page.resize(1000, 400);
  page.show();
  page.load_favorites(profile);
  settle();
  QScrollBar* bar = HomePageProbe::scroll_area(page)->verticalScrollBar();
  // The scroll range is set when the layout has run, which may be some turns of the event loop
  // after the rebuild.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 2000));
  struct Case {
    const char* name;
    bool hidden_while_rebuilt;
  };
  // A hidden page may not be laid out until it is shown again, so the return to the top is checked
  // both ways.
  for (const Case& c : {Case{"shown", false}, Case{"hidden", true}}) {
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 0) << c.name;
    if (c.hidden_while_rebuilt) page.hide();
    page.load_favorites(profile);
    settle();
    page.show();
    settle();
    EXPECT_EQ(bar->value(), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Images

TEST_F(HomePageTest, PostersAskForTheirImagesOnceWhenThePageIsShown) {
  // With the bare record this makes 30 movies, just as many as the Trends row holds, so the rating
  // of -1 puts the bare one last but still in the row.
  add_movies(29);
  add_series(1);
  // One poster without any address, one whose image is missing.
  db::batch_insert("movies", db::RecordList{QVariantMap{{"profile_id", profile}, {"name", "Bare"}, {"rating", -1.0}}});
  add_channels(1);
  // The only channel's picture is missing. The reply is set before the page is shown, as that is
  // when requests start.
  provider.set_reply(art_key(600), gone_reply());
  HomePage page;
  page.resize(1000, 700);
  page.load_favorites(profile);
  // Time for a request sent too early to reach the provider, so that the zero counts below mean
  // something.
  QTest::qWait(50);
  for (int n : {0, 29, 200, 600}) EXPECT_EQ(provider.request_count(art_key(n)), 0) << "hidden page asks nothing";

  page.show();
  const QList<PosterWidget*> posters = page.posters();
  ASSERT_EQ(posters.size(), 30 + 1 + 1);
  // All of them, also those far outside the row's view.
  ASSERT_TRUE(wait_until([&] {
    int done = 0;
    for (PosterWidget* p : posters) done += p->has_image() ? 1 : 0;
    // The 29 numbered movies and the series. The bare movie and the channel never get a picture,
    // so waiting for all 32 would not end.
    return done == 29 + 1;
  })) << "posters with an image arrived";
  ASSERT_TRUE(wait_until([&] { return provider.request_count(art_key(600)) == 1; }));
  ASSERT_TRUE(images_settled()) << "the missing image's answer has come";
  for (PosterWidget* p : posters) {
    if (PosterWidgetProbe::item(*p).value("name") == "Channel 0") {
      EXPECT_FALSE(p->has_image()) << "a missing image leaves the area empty";
      EXPECT_TRUE(PosterWidgetProbe::image_label(*p)->pixmap().isNull());
      // The middle of the 170 by 220 picture area, which must show its plain background.
      EXPECT_EQ(PosterWidgetProbe::image_label(*p)->grab().toImage().pixelColor(85, 110),
                QColor("#222222"));
    }
  }
  for (int n = 0; n < 29; ++n) EXPECT_EQ(provider.request_count(art_key(n)), 1) << n;
  for (PosterWidget* p : posters) {
    if (PosterWidgetProbe::item(*p).value("name") == "Bare") {
      // Without an address there is nothing to ask for, so the poster must not even count as
      // having asked.
      EXPECT_FALSE(PosterWidgetProbe::image_requested(*p));
    }
  }

  page.hide();
  page.show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(images_settled());
  // Includes 600, the missing picture: a failed request is not repeated on showing the page again
  // either.
  for (int n : {0, 15, 28, 200, 600}) EXPECT_EQ(provider.request_count(art_key(n)), 1) << "never asked again: " << n;
  EXPECT_EQ(PosterWidgetProbe::image_label(*page.posters()[0])->pixmap().size(), QSize(170, 220));
}

TEST_F(HomePageTest, BackgroundFollowsTheShownSlide) {
  add_series(2);  // backdrops art(300..301) first, art(350..351) second of each
  HomePage page;
  page.resize(800, 600);
  page.show();
  page.load_favorites(profile);
  FeaturedCarousel* banner = HomePageProbe::featured(page);
  // The order of the two on the banner is read, not assumed. Ids start at 1, so id 2 becomes index
  // 1 and its first backdrop is art 301.
  const int first = FeaturedCarouselProbe::items(*banner)[0].value("series_id").toInt() - 1;
  const int second = FeaturedCarouselProbe::items(*banner)[1].value("series_id").toInt() - 1;
  ASSERT_TRUE(
      wait_until([&] { return !HomePageProbe::background_label(page)->pixmap().isNull(); }));
  EXPECT_EQ(provider.request_count(art_key(300 + first)), 1);
  EXPECT_EQ(provider.request_count(art_key(350 + first)), 0) << "only the first of joined backdrops";
  // Kept for comparison: the next slide's backdrop has arrived when the label's picture differs
  // from this one.
  const QImage shown = HomePageProbe::background_label(page)->pixmap().toImage();

  banner->next_slide();
  ASSERT_TRUE(wait_until(
      [&] { return HomePageProbe::background_label(page)->pixmap().toImage() != shown; }));
  EXPECT_EQ(provider.request_count(art_key(300 + second)), 1);

  // A backdrop that cannot be had leaves the background as it was.
  const QImage before = HomePageProbe::background_label(page)->pixmap().toImage();
  provider.set_reply(art_key(999), gone_reply());
  page.set_background_image(art(999));
  // Waits until the provider was asked and the callbacks for the address are gone. Before that, an
  // unchanged background would prove nothing.
  ASSERT_TRUE(wait_until([&] {
    return provider.request_count(art_key(999)) == 1 && !ImageCache::instance()->_callbacks.contains(art(999));
  }));
  QCoreApplication::processEvents();
  EXPECT_EQ(HomePageProbe::background_label(page)->pixmap().toImage(), before);
}

TEST_F(HomePageTest, RebuildsLeaveNoWidgetTimerOrPendingImageBehind) {
  add_movies(40);
  add_series(40);
  add_channels(20);
  HomePage page;
  page.resize(1000, 700);
  page.load_favorites(profile);
  ASSERT_TRUE(posters_placed(page));
  settle();
  // Counted after the first build has settled; later counts must equal it, whatever was discarded
  // meanwhile.
  const int objects = page.findChildren<QObject*>().size();
  // The one timer is the banner's.
  EXPECT_EQ(page.findChildren<QTimer*>().size(), 1);

  // Counts timers of discarded banners too, as long as these await deletion, and so tells a
  // stopped timer from one that is merely about to go.
  auto active_timers = [&] {
    int active = 0;
    for (QTimer* t : page.findChildren<QTimer*>()) active += t->isActive() ? 1 : 0;
    return active;
  };
  for (int i = 0; i < 200; ++i) {
    page.load_favorites(profile);
    ASSERT_EQ(active_timers(), 1) << "a discarded banner stops rotating at once";
    // Done only every tenth time, so that discarded widgets pile up in between as they would with
    // quick rebuilds.
    if (i % 10 == 9) settle();
  }
  ASSERT_TRUE(posters_placed(page));
  settle();
  EXPECT_EQ(page.findChildren<QObject*>().size(), objects);
  EXPECT_EQ(page.findChildren<QTimer*>().size(), 1);
  // Thirty movies, thirty series and fifteen channels.
  ASSERT_EQ(page.posters().size(), 75);

  // On screen, with every image held on its way: rebuilds switching between
  // the two kinds of rows discard posters whose requests are still pending.
  for (int n = 0; n < 700; ++n) provider.hold(art_key(n));
  page.show();
  for (int i = 0; i < 20; ++i) {
    // Nothing is a favourite here, so "Favorites" drops the movie and series posters and leaves
    // the channels. The last round, i = 19, is "Top Rated", which makes the counts below
    // comparable with the first build.
    db::set_setting(profile, "home_content", i % 2 == 0 ? "Favorites" : "Top Rated");
    page.load_favorites(profile);
    ASSERT_TRUE(posters_placed(page));  // the new posters are shown and ask
    settle();
  }
  EXPECT_EQ(page.findChildren<QObject*>().size(), objects);
  ASSERT_EQ(page.posters().size(), 75);

  // Waiting callbacks whose requester still lives: exactly the current posters'.
  QSet<QObject*> current;
  // Compared by address only, to tell the requesters on the page from others.
  for (PosterWidget* p : page.posters()) current.insert(p);
  int live_waiters = 0;
  int discarded_waiters = 0;
  for (const auto& list : ImageCache::instance()->_callbacks) {
    for (const auto& waiter : list) {
      // Waiters without an owner cannot be assigned to a poster, so they are left out.
      if (!waiter.has_owner) continue;
      // An owner that was set but now reads null has been deleted: such a waiter belonged to a
      // discarded poster.
      if (!waiter.owner) {
        ++discarded_waiters;
        continue;
      }
      // The page itself may be waiting as well, for the banner's backdrop, and is not counted
      // among the posters.
      EXPECT_TRUE(current.contains(waiter.owner) || waiter.owner == &page);
      if (current.contains(waiter.owner)) ++live_waiters;
    }
  }
  // All pictures are held, so each of the 75 posters must still have one waiting callback: none is
  // lost, and none is doubled by the rebuilds.
  EXPECT_EQ(live_waiters, 75);
  EXPECT_GT(discarded_waiters, 0) << "the test did discard posters with images on their way";

  for (int n = 0; n < 700; ++n) provider.release(art_key(n));
  ASSERT_TRUE(wait_until([&] {
    for (PosterWidget* p : page.posters()) {
      if (!p->has_image()) return false;
    }
    return true;
  }, 30000));
  // The callbacks of deleted posters must be cleared along with the rest once the answers come.
  ASSERT_TRUE(wait_until([] { return ImageCache::instance()->_callbacks.isEmpty(); }, 30000));
}

// A rebuild keeps the posters of pictures it still shows, and what it shows
// on each follows the new rows: record, click, mark and the neighbour keys.
TEST_F(HomePageTest, ARebuildOnTheSamePageFollowsTheNewRows) {
  add_movies(6);
  db::WatchItem movie;
  movie.item_id = 105;  // Movie 5, half watched: Continue Watching leads
  db::queue_watch_progress(profile, movie, 50000, 100000, false);
  ASSERT_TRUE(db::wait_history_writes(5000));
  HomePage page;
  page.resize(1280, 900);
  page.show();
  page.load_favorites(profile);
  ASSERT_EQ(row_titles(page), (QStringList{"Continue Watching", "Trends"}));
  auto all_shown = [&] {
    for (PosterWidget* p : page.posters()) {
      if (!p->has_image()) return false;
    }
    return true;
  };
  ASSERT_TRUE(wait_until(all_shown));
  // A QPointer turns null when its poster is deleted, so it shows later which ones were kept.
  // Movie 5 has two posters; the second insert, from Trends, replaces the first.
  QHash<QString, QPointer<PosterWidget>> before;
  for (PosterWidget* p : page.posters())
    before.insert(PosterWidgetProbe::item(*p).value("name").toString(), p);

  // Movie 3 leaves, a new best one comes, Movie 5 is unmarked (the first
  // row goes) and Movie 4 is watched.
  store_test::query("DELETE FROM movies WHERE name = 'Movie 3'", {}, 1000);
  // Rating 9.5 puts it ahead of Movie 5, so kept posters have to move one place. Picture 50 is
  // used by no other record.
  db::batch_insert("movies", db::RecordList{QVariantMap{{"profile_id", profile},
                                                        {"stream_id", 200},
                                                        {"name", "Movie 9"},
                                                        {"stream_icon", art(50)},
                                                        {"rating", 9.5}}});
  // Taking the mark off Movie 5 leaves nothing unfinished. The same item is then given id 104 to
  // mark Movie 4 as watched.
  db::queue_watched_mark(profile, movie, false);
  movie.item_id = 104;
  db::queue_watched_mark(profile, movie, true);
  ASSERT_TRUE(db::wait_history_writes(5000));
  page.load_favorites(profile);
  settle();

  EXPECT_EQ(row_titles(page), (QStringList{"Trends"}));
  // Rating order without Movie 3, led by the new record.
  EXPECT_EQ(poster_names(page),
            (QStringList{"Movie 9", "Movie 5", "Movie 4", "Movie 2", "Movie 1", "Movie 0"}));
  for (PosterWidget* p : page.posters()) {
    const QString name = PosterWidgetProbe::item(*p).value("name").toString();
    // The poster's address must agree with its new record, so a reused poster cannot show the
    // picture of another.
    EXPECT_EQ(PosterWidgetProbe::image_url(*p),
              PosterWidgetProbe::item(*p).value("stream_icon").toString())
        << name.toStdString();
    EXPECT_EQ(PosterWidgetProbe::title_label(*p)->text(), name);
    // Movie 4 alone has a mark. Movie 5 must have lost the 0.5 it carried before the rebuild.
    EXPECT_EQ(PosterWidgetProbe::watch_mark(*p), name == "Movie 4" ? QVariant(1.0) : QVariant())
        << name.toStdString();
    if (name != "Movie 9") {
      EXPECT_TRUE(p->has_image()) << "a picture still shown is kept: " << name.toStdString();
    }
  }
  ASSERT_TRUE(wait_until(all_shown));
  // Still one request each: kept posters do not ask again, and picture 50 is fetched for the new
  // one.
  for (int n : {0, 1, 2, 4, 5, 50}) EXPECT_EQ(provider.request_count(art_key(n)), 1) << n;

  for (const char* name : {"Movie 5", "Movie 4", "Movie 0"}) {
    // The pointer is tested first, as a deleted poster reads null, and then looked for among those
    // the page shows now.
    EXPECT_TRUE(before.value(name) && page.posters().contains(before.value(name).data()))
        << "kept: " << name;
  }

  QSignalSpy plain(&page, &HomePage::item_clicked);
  QSignalSpy resumed(&page, &HomePage::continue_clicked);
  // Movie 5, now second, was in Continue Watching before. Its click must be an ordinary one, with
  // nothing left of the entry to resume.
  for (int i : {0, 1}) QTest::mouseClick(page.posters()[i], Qt::LeftButton);
  ASSERT_EQ(plain.count(), 2);
  EXPECT_EQ(resumed.count(), 0);
  EXPECT_EQ(plain[0][0].toMap().value("name"), "Movie 9");
  EXPECT_EQ(plain[1][0].toMap().value("name"), "Movie 5");
  EXPECT_EQ(plain[1][1].toString(), "movie");
  // Right and Tab go by the row as shown, the new poster first.
  page.posters()[0]->setFocus();
  QTest::keyClick(page.posters()[0], Qt::Key_Right);
  EXPECT_TRUE(page.posters()[1]->hasFocus());
  // The focus chain is what Tab follows. It must match the new order, not the order in which the
  // posters were made.
  EXPECT_EQ(page.posters()[0]->nextInFocusChain(), page.posters()[1]);
  EXPECT_EQ(page.posters()[1]->nextInFocusChain(), page.posters()[2]);
}

// Coming back to the page (as from the player) shows what was saved
// meanwhile, in place: the scroll and the banner stay.
TEST_F(HomePageTest, ShownAgainItShowsTheHistorySavedMeanwhile) {
  add_movies(6);
  add_series(2);
  add_channels(3);
  HomePage page;
  // A low page, so that the rows need scrolling.
  page.resize(1280, 500);
  page.show();
  page.load_favorites(profile);
  ASSERT_EQ(row_titles(page), (QStringList{"Trends", "Popular Series", "Live Channels"}));
  QScrollBar* bar = HomePageProbe::scroll_area(page)->verticalScrollBar();
  ASSERT_TRUE(wait_until([&] { return bar->maximum() > 0; }));
  // Half-way, so that both a return to the top and a jump to the end would be noticed.
  bar->setValue(bar->maximum() / 2);
  const int scrolled = bar->value();
  // Compared as an address at the end: the same banner object must still be there, not an equal
  // new one.
  const FeaturedCarousel* banner = HomePageProbe::featured(page);
  // The mark of a poster in the rows after the first `from` posters.
  auto mark_of = [&](const QString& name, int from) {
    const QList<PosterWidget*> posters = page.posters();
    for (qsizetype i = from; i < posters.size(); ++i) {
      if (PosterWidgetProbe::item(*posters[i]).value("name") == name)
        return PosterWidgetProbe::watch_mark(*posters[i]);
    }
    // A text that equals no mark, so a missing poster is not taken for an unmarked one, whose mark
    // is an invalid QVariant.
    return QVariant(QStringLiteral("no poster"));
  };

  db::WatchItem movie;
  movie.item_id = 103;
  // Hide, save, show, with no call to load_favorites: being shown again is what must bring the new
  // history in.
  page.hide();
  db::queue_watch_progress(profile, movie, 40000, 100000, false);
  page.show();
  // value(0) gives an empty text when there are no posters, so checking during an update is
  // harmless.
  ASSERT_TRUE(wait_until([&] { return poster_names(page).value(0) == "Movie 3"; }));
  // The new Continue Watching poster, then the six movies, two series and three channels as
  // before.
  EXPECT_EQ(page.posters().size(), 1 + 6 + 2 + 3);
  EXPECT_EQ(row_titles(page).value(0), "Continue Watching");
  EXPECT_EQ(mark_of("Movie 3", 0), QVariant(0.4));
  // Searching from index 1 skips the Continue Watching poster and finds the one in Trends; 40000
  // of 100000 gives 0.4 on both.
  EXPECT_EQ(mark_of("Movie 3", 1), QVariant(0.4)) << "on the Trends poster too";
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_EQ(HomePageProbe::featured(page), banner);

  // Watched to the end: the row goes, the mark stays on the Trends poster.
  QSignalSpy resumed(&page, &HomePage::continue_clicked);
  page.hide();
  db::queue_watch_progress(profile, movie, 100000, 100000, true);
  page.show();
  // Without the Continue Watching poster eleven remain.
  ASSERT_TRUE(wait_until([&] { return page.posters().size() == 6 + 2 + 3; }));
  settle();
  EXPECT_EQ(row_titles(page), (QStringList{"Trends", "Popular Series", "Live Channels"}));
  EXPECT_EQ(mark_of("Movie 3", 0), QVariant(1.0));
  // The first poster is again an ordinary Trends one and must not resume anything.
  QTest::mouseClick(page.posters()[0], Qt::LeftButton);
  EXPECT_EQ(resumed.count(), 0);
}

// ---------------------------------------------------------------------------
// The store's top-rated read

TEST_F(HomePageTest, TopRatedReadGivesTheRowsOfAFullSort) {
  struct Case {
    const char* name;
    // Rating for row i of the case, from which the records are made; it may be null or a text.
    std::function<QVariant(int)> rating;
  };
  // The cases differ in how many rows stand near the top. With "few highly rated", 12 of the 16
  // rows at 9.5 belong to the tested profile, so a limit of 15 must go on into lower ratings,
  // while 1 need not. Ties make the id decide who falls inside the limit.
  const QList<Case> cases = {
      {"many highly rated", [](int i) { return QVariant(double(i % 100) / 10.0); }},
      {"few highly rated", [](int i) { return QVariant(i % 25 == 0 ? 9.5 : double(i % 70) / 10.0); }},
      {"none rated", [](int) { return QVariant(0.0); }},
      {"ties at the top", [](int i) { return QVariant(i % 3 == 0 ? 8.0 : 7.0); }},
      {"missing and text ratings", [](int i) {
         // Row 0 and multiples of 11 have no rating, and other multiples of 13 have a text. They
         // must come out where the database's own sort puts them.
         return i % 11 == 0 ? QVariant() : i % 13 == 0 ? QVariant("n/a") : QVariant(double(i % 90) / 10.0);
       }},
  };
  const qint64 other = db::add_profile("Other", "o", "o", "http://127.0.0.1:1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::clear_profile_content(profile);
    db::clear_profile_content(other);
    db::RecordList rows;
    for (int i = 0; i < 400; ++i) {
      // Every fourth row goes to the other profile, so 300 of 400 belong to the tested one and
      // foreign rows lie between them.
      rows << QVariantMap{{"profile_id", i % 4 == 0 ? other : profile}, {"name", QString("M%1").arg(i)},
                          {"rating", c.rating(i)}};
    }
    db::batch_insert("movies", rows);
    // 500 is more than the 300 rows there are, so that read must return them all.
    for (int limit : {1, 15, 30, 500}) {
      // The plain full sort is the reference. Newer ids come first among equal ratings, which
      // makes the expected order certain.
      const QStringList expected = names_of(store_test::query(
          "SELECT * FROM movies WHERE profile_id = ? ORDER BY rating DESC, id DESC LIMIT ?", {profile, limit}, 1000));
      EXPECT_EQ(names_of(db::read_top_rated("movies", profile, limit)), expected) << limit;
      // As many rows as the plain read without the tie-break.
      EXPECT_EQ(db::read_top_rated("movies", profile, limit).size(),
                store_test::query("SELECT * FROM movies WHERE profile_id = ? ORDER BY rating DESC LIMIT ?",
                                  {profile, limit}, 1000)
                    .size());
    }
  }
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(HomePageTest, FailureWhileRebuildingIsReportedAndKeepsWhatWasBuilt) {
  add_movies(3);
  add_series(2);
  // Without this table the read for the channels row fails, at a point when the banner and the
  // other two rows are already built.
  store_test::query("DROP TABLE live_channels", {}, 1000);
  HomePage page;
  // The message goes to standard output, so that is captured around the one call that prints it.
  testing::internal::CaptureStdout();
  page.load_favorites(profile);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HomePage Refresh Error: "), std::string::npos) << out;
  EXPECT_NE(out.find("live_channels"), std::string::npos) << out;
  ASSERT_NE(HomePageProbe::featured(page), nullptr);
  // Two series and three movies, all shown, as the banner has room for five.
  EXPECT_EQ(FeaturedCarouselProbe::items(*HomePageProbe::featured(page)).size(), 5);
  EXPECT_EQ(row_titles(page), (QStringList{"Trends", "Popular Series"}));
  // The page must belong to the new profile even though its rebuild did not finish.
  EXPECT_EQ(page.profile_id(), profile);
}

}  // namespace

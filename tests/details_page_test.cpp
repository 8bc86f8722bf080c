// Details page: fallbacks for every field, the score and title rules, the
// backdrop choice (stale ones never shown) and the heart; checked on
// hand-made answers and on the local provider's shapes.
#include "ui/details_page.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>
#include <QUuid>
#include <chrono>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/details_page_probe.h"
#include "support/temp_workdir.h"
#include "support/store_test_calls.h"
#include "utils/api_handler.h"
#include "utils/image_cache.h"

namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The loopback picture addresses are compared as text, so the field tests do not depend on an
// image arriving.
const QString POSTER = "http://127.0.0.1:9/poster.png";
const QString COVER = "http://127.0.0.1:9/cover.png";

// Filled by position in shown() and in the case tables, so a change in field order has to be made
// in all of them.
struct Shown {
  QString title, nav, plot, genres, score, year, backdrop;
};

// The backdrop is the address the page has chosen, not the picture on screen. A page without one
// reads as "(none)", which keeps that case apart from an empty address.
Shown shown(const MediaDetailsPage& page) {
  return {MediaDetailsPageProbe::title_large(page)->text(),
          MediaDetailsPageProbe::nav_title(page)->text(),
          MediaDetailsPageProbe::plot_label(page)->text(),
          MediaDetailsPageProbe::genres_list(page)->text(),
          MediaDetailsPageProbe::score_badge(page)->text(),
          MediaDetailsPageProbe::year_badge(page)->text(),
          MediaDetailsPageProbe::current_bg_url(page).value_or("(none)")};
}

// EXPECT rather than ASSERT, so one wrong field does not hide the others in the same row.
void expect_shown(const MediaDetailsPage& page, const Shown& want) {
  const Shown got = shown(page);
  EXPECT_EQ(got.title, want.title);
  EXPECT_EQ(got.nav, want.nav);
  EXPECT_EQ(got.plot, want.plot);
  EXPECT_EQ(got.genres, want.genres);
  EXPECT_EQ(got.score, want.score);
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.backdrop, want.backdrop);
}

// A record and the provider's answer for it, and what the page then shows.
struct FieldCase {
  // Goes into SCOPED_TRACE, so a failure inside the shared helpers names its row.
  const char* what;
  QVariantMap record;
  // Raw JSON text, parsed just before use; this lets a row hold answers that are not objects, such
  // as a bare array.
  const char* answer;
  Shown want;
};

// Item type and button text depend on which setter filled the page and not on the row, so they are
// passed in beside the expected fields.
void expect_fields(const MediaDetailsPage& page, const Shown& want, const QString& item_type,
                   const QString& button) {
  expect_shown(page, want);
  EXPECT_EQ(MediaDetailsPageProbe::item_type(page), item_type);
  EXPECT_EQ(MediaDetailsPageProbe::watch_btn(page)->text(), button);
}

TEST(ScoreFormat, NumbersRoundToOneDecimalOtherTextsStay) {
  // Text that reads as a number is treated like a number: "7.26" gives 7.3, " 8 " loses its spaces
  // and "1e1" gives 10.0. Rounding can carry over, as 9.96 gives 10.0. A decimal comma is not read
  // as a number, so "7,5" comes back unchanged, as do "abc" and "n/A".
  const std::pair<ordered_json, QString> cases[] = {
      {"7.26", "7.3"}, {7, "7.0"},      {"0", "0.0"},     {7.5, "7.5"},   {"abc", "abc"},
      {"n/A", "n/A"},  {" 8 ", "8.0"},  {"10", "10.0"},   {9.96, "10.0"}, {"7,5", "7,5"},
      {-1, "-1.0"},    {"1e1", "10.0"},
  };
  for (const auto& [value, text] : cases) {
    // dump() keeps the quotes of a JSON string, so a failure tells the text "7.26" from the number
    // 7.26.
    EXPECT_EQ(provider_fields::format_score(value), text) << value.dump();
  }
}

TEST(TitleSize, StepsByLength) {
  // The pairs sit on both sides of each step: 15, 25 and 35 characters still get the larger size,
  // one more character gets the next smaller one.
  const std::pair<int, int> cases[] = {{1, 80}, {15, 80}, {16, 65}, {25, 65}, {26, 55}, {35, 55}, {36, 45}, {200, 45}};
  for (const auto& [length, size] : cases) EXPECT_EQ(MediaDetailsPage::title_font_size(length), size) << length;
}

// Each test gets a fresh fixture, but the rows of a table share one page, so they also check that
// nothing from the row before stays behind. Members are destroyed in reverse order, so workdir
// outlives page.
class DetailsPageTest : public ::testing::Test {
 protected:
  // The page is a member and is already built when this runs, so its constructor cannot count on
  // the database or the profile prepared here.
  void SetUp() override {
    // Replaced before add_profile is given a password, so the test's login goes to a store in
    // memory.
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    profile = db::add_profile("Test", "demo", "demo", "http://127.0.0.1:9");
  }
  TempWorkdir workdir;
  qint64 profile = 0;
  MediaDetailsPage page;
};

TEST_F(DetailsPageTest, MovieFieldsFallBackInOrder) {
  // The record supplies the last fallbacks. "full" has a name, a usable rating and an icon; "bare"
  // has no name, a rating of 0.0 that counts as no score, and a cover instead of an icon.
  const QVariantMap full{{"id", 1}, {"name", "Arrival"}, {"rating", 6.1}, {"stream_icon", POSTER}};
  const QVariantMap bare{{"id", 2}, {"rating", 0.0}, {"cover", COVER}};
  // The record's name wins over movie_data's, and info's plot over movie_data's. The score is
  // sought in movie_data, then info, then the record. The number 0, null and empty text are passed
  // over, but the text "0" is a score: with movie_data 0 and info 7 the badge says 7.0, while with
  // movie_data "" and info "0" it says 0.0 although the record has 6.1. The backdrop goes from
  // backdrop_path (first entry of a list, or plain text) to movie_image, then to the record's
  // picture. The year falls back to 2025.
  const FieldCase cases[] = {
      {"everything present", full,
       R"({"info":{"plot":"Info plot","rating":"8.26","backdrop_path":["http://127.0.0.1:9/b1.jpg","http://127.0.0.1:9/b2.jpg"],"movie_image":"http://127.0.0.1:9/m.jpg"},
           "movie_data":{"name":"Other","plot":"MD plot","genre":"Sci-Fi","rating":"7.26","releasedate":"2019-05-02"}})",
       {"ARRIVAL", "Arrival", "Info plot", "Sci-Fi", "SCORE 7.3", "2019", "http://127.0.0.1:9/b1.jpg"}},
      {"answer not an object", full, R"([1,2])",
       {"ARRIVAL", "Arrival", "No description available.", "Global", "SCORE 6.1", "2025", POSTER}},
      {"PHP empty arrays", bare, R"({"info":[],"movie_data":[]})",
       {"UNKNOWN", "Unknown", "No description available.", "Global", "SCORE N/A", "2025", COVER}},
      {"name from movie_data, plot from movie_data, text backdrop", bare,
       R"({"info":{"plot":"","backdrop_path":"http://127.0.0.1:9/one.jpg","rating":7},"movie_data":{"name":"Heat","plot":"MD plot","rating":0,"releasedate":1995}})",
       {"HEAT", "Heat", "MD plot", "Global", "SCORE 7.0", "1995", "http://127.0.0.1:9/one.jpg"}},
      {"empty backdrop list falls to movie_image", full,
       R"({"info":{"backdrop_path":[],"movie_image":"http://127.0.0.1:9/m.jpg","rating":"0"},"movie_data":{"rating":""}})",
       {"ARRIVAL", "Arrival", "No description available.", "Global", "SCORE 0.0", "2025", "http://127.0.0.1:9/m.jpg"}},
      {"empty backdrop and no movie_image: the record's poster", full,
       R"({"info":{"backdrop_path":"","rating":null},"movie_data":{"rating":"abc","genre":null}})",
       {"ARRIVAL", "Arrival", "No description available.", "Global", "SCORE abc", "2025", POSTER}},
      {"null backdrop and series spelling of the date", full,
       R"({"info":{"backdrop_path":null},"movie_data":{"releaseDate":"2001-01-01","genre":42}})",
       {"ARRIVAL", "Arrival", "No description available.", "42", "SCORE 6.1", "2025", POSTER}},
      {"all ratings the number 0", bare, R"({"info":{"rating":0},"movie_data":{"rating":0}})",
       {"UNKNOWN", "Unknown", "No description available.", "Global", "SCORE N/A", "2025", COVER}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The same page is filled again for each row without a reset in between, so set_data has to
    // overwrite or clear what the last row left.
    page.set_data(c.record, ordered_json::parse(c.answer));
    expect_fields(page, c.want, "movies", QString::fromUtf8("Watch ▶"));
  }
}

// A series answer has no movie_data here, so each field goes from info to the record or to a fixed
// text. The date key is spelled releaseDate; the movie spelling releasedate is ignored and the
// year stays 2025. In the first row the rating "8.15" beats the record's 8.0 and rounds to 8.2.
TEST_F(DetailsPageTest, SeriesFieldsFallBackInOrder) {
  const QVariantMap full{{"id", 3}, {"name", "Dark"}, {"rating", 8.0}, {"stream_icon", POSTER}};
  // Neither name, rating nor picture, so the rows using it reach the last fallbacks: "Unknown",
  // "N/A" and no backdrop at all.
  const QVariantMap bare{{"id", 4}};
  const FieldCase cases[] = {
      {"everything present", full,
       R"({"info":{"name":"x","plot":"P","genre":"Crime","rating":"8.15","releaseDate":"2017-12-01","backdrop_path":["http://127.0.0.1:9/s1.jpg"],"cover":"http://127.0.0.1:9/c.jpg"}})",
       {"DARK", "Dark", "P", "Crime", "SCORE 8.2", "2017", "http://127.0.0.1:9/s1.jpg"}},
      {"movie spelling of the date is not read; cover after backdrop", full,
       R"({"info":{"releasedate":"2011-01-01","backdrop_path":"","cover":"http://127.0.0.1:9/c.jpg","rating":""}})",
       {"DARK", "Dark", "No description available.", "Global", "SCORE 8.0", "2025", "http://127.0.0.1:9/c.jpg"}},
      {"info as an empty array", bare, R"({"info":[],"episodes":[]})",
       {"UNKNOWN", "Unknown", "No description available.", "Global", "SCORE N/A", "2025", "(none)"}},
      {"name from info", bare, R"({"info":{"name":"Lost","rating":7}})",
       {"LOST", "Lost", "No description available.", "Global", "SCORE 7.0", "2025", "(none)"}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    page.set_series_data(c.record, ordered_json::parse(c.answer));
    expect_fields(page, c.want, "series", QString::fromUtf8("View Episodes ▶"));
  }
}

TEST_F(DetailsPageTest, TitleStyleFollowsTheLengthAndTextsArePlain) {
  // The two names have 15 and 16 characters, the two sides of the first size step, and show that
  // the computed size really reaches the label's style sheet.
  page.set_data({{"id", 1}, {"name", "Exactly15Chars!"}}, ordered_json::object());
  EXPECT_TRUE(MediaDetailsPageProbe::title_large(page)->styleSheet().contains("font-size: 80px;"));
  page.set_data({{"id", 1}, {"name", "Sixteen chars ok"}}, ordered_json::object());
  EXPECT_TRUE(MediaDetailsPageProbe::title_large(page)->styleSheet().contains("font-size: 65px;"));
  // QLabel detects markup by itself unless told otherwise, so a name from the provider could be
  // drawn as rich text. With PlainText the tags stay visible, and the large title upper-cases them
  // along with the rest.
  page.set_data({{"id", 1}, {"name", "<b>Bold</b>"}}, ordered_json::parse(R"({"info":{"plot":"<i>x</i>"}})"));
  for (QLabel* label :
       {MediaDetailsPageProbe::title_large(page), MediaDetailsPageProbe::nav_title(page),
        MediaDetailsPageProbe::plot_label(page), MediaDetailsPageProbe::genres_list(page)}) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(MediaDetailsPageProbe::title_large(page)->text(), "<B>BOLD</B>");
}

TEST_F(DetailsPageTest, WrappedTitleIsNeverCut) {
  // The same name runs at two window heights, since a low window is where the layout may squeeze
  // the title. The names have 22, 48 and 5 characters, so the sizes 65, 45 and 80 are all laid
  // out.
  const struct {
    const char* name;
    QSize size;
  } cases[] = {{"Frozen Harbor 1 (1975)", {944, 541}}, {"Frozen Harbor 1 (1975)", {944, 740}},
               {"A rather long title that surely wraps over lines", {944, 541}}, {"Short", {944, 541}}};
  // Real label heights are needed below, and a layout is applied to a page that is shown.
  page.show();
  for (const auto& c : cases) {
    page.resize(c.size);
    page.set_data({{"id", 1}, {"name", c.name}}, ordered_json::object());
    // Layout changes travel as posted events and handling one can post another, hence the second
    // round before measuring.
    QApplication::processEvents();
    QApplication::processEvents();
    const QLabel* t = MediaDetailsPageProbe::title_large(page);
    // heightForWidth is the height the wrapped text needs at the label's present width; anything
    // lower would cut off a line.
    EXPECT_GE(t->height(), t->heightForWidth(t->width())) << c.name << " " << c.size.height();
  }
}

TEST_F(DetailsPageTest, HeartWritesOneThenZeroAndEndsWhite) {
  db::batch_insert("movies", db::RecordList{QVariantMap{{"profile_id", profile}, {"stream_id", 5}, {"name", "Fav"}, {"is_favorite", 0}}});
  // The row is read back so that the page gets the record as the database holds it, not the
  // hand-made map.
  const QVariantMap record = store_test::query("SELECT * FROM movies", {}, 5000).first();
  page.set_data(record, ordered_json::object());
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(page)->styleSheet().contains("color: white;"));
  QTest::mouseClick(MediaDetailsPageProbe::fav_btn(page), Qt::LeftButton);
  // The click does not itself guarantee a finished write, so the favourites are counted after the
  // wait.
  ASSERT_TRUE(db::wait_favorite_writes(5000));
  EXPECT_EQ(db::get_favorites("movies", profile).size(), 1);
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(page)->styleSheet().contains("color: #ff4444;"));
  QTest::mouseClick(MediaDetailsPageProbe::fav_btn(page), Qt::LeftButton);
  ASSERT_TRUE(db::wait_favorite_writes(5000));
  EXPECT_EQ(db::get_favorites("movies", profile).size(), 0);
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(page)->styleSheet().contains("color: white;"));
  // The sign is the same in both states; the colour alone tells them apart.
  EXPECT_EQ(MediaDetailsPageProbe::fav_btn(page)->text(), QString::fromUtf8("❤"));
}

// The provider's detail shapes, read as the page reads them.
class DetailsFromProviderTest : public DetailsPageTest {
 protected:
  // The override hides the base version, so that one is called first. The provider has to be
  // started before its address is handed to the client.
  void SetUp() override {
    DetailsPageTest::SetUp();
    LocalProviderOptions options;
    options.size.movies = 16;
    options.size.series = 16;
    provider = std::make_unique<LocalProvider>(options);
    provider->start();
    client = std::make_unique<XtreamClient>(QString::fromStdString(provider->url()), "demo", "demo");
  }
  void TearDown() override {
    ImageCache* cache = ImageCache::instance();
    // The pages filled in a test ask for backdrops from the provider. The wait keeps the event
    // loop running until no request is active or queued, so none is still under way when the
    // provider stops. EXPECT lets the remaining teardown go on after a timeout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache->_active_requests == 0 && cache->_pending_queue.isEmpty(); }, 15000));
    // Drops the kept-open connections of the image downloads, which the client's reset below does
    // not touch.
    ImageCache::get_network_manager()->clearConnectionCache();
    client.reset();  // its open connection would hold the provider's stop
    provider->stop();
  }
  QString art(int n) const { return QString::fromStdString(provider->url()) + QString("/art/%1.png").arg(n); }
  std::unique_ptr<LocalProvider> provider;
  std::unique_ptr<XtreamClient> client;
};

TEST_F(DetailsFromProviderTest, MovieShapes) {
  struct Case {
    int index;
    QString score, year, genres, backdrop;
  };
  // Name, rating and icon are recognisable values of the record, so a row showing 5.5 or the icon
  // proves that the page fell back to it.
  const QVariantMap record{{"id", 9}, {"name", "Record Name"}, {"rating", 5.5}, {"stream_icon", "http://127.0.0.1:9/p.png"}};
  // An empty year means that the exact year is not fixed by the row; its length of four characters
  // is still checked.
  const Case cases[] = {
      {0, "SCORE 7.2", "", "Drama, Demo", art(600)},
      {3, "SCORE 7.0", "2019", "Comedy", "http://127.0.0.1:9/p.png"},
      {4, "SCORE n/A", "2025", "Global", art(604)},
      {5, "SCORE 5.5", "2025", "Global", "http://127.0.0.1:9/p.png"},
      {6, "SCORE 0.0", "2025", "Global", art(6)},
      {7, "SCORE 7.3", "", "Global", "http://127.0.0.1:9/p.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Movie ids start at 100000, so index 3 asks for 100003. The series test below passes its ids
    // as they are.
    const auto answer = client->get_movie_info(100000 + c.index);
    ASSERT_TRUE(answer.has_value());
    page.set_data(record, *answer);
    EXPECT_EQ(MediaDetailsPageProbe::title_large(page)->text(), "RECORD NAME");
    EXPECT_EQ(MediaDetailsPageProbe::score_badge(page)->text(), c.score);
    if (!c.year.isEmpty()) {
      EXPECT_EQ(MediaDetailsPageProbe::year_badge(page)->text(), c.year);
    }
    EXPECT_EQ(MediaDetailsPageProbe::year_badge(page)->text().size(), 4);
    EXPECT_EQ(MediaDetailsPageProbe::genres_list(page)->text(), c.genres);
    EXPECT_EQ(MediaDetailsPageProbe::current_bg_url(page).value_or("(none)"), c.backdrop);
  }
}

TEST_F(DetailsFromProviderTest, SeriesShapes) {
  struct Case {
    int id;
    QString score, year, backdrop;
  };
  // A rating of 0.0 counts as none, so "N/A" shows where the answer has no usable score either,
  // and the "0.0" of id 8 must come from the answer.
  const QVariantMap record{{"id", 9}, {"name", "Series Record"}, {"rating", 0.0}, {"stream_icon", "http://127.0.0.1:9/s.png"}};
  const Case cases[] = {
      {1, "SCORE 8.1", "2019", art(500)}, {4, "SCORE 7.0", "2025", art(503)},
      {5, "SCORE N/A", "2025", "http://127.0.0.1:9/s.png"}, {6, "SCORE n/A", "2025", art(5)},
      {7, "SCORE N/A", "2025", art(6)},   {8, "SCORE 0.0", "2019", art(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto answer = client->get_series_info(c.id);
    ASSERT_TRUE(answer.has_value());
    page.set_series_data(record, *answer);
    EXPECT_EQ(MediaDetailsPageProbe::score_badge(page)->text(), c.score);
    EXPECT_EQ(MediaDetailsPageProbe::year_badge(page)->text(), c.year);
    EXPECT_EQ(MediaDetailsPageProbe::current_bg_url(page).value_or("(none)"), c.backdrop);
  }
}

TEST_F(DetailsFromProviderTest, AStaleBackdropIsNeverShown) {
  page.resize(800, 450);
  const std::string first_path = "/art/900.png";
  // A fresh query string for each run makes both addresses unknown to the image cache. A stored
  // copy would be shown without a request, and there would be nothing to hold.
  const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  const QString first = art(900) + "?t=" + token;
  const QString second = art(901) + "?t=" + token;
  // Set before the page asks for the picture, and given as the path without the query string.
  provider->hold(first_path);
  page.set_data({{"id", 1}, {"name", "One"}}, ordered_json{{"info", {{"backdrop_path", first.toStdString()}}}});
  // Makes sure the first download is really under way before the title changes; otherwise the
  // order under test might not occur.
  ASSERT_TRUE(provider->wait_held(first_path, 1, 5s));
  page.set_data({{"id", 2}, {"name", "Two"}}, ordered_json{{"info", {{"backdrop_path", second.toStdString()}}}});
  // The first picture is still held back, so the one that appears can only be the second.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !MediaDetailsPageProbe::bg_label(page)->pixmap().isNull(); }, 10000));
  const QImage shown_second = MediaDetailsPageProbe::bg_label(page)->pixmap().toImage();
  provider->release(first_path);
  // Callbacks are kept under the full address. Once the entry is gone, the late answer has been
  // dealt with, and the comparison below is not made too early.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ImageCache::instance()->_callbacks.contains(first); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(MediaDetailsPageProbe::bg_label(page)->pixmap().toImage(), shown_second);
  EXPECT_EQ(MediaDetailsPageProbe::current_bg_url(page), second);

  // A new title clears the old backdrop at once.
  page.set_data({{"id", 3}, {"name", "Three"}}, ordered_json::object());
  // Checked without running the event loop, so the clearing has to happen inside set_data itself.
  EXPECT_TRUE(MediaDetailsPageProbe::bg_label(page)->pixmap().isNull());
  EXPECT_FALSE(MediaDetailsPageProbe::current_bg_url(page).has_value());
}

}  // namespace

// Movie grid on a real profiles.db: paging, search rules, posters, the
// details fetch against the local provider, toasts and the player's heart.
#include "support/player_probe.h"
#include "ui/category_page.h"
#include "ui/image_scale.h"

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <chrono>
#include <cmath>
#include <memory>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/category_page_probe.h"
#include "support/details_page_probe.h"
#include "support/temp_workdir.h"
#include "support/ui_probe.h"
#include "utils/watch_rules.h"
#include "support/store_test_calls.h"
#include "ui/details_page.h"
#include "ui/player_widget.h"
#include "ui/watch_marks.h"
#include "utils/async_loader.h"
#include "utils/image_cache.h"

namespace {

using namespace std::chrono_literals;

// Names of the rows read so far, not of every match: right after "75" is chosen the list has 30
// entries although the grid has 75 rows.
QStringList tile_names(const CategoryPage& page) { return CategoryPageProbe::loaded_names(page); }

// Counts labels anywhere below the page by their exact text, whether visible or not. The count
// therefore falls only when a toast's label is gone, not when it is merely hidden.
int error_toasts(QWidget* page) {
  int n = 0;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (label->text() == QString::fromUtf8("⚠ Weak Internet Connection")) ++n;
  }
  return n;
}

// Forty movies give the provider the stream ids from 100000 on, enough for the thirty that
// category "30" uses. The media directory comes from the environment or else lies beside the test
// program, so an application object must exist before this runs.
LocalProviderOptions provider_options() {
  LocalProviderOptions options;
  options.size.movies = 40;
  const QByteArray media = qgetenv("TAVIK_MEDIA_DIR");
  options.media_dir =
      media.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath("media").toStdString()
                      : media.toStdString();
  return options;
}

// Categories: "30" holds exactly 30 movies whose stream ids are the provider's
// (100000..), "75" holds 75, "search" a few names for the matching rules,
// "bare" two movies without artwork.
class CategoryPageTest : public ::testing::Test {
 protected:
  // The memory store is in place before a profile with a password is added, and the provider runs
  // before its url goes into the profile and the poster addresses. The page is built last and
  // without a profile; show_page() hands it over.
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    provider.start();
    profile = db::add_profile("Test", "demo", "demo", QString::fromStdString(provider.url()));
    db::set_active_profile(profile);
    // A token per run: no poster comes from an older run's disk cache.
    token = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);

    db::RecordList cats;
    for (const char* ext : {"30", "75", "search", "bare"}) {
      cats << QVariantMap{{"profile_id", profile}, {"ext_id", ext}, {"name", QString("Cat %1").arg(ext)}, {"type", "movie"}};
    }
    db::batch_insert("categories", cats);

    db::RecordList rows;
    auto add = [&](const QString& cat, int stream_id, const QString& name, const QVariant& icon, int fav = 0) {
      // Ids that leave 7 when divided by 8 get no extension: 100007 does, so row 7 of category
      // "30" is the movie that plays as HLS. The rating of 6.5 is the same throughout, which lets
      // a test tell a provider's score from the stored one.
      rows << QVariantMap{{"profile_id", profile},       {"stream_id", stream_id},   {"name", name},
                          {"stream_type", "movie"},      {"category_id", cat},       {"stream_icon", icon},
                          {"is_favorite", fav},          {"rating", 6.5},
                          {"container_extension", stream_id % 8 == 7 ? QVariant() : QVariant("mp4")}};
    };
    // Poster numbers 0 to 29 here and 100 to 174 below do not overlap, so holding back one address
    // affects one tile.
    for (int i = 0; i < 30; ++i) {
      add("30", 100000 + i, QString("Thirty %1").arg(i, 2, 10, QChar('0')), art(i));
    }
    for (int i = 0; i < 75; ++i) add("75", 200000 + i, QString("Many %1").arg(i, 2, 10, QChar('0')), art(100 + i));
    int sid = 300000;
    for (const char* name : {"Abba Gold", "The Cab", "100% Pure", "Zorro", "Émile", "émile et moi", "Sport_1"}) {
      // These seven are the favourites of the fixture. With 30, 75 and the two bare ones they make
      // the total of 114 that many tests expect.
      add("search", ++sid, QString::fromUtf8(name), QVariant(), 1);
    }
    add("bare", 400001, "Bare One", QVariant());
    add("bare", 400002, "Bare Two", QVariant());
    db::batch_insert("movies", rows);

    page = std::make_unique<CategoryPage>("movies", "movie");
    page->resize(900, 600);
  }

  void TearDown() override {
    // Downloads still running would reach the next test's provider late.
    ImageCache* cache = ImageCache::instance();
    // Both the running and the queued downloads must be gone, as a queued one would start later.
    // The page is deleted after that, while the provider can still answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache->_active_requests == 0 && cache->_pending_queue.isEmpty(); }, 15000));
    page.reset();
    // Drops the connections kept open to this provider, so that no later request is sent over one
    // whose server has stopped.
    ImageCache::get_network_manager()->clearConnectionCache();
    provider.stop();
  }

  // The token is part of the address, and so of what the image cache looks up, which makes every
  // address new to this run.
  QString art(int n) const {
    return QString::fromStdString(provider.url()) + QString("/art/%1.png?t=%2").arg(n).arg(token);
  }

  // The window must be exposed before a test relies on tile positions, scroll ranges or paints. A
  // failed assertion here leaves only this helper, not the calling test.
  void show_page() {
    page->set_profile(profile);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  }

  // Emits the list's click signal for the row whose user data matches; this works for rows outside
  // the view too. "All Categories" carries no data and is chosen with an empty text, the
  // favourites carry "favorites". Emitting the signal does not by itself move the list's current
  // row, so a highlight seen afterwards is the page's doing.
  void choose(const QString& ext) {
    QListWidget* cats = CategoryPageProbe::cat_list(*page);
    for (int i = 0; i < cats->count(); ++i) {
      const QVariant value = cats->item(i)->data(Qt::UserRole);
      if ((ext.isEmpty() && !value.isValid()) || (value.isValid() && value.toString() == ext)) {
        Q_EMIT cats->itemClicked(cats->item(i));
        return;
      }
    }
    ADD_FAILURE() << "no category " << ext.toStdString();
  }

  // Pending layout work runs first, because the maximum is stale until then. The position is
  // rounded up: with a maximum of 101, a fraction of 0.5 gives 51. The second pass lets the paints
  // that ask for unread rows happen.
  void scroll_to(double fraction) {
    QCoreApplication::processEvents();
    QScrollBar* bar = CategoryPageProbe::list_view(*page)->verticalScrollBar();
    bar->setValue(int(std::ceil(bar->maximum() * fraction)));
    QCoreApplication::processEvents();
  }

  MediaDetailsPage& details() const { return *CategoryPageProbe::details_page(*page); }

  // A row that is not read yet has no record to open, so this is checked before the click.
  void click_tile(int row) {
    ASSERT_TRUE(CategoryPageProbe::grid(*page)->is_loaded(row));
    CategoryPageProbe::click_tile(*page, row);
  }

  // Members are destroyed in reverse order: a page still alive goes before the provider it talks
  // to, and the provider before the working directory.
  TempWorkdir workdir;
  LocalProvider provider{provider_options()};
  qint64 profile = 0;
  QString token;
  std::unique_ptr<CategoryPage> page;
};

// Large posters are reduced before Qt's smooth scale; the tile must look as
// Qt's own scale of the whole picture would, in every format a decode gives.
TEST(PosterScaleTest, ReducedPostersMatchQtsOwnSmoothScale) {
  // crop chooses between filling the whole box and cutting off the excess, and fitting the whole
  // picture inside it.
  struct Case {
    QSize size;
    QImage::Format format;
    bool crop;
  };
  const Case cases[] = {
      {{600, 900}, QImage::Format_RGB32, true},                  // halved twice
      {{601, 903}, QImage::Format_RGB32, true},                  // odd sides: the last column and row go
      {{1200, 1800}, QImage::Format_ARGB32_Premultiplied, true},  // with alpha
      {{640, 960}, QImage::Format_ARGB32, false},                 // converted first, kept whole
      {{500, 700}, QImage::Format_Grayscale8, true},
      {{2000, 300}, QImage::Format_RGB32, true},                  // too low to halve
      {{160, 230}, QImage::Format_RGB32, true},                   // small: Qt alone
  };
  const QSize box(MovieDelegate::POSTER_WIDTH, MovieDelegate::POSTER_HEIGHT);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " format " << c.format);
    // The picture is always painted in ARGB32 and converted afterwards, so every format starts
    // from the same pixels. A format without alpha loses the transparent left third.
    QImage source(c.size, QImage::Format_ARGB32);
    for (int y = 0; y < c.size.height(); ++y) {
      for (int x = 0; x < c.size.width(); ++x) {
        // Smooth shapes, so any fair reduction agrees with any other.
        const int r = 255 * x / c.size.width();
        const int g = int(127.5 + 127.5 * std::sin(y / 40.0));
        const int b = 255 * (x + y) / (c.size.width() + c.size.height());
        // Transparent on the left and opaque on the right, with a hard edge between them that
        // tests how alpha is averaged.
        const int a = x < c.size.width() / 3 ? 0 : 255;
        source.setPixel(x, y, qRgba(r, g, b, a));
      }
    }
    source = source.convertToFormat(c.format);
    const Qt::AspectRatioMode mode = c.crop ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio;
    // The reference. With crop, 600x900 grows to cover the 150x220 box as 150x225, and the copy
    // below drops two rows at the top and three at the bottom.
    QImage expected = source.scaled(box, mode, Qt::SmoothTransformation);
    if (c.crop) {
      expected = expected.copy((expected.width() - box.width()) / 2, (expected.height() - box.height()) / 2,
                               box.width(), box.height());
    }
    const QImage got = scale_image(source, box, c.crop);
    ASSERT_EQ(got.size(), expected.size());
    // An opaque poster must not gain an alpha channel, nor a transparent one lose it.
    EXPECT_EQ(got.hasAlphaChannel(), expected.hasAlphaChannel());
    // Both go to non-premultiplied ARGB32 so that the channels are comparable whatever format
    // either side came in.
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage o = got.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < e.height(); ++y) {
      for (int x = 0; x < e.width(); ++x) {
        const QRgb p = e.pixel(x, y);
        const QRgb q = o.pixel(x, y);
        // Colours count only where the reference is not fully transparent; behind zero alpha the
        // colour values mean nothing.
        worst = std::max({worst, std::abs(qAlpha(p) - qAlpha(q)),
                          qAlpha(p) > 0 ? std::abs(qRed(p) - qRed(q)) : 0,
                          qAlpha(p) > 0 ? std::abs(qGreen(p) - qGreen(q)) : 0,
                          qAlpha(p) > 0 ? std::abs(qBlue(p) - qBlue(q)) : 0});
      }
    }
    // On the alpha edge the two differ by where within a source pixel or two
    // the edge falls; away from it they agree to a few levels.
    EXPECT_LE(worst, 140);
    int far = 0;
    for (int y = 0; y < e.height(); ++y) {
      for (int x = 0; x < e.width(); ++x) {
        const QRgb p = e.pixel(x, y);
        const QRgb q = o.pixel(x, y);
        // Restricted to pixels opaque on both sides, which leaves out the edge. The value is the
        // sum of the green and red differences, so the limit of 16 covers both together.
        if (qAlpha(p) == 255 && qAlpha(q) == 255) far = std::max(far, std::abs(qGreen(p) - qGreen(q)) + std::abs(qRed(p) - qRed(q)));
      }
    }
    EXPECT_LE(far, 16);
  }
}

// Before a profile is set, the sidebar has its two fixed entries, none of them highlighted, and
// the grid is empty.
TEST_F(CategoryPageTest, WithoutProfileTheFixedEntriesShowAndNothingIsRead) {
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->count(), 2);
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->item(0)->text(), "All Categories");
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->item(1)->text(), "FAVORITES");
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->currentRow(), -1);
  EXPECT_EQ(CategoryPageProbe::loaded(*page), 0);
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "0 items");
  EXPECT_EQ(CategoryPageProbe::search_input(*page)->placeholderText(), "Search...");
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->objectName(), "SidebarList");
  // The tests below rely on the order of these three: 0 is the grid, 1 the player and 2 the
  // details.
  EXPECT_EQ(page->stack()->count(), 3);
}

// The output is captured from the first load without a profile up to the background read of the
// last page, then compared line by line in order.
TEST_F(CategoryPageTest, LoadsPrintWhatTheyRead) {
  testing::internal::CaptureStdout();
  page->load_data();
  show_page();
  choose("75");
  scroll_to(1.0);  // the last page comes into view and is read in the background
  // Row 74 belongs to the page at offset 60. Rows 30 to 59 were jumped over and are not asked for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return CategoryPageProbe::grid(*page)->is_loaded(74); }, 10000));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string p = std::to_string(profile);
  const std::string lines[] = {
      "DEBUG: CategoryPage(movies) connect DB...",
      "DEBUG: CategoryPage (movies) - Cannot load: profile_id is None",
      "DEBUG: CategoryPage (movies) - Loading data for Profile: " + p + ", Category: None",
      "DEBUG: CategoryPage Loaded 30 items (offset 0, total 114)",
      "DEBUG: Populating list with 30 items...",
      "DEBUG: List population complete.",
      "DEBUG: CategoryPage (movies) - Loading data for Profile: " + p + ", Category: 75",
      "DEBUG: Loading more items from offset 60",
      "DEBUG: CategoryPage Loaded 15 items (offset 60, total 75)",
  };
  std::size_t from = 0;
  for (const std::string& line : lines) {
    // Each search begins after the previous match, which enforces the order while letting other
    // output stand in between. The line break in the pattern stops a line from matching the
    // beginning of a longer one.
    const std::size_t at = out.find(line + "\n", from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    from = at + 1;
  }
  // A page that cannot be read is reported and leaves the grid as it is.
  store_test::query("ALTER TABLE movies RENAME TO movies_gone", {}, 5000);
  // From here the table is missing under its name, so every read of movies fails until it is
  // renamed back.
  testing::internal::CaptureStdout();
  page->load_data(false);
  const std::string failed = testing::internal::GetCapturedStdout();
  EXPECT_NE(failed.find("Error loading movies data: "), std::string::npos) << failed;
  // 30 rows of the first page and 15 of the last, read before the failure and still there.
  EXPECT_EQ(CategoryPageProbe::loaded(*page), 45);
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "75 items");
  // So is a page read in the background, once: its tiles stay blank rather
  // than ask again with every paint.
  testing::internal::CaptureStdout();
  // The middle holds rows that have not been read, so their tiles ask for a page that cannot be
  // delivered.
  scroll_to(0.5);
  CategoryPageProbe::list_view(*page)->viewport()->repaint();
  ASSERT_TRUE(QTest::qWaitFor([&] { return CategoryPageProbe::grid(*page)->pending() == 0; }, 10000));
  // A second paint of the same blank tiles. If the failed page were asked for again, a read would
  // be pending right after it.
  CategoryPageProbe::list_view(*page)->viewport()->repaint();
  EXPECT_EQ(CategoryPageProbe::grid(*page)->pending(), 0);
  const std::string background = testing::internal::GetCapturedStdout();
  EXPECT_NE(background.find("Error loading movies data: "), std::string::npos) << background;
  EXPECT_EQ(CategoryPageProbe::loaded(*page), 45);
  store_test::query("ALTER TABLE movies_gone RENAME TO movies", {}, 5000);
}

// A total equal to one page is the edge case: the full page of 30 must not be taken as a sign that
// more rows follow.
TEST_F(CategoryPageTest, ExactlyThirtyRecordsLoadOnePageAndScrollingLoadsNothingMore) {
  show_page();
  choose("30");
  EXPECT_EQ(CategoryPageProbe::loaded(*page), 30);
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "30 items");
  ASSERT_GT(CategoryPageProbe::list_view(*page)->verticalScrollBar()->maximum(), 0)
      << "the test needs a scroll bar";
  scroll_to(1.0);
  EXPECT_EQ(CategoryPageProbe::loaded(*page), 30);
  // The offset has advanced by the one page that was read and stays there.
  EXPECT_EQ(CategoryPageProbe::current_offset(*page), 30);
}

// Rows in view that are not read yet ask for their pages; once the reads have
// landed every tile in view holds its record.
::testing::AssertionResult every_tile_in_view_is_read(const CategoryPage& page) {
  // Returns a result with a reason instead of failing on the spot, so the caller's line is
  // reported together with the row that stayed blank.
  QAbstractItemView* grid = CategoryPageProbe::list_view(page);
  grid->viewport()->repaint();  // the tiles in view ask now
  // Zero pending reads means that the pages asked for have landed or failed; the loop below tells
  // which.
  if (!QTest::qWaitFor([&] { return CategoryPageProbe::grid(page)->pending() == 0; }, 10000)) {
    return ::testing::AssertionFailure() << "reads still pending";
  }
  QCoreApplication::processEvents();
  const QRect view = grid->viewport()->rect();
  int shown = 0;
  for (int row = 0; row < grid->model()->rowCount(); ++row) {
    if (!CategoryPageProbe::tile_rect(page, row).intersects(view)) continue;
    ++shown;
    if (!CategoryPageProbe::grid(page)->is_loaded(row)) {
      return ::testing::AssertionFailure() << "row " << row << " in view is blank";
    }
  }
  // Without this, a grid with no tile in view would pass without having checked anything.
  if (shown == 0) return ::testing::AssertionFailure() << "no tile in view";
  return ::testing::AssertionSuccess();
}

TEST_F(CategoryPageTest, ABigWindowReadsEveryTileInViewWithoutScrolling) {
  page->resize(1900, 1300);
  show_page();
  choose("75");
  // More tiles fit than one page holds: the second page is read unasked.
  ASSERT_TRUE(CategoryPageProbe::tile_rect(*page, 30).intersects(
      CategoryPageProbe::list_view(*page)->viewport()->rect()));
  EXPECT_TRUE(every_tile_in_view_is_read(*page));
  // Row 30 is the first of the second page and was shown to be in view, so more than one page must
  // have been read without a scroll.
  EXPECT_GT(CategoryPageProbe::loaded(*page), 30);
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "75 items");
}

TEST_F(CategoryPageTest, TheScrollBarSpansEveryMatchAndItsEndShowsTheLastName) {
  show_page();
  choose("75");
  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  // The model has a row for every match from the start, read or not, so the scroll bar does not
  // grow while pages arrive.
  EXPECT_EQ(grid->model()->rowCount(), 75);
  ASSERT_EQ(CategoryPageProbe::loaded(*page), 30);
  scroll_to(1.0);
  ASSERT_TRUE(every_tile_in_view_is_read(*page));
  EXPECT_EQ(CategoryPageProbe::record(*page, 74).value("name").toString(), "Many 74");
  EXPECT_TRUE(CategoryPageProbe::tile_rect(*page, 74).intersects(grid->viewport()->rect()));
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "75 items");
  // Back in the middle, the rows skipped over are read as they come into view.
  scroll_to(0.5);
  ASSERT_TRUE(every_tile_in_view_is_read(*page));
  // The first and last pages were read before, the middle one just now, so the names come from
  // reads that landed out of order.
  QStringList names = tile_names(*page);
  EXPECT_EQ(names.first(), "Many 00");
  EXPECT_EQ(names.last(), "Many 74");
  // removeDuplicates returns how many it took out; a page read twice or placed in the wrong rows
  // would show here.
  EXPECT_EQ(names.removeDuplicates(), 0);
  QStringList sorted = names;
  // The numbers in the names are padded to two digits, so sorting as text equals sorting by
  // number.
  sorted.sort();
  EXPECT_EQ(names, sorted) << "each row holds its own record";
  // A new list starts at its top.
  CategoryPageProbe::search_input(*page)->setText("Many");
  EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "75 items");
}

// Uses real key events, so every keystroke runs a search. "ab" matches inside a name and without
// regard to case: "Abba Gold" and "The Cab".
TEST_F(CategoryPageTest, TypingThenDeletingShowsTheUnfilteredFirstPage) {
  show_page();
  const QStringList unfiltered = tile_names(*page);
  ASSERT_EQ(unfiltered.size(), 30);
  CategoryPageProbe::search_input(*page)->setFocus();
  QTest::keyClicks(CategoryPageProbe::search_input(*page), "ab");
  EXPECT_EQ(tile_names(*page), QStringList({"Abba Gold", "The Cab"}));
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "2 items");
  QTest::keyClick(CategoryPageProbe::search_input(*page), Qt::Key_Backspace);
  QTest::keyClick(CategoryPageProbe::search_input(*page), Qt::Key_Backspace);
  // Two deletions empty the field again. The first page has to come back exactly as it was, not
  // merely with the same count.
  EXPECT_EQ(tile_names(*page), unfiltered);
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "114 items");
}

// The favourites of the fixture are the seven names of "search", so both categories have to give
// the same names for the same text.
TEST_F(CategoryPageTest, SearchRulesAreTheSameInCategoriesAndFavourites) {
  struct Case {
    const char* category;
    const char* text;
    QStringList names;
  };
  const QStringList all_search = {"Abba Gold", "The Cab", "100% Pure", "Zorro", "Émile", "émile et moi", "Sport_1"};
  // "%" and "_" behave as wildcards: each alone matches all seven, and "0_ p" finds "100% Pure"
  // because "_" stands for one character. Spaces around the text are dropped, and case does not
  // matter, accented letters included.
  const Case cases[] = {
      {"search", "%", all_search},  // a wildcard in the store's pattern
      {"favorites", "%", all_search},  // favourites match as every category does
      {"search", "É", {"Émile", "émile et moi"}},  // the store folds case in every script
      {"favorites", "É", {"Émile", "émile et moi"}},
      {"search", "_", all_search},
      {"favorites", "t_1", {"Sport_1"}},
      {"favorites", "0_ p", {"100% Pure"}},  // "_" stands for the "%"
      {"search", "  zor  ", {"Zorro"}},
      {"favorites", "ZOR", {"Zorro"}},
      {"search", "nothing like it", {}},
  };
  show_page();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " / " + c.text);
    // Signals are blocked so that setting the text does not already search in the previous
    // category. The choice that follows then loads once, with the new category and the new text
    // together.
    CategoryPageProbe::search_input(*page)->blockSignals(true);
    CategoryPageProbe::search_input(*page)->setText(QString::fromUtf8(c.text));
    CategoryPageProbe::search_input(*page)->blockSignals(false);
    choose(c.category);
    EXPECT_EQ(tile_names(*page), c.names);
    EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(),
              QString("%1 items").arg(c.names.size()));
  }
}

// Four movies whose names, years, ratings and added times each give a
// different order.
void add_order_fixture(qint64 profile) {
  // Inserted in an order that is neither alphabetical nor by year, rating or time, so "Default
  // order" differs from every other choice. "Charlie" has no year in its name.
  db::batch_insert("categories", {QVariantMap{{"profile_id", profile}, {"ext_id", "order"},
                                              {"name", "Cat order"}, {"type", "movie"}}});
  db::RecordList rows;
  auto add = [&](int sid, const char* name, double rating, int added) {
    rows << QVariantMap{{"profile_id", profile}, {"stream_id", sid},   {"name", name},
                        {"stream_type", "movie"}, {"category_id", "order"}, {"rating", rating},
                        {"added", added},         {"container_extension", "mp4"}};
  };
  add(500001, "beta (2001)", 5, 300);
  add(500002, "Alpha (1999)", 9, 100);
  add(500003, "delta (2020)", 7, 200);
  add(500004, "Charlie", 8, 400);
  db::batch_insert("movies", rows);
}

// Names sort without regard to case, so "beta" comes between "Alpha" and "Charlie". Year, rating
// and added time run from high to low, and the movie without a year comes last under Year.
TEST_F(CategoryPageTest, SortChoicesOrderTheGridAndAreKeptPerProfile) {
  add_order_fixture(profile);
  struct Case {
    const char* choice;
    QStringList names;
  };
  const Case cases[] = {
      {"Default order", {"beta (2001)", "Alpha (1999)", "delta (2020)", "Charlie"}},
      {"Name A-Z", {"Alpha (1999)", "beta (2001)", "Charlie", "delta (2020)"}},
      {"Name Z-A", {"delta (2020)", "Charlie", "beta (2001)", "Alpha (1999)"}},
      {"Year", {"delta (2020)", "beta (2001)", "Alpha (1999)", "Charlie"}},
      {"Rating", {"Alpha (1999)", "Charlie", "delta (2020)", "beta (2001)"}},
      {"Recently added", {"Charlie", "beta (2001)", "delta (2020)", "Alpha (1999)"}},
  };
  show_page();
  choose("order");
  QComboBox* combo = CategoryPageProbe::sort_combo(*page);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const int index = combo->findText(c.choice);
    ASSERT_GE(index, 0);
    // The grid is compared directly afterwards, so the change has to reload it at once. For the
    // first case the index may already be current, in which case the names come from choosing the
    // category.
    combo->setCurrentIndex(index);
    EXPECT_EQ(tile_names(*page), c.names);
  }

  // A rebuilt page comes back in the last order; another profile keeps its own.
  combo->setCurrentIndex(combo->findText("Rating"));
  // The old page is deleted here and combo points into it, so the box is fetched again from the
  // new page below.
  page = std::make_unique<CategoryPage>("movies", "movie");
  show_page();
  EXPECT_EQ(CategoryPageProbe::sort_combo(*page)->currentText(), "Rating");
  choose("order");
  EXPECT_EQ(tile_names(*page), cases[4].names);
  const qint64 other = db::add_profile("Other", "demo", "demo", QString::fromStdString(provider.url()));
  page->set_profile(other);
  EXPECT_EQ(CategoryPageProbe::sort_combo(*page)->currentText(), "Default order");
  // The order is kept per kind of page as well: the series page of the same profile does not take
  // over "Rating" from the movies.
  CategoryPage series("series", "series");
  series.set_profile(profile);
  EXPECT_EQ(CategoryPageProbe::sort_combo(series)->currentText(), "Default order");
}

// A letter moves the current tile to the first name that starts with it, provided the names are in
// order. The total stays the same, so the jump is a move within the list and not a search.
TEST_F(CategoryPageTest, TypedLetterJumpsUnderANameOrder) {
  show_page();
  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  grid->setFocus();
  // Provider order has no letters to jump to: the key does nothing.
  EXPECT_FALSE(CategoryPageProbe::letter_bar(*page)->isEnabled());
  QTest::keyClick(grid, Qt::Key_Z);
  EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
  EXPECT_EQ(CategoryPageProbe::record(*page, 0).value("name").toString(), "Thirty 00");

  QComboBox* combo = CategoryPageProbe::sort_combo(*page);
  combo->setCurrentIndex(combo->findText("Name A-Z"));
  struct Case {
    const char* typed;
    const char* first;
  };
  // Folded names by code point: "100% pure", "abba gold", "bare ..",
  // "many 00..74", "sport_1", "the cab", "thirty 00..29", "zorro", "émile",
  // "émile et moi". A letter no name starts with lands where it would be.
  for (const Case& c : {Case{"m", "Many 00"}, Case{"T", "The Cab"}, Case{"é", "Émile"},
                        Case{"É", "Émile"}, Case{"z", "Zorro"}, Case{"1", "100% Pure"},
                        Case{"c", "Many 00"}}) {
    SCOPED_TRACE(c.typed);
    // Sent as the text a keyboard layout would give, accented letters too.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(c.typed));
    // Delivered directly to the grid. The key code is unknown, so the jump can go by the text
    // alone, as it must for letters without a key of their own.
    QApplication::sendEvent(grid, &press);
    ASSERT_GT(CategoryPageProbe::loaded(*page), 0);
    // "c" has no name of its own and lands on "Many 00", the next after the "bare" names. "é"
    // sorts after "z" because the order goes by code point.
    EXPECT_EQ(CategoryPageProbe::current_name(*page), c.first);
    EXPECT_TRUE(grid->visualRect(grid->currentIndex()).intersects(grid->viewport()->rect()))
        << "the grid shows where it landed";
    EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "114 items") << "the total stays";
  }
  // The bar beside the grid does the same.
  for (QToolButton* letter : CategoryPageProbe::letter_bar(*page)->findChildren<QToolButton*>()) {
    if (letter->text() == "S") letter->click();
  }
  EXPECT_EQ(CategoryPageProbe::current_name(*page), "Sport_1");
  // Under Z-A the letter's first name is its last in A-Z.
  combo->setCurrentIndex(combo->findText("Name Z-A"));
  QTest::keyClicks(grid, "s");
  EXPECT_EQ(CategoryPageProbe::current_name(*page), "Sport_1");
  QTest::keyClicks(grid, "m");
  // In descending order the highest of the "Many" names comes first, so the same letter leads to
  // the other end of its group.
  EXPECT_EQ(CategoryPageProbe::current_name(*page), "Many 74");
  // Every row before the letter stays in reach above it.
  scroll_to(0.0);
  // The jump may have skipped pages on its way. Scrolling back must find the rows above it,
  // starting with the last name of A-Z.
  ASSERT_TRUE(every_tile_in_view_is_read(*page));
  EXPECT_EQ(CategoryPageProbe::record(*page, 0).value("name").toString(), QString::fromUtf8("émile et moi"));
}

// Favourites keep the order in which they are stored: sorted by name, "Abba Gold" would come
// before the "Many" names.
TEST_F(CategoryPageTest, FavouritesPageInStorageOrder) {
  store_test::query("UPDATE movies SET is_favorite = 1 WHERE category_id = '75' AND stream_id % 2 = 0", {}, 5000);
  show_page();
  choose("favorites");
  // 38 of "75" and the 7 search names.
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "45 items");
  ASSERT_EQ(CategoryPageProbe::loaded(*page), 30);
  scroll_to(1.0);
  ASSERT_TRUE(every_tile_in_view_is_read(*page));
  const QStringList names = tile_names(*page);
  // More than one page, so the order is also checked across the boundary at row 30.
  ASSERT_EQ(names.size(), 45);
  EXPECT_EQ(names.first(), "Many 00");
  // Even ids are even numbers in the names, so position 37 holds number 74, and the search names
  // follow from 38.
  EXPECT_EQ(names[37], "Many 74");
  EXPECT_EQ(names[38], "Abba Gold");
  EXPECT_EQ(names.last(), "Sport_1");
  EXPECT_EQ(CategoryPageProbe::record(*page, 0)
                .value("stream_type")
                .toString(),
            "movie");
}

// load_categories() rebuilds the list, which loses its current row. The page has to set it again
// from the filter it holds, or the highlight and the shown records would disagree.
TEST_F(CategoryPageTest, CategoryReloadHighlightsTheFilterInForce) {
  show_page();
  choose("75");
  page->load_categories();
  ASSERT_GE(CategoryPageProbe::cat_list(*page)->currentRow(), 0);
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->currentItem()->data(Qt::UserRole).toString(), "75");
  choose("favorites");
  page->load_categories();
  // Row 1 is the fixed favourites entry, directly below "All Categories".
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->currentRow(), 1);

  // A category that is gone falls back to all records, highlighted.
  choose("bare");
  // Only the category's row is removed; its two movies stay, so the total under all records is
  // still 114.
  store_test::query("DELETE FROM categories WHERE ext_id = 'bare'", {}, 5000);
  page->load_categories();
  page->load_data();
  EXPECT_EQ(CategoryPageProbe::cat_list(*page)->currentRow(), 0);
  EXPECT_FALSE(CategoryPageProbe::current_category_id(*page).has_value());
  EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "114 items");
}

// The category is inserted before the page gets its profile, since the sidebar is filled at that
// point.
TEST_F(CategoryPageTest, ALongCategoryNameIsCutInsideTheColumnAndToldByItsToolTip) {
  const QString name =
      QStringLiteral("Movies | Science Fiction and Fantasy of the Seventies and Eighties");
  db::batch_insert(
      "categories",
      db::RecordList{QVariantMap{
          {"profile_id", profile}, {"ext_id", "long"}, {"name", name}, {"type", "movie"}}});
  show_page();
  QListWidget* cats = CategoryPageProbe::cat_list(*page);
  QListWidgetItem* row = nullptr;
  for (int i = 0; i < cats->count(); ++i) {
    if (cats->item(i)->data(Qt::UserRole).toString() == "long") row = cats->item(i);
  }
  ASSERT_NE(row, nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(cats->horizontalScrollBar()->maximum(), 0) << "the column never scrolls sideways";
  EXPECT_FALSE(cats->horizontalScrollBar()->isVisible());
  // The row may not reach beyond the visible width, which is what a name drawn in full would make
  // it do.
  EXPECT_LE(cats->visualItemRect(row).right(), cats->viewport()->rect().right());
  EXPECT_EQ(row->toolTip(), name);
}

// The role UserRole + 1 holds a tile's poster and UserRole + 2 a flag that goes with it. The
// second half checks that a poster arriving late is matched to its record and not just to a row
// number.
TEST_F(CategoryPageTest, PostersArriveScaledToTheTileAndOnlyOnTheTileThatAsked) {
  show_page();
  choose("30");
  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QVariant v = CategoryPageProbe::tile(*page, 0, Qt::UserRole + 1);
        return v.isValid() && !v.value<QPixmap>().isNull();
      },
      10000));
  EXPECT_EQ(CategoryPageProbe::tile(*page, 0, Qt::UserRole + 1).value<QPixmap>().size(), QSize(150, 220));
  EXPECT_TRUE(CategoryPageProbe::tile(*page, 0, Qt::UserRole + 2).toBool());

  // A poster held back while the grid is refilled with records without artwork.
  choose("75");
  const std::string held = "/art/100.png";
  // Placed before the repaint, which is what makes the tile ask for its poster. Number 100 belongs
  // to "Many 00", the tile in row 0.
  provider.hold(held);
  grid->viewport()->repaint();
  ASSERT_TRUE(provider.wait_held(held, 1, 5s));
  choose("bare");
  ASSERT_EQ(CategoryPageProbe::loaded(*page), 2);
  provider.release(held);
  const QString url = art(100);
  // The address leaves the cache's callbacks once its answer has been handed out, so from here on
  // the late poster has had its chance to land.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ImageCache::instance()->_callbacks.contains(url); }, 10000));
  QCoreApplication::processEvents();
  // Row 0 is now "Bare One", which has no artwork. A poster here would be the one "Many 00" asked
  // for.
  EXPECT_FALSE(CategoryPageProbe::tile(*page, 0, Qt::UserRole + 1).isValid());
  EXPECT_FALSE(CategoryPageProbe::tile(*page, 0, Qt::UserRole + 2).toBool());
}

// Walks through 270 tiles so that more posters arrive than the grid may keep, then returns to see
// the dropped ones fetched again.
TEST_F(CategoryPageTest, TilesFarFromViewLetTheirPostersGoAndGetThemBack) {
  db::batch_insert("categories", {QVariantMap{{"profile_id", profile}, {"ext_id", "long"}, {"name", "Cat long"}, {"type", "movie"}}});
  db::RecordList rows;
  for (int i = 0; i < 270; ++i) {
    rows << QVariantMap{{"profile_id", profile}, {"stream_id", 500000 + i}, {"name", QString("Long %1").arg(i)},
                        {"category_id", "long"}, {"stream_icon", art(1000 + i)}};
  }
  db::batch_insert("movies", rows);
  show_page();
  choose("long");
  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  QScrollBar* bar = grid->verticalScrollBar();
  auto poster_of = [&](int row) { return CategoryPageProbe::tile(*page, row, Qt::UserRole + 1); };
  ImageCache* cache = ImageCache::instance();
  // Every tile painted on the way down, its poster landed before moving on.
  for (int step = 0; step < 400 && !(CategoryPageProbe::loaded(*page) == 270 && bar->value() == bar->maximum()); ++step) {
    // Half a view per step leaves no row unpainted. The bar clamps values above its maximum, and
    // the limit of 400 steps ends the loop should the end never be reached.
    bar->setValue(bar->value() + grid->viewport()->height() / 2);
    grid->viewport()->repaint();  // blank tiles ask for their pages, read tiles for posters
    ASSERT_TRUE(QTest::qWaitFor([&] { return CategoryPageProbe::grid(*page)->pending() == 0; }, 10000));
    // The second paint is needed because a tile knows its poster's address only after its record
    // has been read.
    grid->viewport()->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache->_active_requests == 0 && cache->_pending_queue.isEmpty(); }, 10000));
    QTest::qWait(1);
  }
  ASSERT_EQ(CategoryPageProbe::loaded(*page), 270);
  const int last = CategoryPageProbe::loaded(*page) - 1;
  ASSERT_TRUE(QTest::qWaitFor([&] { return poster_of(last).isValid(); }, 10000));
  // The first tile is far from the view by now, so its poster and its flag must both have been
  // given up.
  EXPECT_FALSE(poster_of(0).isValid());
  EXPECT_FALSE(CategoryPageProbe::tile(*page, 0, Qt::UserRole + 2).toBool());
  int held = 0;
  for (int i = 0; i < CategoryPageProbe::loaded(*page); ++i) held += poster_of(i).isValid() ? 1 : 0;
  // 200 is below the 270 tiles painted, so the test fails if posters simply pile up.
  EXPECT_LE(held, 200);
  // Back at the top, the first tile asks again and shows its poster.
  bar->setValue(0);
  grid->viewport()->repaint();
  ASSERT_TRUE(QTest::qWaitFor([&] { return poster_of(0).isValid(); }, 10000));
  EXPECT_EQ(poster_of(0).value<QPixmap>().size(), QSize(150, 220));
}

// The file is placed where the cache looks for this address, and the address leads nowhere, so a
// poster on the tile can come only from the disk.
TEST_F(CategoryPageTest, APosterOnDiskIsReadAtTileSizeWithoutNetwork) {
  const QString url = "http://127.0.0.1:9/poster.jpg?t=" + token;  // nothing listens there
  QImage big(600, 900, QImage::Format_RGB32);
  big.fill(QColor(10, 200, 30));
  const QString file = ImageCache::_get_cache_path_static(url);
  ASSERT_TRUE(big.save(file, "JPG"));
  store_test::query("UPDATE movies SET stream_icon = ? WHERE name = 'Bare One'", {url}, 5000);
  show_page();
  choose("bare");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QVariant v = CategoryPageProbe::tile(*page, 0, Qt::UserRole + 1);
        return v.isValid() && !v.value<QPixmap>().isNull();
      },
      10000));
  const QImage shown = CategoryPageProbe::tile(*page, 0, Qt::UserRole + 1).value<QPixmap>().toImage();
  EXPECT_EQ(shown.size(), QSize(150, 220));
  // The middle of the tile is compared with a tolerance of 8, since JPEG does not keep colours
  // exactly.
  EXPECT_NEAR(QColor(shown.pixel(75, 110)).green(), 200, 8);
  QFile::remove(file);
}

// The columns fill the grid: what is left over is shared between the cells,
// not left as an empty strip at the right.
TEST_F(CategoryPageTest, ColumnsFillTheGridsWidth) {
  show_page();
  choose("75");
  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  constexpr int kMinGap = 10;
  for (int width : {1024 - 80, 1280 - 80, 1920 - 80}) {
    SCOPED_TRACE(width);
    page->resize(width, 700);
    QCoreApplication::processEvents();
    const int viewport = grid->viewport()->width();
    int left = viewport, right = 0, columns = 0;
    // The first row of tiles is recognised by the top of tile 0; the loop ends at the first tile
    // that lies lower.
    const int top = grid->visualRect(grid->model()->index(0, 0)).top();
    for (int i = 0; i < grid->model()->rowCount(); ++i) {
      const QRect r = grid->visualRect(grid->model()->index(i, 0));
      if (r.top() != top) break;
      EXPECT_EQ(r.size(), QSize(MovieDelegate::TILE_WIDTH, MovieDelegate::TILE_HEIGHT));
      left = std::min(left, r.left());
      // QRect::right() is left + width - 1, so one is added to get the edge behind the tile: a
      // tile at 10 that is 170 wide ends at 180.
      right = std::max(right, r.right() + 1);
      ++columns;
    }
    ASSERT_GT(columns, 1);
    // The gaps share the spare width: as much on the right as on the left,
    // give or take the rounding of one pixel per gap.
    const int empty_right = viewport - right;
    EXPECT_GE(left, kMinGap);
    EXPECT_LE(std::abs(empty_right - left), columns + 1) << columns << " columns, viewport " << viewport;
    // One more column and its gap would not have fitted. With a viewport of 900, four columns need
    // 730 and five need 910, so four is right and 220 spare pixels are shared by five gaps.
    EXPECT_GT((columns + 1) * MovieDelegate::TILE_WIDTH + (columns + 2) * kMinGap, viewport)
        << "room for another column";
  }
}

TEST_F(CategoryPageTest, TilePainterShowsSelectionPlaceholderAndName) {
  show_page();
  choose("bare");  // no artwork: placeholder, no "Loading..."
  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  grid->setCurrentIndex(grid->model()->index(0, 0));
  QCoreApplication::processEvents();
  // The picture is read with widget coordinates, which holds as long as one logical pixel is one
  // pixel of the picture.
  const QImage shot = grid->viewport()->grab().toImage();
  const QRect tile = CategoryPageProbe::tile_rect(*page, 0);
  const QRect other = CategoryPageProbe::tile_rect(*page, 1);
  ASSERT_EQ(tile.size(), QSize(170, 260));
  // The selection ring shows 3 px around the poster, on the selected tile only.
  EXPECT_EQ(QColor(shot.pixel(tile.left() + 8, tile.top() + 120)), QColor("#e50914"));
  EXPECT_NE(QColor(shot.pixel(other.left() + 8, other.top() + 120)), QColor("#e50914"));
  // Some white of the name below the poster.
  bool white = false;
  // Stops at the first bright pixel; it is enough that something of the name is drawn in this
  // strip.
  for (int y = tile.top() + 235; y < tile.top() + 260 && !white; ++y) {
    for (int x = tile.left(); x < tile.right() && !white; ++x) white = QColor(shot.pixel(x, y)).lightness() > 200;
  }
  EXPECT_TRUE(white);
}

TEST_F(CategoryPageTest, FavouriteTilesCarryAHeart) {
  store_test::query("UPDATE movies SET is_favorite = 1 WHERE name = 'Bare Two'", {}, 5000);
  show_page();
  choose("bare");
  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  QCoreApplication::processEvents();
  const QImage shot = grid->viewport()->grab().toImage();
  // Looks at one pixel in the middle of the heart, a little below half its height, and compares
  // the exact colour. heart_rect() is given the poster's rectangle, built here from the delegate's
  // own constants.
  auto heart_red = [&](int row) {
    const QRect tile = CategoryPageProbe::tile_rect(*page, row);
    const QRect poster(tile.left() + MovieDelegate::POSTER_X, tile.top() + MovieDelegate::POSTER_Y,
                       MovieDelegate::POSTER_WIDTH, MovieDelegate::POSTER_HEIGHT);
    const QRect heart = MovieDelegate::heart_rect(poster);
    return QColor(shot.pixel(heart.center().x(), heart.top() + heart.height() * 3 / 5)) == QColor("#e50914");
  };
  // Confirms which row is the favourite before the colours are judged.
  ASSERT_EQ(CategoryPageProbe::record(*page, 1).value("name").toString(), "Bare Two");
  EXPECT_FALSE(heart_red(0));
  EXPECT_TRUE(heart_red(1));
}

// The first fetch is held at the provider while a second one completes, so the answers arrive in
// the opposite order of the clicks.
TEST_F(CategoryPageTest, OnlyTheLatestDetailsFetchIsShown) {
  show_page();
  choose("30");
  provider.hold("get_vod_info/100001");
  click_tile(1);
  ASSERT_TRUE(provider.wait_held("get_vod_info/100001", 1, 5s));
  // A QPointer turns null when the loader is deleted, which tells later that the first fetch is
  // over without touching a dead object.
  QPointer<APILoaderThread> first = CategoryPageProbe::details_loader(*page);
  ASSERT_TRUE(first);
  ASSERT_NE(CategoryPageProbe::loading_toast(*page), nullptr);
  EXPECT_TRUE(CategoryPageProbe::loading_toast(*page)->isVisible());
  EXPECT_EQ(CategoryPageProbe::loading_toast(*page)->text(), "Fetching movie details...");

  click_tile(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 2; }, 10000));
  // Checked now and again after the held answer is released, because only the second check shows
  // that the late answer changed nothing.
  EXPECT_EQ(MediaDetailsPageProbe::title_large(details())->text(), "THIRTY 02");
  provider.release("get_vod_info/100001");
  // The superseded fetch has ended and its outcome has been dropped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
  EXPECT_EQ(MediaDetailsPageProbe::title_large(details())->text(), "THIRTY 02");
  // The title alone could be right while the record behind it is not, so the item is checked as
  // well.
  EXPECT_EQ(MediaDetailsPageProbe::current_item(details())->value("stream_id").toInt(), 100002);
  EXPECT_FALSE(CategoryPageProbe::loading_toast(*page)->isVisible());
}

// Leaving the page gives up the fetch: its answer arrives after hide() and must not switch to the
// details behind the user's back.
TEST_F(CategoryPageTest, AFetchPendingWhenThePageIsLeftIsDropped) {
  show_page();
  choose("30");
  provider.hold("get_vod_info/100003");
  click_tile(3);
  ASSERT_TRUE(provider.wait_held("get_vod_info/100003", 1, 5s));
  QPointer<APILoaderThread> pending = CategoryPageProbe::details_loader(*page);
  page->hide();
  EXPECT_FALSE(CategoryPageProbe::loading_toast(*page)->isVisible());
  provider.release("get_vod_info/100003");
  ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isNull(); }, 10000));
  QCoreApplication::processEvents();
  // The loader is gone and the queued events have run, so a switch that was still to come would
  // have happened by now.
  EXPECT_EQ(page->stack()->currentIndex(), 0);
}

TEST_F(CategoryPageTest, TwoErrorCausesWithinFiveSecondsShowOneToast) {
  show_page();
  choose("30");
  // An empty array where an object with the movie's details belongs makes the fetch fail. The
  // image error is raised first, which gives two unrelated causes in quick succession.
  provider.set_json("get_vod_info/100004", "[]");
  Q_EMIT ImageCache::instance()->connection_error("image host unreachable");
  click_tile(4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !CategoryPageProbe::details_loader(*page); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(error_toasts(page.get()), 1);
  EXPECT_EQ(page->stack()->currentIndex(), 0);

  // Five seconds later a new cause shows a new one.
  CategoryPageProbe::last_error_time(*page) -= 5.0;
  page->show_error_toast("again");
  // Two, because the first toast is still within its three seconds. The time of the last error was
  // moved back by hand so that the test does not have to wait five.
  EXPECT_EQ(error_toasts(page.get()), 2);
  // Each goes by itself after three seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return error_toasts(page.get()) == 0; }, 5000));
}

// Three places show whether a movie is a favourite: the player, the details page and the tile.
// Each is changed or read in turn, and the stored row is checked between them.
TEST_F(CategoryPageTest, PlayersHeartTurnsTheDetailsHeartRedAndTheTileFollows) {
  show_page();
  choose("30");
  click_tile(7);  // the provider's movie without container_extension
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 2; }, 10000));
  // The stored rating is 6.5, so 7.3 must come from the provider's answer.
  EXPECT_EQ(MediaDetailsPageProbe::score_badge(details())->text(), "SCORE 7.3");
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(details())->styleSheet().contains("color: white;"));
  QTest::mouseClick(MediaDetailsPageProbe::watch_btn(details()), Qt::LeftButton);
  EXPECT_EQ(page->stack()->currentIndex(), 1);
  // The record has no extension, so the expected address is built for "m3u8".
  const QString m3u8 = XtreamClient(QString::fromStdString(provider.url()), "demo", "demo")
                           .get_stream_url(100007, "m3u8", "movie");
  ASSERT_TRUE(QTest::qWaitFor([&] { return current_mrl(page->player()) == m3u8; }, 10000))
      << current_mrl(page->player()).toStdString();

  QTest::mouseClick(VLCPlayerWidgetProbe(page->player()).fav_btn(), Qt::LeftButton);
  // This is the id of the row in the database, not the stream id, and it is what get_favorites()
  // returns as "id".
  const qint64 id = CategoryPageProbe::current_player_item(*page)->value("id").toLongLong();
  EXPECT_EQ(CategoryPageProbe::current_player_item(*page)->value("is_favorite").toInt(), 1);
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(details())->styleSheet().contains("color: #ff4444;"));
  // The favourite is written in the background; the query below could miss it without this wait.
  ASSERT_TRUE(db::wait_favorite_writes(5000));
  const db::RecordList favs = db::get_favorites("movies", profile);
  EXPECT_TRUE(std::any_of(favs.begin(), favs.end(), [&](const QVariantMap& r) { return r.value("id").toLongLong() == id; }));

  QTest::mouseClick(CategoryPageProbe::back_btn(*page), Qt::LeftButton);
  EXPECT_EQ(page->stack()->currentIndex(), 0);
  // The record held by the grid has to change too, or the tile would show the old state until the
  // next reload.
  EXPECT_EQ(CategoryPageProbe::record(*page, 7)
                .value("is_favorite")
                .toInt(),
            1);

  // The heart on the details page is seen by the tile too.
  click_tile(7);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 2; }, 10000));
  // Opened again from the tile, the page starts with the state set in the player.
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(details())->styleSheet().contains("color: #ff4444;"));
  QTest::mouseClick(MediaDetailsPageProbe::fav_btn(details()), Qt::LeftButton);
  EXPECT_EQ(CategoryPageProbe::record(*page, 7)
                .value("is_favorite")
                .toInt(),
            0);
  EXPECT_TRUE(MediaDetailsPageProbe::fav_btn(details())->styleSheet().contains("color: white;"));
  page->player()->stop();
}

// The provider sends an item without an extension as HLS, the form its
// address asks for; it plays like any other.
TEST_F(CategoryPageTest, AMovieWithoutExtensionPlaysAsHls) {
  show_page();
  choose("30");
  click_tile(7);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 2; }, 10000));
  QTest::mouseClick(MediaDetailsPageProbe::watch_btn(details()), Qt::LeftButton);
  libvlc_media_player_t* vlc = VLCPlayerWidgetProbe(page->player()).player();
  // More than a second of playing time proves that the stream is really decoded, which an accepted
  // address alone would not.
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_media_player_get_time(vlc) > 1000; }, 20000))
      << player_state(page->player()) << " " << current_mrl(page->player()).toStdString();
  EXPECT_TRUE(current_mrl(page->player()).endsWith("/100007.m3u8"));
  EXPECT_FALSE(VLCPlayerWidgetProbe(page->player()).loading_label()->isVisible());
  page->player()->stop();
}

// A movie's place: saved on stop and shown on its tile, offered on its
// details page, the jump landing within a second of it, and playing to the
// end marks it watched; the tile's menu takes the mark back.
TEST_F(CategoryPageTest, MoviePlaceIsSavedResumedAndMarkedWatchedAtTheEnd) {
  db::WatchItem movie;
  movie.item_id = 100003;
  // Reads the stored state anew with each call, so it can be used inside the waits.
  auto state = [&] { return db::read_watch_state(profile, db::WatchKind::Movie, movie.item_id); };
  auto mark = [&] {
    return CategoryPageProbe::tile(*page, 3, watch_marks::ROLE_WATCH);
  };
  auto clip_time = [&] {
    return libvlc_media_player_get_time(VLCPlayerWidgetProbe(page->player()).player());
  };
  // A lambda without a result, as the assertion inside needs; it leaves only the lambda when it
  // fails.
  auto open_details = [&] {
    click_tile(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 2; }, 10000));
  };
  QPushButton* watch = MediaDetailsPageProbe::watch_btn(details());
  QPushButton* start_over = MediaDetailsPageProbe::start_over_btn(details());
  show_page();
  choose("30");
  open_details();
  // Nothing is stored yet, so there is no place to resume from and no choice to start over.
  EXPECT_EQ(watch->text(), QString::fromUtf8("Watch ▶"));
  EXPECT_FALSE(start_over->isVisibleTo(page.get()));
  QTest::mouseClick(watch, Qt::LeftButton);
  // Well past a tenth of the clip, where a place starts to count as begun.
  ASSERT_TRUE(QTest::qWaitFor([&] { return clip_time() > 3000; }, 20000))
      << player_state(page->player());
  // Back to the details, as the window's back goes: they offer the place.
  page->set_back_handler([&] {
    // Stopping is what saves the place, so it comes before the switch to the details. Returning
    // true tells the page that the step back has been dealt with.
    page->stop_playing();
    page->stack()->setCurrentIndex(2);
    return true;
  });
  QTest::mouseClick(CategoryPageProbe::back_btn(*page), Qt::LeftButton);
  // The place is written in the background, so the state is read only after the queue is empty.
  ASSERT_TRUE(db::wait_history_writes(5000));
  ASSERT_TRUE(state().has_value());
  EXPECT_GT(state()->position_ms, 1000);
  EXPECT_GT(state()->duration_ms, 10000);
  EXPECT_FALSE(state()->watched);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mark().isValid(); }, 5000));
  // A started movie's mark is a fraction of its length, below 1.
  EXPECT_LT(mark().toDouble(), 1.0);
  const QString left_at = watch::format_position(state()->position_ms);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return watch->text() == "Resume from " + left_at + QString::fromUtf8(" ▶"); }, 5000))
      << watch->text().toStdString();
  EXPECT_TRUE(start_over->isVisibleTo(page.get()));
  // Without the handler, the back buttons below return to the grid again.
  page->set_back_handler({});
  QTest::mouseClick(MediaDetailsPageProbe::back_btn(details()), Qt::LeftButton);

  // Written directly to get a place near the end: 10400 of 12000 ms is shown as 00:10 and leaves
  // little to play before the movie is over.
  db::queue_watch_progress(profile, movie, 10400, 12000, false);
  ASSERT_TRUE(db::wait_history_writes(5000));
  open_details();
  EXPECT_EQ(watch->text(), QString::fromUtf8("Resume from 00:10 ▶"));
  EXPECT_TRUE(start_over->isVisibleTo(page.get()));
  QTest::mouseClick(watch, Qt::LeftButton);
  // Played from the start, the clip would pass through its middle first.
  bool through_middle = false;
  qint64 landed = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        landed = clip_time();
        // The range ends one second before the saved place. A position seen between 4000 and 9400
        // means that the clip was played through instead of jumped.
        if (landed >= 4000 && landed < 9400) through_middle = true;
        return landed >= 9400;
      },
      20000));
  EXPECT_FALSE(through_middle);
  // With the lower limit of 9400 this allows one second on either side of 10400.
  EXPECT_LE(landed, 11400);
  // The clip runs on to its end by itself, which has to set the watched flag without a stop from
  // the user.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state() && state()->watched; }, 20000));
  QTest::mouseClick(CategoryPageProbe::back_btn(*page), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch_marks::is_watched(mark()); }, 5000));
  open_details();
  EXPECT_EQ(watch->text(), QString::fromUtf8("Watch ▶"));
  EXPECT_FALSE(start_over->isVisibleTo(page.get()));
  QTest::mouseClick(MediaDetailsPageProbe::back_btn(details()), Qt::LeftButton);

  QAbstractItemView* grid = CategoryPageProbe::list_view(*page);
  // Asks for the menu through the signal a right click would give. The menu does not block, so the
  // test can look for it among the grid's children.
  Q_EMIT grid->customContextMenuRequested(CategoryPageProbe::tile_rect(*page, 3).center());
  QMenu* menu = grid->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Mark as unwatched");
  menu->actions()[0]->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !mark().isValid(); }, 5000));
  // Taking the mark back removes the stored state altogether, including the place, so nothing is
  // offered for resuming.
  EXPECT_FALSE(state().has_value());
}

TEST_F(CategoryPageTest, QuittingWhilePlayingKeepsThePlace) {
  show_page();
  choose("30");
  page->play_item(CategoryPageProbe::record(*page, 5));
  libvlc_media_player_t* player = VLCPlayerWidgetProbe(page->player()).player();
  ASSERT_TRUE(QTest::qWaitFor([&] { return libvlc_media_player_get_time(player) > 1500; }, 20000));
  // Deletes the page in the middle of playback, without a stop before it. The place therefore has
  // to be saved while the page is being taken down.
  page.reset();
  ASSERT_TRUE(db::wait_history_writes(5000));
  const std::optional<db::WatchState> state =
      db::read_watch_state(profile, db::WatchKind::Movie, 100005);
  ASSERT_TRUE(state.has_value());
  // The position was already above 1500 ms when the page was deleted, so a lower value would be an
  // outdated one.
  EXPECT_GE(state->position_ms, 1500);
  EXPECT_FALSE(state->watched);
}

TEST_F(CategoryPageTest, AnotherProfileStartsOnAllOfItsRecordsOnTheGridWithNothingPlaying) {
  const qint64 other = db::add_profile("Other", "demo", "demo", QString::fromStdString(provider.url()));
  db::RecordList rows;
  // The other profile's movies use the category id "30" too, so a filter left over from the first
  // profile would still find three. That is why the category itself is checked and not only the
  // count.
  for (int i = 0; i < 3; ++i) {
    rows << QVariantMap{{"profile_id", other}, {"stream_id", 900 + i}, {"name", QString("Other %1").arg(i)},
                        {"stream_type", "movie"}, {"category_id", "30"}, {"is_favorite", 0}};
  }
  db::batch_insert("movies", rows);
  show_page();
  auto expect_fresh_start = [&] {
    EXPECT_FALSE(CategoryPageProbe::current_category_id(*page).has_value());
    EXPECT_EQ(CategoryPageProbe::cat_list(*page)->currentRow(), 0);
    EXPECT_EQ(CategoryPageProbe::search_input(*page)->text(), "");
    EXPECT_EQ(page->stack()->currentIndex(), 0);
    EXPECT_EQ(CategoryPageProbe::count_label(*page)->text(), "3 items");
    EXPECT_EQ(CategoryPageProbe::loaded(*page), 3);
  };

  // Favourites with a search as the first profile.
  CategoryPageProbe::search_input(*page)->setText("ab");
  choose("favorites");
  ASSERT_EQ(CategoryPageProbe::count_label(*page)->text(), "2 items");
  // Setting the profile that is already in force must not count as a change, or it would throw
  // away the user's filter.
  page->set_profile(profile);  // the same profile again keeps its filter
  EXPECT_EQ(CategoryPageProbe::current_category_id(*page), std::optional<QString>("favorites"));
  EXPECT_EQ(CategoryPageProbe::search_input(*page)->text(), "ab");
  page->set_profile(other);
  expect_fresh_start();

  // A movie playing for the first profile stops.
  page->set_profile(profile);
  choose("30");
  click_tile(7);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->stack()->currentIndex() == 2; }, 10000));
  QTest::mouseClick(MediaDetailsPageProbe::watch_btn(details()), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !current_mrl(page->player()).isEmpty(); }, 10000));
  // The player is on screen at this moment, so the change has to stop it, return to the grid and
  // load the new records.
  page->set_profile(other);
  expect_fresh_start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const libvlc_state_t s = player_state(page->player());
        // Either state means that nothing is playing; the wait is there because the stop may take
        // effect a little later.
        return s == libvlc_Stopped || s == libvlc_NothingSpecial;
      },
      10000))
      << player_state(page->player());
}

TEST_F(CategoryPageTest, DetailsAndPlaybackNeedAnActiveProfile) {
  show_page();
  choose("30");
  // Changed behind the page's back: its own profile is still set and its tiles are loaded, so the
  // refusal has to come from what is stored.
  store_test::query("UPDATE profiles SET is_active = 0", {}, 5000);
  click_tile(0);
  EXPECT_FALSE(CategoryPageProbe::details_loader(*page));
  // Null and not just hidden: the toast was never created, so the fetch was given up before it
  // began.
  EXPECT_EQ(CategoryPageProbe::loading_toast(*page), nullptr);
  page->play_item(CategoryPageProbe::record(*page, 0));
  EXPECT_EQ(page->stack()->currentIndex(), 0);
  // The provider has seen no details request, which also excludes one that was sent and then
  // dropped.
  EXPECT_EQ(provider.request_count("get_vod_info"), 0);
}

}  // namespace

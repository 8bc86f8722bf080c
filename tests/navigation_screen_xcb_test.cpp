// Where back leads, and the keys, in a real window logged in to the local
// provider: each row starts somewhere, goes on by a click or a key, and goes
// back by the button, Esc or Backspace.
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/category_page_probe.h"
#include "support/details_page_probe.h"
#include "support/main_window_probe.h"
#include "support/media_dir.h"
#include "support/player_probe.h"
#include "support/series_page_probe.h"
#include "support/temp_workdir.h"
#include "support/window_steps.h"
#include "ui/category_page.h"
#include "ui/details_page.h"
#include "ui/home_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/nav_history.h"
#include "ui/player_widget.h"
#include "ui/series_page.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QtTest/QTest>

#include <functional>

namespace {

// NavHistory is driven here with plain values and no window. Each walk is replayed as moves
// between neighbouring places, then back() is asked repeatedly and must give the listed places and
// after them nothing.
TEST(NavHistory, BackLeadsToThePlaceLeftLastSkippingPlayersAndTheCurrentPlace) {
  // A place is a page and a view within it. The player is {2, 1} and live is {1, 0}; since live
  // can be returned to and the player can't, the 1 given to set_not_returnable below is matched
  // against the view, not the page.
  const NavPlace home{0, 0}, grid{2, 0}, details{2, 2}, player{2, 1}, live{1, 0};
  struct Case {
    const char* name;
    std::vector<NavPlace> walk;  // places in the order shown
    std::vector<NavPlace> backs;  // where each back leads, in turn; then nothing
  } cases[] = {
      {"details from home", {home, details}, {home}},
      {"player from details", {home, grid, details, player}, {details, grid, home}},
      {"player left by the sidebar", {grid, details, player, live}, {details, grid}},
      {"the same place twice in a row counts once", {home, grid, grid, details}, {grid, home}},
      {"a round trip", {home, live, home}, {live, home}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHistory history;
    history.set_not_returnable(1);
    // The loop starts at 1 because each move needs the place before it: a walk of four places
    // makes three moves.
    for (std::size_t i = 1; i < c.walk.size(); ++i) history.moved(c.walk[i - 1], c.walk[i]);
    NavPlace at = c.walk.back();
    for (const NavPlace& expected : c.backs) {
      // back() is told the current place, so at has to follow each answer. For grid, details,
      // player, live: from live it gives details, skipping the player, then grid, then nothing.
      const std::optional<NavPlace> to = history.back(at);
      ASSERT_TRUE(to.has_value());
      EXPECT_EQ(to->page, expected.page);
      EXPECT_EQ(to->view, expected.view);
      at = *to;
    }
    // A place left over after the listed ones, such as a duplicate or a player, fails here.
    EXPECT_FALSE(history.back(at).has_value());
  }
  NavHistory endless;
  // The moves go round five pages. The last one, i = 999, leads from page 4 to page 0, which is
  // why the walk back starts at {0, 0}.
  for (int i = 0; i < 1000; ++i) endless.moved({i % 5, 0}, {(i + 1) % 5, 0});
  int steps = 0;
  NavPlace at{0, 0};
  // The loop ends only if going back uses up the history; a back() that recorded its own steps
  // could go on for ever.
  while (const std::optional<NavPlace> to = endless.back(at)) {
    at = *to;
    ++steps;
  }
  EXPECT_LE(steps, int(NavHistory::MAX_PLACES));
}

class NavigationTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body. The tests rely on window activation, exposure
    // and keyboard focus, so they run on the xcb platform only.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions options;
    options.size.live = 10;
    options.size.movies = 80;
    // The catalogue must be large enough for highlight_far_tile, which waits for 30 rows: 80
    // movies and 40 series are.
    options.size.series = 40;
    options.size.movie_categories = 2;
    options.size.series_categories = 2;
    options.media_dir = test_media_dir();
    provider = std::make_unique<LocalProvider>(options);
    provider->start();
    db::init_db();
    window = std::make_unique<MainWindow>();
    // The window size decides how many tiles fit on the first screen, and so whether the steps in
    // highlight_far_tile scroll at all.
    window->resize(1280, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(log_in(probe().login_page(), *provider));
    // The tests read titles from the database and from the grids, so they can't begin before the
    // sync has filled them.
    ASSERT_TRUE(wait_for_sync(*window)) << probe().status_label()->text().toStdString();
    window->activateWindow();
    // A widget has keyboard focus only while its window is active, so the focus checks and key
    // handling depend on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  MainWindowProbe probe() const { return MainWindowProbe(window.get()); }
  CategoryPage* movies() const { return probe().movies_page(); }
  SeriesPage* series() const { return probe().series_page(); }
  QAbstractItemView* grid(CategoryPage* page) const { return CategoryPageProbe::list_view(*page); }
  int page_index() const { return probe().stack()->currentIndex(); }

  // Shows the grid of `page` with a tile far down highlighted.
  void highlight_far_tile(int sidebar, CategoryPage* page) {
    // The MainWindow page constant also serves as index into the sidebar buttons, so for the pages
    // passed here both orders must agree.
    probe().nav_buttons()[sidebar]->click();
    ASSERT_TRUE(wait_for([&] { return grid(page)->model()->rowCount() >= 30; }, 10000));
    grid(page)->setFocus();
    // Starting from the first tile makes the twelve key presses cover the same path whatever was
    // highlighted before.
    grid(page)->setCurrentIndex(grid(page)->model()->index(0, 0));
    for (int i = 0; i < 12; ++i) QTest::keyClick(grid(page), Qt::Key_Right);
    ASSERT_GT(grid(page)->currentIndex().row(), 0);
    // With the bar at 0, the later check that the scroll position survives would also pass for a
    // grid that had been reset to the top.
    ASSERT_GT(grid(page)->verticalScrollBar()->value(), 0) << "the tile should lie below the first screen";
  }

  // Members are destroyed in reverse order: the window first, then the provider it talks to, then
  // the folder that holds the database. Reordering them would take these away from a window that
  // is still alive.
  TempWorkdir dir;
  std::unique_ptr<LocalProvider> provider;
  std::unique_ptr<MainWindow> window;
};

TEST_F(NavigationTest, BackLandsWhereTheUserCameFrom) {
  enum class Back { Button, Escape, Backspace };
  // The button is looked up when going back, since it depends on the view then shown: 1 is the
  // player, 2 the details, and the rest is taken to be the episodes list. A grid, view 0, has no
  // case here, so rows that use the button must arrive in another view.
  auto back_button = [&]() -> QWidget* {
    CategoryPage* page = page_index() == MainWindow::MOVIES ? movies() : static_cast<CategoryPage*>(series());
    switch (page->stack()->currentIndex()) {
      case 1:
        return CategoryPageProbe::back_btn(*page);
      case 2:
        return MediaDetailsPageProbe::back_btn(*CategoryPageProbe::details_page(*page));
      default:
        return EpisodesPageProbe::back_btn(*SeriesPageProbe::episodes_page(*series()));
    }
  };
  // Keys go to the window itself rather than to the focused widget, so the result doesn't depend
  // on where the preceding step left the focus.
  auto go_back = [&](Back how) {
    if (how == Back::Button) QTest::mouseClick(back_button(), Qt::LeftButton);
    if (how == Back::Escape) QTest::keyClick(window.get(), Qt::Key_Escape);
    if (how == Back::Backspace) QTest::keyClick(window.get(), Qt::Key_Backspace);
  };
  // This returns a predicate to be polled later. It copies page and view because both parameters
  // are gone by the time it runs.
  auto view_of = [&](CategoryPage* page, int view) {
    return [=, this] { return page_index() == (page == movies() ? MainWindow::MOVIES : MainWindow::SERIES) &&
                              page->stack()->currentIndex() == view; };
  };
  auto open_from_home = [&](const char* table, const char* type) {
    probe().btn_home()->click();
    const db::RecordList rows = db::read_top_rated(table, *profile_id_of(window->current_profile()), 1);
    ASSERT_FALSE(rows.empty());
    // The signal is emitted directly, so no poster has to be loaded or on screen; what is tested
    // starts with the window's reaction to it.
    Q_EMIT probe().home_page()->item_clicked(rows.front(), type);
  };

  // go performs the steps, arrived tells when they have taken effect, back is the way to return,
  // and landed tells where that must lead.
  struct Case {
    const char* name;
    std::function<void()> go;            // from where the row starts to where it goes
    std::function<bool()> arrived;
    Back back;
    std::function<bool()> landed;
  };
  // The rows share one window and run in order, some starting where the one before landed. The
  // Watch row needs the movie grid with its highlighted tile, and the last row needs the series
  // details. Moving or removing a row can break the next.
  const Case cases[] = {
      {"home movie poster, details, back button", [&] { open_from_home("movies", "movie"); },
       view_of(movies(), 2), Back::Button, [&] { return page_index() == MainWindow::HOME; }},
      {"home series poster, details, Esc", [&] { open_from_home("series", "series"); },
       view_of(series(), 2), Back::Escape, [&] { return page_index() == MainWindow::HOME; }},
      {"grid, Enter, details, Backspace",
       [&] {
         highlight_far_tile(MainWindow::MOVIES, movies());
         QTest::keyClick(grid(movies()), Qt::Key_Return);
       },
       view_of(movies(), 2), Back::Backspace, view_of(movies(), 0)},
      {"grid, Enter, details, Watch, player, back button",
       [&] {
         QTest::keyClick(grid(movies()), Qt::Key_Return);
         // The details open some time after the key press, so the Watch button is clicked only
         // once their view is showing.
         ASSERT_TRUE(wait_for(view_of(movies(), 2), 10000));
         QTest::mouseClick(MediaDetailsPageProbe::watch_btn(*CategoryPageProbe::details_page(*movies())), Qt::LeftButton);
       },
       view_of(movies(), 1), Back::Button, view_of(movies(), 2)},
      {"series details, Watch, episodes, Esc",
       [&] {
         highlight_far_tile(MainWindow::SERIES, series());
         // Key_Enter is the keypad key and Key_Return the main one. The movie rows use Return, so
         // both keys are covered.
         QTest::keyClick(grid(series()), Qt::Key_Enter);
         ASSERT_TRUE(wait_for(view_of(series(), 2), 10000));
         QTest::mouseClick(MediaDetailsPageProbe::watch_btn(*CategoryPageProbe::details_page(*series())), Qt::LeftButton);
       },
       view_of(series(), 3), Back::Escape, view_of(series(), 2)},
      {"episodes, Enter, player, Backspace",
       [&] {
         QTest::mouseClick(MediaDetailsPageProbe::watch_btn(*CategoryPageProbe::details_page(*series())), Qt::LeftButton);
         ASSERT_TRUE(wait_for(view_of(series(), 3), 10000));
         QListWidget* episodes = EpisodesPageProbe::episodes_list(*SeriesPageProbe::episodes_page(*series()));
         episodes->setFocus();
         // Row 1 is the second episode, so the series must have at least two.
         episodes->setCurrentRow(1);
         QTest::keyClick(episodes, Qt::Key_Return);
       },
       view_of(series(), 1), Back::Backspace, view_of(series(), 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.go();
    // A failed ASSERT inside go leaves only that lambda, so this wait is what stops the test when
    // the starting place was not reached.
    ASSERT_TRUE(wait_for(c.arrived, 10000)) << "page " << page_index();
    go_back(c.back);
    // This is an EXPECT, so a wrong landing is reported and the following rows still run.
    EXPECT_TRUE(wait_for(c.landed, 5000)) << "page " << page_index();
  }
  // Back from the details of a tile far down: the grid kept its place and its highlight.
  highlight_far_tile(MainWindow::MOVIES, movies());
  // Row and scroll position are noted before leaving, to be compared after the return.
  const int row = grid(movies())->currentIndex().row();
  const int scrolled = grid(movies())->verticalScrollBar()->value();
  QTest::keyClick(grid(movies()), Qt::Key_Return);
  // Without having seen the details open, the comparison could pass on a grid that was never left.
  ASSERT_TRUE(wait_for(view_of(movies(), 2), 10000));
  go_back(Back::Escape);
  ASSERT_TRUE(wait_for(view_of(movies(), 0), 5000));
  EXPECT_EQ(grid(movies())->currentIndex().row(), row);
  EXPECT_EQ(grid(movies())->verticalScrollBar()->value(), scrolled);
  // Backspace in a search field types; it does not leave the grid.
  QTest::keyClicks(CategoryPageProbe::search_input(*movies()), "ab");
  // The key goes to the field itself, as when typing: "ab" becomes "a" and the movie grid stays in
  // view.
  QTest::keyClick(CategoryPageProbe::search_input(*movies()), Qt::Key_Backspace);
  EXPECT_EQ(CategoryPageProbe::search_input(*movies())->text(), "a");
  EXPECT_TRUE(view_of(movies(), 0)());
}

TEST_F(NavigationTest, KeysActWhereverFocusIs) {
  // Ctrl+F: the page's search field.
  for (int sidebar : {int(MainWindow::MOVIES), int(MainWindow::SERIES)}) {
    probe().nav_buttons()[sidebar]->click();
    CategoryPage* page = sidebar == MainWindow::MOVIES ? movies() : static_cast<CategoryPage*>(series());
    // Focus is put on the grid first, so that finding it in the search field afterwards is the
    // work of Ctrl+F. The last round leaves the series page open, which the full screen steps
    // below build on.
    grid(page)->setFocus();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(wait_for([&] { return CategoryPageProbe::search_input(*page)->hasFocus(); }, 2000)) << sidebar;
  }
  // Esc leaves full screen entered from the sidebar, whatever has focus.
  probe().btn_fullscreen()->click();
  // Under X the window manager takes part in changing to full screen, so the state is waited for
  // rather than read at once.
  ASSERT_TRUE(wait_for([&] { return window->isFullScreen(); }, 5000));
  // A text field handles many keys itself, which makes it a demanding place from which Esc must
  // still leave full screen.
  CategoryPageProbe::search_input(*series())->setFocus();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_TRUE(wait_for([&] { return !window->isFullScreen(); }, 5000));
  EXPECT_EQ(page_index(), int(MainWindow::SERIES)) << "Esc in full screen only leaves full screen";

  // The player: Space pauses and plays, F goes full screen and Esc comes back.
  highlight_far_tile(MainWindow::MOVIES, movies());
  QTest::keyClick(grid(movies()), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return movies()->stack()->currentIndex() == 2; }, 10000));
  QTest::mouseClick(MediaDetailsPageProbe::watch_btn(*CategoryPageProbe::details_page(*movies())), Qt::LeftButton);
  VLCPlayerWidget* player = movies()->player();
  // Playback starts some time after the click, once the media has been opened, hence the longer
  // limit.
  ASSERT_TRUE(wait_for([&] { return player_state(player) == libvlc_Playing; }, 20000));
  ASSERT_TRUE(player->hasFocus()) << "the player takes the keys once it plays";
  QTest::keyClick(player, Qt::Key_Space);
  // Space toggles, so the paused state must be reached before the second press; otherwise that
  // press could act on the old state.
  EXPECT_TRUE(wait_for([&] { return player_state(player) == libvlc_Paused; }, 5000));
  QTest::keyClick(player, Qt::Key_Space);
  EXPECT_TRUE(wait_for([&] { return player_state(player) == libvlc_Playing; }, 5000));
  QTest::keyClick(player, Qt::Key_F);
  // The pointer is read right after the key press, so the full screen window must be created while
  // the key is being handled.
  QMainWindow* full = VLCPlayerWidgetProbe(player)._fullscreen_window();
  ASSERT_NE(full, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(full));
  QTest::keyClick(full, Qt::Key_Escape);
  // The probe is asked afresh on each poll, and full is not used after Esc, since the window it
  // points to may be gone by then.
  EXPECT_TRUE(wait_for([&] { return VLCPlayerWidgetProbe(player)._fullscreen_window() == nullptr; }, 5000));
  // View 1 is the player. Had Esc also counted as going back, the page would now show the details,
  // view 2.
  EXPECT_EQ(movies()->stack()->currentIndex(), 1) << "Esc leaving the player's full screen stays in the player";
}

}  // namespace

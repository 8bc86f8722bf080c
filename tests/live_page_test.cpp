// Live TV page on a real profiles.db, with the local provider for the EPG,
// stream addresses and logos, and the real libVLC player.
#include "ui/live_page.h"
#include "utils/guide_text.h"

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "credential_store.h"
#include "database.h"
#include "guide/catchup.h"
#include "local_provider.h"
#include "support/live_page_probe.h"
#include "support/player_probe.h"
#include "support/provider_profile.h"
#include "support/stored_guide.h"
#include "support/store_test_calls.h"
#include "ui/player_widget.h"
#include "utils/api_handler.h"
#include "utils/image_cache.h"

namespace {

using namespace std::chrono_literals;

// Polls with qWait, which keeps the event loop turning: replies, timers and queued signals the
// condition depends on could not arrive during a plain sleep. The condition is asked before the
// clock, so one that already holds returns at once, and one that comes true during the last wait
// still counts.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// The channel names in the order of the rows, taken from the stored records. The list fills in
// batches, so these are the rows loaded so far and not the whole category.
QStringList names_listed(QListWidget* list) {
  QStringList names;
  for (int i = 0; i < list->count(); ++i) {
    names << list->item(i)->data(Qt::UserRole).toMap().value("name").toString();
  }
  return names;
}

// 250 channels in category "10"; a handful of named ones in "20" for the
// search rules; a second profile with one category of its own.
class LivePageTest : public ProviderProfileTest {
 protected:
  LivePageTest() : ProviderProfileTest(with_test_media()) {}

  void SetUp() override {
    start_with_profile();
    // A second profile on the same provider, with a category and a channel of its own. Anything of
    // the first profile that shows after a switch to it is a leftover.
    other_profile =
        db::add_profile("Other", "demo", "demo", QString::fromStdString(provider.url()));

    db::RecordList cats;
    auto cat = [&](qint64 pid, const QString& ext, const QString& name) {
      cats << QVariantMap{{"profile_id", pid}, {"ext_id", ext}, {"name", name}, {"type", "live"}};
    };
    cat(profile, "10", "Big Bouquet");
    cat(profile, "20", "Search Corner");
    cat(profile, "30", "Empty Shelf");
    cat(other_profile, "99", "Other Profile Only");
    // A category of the same profile, but for movies: the type is changed on the record just
    // added. It is there to be left out of the live page's category list.
    cat(profile, "5", "Movies cat");
    cats.last()["type"] = "movie";
    db::batch_insert("categories", cats);

    db::RecordList rows;
    // Stream ids 1001 to 1250. The numbers in the names are padded to three digits, so sorting by
    // name and storage order give the same sequence.
    for (int i = 1; i <= 250; ++i) {
      rows << QVariantMap{{"profile_id", profile},
                          {"stream_id", 1000 + i},
                          {"name", QString("Channel %1").arg(i, 3, 10, QChar('0'))},
                          {"stream_type", "live"},
                          {"category_id", "10"},
                          {"stream_icon", QVariant()},
                          {"is_favorite", 0}};
    }
    // Counted up before use, so the names get 2001 to 2010 in the order written: City News is
    // 2001, NEWS 24 is 2002, Weather 2003, Ärzte TV 2004 and Sports 2009. Tests below use these
    // ids directly in addresses and counts.
    int sid = 2000;
    for (const char* name : {"City News", "NEWS 24", "Weather", "Ärzte TV", "ärzte plus",
                             "100% Hits", "Sport_1", "Sport 2", "Sports", "Newsroom Live"}) {
      rows << QVariantMap{
          {"profile_id", profile}, {"stream_id", ++sid},  {"name", QString::fromUtf8(name)},
          {"stream_type", "live"}, {"category_id", "20"}, {"is_favorite", 0}};
    }
    rows << QVariantMap{{"profile_id", other_profile}, {"stream_id", 9001},
                        {"name", "Foreign One"},       {"stream_type", "live"},
                        {"category_id", "99"},         {"is_favorite", 0}};
    db::batch_insert("live_channels", rows);

    // Built with the data in place but without a profile and not shown. A test chooses when to do
    // either, and those that need no window leave it hidden.
    page = std::make_unique<LivePage>();
    page->resize(1280, 720);
  }

  void TearDown() override {
    // The page goes first and takes its player and loaders with it, so that nothing still asks the
    // provider when it is stopped below.
    page.reset();
    // Idle keep-alive connections would hold the provider's stop.
    ImageCache::get_network_manager()->clearConnectionCache();
    provider.stop();
  }

  void show_page() {
    // Waiting for the window to be exposed matters to tests that look at visibility, send keys or
    // scroll, since those need a window that is really on screen.
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  }

  void choose_category(const QString& text) {
    for (int i = 0; i < LivePageProbe::cat_list(*page)->count(); ++i) {
      if (LivePageProbe::cat_list(*page)->item(i)->text() == text) {
        // Emits the list's signal instead of sending a mouse click, so it works while the page is
        // hidden and for rows scrolled out of view.
        Q_EMIT LivePageProbe::cat_list(*page)->itemClicked(LivePageProbe::cat_list(*page)->item(i));
        return;
      }
    }
    ADD_FAILURE() << "no category " << text.toStdString();
  }

  // Finds a row among those loaded so far; a channel in a later batch gives null. Reloading fills
  // the list anew, so look the row up again after one instead of keeping the pointer.
  QListWidgetItem* row_named(const QString& name) {
    for (int i = 0; i < LivePageProbe::list_view(*page)->count(); ++i) {
      auto* item = LivePageProbe::list_view(*page)->item(i);
      if (item->data(Qt::UserRole).toMap().value("name").toString() == name) return item;
    }
    return nullptr;
  }

  void click_channel(const QString& name) {
    QListWidgetItem* item = row_named(name);
    // An ASSERT leaves this helper alone, not the test that called it. The check is here to keep a
    // null item out of the signal.
    ASSERT_NE(item, nullptr) << name.toStdString();
    Q_EMIT LivePageProbe::list_view(*page)->itemClicked(item);
  }

  // Scrolls the channel list to its end, as a user dragging the bar would.
  void scroll_to_end() {
    // The bar's maximum is right only after the list has laid out its new rows, so events are run
    // before it is read. One call loads at most one further batch, which is why the tests call
    // this repeatedly.
    QCoreApplication::processEvents();
    QScrollBar* bar = LivePageProbe::list_view(*page)->verticalScrollBar();
    QTest::qWait(20);
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
  }

  // The address expected in the player, made by the client class itself with the profile's
  // credentials. A test compares it with what the player has open to tell which channel is
  // playing.
  QString stream_url(int stream_id) {
    XtreamClient client(QString::fromStdString(provider.url()), "demo", "demo");
    return client.get_stream_url(stream_id, "m3u8", "live");
  }

  // Id of the second profile, set in SetUp; 0 until then.
  qint64 other_profile = 0;
  std::unique_ptr<LivePage> page;
};

// Pins the state before any profile is set: texts, sizes, the clock and an empty list. has_more is
// already true, since no read has yet found the end.
TEST_F(LivePageTest, ConstructionBuildsTheThreePanelsAndReadsNothing) {
  EXPECT_EQ(LivePageProbe::categories_panel(*page)->objectName(), "CategoriesPanel");
  EXPECT_EQ(LivePageProbe::channels_panel(*page)->objectName(), "ChannelsPanel");
  EXPECT_EQ(LivePageProbe::cat_list(*page)->count(), 0);
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 0);
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "0");
  EXPECT_EQ(LivePageProbe::channels_header(*page)->text(), "CHANNELS");
  EXPECT_EQ(LivePageProbe::search_input(*page)->placeholderText(),
            QString::fromUtf8("🔍 Search channels..."));
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "Select a channel");
  EXPECT_EQ(LivePageProbe::fav_btn(*page)->text(), QString::fromUtf8("♥"));
  EXPECT_EQ(LivePageProbe::fav_btn(*page)->size(), QSize(40, 40));
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "No program information");
  EXPECT_EQ(LivePageProbe::epg_desc_label(*page)->text(),
            "Please select a channel to see what's playing.");
  EXPECT_EQ(LivePageProbe::top_bar(*page)->height(), 45);
  EXPECT_EQ(LivePageProbe::clock_timer(*page)->interval(), 1000);
  EXPECT_TRUE(LivePageProbe::clock_timer(*page)->isActive());
  EXPECT_EQ(LivePageProbe::batch_size(*page), 100);
  EXPECT_EQ(LivePageProbe::offset(*page), 0);
  EXPECT_TRUE(LivePageProbe::has_more(*page));
  EXPECT_FALSE(page->profile_id().has_value());
  // The grey heart, glyph-sized, before any channel is chosen.
  EXPECT_TRUE(LivePageProbe::fav_btn(*page)->styleSheet().contains("#555"));
  EXPECT_TRUE(LivePageProbe::fav_btn(*page)->styleSheet().contains("padding: 0px"));
  EXPECT_EQ(LivePageProbe::list_view(*page)->itemDelegate(), LivePageProbe::delegate(*page));
  EXPECT_EQ(LivePageProbe::delegate(*page)->parent(), LivePageProbe::list_view(*page));
  EXPECT_EQ(LivePageProbe::delegate(*page)->sizeHint({}, {}), QSize(100, 50));
  // The placeholder is app_logo.png beside the program (copied there by the build).
  const bool logo_present =
      QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath("app_logo.png"));
  // The icon is missing exactly when the file is missing, so the test holds with or without the
  // picture beside the program.
  EXPECT_EQ(ChannelDelegateProbe::placeholder(*LivePageProbe::delegate(*page)).isNull(),
            !logo_present);

  // load_data without a profile reads nothing.
  page->load_data();
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 0);
}

TEST_F(LivePageTest, ClockShowsLocalTimeWithTwoSpaces) {
  // Called directly, so the test need not wait for the one-second timer.
  page->update_clock();
  const QString text = LivePageProbe::clock_label(*page)->text();
  EXPECT_TRUE(
      QRegularExpression(R"(^\d{4}-\d{2}-\d{2}  \d{2}:\d{2}:\d{2}$)").match(text).hasMatch())
      << text.toStdString();
  EXPECT_EQ(text.left(10), QDate::currentDate().toString("yyyy-MM-dd"));
}

TEST_F(LivePageTest, CategoriesListAllFavoritesThenTheProfilesLiveCategories) {
  // Sets the id without loading anything. With load_categories() alone, the channel list has to
  // stay empty, which the last check confirms.
  page->set_profile_id(profile);
  page->load_categories();
  QStringList texts;
  QVariantList values;
  for (int i = 0; i < LivePageProbe::cat_list(*page)->count(); ++i) {
    texts << LivePageProbe::cat_list(*page)->item(i)->text();
    values << LivePageProbe::cat_list(*page)->item(i)->data(Qt::UserRole);
  }
  EXPECT_EQ(texts, (QStringList{"ALL CHANNELS", "FAVORITES", "RECENTLY WATCHED", "Big Bouquet",
                                "Search Corner", "Empty Shelf"}));
  // The rows carry their filter as data: no value at all for all channels, the words "favorites"
  // and "recent" for the two built-in lists, and the provider's category id as text for the rest.
  EXPECT_FALSE(values[0].isValid());
  EXPECT_EQ(values[1].toString(), "favorites");
  EXPECT_EQ(values[2].toString(), "recent");
  EXPECT_EQ(values[3].toString(), "10");
  EXPECT_EQ(LivePageProbe::cat_list(*page)->currentRow(), 0);
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 0) << "categories alone load no channels";
}

// Follows the list through its batches of 100: 100, 200, then 250 rows, while the count label
// shows the full number from the start. All channels together are 260, the 250 of the big category
// and the ten named ones.
TEST_F(LivePageTest, CategoryOf250ListsInBatchesAsTheUserScrolls) {
  show_page();
  page->set_profile(profile);
  // The count is of every matching channel, loaded or not.
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "260");
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 100);  // all channels: first batch only
  choose_category("Big Bouquet");
  EXPECT_EQ(LivePageProbe::current_category_id(*page), std::optional<QString>("10"));
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 100);
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "250");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)).first(), "Channel 001");

  scroll_to_end();
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 200);
  scroll_to_end();
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 250);
  // The third batch brought 50 rows, fewer than it could, yet the page still expects more. The end
  // is known after the next scroll, whose read comes back empty; the offset then stays at 250.
  EXPECT_TRUE(LivePageProbe::has_more(*page));
  scroll_to_end();
  EXPECT_FALSE(LivePageProbe::has_more(*page));
  EXPECT_FALSE(LivePageProbe::is_loading_more(*page));
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "250");
  EXPECT_EQ(LivePageProbe::offset(*page), 250);
  const QStringList names = names_listed(LivePageProbe::list_view(*page));
  EXPECT_EQ(names.size(), 250);
  // A set drops duplicates, so 250 distinct names among 250 rows means the batches neither overlap
  // nor leave a gap.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 250) << "no row read twice";

  // A scroll that stays above 90 % reads nothing.
  choose_category("Big Bouquet");
  QCoreApplication::processEvents();
  QScrollBar* bar = LivePageProbe::list_view(*page)->verticalScrollBar();
  // 85 % of the way is short of the mark at which the next batch is read, so the list keeps its
  // first 100 rows.
  bar->setValue(int(bar->maximum() * 0.85));
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 100);

  // A category without channels lists nothing.
  choose_category("Empty Shelf");
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "0");
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 0);
}

TEST_F(LivePageTest, ListByNameOrNumberKeptPerProfile) {
  // The order in which the set-up wrote the rows, which is also that of their stream ids.
  const QStringList by_number = {"City News", "NEWS 24", "Weather", "Ärzte TV", "ärzte plus",
                                 "100% Hits", "Sport_1", "Sport 2", "Sports", "Newsroom Live"};
  // Folded names by code point: " " before "_" before "s", "w" before "ä".
  const QStringList by_name = {"100% Hits", "City News", "NEWS 24", "Newsroom Live", "Sport 2",
                               "Sport_1", "Sports", "Weather", "ärzte plus", "Ärzte TV"};
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), by_number);
  QComboBox* combo = LivePageProbe::sort_combo(*page);
  combo->setCurrentIndex(combo->findText("By name"));
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), by_name);
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "10");

  // A new page object for the same profile: the order it shows can come only from what was stored,
  // not from the old combo box.
  page = std::make_unique<LivePage>();
  show_page();
  page->set_profile(profile);
  EXPECT_EQ(LivePageProbe::sort_combo(*page)->currentText(), "By name");
  choose_category("Search Corner");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), by_name);
  page->set_profile(other_profile);
  // The choice belongs to the first profile. The other one has made none and shows the order by
  // number.
  EXPECT_EQ(LivePageProbe::sort_combo(*page)->currentText(), "By number");
}

TEST_F(LivePageTest, FavouriteMarkedBetweenBatchesNeitherSkipsNorRepeatsARow) {
  show_page();
  page->set_profile(profile);  // all channels, 260 in all
  // Both channels are in the first batch, which is loaded, while the later ones are not. If
  // marking one moved it to the front of the storage order, the next read from offset 100 would
  // shift and repeat or miss rows.
  click_channel("Channel 005");
  LivePageProbe::fav_btn(*page)->click();
  click_channel("Channel 050");
  LivePageProbe::fav_btn(*page)->click();
  // 260 rows take 100, 100 and 60, then one empty read to learn that there are no more: three
  // scrolls after the first batch. The bound of four ends the loop should has_more stay true.
  for (int i = 0; i < 4 && LivePageProbe::has_more(*page); ++i) scroll_to_end();
  const QStringList names = names_listed(LivePageProbe::list_view(*page));
  EXPECT_EQ(names.size(), 260);
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 260);
  EXPECT_EQ(names.first(), "Channel 001");  // storage order, favourites not moved
  EXPECT_EQ(names.at(4), "Channel 005");
}

TEST_F(LivePageTest, SearchFollowsTheStoreMatcher) {
  page->set_profile(profile);
  // What is typed, and the names it should leave within "Search Corner". An empty list means that
  // nothing matches.
  struct Case {
    const char* typed;
    QStringList expected;  // within "Search Corner"
  };
  const std::vector<Case> cases = {
      {"zzz", {}},
      {"news", {"City News", "NEWS 24", "Newsroom Live"}},
      {"  NEWS ", {"City News", "NEWS 24", "Newsroom Live"}},  // trimmed, lower-cased
      {"ärzte", {"Ärzte TV", "ärzte plus"}},                   // case folded in every script
      {"ÄRZTE", {"Ärzte TV", "ärzte plus"}},
      {"c%news", {"City News"}},                               // "%" is a wildcard
      {"sport_", {"Sport_1", "Sport 2", "Sports"}},            // "_" is any one character
      {"0%", {"100% Hits"}},
  };
  choose_category("Search Corner");
  for (const Case& c : cases) {
    // The search runs as the text changes, with no delay to wait for, so the rows can be read on
    // the next line.
    LivePageProbe::search_input(*page)->setText(QString::fromUtf8(c.typed));
    QStringList got = names_listed(LivePageProbe::list_view(*page));
    // Both sides are sorted, since the cases are about which names match. The order of the rows is
    // tested elsewhere.
    got.sort();
    QStringList want = c.expected;
    want.sort();
    EXPECT_EQ(got, want) << c.typed;
    EXPECT_EQ(LivePageProbe::count_label(*page)->text(), QString::number(want.size())) << c.typed;
  }

  // The search applies within the category in force.
  LivePageProbe::search_input(*page)->setText("channel 00");
  // No name in this category holds the text. In the big one it fits Channel 001 to Channel 009,
  // which makes the nine rows found further down.
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 0);
  choose_category("ALL CHANNELS");
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 9);
  choose_category("Big Bouquet");
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 9);
  LivePageProbe::search_input(*page)->clear();
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 100);
}

TEST_F(LivePageTest, ReloadedCategoriesHighlightTheFilterInForce) {
  page->set_profile(profile);
  choose_category("Search Corner");
  // Reading the categories again rebuilds the rows. The highlight has to return to the chosen one,
  // found by its value, while the filter itself stays in force.
  page->load_categories();
  EXPECT_EQ(LivePageProbe::cat_list(*page)->currentItem()->text(), "Search Corner");
  EXPECT_EQ(LivePageProbe::current_category_id(*page), std::optional<QString>("20"));
  page->load_data();
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 10);

  choose_category("FAVORITES");
  page->load_categories();
  EXPECT_EQ(LivePageProbe::cat_list(*page)->currentItem()->text(), "FAVORITES");

  // Another profile lacks category "20": back to all of its channels.
  choose_category("Search Corner");
  page->set_profile(other_profile);
  EXPECT_EQ(LivePageProbe::cat_list(*page)->currentRow(), 0);
  // A filter kept from the former profile would list nothing here, so an id this profile lacks has
  // to be dropped, not just lose its highlight.
  EXPECT_FALSE(LivePageProbe::current_category_id(*page).has_value());
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), QStringList{"Foreign One"});
}

TEST_F(LivePageTest, RecentlyWatchedHoldsTheLast20PlayedNewestFirst) {
  page->set_profile(profile);
  choose_category("Big Bouquet");
  // 22 plays of 21 channels (one of them twice): the oldest one falls out.
  QStringList played;
  for (int i = 1; i <= 21; ++i) {
    const QString name = QString("Channel %1").arg(i, 3, 10, QChar('0'));
    click_channel(name);
    played.removeAll(name);
    played.prepend(name);
    // Channel 003 is played again after the tenth, so it moves up from near the end. Of the 21
    // distinct channels, 001 is then the oldest and falls out of the 20 kept.
    if (i == 10) {
      click_channel("Channel 003");
      played.removeAll("Channel 003");
      played.prepend("Channel 003");
    }
  }
  // Plays are written on another thread, so the list is read only when those writes have landed.
  ASSERT_TRUE(db::wait_history_writes(10000));
  QCoreApplication::processEvents();  // what the page does once they landed
  choose_category("RECENTLY WATCHED");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), played.mid(0, 20));
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "20");
  EXPECT_FALSE(names_listed(LivePageProbe::list_view(*page)).contains("Channel 001"));
  LivePageProbe::search_input(*page)->setText("02");
  // The search text fits 021, 020 and 002 among the channels kept, and they come newest first, in
  // the order of the history and not of the names.
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)),
            (QStringList{"Channel 021", "Channel 020", "Channel 002"}));
  LivePageProbe::search_input(*page)->clear();

  // Played from the list itself: the list keeps its order, so zapping
  // through it keeps its course; read again, the channel is first.
  click_channel("Channel 015");
  // Waiting for the write first makes the next check meaningful: the history has changed by now,
  // and the rows shown still keep their order.
  ASSERT_TRUE(db::wait_history_writes(10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), played.mid(0, 20));
  page->load_data();
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)).first(), "Channel 015");

  // Played from elsewhere (Home, the guide grid) while the list shows.
  page->play_item(row_named("Channel 020")->data(Qt::UserRole).toMap());
  // The record is taken whole from the store, as another page would hand it over, for a channel
  // that is not in the list yet.
  const QVariantMap weather = store_test::query("SELECT * FROM live_channels WHERE name = 'Weather'", {}, 1000).value(0);
  page->play_item(weather);
  QTRY_COMPARE_WITH_TIMEOUT(names_listed(LivePageProbe::list_view(*page)).value(0), QString("Weather"), 10000);
  // Weather came in at the top and the list was full, so the oldest entry had to leave.
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 20);

  // A refresh rewrites the channels with new local ids: the list follows the
  // provider's ids, and the reloaded categories keep it chosen.
  store_test::query("DELETE FROM live_channels WHERE profile_id = ? AND category_id = '20'", {profile}, 1000);
  // Local ids change while the stream ids stay as they are. A history that pointed at local ids
  // would find none of its channels after this.
  store_test::query("UPDATE live_channels SET id = id + 100000 WHERE profile_id = ?", {profile}, 1000);
  page->load_categories();
  page->load_data();
  EXPECT_EQ(LivePageProbe::cat_list(*page)->currentItem()->text(), "RECENTLY WATCHED");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)).value(0), "Channel 020")
      << "a channel the refresh removed is left out";

  // Another profile has its own, empty list.
  page->set_profile(other_profile);
  // The history is kept by profile, and the second one has played nothing.
  choose_category("RECENTLY WATCHED");
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 0);
}

TEST_F(LivePageTest, PageKeysAndThePlayersZapThroughTheListWithTheNameOverThePicture) {
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  click_channel("City News");
  QListWidget* list = LivePageProbe::list_view(*page);
  QLabel* caption = VLCPlayerWidgetProbe(page->player()).caption_label();
  // The keys wait until the player runs a live stream, because half of them go to the player
  // widget and are to move through channels there.
  ASSERT_TRUE(wait_until([&] { return page->player()->is_live(); }));
  const QStringList order = names_listed(list);
  ASSERT_EQ(order.size(), 10);

  // Which widget gets the key, the key, and the channel that should be chosen afterwards.
  struct Step {
    QWidget* target;
    int key;
    QString lands_on;
  };
  QWidget* player = page->player();
  // Starting at row 0 the steps land on rows 1, 2, 3, 2, 1, 0 and 0 again. Page down and plus go
  // forward, page up and minus go back, and both the list and the player take part in either
  // direction.
  const Step steps[] = {
      {list, Qt::Key_PageDown, order[1]}, {list, Qt::Key_Plus, order[2]},
      {player, Qt::Key_Plus, order[3]},   {player, Qt::Key_PageUp, order[2]},
      {list, Qt::Key_Minus, order[1]},    {player, Qt::Key_Minus, order[0]},
      {list, Qt::Key_PageUp, order[0]},  // the first row stops the zap
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    QTest::keyClick(step.target, Qt::Key(step.key));
    EXPECT_EQ(LivePageProbe::current_channel(*page)->value("name").toString(), step.lands_on);
    EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), step.lands_on);
    // The marked row has to move with the channel, since the next step starts from where this one
    // ended.
    EXPECT_EQ(list->currentRow(), order.indexOf(step.lands_on));
  }
  EXPECT_EQ(caption->text(), order[0]);
  EXPECT_TRUE(caption->isVisible());
  // The caption goes away by itself after CAPTION_MS. The five seconds on top are slack for a slow
  // machine.
  QTRY_VERIFY_WITH_TIMEOUT(caption->isHidden(), VLCPlayerWidget::CAPTION_MS + 5000);

  // The last row stops it too; the zapped-to channel plays.
  click_channel(order[8]);
  QTest::keyClick(list, Qt::Key_PageDown);
  // From the ninth of ten rows the first press reaches the last one, and the second has nowhere to
  // go and must not wrap round to the top.
  QTest::keyClick(list, Qt::Key_PageDown);
  EXPECT_EQ(LivePageProbe::current_channel(*page)->value("name").toString(), order[9]);
  EXPECT_EQ(caption->text(), order[9]);
  const QString url = stream_url(LivePageProbe::current_channel(*page)->value("stream_id").toInt());
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == url; }));

  // Past the loaded rows the next batch is read.
  choose_category("Big Bouquet");
  ASSERT_EQ(list->count(), 100);
  click_channel("Channel 100");
  // Channel 100 is the last of the loaded rows. The press has to bring in the second batch and
  // then move to its first row, hence 200 rows and Channel 101.
  QTest::keyClick(list, Qt::Key_PageDown);
  EXPECT_EQ(LivePageProbe::current_channel(*page)->value("name").toString(), "Channel 101");
  EXPECT_EQ(list->count(), 200);
}

TEST_F(LivePageTest, FavouritesFromBothHeartsAndUnfavouringInFavoritesKeepsPlaying) {
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  click_channel("Weather");
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "Weather");
  EXPECT_TRUE(LivePageProbe::fav_btn(*page)->styleSheet().contains("#555"));

  // The heart changes colour at once, while the write runs on another thread. The store is
  // therefore queried only after waiting for that write.
  LivePageProbe::fav_btn(*page)->click();
  EXPECT_TRUE(LivePageProbe::fav_btn(*page)->styleSheet().contains("#ff4444"));
  ASSERT_TRUE(db::wait_favorite_writes(5000));
  auto stored =
      store_test::query("SELECT is_favorite FROM live_channels WHERE name = ?", {"Weather"}, 1000);
  EXPECT_EQ(stored.value(0).value("is_favorite").toInt(), 1);
  // The list row follows, so choosing it again shows the mark.
  EXPECT_EQ(row_named("Weather")->data(Qt::UserRole).toMap().value("is_favorite").toInt(), 1);

  click_channel("Sports");
  // The player has a heart of its own that reports through this signal. It applies to the channel
  // now chosen, which is Sports.
  Q_EMIT page->player()->favorite_toggled();  // the player's heart
  ASSERT_TRUE(db::wait_favorite_writes(5000));
  stored =
      store_test::query("SELECT name FROM live_channels WHERE is_favorite = 1 ORDER BY name", {}, 1000);
  ASSERT_EQ(stored.size(), 2);

  choose_category("FAVORITES");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), (QStringList{"Weather", "Sports"}));
  click_channel("Weather");
  // 2003 is Weather, which was clicked in the favourites list. Its address is kept to show later
  // that the player was not given another one.
  const QString url = stream_url(2003);
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == url; }))
      << current_mrl(page->player()).toStdString();
  // The address is set before the stream runs. Playback has to be under way for the following
  // steps to prove that it is not disturbed.
  ASSERT_TRUE(wait_until([&] {
    const libvlc_state_t s = player_state(page->player());
    return s == libvlc_Playing;
  })) << player_state(page->player());

  LivePageProbe::fav_btn(*page)->click();  // un-favour while it plays
  QTRY_COMPARE_WITH_TIMEOUT(names_listed(LivePageProbe::list_view(*page)), QStringList{"Sports"},
                            5000);
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "1");
  EXPECT_TRUE(LivePageProbe::fav_btn(*page)->styleSheet().contains("#555"));
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "Weather");
  // Gives a stop or restart caused by the shorter list time to show itself. Address, state and the
  // count of pending stops are then checked together, as a quick restart could leave the first two
  // looking the same.
  QTest::qWait(300);
  EXPECT_EQ(current_mrl(page->player()), url);
  EXPECT_EQ(player_state(page->player()), libvlc_Playing);
  EXPECT_EQ(page->player()->pending_stops(), 0);
}

TEST_F(LivePageTest, AProfileSavedWithoutSchemePlaysOverHttp) {
  // Typed as host and port only, as users do.
  const QString bare = QString("127.0.0.1:%1/").arg(provider.port());
  // The stored address has no scheme, and a slash at its end. The expected address below is put
  // together by hand, because stream_url() starts from the provider's full address and would not
  // show what the page makes of the short one.
  ASSERT_TRUE(db::update_profile(profile, "Test", "demo", "demo", bare));
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  click_channel("Weather");
  const QString expected = QString("http://127.0.0.1:%1/demo/demo/2003").arg(provider.port());
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == expected; }))
      << current_mrl(page->player()).toStdString();
  ASSERT_TRUE(wait_until([&] { return player_state(page->player()) == libvlc_Playing; }))
      << player_state(page->player());
}

TEST_F(LivePageTest, AnotherProfileDropsTheChannelItsHeartsAndItsPlayback) {
  show_page();
  page->set_profile(profile);
  // A search text is set as well, so there is one more thing of the first profile that the switch
  // has to clear.
  LivePageProbe::search_input(*page)->setText("wea");
  choose_category("Search Corner");
  click_channel("Weather");
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == stream_url(2003); }));
  // Waits until programme texts are on show. Without them the later check for the empty texts
  // would pass with nothing having been cleared.
  ASSERT_TRUE(wait_until(
      [&] { return LivePageProbe::epg_status_label(*page)->text() != "No program information"; }));
  LivePageProbe::fav_btn(*page)->click();
  ASSERT_TRUE(LivePageProbe::fav_btn(*page)->styleSheet().contains("#ff4444"));

  // The same profile again (a sync starting) keeps what is on screen.
  page->set_profile(profile);
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "Weather");
  EXPECT_EQ(LivePageProbe::search_input(*page)->text(), "wea");

  page->set_profile(other_profile);
  // From here on, what belonged to the former profile has to be gone: channel, texts, heart,
  // category and search. A search text left behind would also hide the other profile's only
  // channel.
  EXPECT_FALSE(LivePageProbe::current_channel(*page).has_value());
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "Select a channel");
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "No program information");
  EXPECT_EQ(LivePageProbe::epg_desc_label(*page)->text(),
            "Please select a channel to see what's playing.");
  EXPECT_TRUE(LivePageProbe::fav_btn(*page)->styleSheet().contains("#555"));
  EXPECT_FALSE(LivePageProbe::current_category_id(*page).has_value());
  EXPECT_EQ(LivePageProbe::search_input(*page)->text(), "");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), QStringList{"Foreign One"});
  // Stopping takes a moment in the player, so the state is awaited. A player that never got as far
  // as opening the stream reports NothingSpecial, which is as good as stopped here.
  ASSERT_TRUE(wait_until([&] {
    const libvlc_state_t s = player_state(page->player());
    return s == libvlc_Stopped || s == libvlc_NothingSpecial;
  })) << player_state(page->player());

  // Neither heart reaches the former profile's channel.
  LivePageProbe::fav_btn(*page)->click();
  Q_EMIT page->player()->favorite_toggled();
  // The first heart's write runs on the favourites thread: read once it has landed.
  ASSERT_TRUE(db::wait_favorite_writes(10000));
  const auto stored = store_test::query("SELECT is_favorite FROM live_channels WHERE name = ?", {"Weather"}, 1000);
  // Weather was marked before the switch. Had a heart still reached it, the click would have
  // turned the mark off, so a 1 shows that it was left alone.
  EXPECT_EQ(stored.value(0).value("is_favorite").toInt(), 1);

  // A record of another profile handed in (a stale home-page item) is not marked either.
  page->play_item(QVariantMap{{"id", 1}, {"profile_id", profile}, {"stream_id", 1001}, {"name", "Channel 001"}});
  LivePageProbe::fav_btn(*page)->click();
  // Row 1 is Channel 001, the first one stored, and it was never marked. The record handed in
  // names the first profile while the page is on the second, so the click may not write to it.
  EXPECT_EQ(store_test::query("SELECT is_favorite FROM live_channels WHERE id = 1", {}, 1000).value(0).value("is_favorite").toInt(), 0);
}

TEST_F(LivePageTest, ChoosingAnotherChannelWhileADroppedOneReconnectsEndsTheAttempts) {
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  // Weather's feed breaks off after about three seconds, every time.
  const QFileInfo clip(QString::fromStdString(provider.media_dir()) + "/live.ts");
  ASSERT_TRUE(clip.exists());
  provider.set_live_cut("/demo/demo/2003", long(clip.size() / 5));
  click_channel("Weather");
  ASSERT_TRUE(wait_until(
      [&] { return player_state(page->player()) == libvlc_Playing; }));
  // The page plays channels as live streams: a drop is retried.
  ASSERT_TRUE(wait_until(
      [&] {
        return VLCPlayerWidgetProbe(page->player()).loading_label()->isVisible() &&
               VLCPlayerWidgetProbe(page->player()).loading_label()->text() == "Reconnecting...";
      },
      15000))
      << VLCPlayerWidgetProbe(page->player()).loading_label()->text().toStdString();
  // Taken while the message is up, when the player is waiting between two attempts. From here the
  // number may not rise.
  const int attempts = provider.request_count("/demo/demo/2003");

  click_channel("Sports");
  const QString url = stream_url(2009);
  ASSERT_TRUE(wait_until([&] {
    return current_mrl(page->player()) == url &&
           player_state(page->player()) == libvlc_Playing;
  }));
  // The same for the new channel, counted once it plays, so that opening it is already included.
  const int sports = provider.request_count("/demo/demo/2009");
  // Longer than the wait before the next attempt and the poll that would start it.
  QTest::qWait(3000);
  EXPECT_EQ(provider.request_count("/demo/demo/2003"), attempts);
  // Nor is the new channel restarted by an attempt left over.
  EXPECT_EQ(provider.request_count("/demo/demo/2009"), sports);
  // The new channel starts with a clean count: failed attempts of the dropped one must not use up
  // its own.
  EXPECT_EQ(page->player()->reconnect_attempts(), 0);
  EXPECT_NE(VLCPlayerWidgetProbe(page->player()).loading_label()->text(), "Reconnecting...");
}

TEST_F(LivePageTest, SecondChannelWhileFirstEpgIsHeldShowsAndPlaysOnlyTheSecond) {
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  // The provider keeps back the first channel's guide reply, so the order is fixed: the second
  // channel is chosen while the first loader is still waiting.
  provider.hold("get_short_epg/2001");
  click_channel("City News");  // stream 2001
  // Waits until the request has reached the provider. Clicking on before that might leave the
  // first loader nothing to come back with.
  ASSERT_TRUE(provider.wait_held("get_short_epg/2001", 1, 5s));
  click_channel("NEWS 24");  // stream 2002
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "NEWS 24");
  ASSERT_TRUE(wait_until([&] {
    return LivePageProbe::epg_status_label(*page)->text() == "Programme 1 on channel 2002";
  })) << LivePageProbe::epg_status_label(*page)->text().toStdString();
  EXPECT_TRUE(LivePageProbe::epg_desc_label(*page)->text().startsWith("What is on at "));
  const QString second = stream_url(2002);
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == second; }));

  provider.release("get_short_epg/2001");
  // Give the first loader time to answer and its result time to arrive.
  QTest::qWait(1500);
  // The late reply belongs to a channel that is no longer chosen. Neither its texts nor its stream
  // may take the place of the second channel's.
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "Programme 1 on channel 2002");
  EXPECT_EQ(current_mrl(page->player()), second);
  // One request means that the first loader ran once and was not started again in between.
  EXPECT_EQ(provider.request_count("get_short_epg/2001"), 1);
}

TEST_F(LivePageTest, ResultArrivingAfterLeavingThePageIsDropped) {
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  provider.hold("get_short_epg/2003");
  click_channel("Weather");
  ASSERT_TRUE(provider.wait_held("get_short_epg/2003", 1, 5s));
  page->hide();  // the window switched to another page
  provider.release("get_short_epg/2003");
  // Long enough for the released reply to come in and be handed over, so that an unchanged page
  // means the result was dropped and not just late.
  QTest::qWait(1500);
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "No program information");
  // Playback starts with the loader's result, so a dropped result also means that no stream is
  // opened on a page nobody is looking at.
  EXPECT_TRUE(current_mrl(page->player()).isEmpty());

  // Back on the page, a new choice plays as usual.
  show_page();
  click_channel("Weather");
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == stream_url(2003); }));
  // The programme text can be checked at once, with no further wait, because it arrives with the
  // same result as the stream's address.
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "Programme 1 on channel 2003");
}

TEST_F(LivePageTest, EmptyListingsStillPlayAndAMissingProfilePlaysNothing) {
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  // A reply that is valid but lists nothing. The channel has to play all the same, since the guide
  // is an extra to it.
  provider.set_json("get_short_epg/2004", R"({"epg_listings":[]})");
  click_channel("Ärzte TV");
  ASSERT_TRUE(wait_until([&] {
    return LivePageProbe::epg_status_label(*page)->text() == "No Information Available";
  }));
  EXPECT_EQ(LivePageProbe::epg_desc_label(*page)->text(),
            "No program description for this channel.");
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == stream_url(2004); }));

  // Home-page item for a profile that no longer exists: name shows, nothing plays.
  page->set_profile_id(424242);
  // The name is a null value, which has to show as "Unknown". With no stored profile there are no
  // credentials to build an address from, so no loader is started and the guide is not asked for.
  page->play_item(QVariantMap{{"id", 1}, {"stream_id", 2005}, {"name", QVariant()}});
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "Unknown");
  EXPECT_EQ(LivePageProbe::loader_thread(*page), nullptr);
  QTest::qWait(500);
  EXPECT_EQ(provider.request_count("get_short_epg/2005"), 0);
}

TEST_F(LivePageTest, ProgrammeTextsFromTheReply) {
  // Hands a result straight to the page, as a loader would, and returns the two texts it shows.
  // With no JSON the guide entry is an invalid value, and without an address nothing plays.
  auto show = [&](const char* json, const QString& url = {}) {
    QVariantMap data{{"url", url.isEmpty() ? QVariant() : QVariant(url)},
                     {"epg", json ? to_variant(nlohmann::ordered_json::parse(json)) : QVariant()}};
    page->on_stream_ready(data);
    return std::make_pair(LivePageProbe::epg_status_label(*page)->text(),
                          LivePageProbe::epg_desc_label(*page)->text());
  };
  using P = std::pair<QString, QString>;
  // The texts for a result without a usable programme. A missing reply, an empty one, a wrong type
  // for the reply and a wrong type for its listings all have to end here.
  const P none{"No Information Available", "No program description for this channel."};
  EXPECT_EQ(show(nullptr), none);
  EXPECT_EQ(show("[]"), none);
  EXPECT_EQ(show("{}"), none);
  EXPECT_EQ(show(R"({"epg_listings":{}})"), none);
  EXPECT_EQ(show(R"({"epg_listings":"x"})"), none);
  EXPECT_EQ(show(R"({"epg_listings":[{"description":"RGVzYw=="}]})"), P("No Info", "Desc"));
  EXPECT_EQ(
      show(R"({"epg_listings":[{"title":"TGF0ZSBOZXdz","description":"<b>not</b> markup"}]})"),
      P("Late News", "<b>not</b> markup"));
  EXPECT_EQ(LivePageProbe::epg_desc_label(*page)->textFormat(), Qt::PlainText);
  // A title that is present but null gives an empty text, unlike a missing one, which gives "No
  // Info". The second listing does not step in for the first.
  EXPECT_EQ(show(R"({"epg_listings":[{"title":null},{"title":"U2Vjb25k"}]})"), P("", ""));
  EXPECT_TRUE(current_mrl(page->player()).isEmpty()) << "no address, nothing plays";
}

TEST_F(LivePageTest, LogosLoadLazilyOncePerRowAndNeverForRowsWithoutAddress) {
  // Logos for the named channels; the 250 big-bouquet rows have none.
  const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
  auto logo = [&](int n) {
    return QString::fromStdString(provider.url()) + QString("/art/%1.png?run=%2").arg(n).arg(run);
  };
  store_test::query("UPDATE live_channels SET stream_icon = ? WHERE name = ?", {logo(1), "City News"},
            1000);
  store_test::query("UPDATE live_channels SET stream_icon = ? WHERE name = ?", {logo(2), "NEWS 24"}, 1000);

  show_page();
  page->set_profile(profile);
  choose_category("Big Bouquet");
  QTest::qWait(100);
  for (int i = 0; i < LivePageProbe::list_view(*page)->count(); ++i) {
    // UserRole + 2 is the mark that a row has asked for its logo, and UserRole + 1 holds the
    // picture. Rows without an address must not even carry the mark.
    EXPECT_FALSE(LivePageProbe::list_view(*page)->item(i)->data(Qt::UserRole + 2).isValid()) << i;
  }

  // Counting starts here, right before the rows with logos come into view.
  provider.reset_counts();
  choose_category("Search Corner");
  ASSERT_TRUE(wait_until([&] { return !row_named("City News")->data(Qt::UserRole + 1).isNull(); }));
  ASSERT_TRUE(wait_until([&] { return !row_named("NEWS 24")->data(Qt::UserRole + 1).isNull(); }));
  EXPECT_TRUE(row_named("City News")->data(Qt::UserRole + 2).toBool());
  // Decoded at the size the row draws: the provider's 240 x 360 logo fitted into 30 x 30.
  EXPECT_EQ(row_named("City News")->data(Qt::UserRole + 1).value<QPixmap>().size(), QSize(20, 30));
  EXPECT_FALSE(row_named("Weather")->data(Qt::UserRole + 2).isValid());
  // Paints the rows once more, now with their logos there. The counts below stay at one because a
  // row that has asked does not ask again.
  LivePageProbe::list_view(*page)->viewport()->repaint();
  QTest::qWait(100);
  EXPECT_EQ(provider.request_count("/art/1.png"), 1);
  EXPECT_EQ(provider.request_count("/art/2.png"), 1);
}

TEST_F(LivePageTest, LateLogoForARowNowHoldingAnotherChannelIsDropped) {
  const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString logo = QString::fromStdString(provider.url()) + "/art/7.png?run=" + run;
  store_test::query("UPDATE live_channels SET stream_icon = ? WHERE name = ?", {logo, "City News"}, 1000);
  // Holding the picture back keeps the download open while the list changes under it.
  provider.hold("/art/7.png");
  show_page();
  page->set_profile(profile);
  choose_category("Search Corner");
  ASSERT_EQ(LivePageProbe::list_view(*page)->item(0)->data(Qt::UserRole).toMap().value("name"),
            "City News");
  // The request leaves from this thread's event loop: keep it turning.
  ASSERT_TRUE(wait_until([&] { return provider.wait_held("/art/7.png", 1, 0ms); }));

  LivePageProbe::search_input(*page)->setText("weather");  // row 0 is now another channel
  ASSERT_EQ(names_listed(LivePageProbe::list_view(*page)), QStringList{"Weather"});
  // A second asker of the same address joins the held download and is
  // served after the page: once it has the picture, the page has had it too.
  QObject requester;
  // Empty until the callback runs, which tells "not yet delivered" from "delivered as a null
  // picture"; the latter is checked separately.
  std::optional<QPixmap> delivered;
  ImageCache::load_image(
      logo, [&](const QPixmap& pixmap) { delivered = pixmap; }, &requester);
  provider.release("/art/7.png");
  ASSERT_TRUE(wait_until([&] { return delivered.has_value(); }));
  ASSERT_FALSE(delivered->isNull());
  // Both askers were served by one download, so the page's own request was the one released.
  EXPECT_EQ(provider.request_count("/art/7.png"), 1);
  // Rows are addressed by number, and row 0 now belongs to Weather. Setting the late picture by
  // row number alone would give it City News's logo.
  EXPECT_FALSE(LivePageProbe::list_view(*page)->item(0)->data(Qt::UserRole + 1).isValid());

  // When the same channel is back at that row, its logo arrives.
  LivePageProbe::search_input(*page)->clear();
  ASSERT_TRUE(wait_until(
      [&] { return !LivePageProbe::list_view(*page)->item(0)->data(Qt::UserRole + 1).isNull(); }));
}

TEST_F(LivePageTest, RowsHoldLogosUpToAByteBoundAndLetThemGoOnReload) {
  page->set_profile(profile);
  choose_category("Big Bouquet");
  QListWidget* list = LivePageProbe::list_view(*page);
  ASSERT_GE(list->count(), 6);
  // Six logos of 1 MiB against a bound of 4: the two delivered first go.
  QPixmap big(512, 512);
  big.fill(Qt::blue);
  for (int row = 0; row < 6; ++row) {
    // Set by hand, as painting the row would have done, so that the test can see it taken off
    // again together with the picture.
    list->item(row)->setData(Qt::UserRole + 2, true);
    LivePageProbe::on_icon_loaded(*page, row, big);
  }
  for (int row = 0; row < 6; ++row) {
    // A picture is 512 x 512 pixels of 4 bytes, which makes 1 MiB. The fifth and the sixth go over
    // the bound and push out rows 0 and 1, leaving rows 2 to 5 and exactly 4 MiB.
    const bool kept = row >= 2;
    EXPECT_EQ(list->item(row)->data(Qt::UserRole + 1).isValid(), kept) << row;
    // A row that let its logo go asks again when it is painted again.
    EXPECT_EQ(list->item(row)->data(Qt::UserRole + 2).isValid(), kept) << row;
  }
  EXPECT_EQ(LivePageProbe::logo_bytes(*page), 4 << 20);

  page->load_data();
  // The running total has to start over with the new rows. Otherwise the bytes of rows that are
  // gone would count against the bound and push out logos too early.
  EXPECT_EQ(LivePageProbe::logo_bytes(*page), 0);
  EXPECT_FALSE(list->item(2)->data(Qt::UserRole + 1).isValid());
}

TEST_F(LivePageTest, RowPainterDrawsBackgroundNumberLogoAndName) {
  page->set_profile(profile);
  choose_category("Search Corner");
  const QModelIndex index = LivePageProbe::list_view(*page)->model()->index(0, 0);
  ASSERT_TRUE(index.isValid());
  // Runs the row painter on a black picture of 300 x 50, without a window. What the painter leaves
  // alone stays black, which is how the checks below tell drawn from not drawn.
  auto paint = [&](QStyle::State state) {
    QImage image(300, 50, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 50);
    option.state = state;
    LivePageProbe::delegate(*page)->paint(&painter, option, index);
    painter.end();
    return image;
  };
  // True if some pixel in the area passes the test. Glyph shapes depend on the font, so text is
  // looked for by colour within an area and not at fixed points.
  auto has_colour_in = [](const QImage& img, const QRect& area, auto test) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (test(img.pixelColor(x, y))) return true;
    return false;
  };
  auto is_white = [](const QColor& c) {
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
  };

  const QImage selected = paint(QStyle::State_Selected);
  // One point well inside the highlight and one on the row's edge, which the inset leaves black.
  EXPECT_EQ(selected.pixelColor(4, 25), QColor("#7b2cbf"));
  EXPECT_EQ(selected.pixelColor(0, 25), QColor(Qt::black)) << "inset by 2 px";
  const QImage hovered = paint(QStyle::State_MouseOver);
  EXPECT_EQ(hovered.pixelColor(0, 0), QColor(13, 13, 13));
  const QImage plain = paint(QStyle::State_None);
  EXPECT_EQ(plain.pixelColor(0, 0), QColor(Qt::black));
  // The row number in grey, the name in white from x = 85.
  EXPECT_TRUE(has_colour_in(plain, QRect(5, 0, 35, 50), [](const QColor& c) {
    return c.red() > 60 && c == QColor(c.red(), c.red(), c.red()) && c.red() < 160;
  }));
  EXPECT_TRUE(has_colour_in(plain, QRect(85, 0, 205, 50), is_white));
  EXPECT_FALSE(has_colour_in(plain, QRect(291, 0, 9, 50), is_white)) << "name cut at r.width - 10";

  // A delivered logo, fitted into the 30 x 30 box at (45, 10) with its aspect kept.
  QPixmap wide(60, 30);
  wide.fill(Qt::red);
  LivePageProbe::list_view(*page)->item(0)->setData(Qt::UserRole + 1, wide);
  const QImage with_logo = paint(QStyle::State_None);
  // The 60 x 30 picture shrinks to 30 x 15 in the box from (45, 10) to (75, 40), which puts it
  // between about y = 17 and y = 33. The centre (60, 25) is red, while (60, 12) is inside the box
  // but above the logo.
  EXPECT_EQ(with_logo.pixelColor(60, 25), QColor(Qt::red));
  EXPECT_EQ(with_logo.pixelColor(60, 12), QColor(Qt::black)) << "15 px high, centred";

  // Neither logo nor placeholder: the grey box.
  LivePageProbe::list_view(*page)->item(0)->setData(Qt::UserRole + 1, QPixmap());
  // The probe returns a reference, so the placeholder can be emptied here. That removes the second
  // choice as well and leaves the grey box.
  ChannelDelegateProbe::placeholder(*LivePageProbe::delegate(*page)) = QPixmap();
  const QImage grey = paint(QStyle::State_None);
  EXPECT_EQ(grey.pixelColor(60, 25), QColor("#333"));
}

// A text as a guide sends it, the text to show, and the rule the case stands for, which is printed
// when it fails.
struct DecodeCase {
  const char* input;
  const char* expected;
  const char* why;
};

// Guide texts arrive encoded or plain, without saying which. The table fixes where a reading
// counts: it has to be complete and give valid UTF-8, and a text that fails this is shown exactly
// as it came.
TEST(DecodeText, Table) {
  const DecodeCase cases[] = {
      {"", "", "empty"},
      {"SGVsbG8gV29ybGQ=", "Hello World", "Base64 with padding"},
      {"SGVsbG8gV29ybGQ", "SGVsbG8gV29ybGQ", "missing padding: unfinished group, shown as is"},
      {"SGVsbG8=IGlnbm9yZWQ=", "Hello", "data after a closing '=' is ignored"},
      {"SGVs bG8h", "Hello!", "characters outside the alphabet are skipped"},
      {"SGVsbG8h\nV29ybGQh", "Hello!World!", "line breaks skipped"},
      {"=SGVsbG8h", "Hello!", "'=' that closes nothing is skipped"},
      {"SG=Vs", "Hel", "'=' after one data character of a group is skipped"},
      {"SGVsbA=", "SGVsbA=", "two data characters need two '='"},
      {"SGVsbA= =", "Hell", "the second '=' may follow skipped characters"},
      {"SGVsbG8", "SGVsbG8", "three data characters unclosed"},
      {"QQ", "QQ", "two data characters unclosed"},
      {"Q", "Q", "one data character"},
      {"w6RyenRl", "ärzte", "UTF-8 in Base64"},
      {"/w==", "/w==", "Base64 of a lone 0xFF: not UTF-8, not hex"},
      {"7aCA", "7aCA", "Base64 of an encoded surrogate is not valid UTF-8"},
      {"48656c6c6f", "Hello", "hexadecimal"},
      {"48656C6C6F21", "Hello!", "upper-case hexadecimal"},
      {"c3a4", "ä", "hexadecimal UTF-8"},
      {"4865c", "4865c", "odd number of hex digits"},
      {"cafe", "cafe", "hex bytes that are not UTF-8"},
      {"News", "News", "plain text whose Base64 reading is not UTF-8"},
      {"Late Show", "Late Show", "eight alphabet characters but invalid UTF-8"},
      {"Evening News", "Evening News", "eleven alphabet characters: unfinished group"},
      {"Ärzte TV", "Ärzte TV", "non-ASCII text is never Base64"},
      {"Kids", "*'l", "plain text whose Base64 reading happens to be UTF-8"},
      {"...", "...", "no Base64 character at all: not blanked"},
      {"- = -", "- = -", "only skipped characters: not blanked"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(guide_text::decode(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
        << c.why;
  }
  // The null text is not in the table, whose entries are all built from C strings.
  EXPECT_EQ(guide_text::decode(QString()), QString());
}

// Searches are answered from the store's in-memory names once they are read;
// channels committed meanwhile by another thread (as the sync writes) are found.
TEST_F(LivePageTest, SearchFindsChannelsWrittenWhileThePageIsOpen) {
  page->set_profile(profile);
  QElapsedTimer clock;
  clock.start();
  // The names are read into memory in the background. The test waits for that, because the point
  // is a search answered from memory that still finds a later write.
  while (!db::catalogue_index_ready("live_channels", profile) && clock.elapsed() < 10000) {
    QTest::qWait(5);
  }
  ASSERT_TRUE(db::catalogue_index_ready("live_channels", profile));
  LivePageProbe::search_input(*page)->setText("news");
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)),
            (QStringList{"City News", "NEWS 24", "Newsroom Live"}));

  // The insert is made on a thread of its own, away from the one the page runs on. The join below
  // makes sure that it is finished before the next search.
  std::thread writer([&] {
    db::batch_insert("live_channels", db::RecordList{{{"profile_id", profile},
                                                      {"stream_id", 3001},
                                                      {"name", "Evening news"},
                                                      {"category_id", "20"}}});
  });
  writer.join();
  // The added blank changes the text, so the page searches again, and trimming makes it the same
  // search as before. Setting the identical text would have changed nothing and started nothing.
  LivePageProbe::search_input(*page)->setText("news ");  // the same search again
  EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)),
            (QStringList{"City News", "NEWS 24", "Newsroom Live", "Evening news"}));
  EXPECT_EQ(LivePageProbe::count_label(*page)->text(), "4");
  choose_category("Search Corner");
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 4);
  choose_category("Big Bouquet");
  // The search text is still in force after the change of category, and no name in the big one
  // contains it.
  EXPECT_EQ(LivePageProbe::list_view(*page)->count(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The stored guide in the list, the info panel and the grid.

namespace {

constexpr qint64 NOON = 1709294400;  // 2024-03-01 12:00 UTC, 17:30 in Kolkata

// Local time is Kolkata's (+05:30) for the test, so a shown time that is not
// converted to local time cannot pass.
struct KolkataTime {
  // Read by the member initialiser, so before the constructor changes the variable. The destructor
  // puts this value back.
  QByteArray previous = qgetenv("TZ");
  KolkataTime() { set("Asia/Kolkata"); }
  ~KolkataTime() { set(previous); }
  static void set(const QByteArray& tz) {
    // An unset variable reads as empty. Writing that back as an empty value would not be the same
    // as having none, so it is removed instead.
    if (tz.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", tz);
    // The C library keeps the zone it has worked out. This makes it read the variable again.
    tzset();
  }
};

}  // namespace

// Adds a stored guide around NOON to the channels of the base fixture. Tests set the page's clock
// with set_now() instead of using the real time, so that "on air", "next" and "over" are fixed.
class LiveGuideTest : public LivePageTest {
 protected:
  void SetUp() override {
    LivePageTest::SetUp();
    // City News and Weather have a guide (matched by name); the rest have
    // none. City's half hours have a gap at 15:00 UTC.
    std::vector<GuideRow> rows;
    // Half hours from two hours before NOON onwards, named by their number: City 0 starts at NOON,
    // which is 17:30 local time, and City -1 half an hour earlier. Number 6 is left out, so after
    // City 5 nothing runs until City 7.
    for (int i = -4; i < 12; ++i) {
      if (i == 6) continue;
      const qint64 start = NOON + i * 1800;
      rows.push_back({"city", start, start + 1800, "City " + std::to_string(i), "About city " + std::to_string(i)});
    }
    // A single programme from an hour before NOON to an hour after it, without a description and
    // with nothing following.
    rows.push_back({"weather", NOON - 3600, NOON + 3600, "Forecast", ""});
    store_guide(profile, {{"city", "City News"}, {"weather", "Weather"}}, rows, NOON - DAY_SECONDS);
  }

  static constexpr qint64 DAY_SECONDS = 86400;
  // A member of the fixture, so the zone is in force before SetUp runs and is put back after
  // TearDown.
  KolkataTime local_time;
};

TEST_F(LiveGuideTest, RowsShowNowAndNextAcrossTheBoundaryMinute) {
  // The clock is set before the profile, because loading the rows also reads what is on at that
  // time.
  LivePageProbe::set_now(*page, NOON - 60);
  page->set_profile(profile);
  choose_category("Search Corner");
  // The function the painter itself uses to get a row's guide. Calling it does what painting a row
  // would do, the reading included.
  const auto& row_guide = ChannelDelegateProbe::row_guide(*LivePageProbe::delegate(*page));
  auto guide_of = [&](const QString& name) {
    return row_guide(LivePageProbe::list_view(*page)->indexFromItem(row_named(name)));
  };
  // The batch's now and next came with it: painting its rows reads nothing,
  // and the boundary reads the batch again in one call.
  auto paint_all_rows = [&] {
    for (int i = 0; i < LivePageProbe::list_view(*page)->count(); ++i)
      row_guide(LivePageProbe::list_view(*page)->model()->index(i, 0));
  };
  // The counter is compared before and after. Ten rows painted again add nothing, and past the
  // boundary at NOON the same ten rows add one read together, not one each.
  const int reads = LivePageProbe::now_next_reads(*page);
  paint_all_rows();
  EXPECT_EQ(LivePageProbe::now_next_reads(*page), reads);
  LivePageProbe::set_now(*page, NOON);
  paint_all_rows();
  EXPECT_EQ(LivePageProbe::now_next_reads(*page), reads + 1);

  // A time, and what City News shows then. At NOON - 60, City -1 has run 1740 of its 1800 seconds,
  // which is 29/30. In the gap ten minutes past 15:00 UTC nothing is on, so the title is empty,
  // the progress is -1, and City 7 follows at 15:30 UTC, 21:00 local.
  struct Case {
    qint64 now;
    const char* now_title;
    const char* next;
    double progress;
  } cases[] = {
      {NOON - 60, "City -1", "17:30  City 0", 29.0 / 30},  // the last minute before the boundary
      {NOON, "City 0", "18:00  City 1", 0.0},               // the boundary itself
      {NOON + 900, "City 0", "18:00  City 1", 0.5},
      {NOON + 3 * 3600 + 600, "", "21:00  City 7", -1},    // in a gap: only what comes next
  };
  for (const Case& c : cases) {
    LivePageProbe::set_now(*page, c.now);
    const std::optional<RowGuideText> city = guide_of("City News");
    ASSERT_TRUE(city.has_value()) << c.now;
    EXPECT_EQ(city->now_title, c.now_title) << c.now;
    EXPECT_EQ(city->next, c.next) << c.now;
    EXPECT_NEAR(city->progress, c.progress, 1e-9) << c.now;
  }
  LivePageProbe::set_now(*page, NOON);
  EXPECT_EQ(guide_of("Weather")->now_title, "Forecast");
  // Weather's programme is the last one stored, so there is no next. That is an empty text, while
  // a channel with no guide at all gives no value.
  EXPECT_EQ(guide_of("Weather")->next, "");
  EXPECT_FALSE(guide_of("NEWS 24").has_value()) << "no stored guide";

  // Painted: the bar under the name for a guided row, the plain row otherwise.
  LivePageProbe::set_now(*page, NOON + 900);
  // Paints a row found by name on a black picture, so the same point can be compared for a channel
  // with a guide and for one without.
  auto paint = [&](const QString& name) {
    QImage image(300, 50, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 50);
    LivePageProbe::delegate(*page)->paint(&painter, option,
                                          LivePageProbe::list_view(*page)->indexFromItem(row_named(name)));
    return image;
  };
  const QImage guided = paint("City News");
  EXPECT_EQ(guided.pixelColor(86, 40), QColor("#9d4edd")) << "the half that has passed";
  EXPECT_NEAR(guided.pixelColor(130, 40).red(), 40, 2) << "the half to come";
  const QImage plain = paint("NEWS 24");
  EXPECT_EQ(plain.pixelColor(86, 40), QColor(Qt::black));
}

TEST_F(LiveGuideTest, InfoPanelListsTheComingProgrammesAndTheShortGuideStaysTheFallback) {
  show_page();
  LivePageProbe::set_now(*page, NOON + 600);
  page->set_profile(profile);
  choose_category("Search Corner");
  click_channel("City News");
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "City 0");
  EXPECT_EQ(LivePageProbe::epg_desc_label(*page)->text(), "About city 0");
  // City 1 to City 5, then 7, 8 and 9 make the eight lines. The missing half hour is stepped over
  // and not shown as a blank line.
  const QStringList coming = LivePageProbe::epg_coming_label(*page)->text().split('\n');
  ASSERT_EQ(coming.size(), 8);
  EXPECT_EQ(coming.first(), "18:00  City 1");
  EXPECT_EQ(coming.last(), "22:00  City 9") << "past the gap";
  EXPECT_FALSE(LivePageProbe::epg_coming_label(*page)->isHidden());
  // The stream plays after the short guide answered, whose texts do not replace the stored ones.
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == stream_url(2001); }));
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "City 0");

  // The next minute past the end of the programme shows the next one.
  LivePageProbe::set_now(*page, NOON + 1800);
  // At exactly NOON + 1800 City 0 is over and City 1 has begun: the end of a programme belongs to
  // the next one. The list below moves on with it.
  EXPECT_EQ(LivePageProbe::epg_status_label(*page)->text(), "City 1");
  EXPECT_TRUE(LivePageProbe::epg_coming_label(*page)->text().startsWith("18:30  City 2"));

  // A channel without a stored guide: the short guide as before, no list.
  click_channel("NEWS 24");
  // The list of coming programmes belongs to the stored guide, so it has to go away at once and
  // not stay from City News.
  EXPECT_TRUE(LivePageProbe::epg_coming_label(*page)->isHidden());
  ASSERT_TRUE(wait_until([&] {
    return LivePageProbe::epg_status_label(*page)->text() == "Programme 1 on channel 2002";
  })) << LivePageProbe::epg_status_label(*page)->text().toStdString();
}

TEST_F(LiveGuideTest, GridShowsTheListsChannelsForEveryFilter) {
  show_page();
  LivePageProbe::set_now(*page, NOON);
  page->set_profile(profile);
  LivePageProbe::grid_btn(*page)->click();
  ASSERT_TRUE(page->grid_view());
  EXPECT_TRUE(LivePageProbe::list_view(*page)->isHidden());
  EXPECT_TRUE(LivePageProbe::grid(*page)->isVisible());
  StoreGuideSource* source = LivePageProbe::grid_source(*page);
  // The first names the grid would show, asked from its data source, to be set against the rows of
  // the list.
  auto grid_names = [&](int n) {
    QStringList names;
    for (int i = 0; i < n; ++i) names << source->channel_name(i);
    return names;
  };

  // All channels: the whole filter in the grid, the list's first batch first.
  EXPECT_EQ(source->channel_count(), 260);
  EXPECT_EQ(grid_names(100), names_listed(LivePageProbe::list_view(*page)));

  // The steps build on one another: the search is made within "Search Corner", and the last step
  // clears it before going to the favourites, where it would still hide rows.
  struct Step {
    std::function<void()> act;
    QStringList expected;
  } steps[] = {
      {[&] { choose_category("Search Corner"); },
       {"City News", "NEWS 24", "Weather", "Ärzte TV", "ärzte plus", "100% Hits", "Sport_1", "Sport 2",
        "Sports", "Newsroom Live"}},
      {[&] { LivePageProbe::search_input(*page)->setText("news"); }, {"City News", "NEWS 24", "Newsroom Live"}},
      {[&] {
         // 1007 is Channel 007 and 2003 is Weather. They are marked through the store and not
         // through a heart, so the page learns of them when it reads the favourites.
         for (int stream_id : {1007, 2003})
           db::queue_favorite("live_channels", {{"profile_id", profile}, {"stream_id", stream_id}}, true);
         ASSERT_TRUE(db::wait_favorite_writes(10000));
         LivePageProbe::search_input(*page)->clear();
         choose_category("FAVORITES");
       },
       {"Channel 007", "Weather"}},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(names_listed(LivePageProbe::list_view(*page)), step.expected);
    // The grid has to agree with the list in number and in order, since both show the same filter.
    // These results fit into one batch, so the list is complete as well.
    EXPECT_EQ(source->channel_count(), step.expected.size());
    EXPECT_EQ(grid_names(source->channel_count()), step.expected);
  }

  // Back to the list, where it was.
  LivePageProbe::grid_btn(*page)->click();
  EXPECT_FALSE(page->grid_view());
  EXPECT_FALSE(LivePageProbe::list_view(*page)->isHidden());
  EXPECT_TRUE(LivePageProbe::grid(*page)->isHidden());
  EXPECT_EQ(LivePageProbe::channels_header(*page)->text(), "CHANNELS");
}

TEST_F(LiveGuideTest, GridPlaysAProgrammeOnAirAndShowsAnotherOnesDetails) {
  show_page();
  LivePageProbe::set_now(*page, NOON + 600);
  page->set_profile(profile);
  choose_category("Search Corner");
  page->set_grid_view(true);
  GuideGrid* grid = LivePageProbe::grid(*page);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(grid->window()));
  EXPECT_EQ(grid->selected_row(), 0);
  EXPECT_EQ(grid->selected_start(), NOON) << "on air in the first row";

  // Keys: Down twice passes NEWS 24, which has no guide, to Weather's programme on air; Enter plays it.
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(grid->selected_row(), 1);
  // A row without programmes can still be reached. It is selected with a start of -1, and the next
  // press moves on from there.
  EXPECT_EQ(grid->selected_start(), -1);
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(grid->selected_row(), 2);
  // Weather's programme began an hour before NOON and is still running. The selection therefore
  // goes to what is on air, not to the nearest start.
  EXPECT_EQ(grid->selected_start(), NOON - 3600);
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "Weather");
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == stream_url(2003); }));

  // A click on City News's programme on air plays City News.
  const int row0_y = GuideGrid::HEADER_HEIGHT + GuideGrid::ROW_HEIGHT / 2 - grid->verticalScrollBar()->value();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(grid->x_of(NOON + 900), row0_y));
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "City News");
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == stream_url(2001); }));

  // A programme that is over opens its details and plays nothing.
  ProgrammePopup* popup = LivePageProbe::programme_popup(*page);
  EXPECT_FALSE(popup->isVisible());
  // Otherwise the click below could land in the name column, which is drawn over the programmes.
  // The 20 pixels added there bring it inside the programme and off its edge.
  ASSERT_GE(grid->x_of(NOON - 1800), GuideGrid::NAME_WIDTH) << "the half hour before now is shown";
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(grid->x_of(NOON - 1800) + 20, row0_y));
  ASSERT_TRUE(wait_until([&] { return popup->isVisible(); }));
  EXPECT_EQ(ProgrammePopupProbe::title_label(*popup)->text(), "City -1");
  // City -1 starts at 11:30 UTC, shown as 17:00.
  EXPECT_TRUE(ProgrammePopupProbe::time_label(*popup)->text().contains("17:00 \u2013 17:30")) << "local time";
  EXPECT_EQ(ProgrammePopupProbe::desc_label(*popup)->text(), "About city -1");
  // Looking at a past programme leaves the stream as it was. City News has no archive in this
  // test, so there is nothing of it to play.
  EXPECT_EQ(current_mrl(page->player()), stream_url(2001));
}

TEST_F(LiveGuideTest, AnotherProfileLeavesNoArchiveOfTheFormerChannel) {
  // Gives City News one day of archive before the page reads the channels, so the record chosen
  // later already carries it.
  store_test::query(
      "UPDATE live_channels SET tv_archive = 1, tv_archive_duration = '1' WHERE profile_id = ? AND "
      "stream_id = 2001",
      {profile}, 5000);
  const qint64 other =
      db::add_profile("Other", "demo", "demo", QString::fromStdString(provider.url()));
  show_page();
  LivePageProbe::set_now(*page, NOON + 600);
  page->set_profile(profile);
  choose_category("Search Corner");
  click_channel("City News");
  ArchiveList* archive = LivePageProbe::archive_list(*page);
  // The archive has to be on show and filled before the switch. Otherwise its absence afterwards
  // would prove nothing.
  ASSERT_FALSE(archive->isHidden());
  ASSERT_GT(ArchiveListProbe::list(*archive)->count(), 0);

  page->set_profile(other);
  EXPECT_TRUE(archive->isHidden()) << "no programme of the former profile's channel to play";
  EXPECT_EQ(ArchiveListProbe::list(*archive)->count(), 0);
  // isVisibleTo asks whether the button would show with the page, so it has to be hidden itself or
  // inside something hidden, whatever the state of the window.
  EXPECT_FALSE(ArchiveListProbe::from_start_btn(*archive)->isVisibleTo(page.get()));
}

TEST_F(LiveGuideTest, ArchivedProgrammesPlayFromTheInfoPanelAndTheGrid) {
  // City News and NEWS 24 keep a day; NEWS 24 has no stored guide, so the
  // panel's own listing of the channel answers for it.
  store_test::query("UPDATE live_channels SET tv_archive = 1, tv_archive_duration = '1' WHERE profile_id = ? AND "
                    "stream_id IN (2001, 2002)",
                    {profile}, 5000);
  // The start time in an archive address is written in the provider's zone. With this one stored,
  // NOON has to appear there as 17-30.
  catchup::remember_time_zone(profile, QStringLiteral("Asia/Kolkata"));
  const auto b64 = [](const char* t) { return QByteArray(t).toBase64().toStdString(); };
  // One programme that ended an hour before NOON and one that is on air at the test's time. The
  // first gives its times as strings and the second as numbers, and both have to be understood.
  provider.set_json("get_simple_data_table/2002",
                    "{\"epg_listings\":[{\"title\":\"" + b64("Late Show") + "\",\"start_timestamp\":\"" +
                        std::to_string(NOON - 5400) + "\",\"stop_timestamp\":\"" + std::to_string(NOON - 3600) +
                        "\"},{\"title\":\"" + b64("Noon News") + "\",\"start_timestamp\":" +
                        std::to_string(NOON - 600) + ",\"stop_timestamp\":" + std::to_string(NOON + 1200) + "}]}");
  // Each address asked for of stream 2001, as "form start minutes".
  const auto asked = [&] {
    QStringList out;
    for (const TimeshiftRequest& r : provider.timeshift_requests()) {
      // Only the requests for City News count, so those for the other channel cannot disturb the
      // comparison.
      if (r.stream_id == 2001) out << QString::fromStdString(r.form + " " + r.start + " " + r.duration);
    }
    out.removeDuplicates();  // libVLC may open an address twice
    return out;
  };

  show_page();
  LivePageProbe::set_now(*page, NOON + 600);
  page->set_profile(profile);
  choose_category("Search Corner");
  click_channel("City News");
  ArchiveList* archive = LivePageProbe::archive_list(*page);
  QListWidget* rows = ArchiveListProbe::list(*archive);
  ASSERT_FALSE(archive->isHidden());
  // City -1 down to City -4. City 0 is still running and is not listed; it is reached by the "From
  // the start" button.
  ASSERT_EQ(rows->count(), 4) << "the four half hours before the one on air, newest first";
  EXPECT_EQ(rows->item(0)->text(), QString::fromUtf8("\u23EA  17:00  City -1"));
  EXPECT_TRUE(rows->item(3)->text().endsWith("City -4"));
  ASSERT_FALSE(ArchiveListProbe::from_start_btn(*archive)->isHidden());
  // The info panel's spare height goes to its scroll area, so the first
  // rows are in view below the description and "From the start".
  page->resize(1600, 980);
  QScrollArea* scroll = LivePageProbe::epg_scroll(*page);
  const auto row_in_view = [&](int row) {
    // The row's rectangle is moved from the list's coordinates into those of the scroll area, and
    // it has to fit in there whole. A row that is half cut off does not count as in view.
    const QRect r = rows->visualItemRect(rows->item(row));
    const QRect in_scroll(rows->viewport()->mapTo(scroll->viewport(), r.topLeft()), r.size());
    return scroll->viewport()->rect().contains(in_scroll);
  };
  EXPECT_TRUE(wait_until([&] { return row_in_view(2); }))
      << "scroll area " << scroll->height() << " of an info panel "
      << scroll->parentWidget()->height() << " high";
  // In the smallest window the coming programmes scroll with the rest, so
  // most of the panel is left to the description and the archive.
  page->resize(1024, 600);
  EXPECT_TRUE(wait_until([&] { return scroll->height() * 2 >= scroll->parentWidget()->height(); }))
      << "scroll area " << scroll->height() << " of an info panel "
      << scroll->parentWidget()->height() << " high";
  page->resize(1280, 720);

  // "From the start": the programme on air from 17:30 Kolkata time; the
  // path form is refused (404), so the query form follows and is kept.
  QTest::mouseClick(ArchiveListProbe::from_start_btn(*archive), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return asked().size() >= 2; })) << asked().join(" | ").toStdString();
  // Both addresses ask for the same start and the same 30 minutes. They differ in form alone, so
  // the second one is a retry and not another programme.
  EXPECT_EQ(asked().mid(0, 2), QStringList({"path 2024-03-01:17-30 30", "query 2024-03-01:17-30 30"}));
  ASSERT_TRUE(wait_until([&] { return page->player()->in_archive(); }));
  EXPECT_EQ(page->player()->archive_programme()->title, "City 0");

  // A row of the list: yesterday's half hour in the known form.
  Q_EMIT rows->itemClicked(rows->item(0));
  ASSERT_TRUE(wait_until([&] { return asked().contains("query 2024-03-01:17-00 30"); }))
      << asked().join(" | ").toStdString();
  // The form that worked is remembered, so the refused one is not tried again for the next
  // programme.
  EXPECT_EQ(asked().count("path 2024-03-01:17-00 30"), 0);

  // The grid marks what is in the archive, and a click on it plays it.
  page->set_grid_view(true);
  GuideGrid* grid = LivePageProbe::grid(*page);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(grid->window()));
  // The arguments are the row and the programme's start and end. The three cases are one that is
  // over and kept, one that is still on air, and one on a channel without an archive.
  EXPECT_TRUE(grid->is_archived(0, NOON - 1800, NOON));
  EXPECT_FALSE(grid->is_archived(0, NOON, NOON + 1800)) << "on air";
  EXPECT_FALSE(grid->is_archived(2, NOON - 3600, NOON + 3600)) << "Weather keeps no archive";
  // Stops the programme played from the list, so that what runs afterwards was started from the
  // grid.
  page->player()->stop();
  // Two programmes back from the one on air, then Enter.
  QTest::keyClick(grid, Qt::Key_Left);
  QTest::keyClick(grid, Qt::Key_Left);
  // From City 0 past City -1 to City -2, which began at 11:00 UTC. In the address below that is
  // 16-30.
  ASSERT_EQ(grid->selected_start(), NOON - 3600);
  QTest::keyClick(grid, Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return asked().contains("query 2024-03-01:16-30 30"); }))
      << asked().join(" | ").toStdString();
  // City -2 is the second row, as the newest programme comes first. Playing from the grid moves
  // the list's mark along with it.
  EXPECT_EQ(rows->currentRow(), 1) << "the list marks what plays now, not the row clicked before";
  EXPECT_FALSE(LivePageProbe::programme_popup(*page)->isVisible());
  EXPECT_EQ(LivePageProbe::channel_name_label(*page)->text(), "City News");
  page->set_grid_view(false);

  // LIVE goes back to the channel's live stream.
  ASSERT_TRUE(wait_until([&] { return page->player()->in_archive(); }));
  QTest::mouseClick(VLCPlayerWidgetProbe(page->player()).live_btn(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return current_mrl(page->player()) == stream_url(2001); }));
  EXPECT_FALSE(page->player()->in_archive());

  // NEWS 24 lists the panel's table, from the top of the info panel however
  // far City News was scrolled.
  QScrollBar* panel_bar = scroll->verticalScrollBar();
  panel_bar->setValue(panel_bar->maximum());
  // The panel has to be scrolled down for the next check to mean anything. If its contents fitted,
  // the bar would stand at 0 in any case.
  ASSERT_GT(panel_bar->value(), 0);
  click_channel("NEWS 24");
  EXPECT_EQ(panel_bar->value(), 0);
  // The listing is fetched from the provider, so the row comes later. There is one of them: Noon
  // News is on air and goes to the button instead.
  ASSERT_TRUE(wait_until([&] { return rows->count() == 1; }));
  EXPECT_TRUE(rows->item(0)->text().endsWith("Late Show"));
  EXPECT_FALSE(ArchiveListProbe::from_start_btn(*archive)->isHidden()) << "Noon News is on air";
}

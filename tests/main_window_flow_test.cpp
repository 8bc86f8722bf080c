// Profile flow of the window: start-up check, login to a stored catalogue,
// counters and section reloads, refresh, logout, delete, click routing.
#include "credential_store.h"
#include "database.h"
#include "database/guide_store.h"
#include "local_provider.h"
#include "support/login_window_probe.h"
#include "support/settings_page_probe.h"
#include "support/temp_workdir.h"
#include "support/time_limits.h"
#include "support/ui_probe.h"
#include "support/store_test_calls.h"
#include "ui/category_page.h"
#include "ui/home_page.h"
#include "ui/live_page.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "support/main_window_probe.h"
#include "support/window_steps.h"
#include "ui/series_page.h"
#include "ui/settings_page.h"
#include "utils/sync_worker.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace {

// Captures standard output until take(); a failed assertion that leaves the
// test early still ends the capture.
class StdoutCapture {
 public:
  // GoogleTest allows one capture of standard output at a time, so two of these must not be alive
  // together.
  StdoutCapture() { testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    // The text is dropped here; what matters is that the capture ends, because the next one could
    // not start otherwise.
    if (!taken_) testing::internal::GetCapturedStdout();
  }
  std::string take() {
    // Tells the destructor that the capture has ended, so take() may be called only once. Tests
    // call it before they assert: GoogleTest prints failures to standard output too, and a message
    // printed during the capture would be swallowed with the rest.
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

// The table name is joined into the statement because a placeholder can stand for a value but not
// for a table; pass a plain table name.
int rows_of(const QString& table, qint64 profile_id) {
  const auto rows = store_test::query("SELECT COUNT(*) AS n FROM " + table + " WHERE profile_id = ?", {profile_id}, 5000);
  // -1 when the query gives no row at all, so a failed count cannot pass for an empty table where
  // a test expects 0.
  return rows.isEmpty() ? -1 : rows[0].value("n").toInt();
}

// True when every line occurs in `out`, in the order given.
bool in_order(const std::string& out, std::initializer_list<const char*> lines) {
  std::size_t from = 0;
  for (const char* line : lines) {
    // The line end is part of the search, so a longer line that merely begins with the same words
    // does not match. Other output may stand between the lines.
    const std::size_t at = out.find(std::string(line) + "\n", from);
    if (at == std::string::npos) {
      // Records the failure itself, so a caller may ignore the returned value.
      ADD_FAILURE() << "missing or out of order: " << line;
      return false;
    }
    // The next search starts after the beginning of this match, which is what enforces the order.
    from = at + 1;
  }
  return true;
}

// Base of the window tests: a temporary work directory, a credential store in memory and a watcher
// for message boxes. There is no provider until a test calls start_provider(), which also sets
// `url`, so that call comes before stored_profile() or a login that uses `url`.
class FlowTest : public testing::Test {
 protected:
  void SetUp() override { set_credential_store(std::make_shared<MemoryCredentialStore>()); }

  void start_provider(CatalogueSize size, const std::string& password = "demo") {
    LocalProviderOptions opt;
    opt.size = size;
    opt.password = password;
    // A small programme guide: it is read after each download.
    opt.guide.days = 1;
    opt.guide.per_day = 4;
    provider = std::make_unique<LocalProvider>(opt);
    provider->start();
    url = QString::fromStdString(provider->url());
  }

  // Fills in the login form and clicks. It returns before the login has been answered, so callers
  // wait afterwards, for the sync, a status text or a request at the provider.
  static void type_login(MainWindow& w, const QString& name, const QString& host, const QString& user,
                         const QString& pass) {
    LoginWidgetProbe(MainWindowProbe(w).login_page()).name_input()->setText(name);
    LoginWidgetProbe(MainWindowProbe(w).login_page()).host_input()->setText(host);
    LoginWidgetProbe(MainWindowProbe(w).login_page()).user_input()->setText(user);
    LoginWidgetProbe(MainWindowProbe(w).login_page()).pass_input()->setText(pass);
    LoginWidgetProbe(MainWindowProbe(w).login_page()).m3u_input()->clear();
    LoginWidgetProbe(MainWindowProbe(w).login_page()).login_btn()->click();
  }

  static bool wait_status(MainWindow& w, const QString& text, int timeout_ms = 60000) {
    // qWaitFor runs the event loop between its looks at the label, which lets the worker's signals
    // arrive. The text must match exactly and stay long enough to be seen.
    return QTest::qWaitFor([&] { return MainWindowProbe(w).status_label()->text() == text; }, timeout_ms);
  }

  // A profile of the provider's account with a stored catalogue of its own.
  qint64 stored_profile(const QString& password = "demo", const QString& host = {}) {
    // The tables must exist before the profile and its row are written.
    db::init_db();
    const qint64 id = db::add_profile("Stored", "demo", password, host.isEmpty() ? url : host);
    // The start-up tests hand db::get_active_profile() to the window, so the new profile has to be
    // the active one.
    db::set_active_profile(id);
    // One row is enough to count as existing data. It also shows later whether a download took
    // place, since the providers of these tests hold more than one channel.
    db::batch_insert("live_channels", db::RecordList{{{"profile_id", id}, {"stream_id", 1}, {"name", "One"}}});
    return id;
  }

  void TearDown() override {
    // Runs after the test body, when windows local to the test are already gone, so a box opened
    // while they closed is caught as well.
    if (!expect_boxes) boxes.fail_on_any_seen();
  }

  // Declared first and so destroyed last, after the provider and the box watcher.
  TempWorkdir dir;
  std::unique_ptr<LocalProvider> provider;
  QString url;
  // Answers every box, so a box that should not open fails the test instead of hanging it.
  BoxWatcher boxes;
  // Read only in TearDown(), so a test may set it at any point before its end.
  bool expect_boxes = false;
};

// Follows a first login from the typed form to the hidden header. The sizes are chosen around
// chunks of 2000: 4500 channels need three, 2500 movies two, 2000 series exactly one.
TEST_F(FlowTest, LoginSyncsCountsInChunksReloadsEachSectionAndHidesTheHeader) {
  // A password unlike the user name, so the checks below see which one travels.
  const std::string password = "Kq7-pass.word";
  start_provider({4500, 2500, 2000, 4, 5, 6, 2, 1}, password);
  MainWindow w;
  w.show();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());

  // Hold the worker before its first count so the test can listen in: a slot
  // connected after the window's runs right after it, for each signal.
  provider->hold("get_live_streams");
  // Starts before the login, so the output of the whole run is in it, the request lines that could
  // show the password included.
  StdoutCapture capture;
  type_login(w, "Demo", url, "demo", QString::fromStdString(password));
  // Each look blocks for one millisecond only, and qWaitFor runs the window's events in between.
  // One long blocking wait here would hold up the login that has to lead to this request.
  if (!QTest::qWaitFor([&] { return provider->wait_held("get_live_streams", 1, std::chrono::milliseconds(1)); },
                       20000)) {
    const std::string out = capture.take();
    FAIL() << "the worker never asked for the live streams\n" << out;
  }
  ASSERT_TRUE(MainWindowProbe(w).sync_worker());
  // The settings page learnt the account's facts from the login's check.
  const SettingsPageProbe settings(MainWindowProbe(w).settings_page());
  // 1893456000 is midnight UTC at the start of 2030. The expected text is made in local time, so
  // west of Greenwich it reads 2029-12-31.
  EXPECT_EQ(settings.expiry_label()->text(),
            "Expires: " + QDateTime::fromSecsSinceEpoch(1893456000).toString("yyyy-MM-dd"));
  EXPECT_EQ(settings.connections_label()->text(), "Connections: 0 / 2");
  EXPECT_FALSE(MainWindowProbe(w).status_header()->isHidden());
  EXPECT_EQ(MainWindowProbe(w).status_label()->text(), "SYNCING DATA...");
  EXPECT_EQ(MainWindowProbe(w).lbl_channels()->text(), "CHANNELS: 0");
  QStringList counters;
  // With the window as context, the slot runs on the window's thread although the worker emits
  // from its own, so it may read the labels. It notes the label's text and not the signal's
  // number, which checks what the user sees.
  QObject::connect(MainWindowProbe(w).sync_worker(), &SyncWorker::item_count_updated, &w, [&](const QString& type, int) {
    counters << (type == "Channels" ? MainWindowProbe(w).lbl_channels() : type == "Movies" ? MainWindowProbe(w).lbl_movies() : MainWindowProbe(w).lbl_series())->text();
  });
  // Only now may the worker count, with the slot above in place; released earlier, the first
  // counter could be missed.
  provider->release("get_live_streams");
  const bool completed = wait_for_sync(w);
  QElapsedTimer since_complete;
  since_complete.start();
  const std::string out = capture.take();
  ASSERT_TRUE(completed) << out;

  const qint64 id = w.current_profile().value("id").toLongLong();
  EXPECT_EQ(w.current_profile().value("name").toString(), "Demo");
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::HOME);
  EXPECT_FALSE(MainWindowProbe(w).sidebar()->isHidden());
  // Each page keeps a profile id of its own, so each is checked: one left behind would go on
  // showing another profile's data.
  EXPECT_EQ(MainWindowProbe(w).movies_page()->profile_id(), id);
  EXPECT_EQ(MainWindowProbe(w).series_page()->profile_id(), id);
  EXPECT_EQ(MainWindowProbe(w).live_page()->profile_id(), id);
  EXPECT_EQ(MainWindowProbe(w).home_page()->profile_id(), id);
  EXPECT_EQ(SettingsPageProbe(MainWindowProbe(w).settings_page()).profile_data().value("id").toLongLong(), id);

  // The counters show running totals and not chunk sizes: 2000, 4000, 4500. Exactly 2000 series
  // give a single step, with no further signal for an empty rest.
  EXPECT_EQ(counters, QStringList({"CHANNELS: 2000", "CHANNELS: 4000", "CHANNELS: 4500", "MOVIES: 2000",
                                   "MOVIES: 2500", "SERIES: 2000"}));
  // A section's page is loaded as soon as that section is stored, before the next one is reported,
  // and the home page comes last.
  in_order(out, {"DEBUG: MainWindow received section_finished -> live",
                 "DEBUG: Loading LivePage data", "DEBUG: MainWindow received section_finished -> movie",
                 "DEBUG: Loading MoviesPage data", "DEBUG: MainWindow received section_finished -> series",
                 "DEBUG: Loading SeriesPage data", "DEBUG: SeriesPage categories loaded, loading data...",
                 "DEBUG: SeriesPage data loaded", "Sync Finished! Refreshing Home Page..."});
  EXPECT_NE(out.find("DEBUG: Starting sync for profile " + std::to_string(id) + " (Force=False)\n"),
            std::string::npos);
  // The typed password reaches the provider and never the diagnostics.
  EXPECT_EQ(out.find(password), std::string::npos) << out;
  // Shows that requests were printed with the password masked. Without this, the check above would
  // also pass if nothing had been printed.
  EXPECT_NE(out.find("password=***"), std::string::npos);
  for (const char* request : {"auth", "get_live_streams", "get_series"}) {
    // The dash and the dot in the password need no escaping in a URL, so the query can be searched
    // for it as typed.
    EXPECT_NE(provider->last_query(request).find("password=" + password), std::string::npos) << request;
  }

  EXPECT_EQ(rows_of("live_channels", id), 4500);
  EXPECT_EQ(rows_of("movies", id), 2500);
  EXPECT_EQ(rows_of("series", id), 2000);

  // The programme guide is read next and shows in the header, which goes
  // three seconds after the guide is stored.
  ASSERT_TRUE(wait_status(w, "Guide: 100 %"));
  // Together with the next wait this brackets the three seconds: still visible after 2, hidden by
  // 3.5.
  QTest::qWait(2000);
  EXPECT_FALSE(MainWindowProbe(w).status_header()->isHidden());
  EXPECT_TRUE(QTest::qWaitFor([&] { return MainWindowProbe(w).status_header()->isHidden(); }, 1500));
}

// A stored catalogue costs a start-up one account check and no list requests.
TEST_F(FlowTest, StartupWithStoredCatalogueVerifiesAndSkipsTheDownload) {
  start_provider({10, 10, 10, 2, 2, 2, 2, 1});
  const qint64 id = stored_profile();
  // No guide either, so nothing shows in the header once the check is done.
  db::set_setting(id, db::guide::ENABLED_KEY, QString("0"));
  // Opened before the window, whose constructor already starts the check.
  StdoutCapture capture;
  MainWindow w(db::get_active_profile());
  // Checked before any event has been processed: the constructor itself sets the text and opens
  // the home page, so the user does not wait for the check.
  EXPECT_EQ(MainWindowProbe(w).status_label()->text(), "VERIFYING ACCOUNT...");
  EXPECT_FALSE(MainWindowProbe(w).status_header()->isHidden());
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::HOME);
  const bool done = wait_for_sync(w, 10000);
  const std::string out = capture.take();
  ASSERT_TRUE(done) << out;
  EXPECT_TRUE(MainWindowProbe(w).status_header()->isHidden());  // at once, not after three seconds
  EXPECT_EQ(MainWindowProbe(w).sync_worker(), nullptr);
  EXPECT_EQ(provider->request_count("auth"), 1);
  EXPECT_EQ(provider->request_count("get_live_streams"), 0);
  EXPECT_NE(out.find("Profile has existing data. Skipping initialization sync.\n"), std::string::npos);
  EXPECT_EQ(MainWindowProbe(w).live_page()->profile_id(), id);
  EXPECT_EQ(MainWindowProbe(w).series_page()->profile_id(), id);
  // Still the row from stored_profile(); a download would have brought the provider's 10 channels.
  EXPECT_EQ(rows_of("live_channels", id), 1);
  // And from the start-up check.
  EXPECT_EQ(SettingsPageProbe(MainWindowProbe(w).settings_page()).connections_label()->text(), "Connections: 0 / 2");
}

TEST_F(FlowTest, StartupWithRefusedAccountOrUnreachableServerSaysWhichThenShowsLogin) {
  start_provider({10, 10, 10, 2, 2, 2, 2, 1});
  // An empty host stands for the running provider. `header` is the status text while the box is
  // open, which for a refused account is shorter than the box's own text.
  struct Case {
    const char* what;
    QString password, host;
    QString box, header;
  };
  const Case cases[] = {
      {"refused", "wrong", {}, "Session expired or invalid credentials.\nServer message: Invalid credentials",
       "VERIFICATION FAILED"},
      {"unreachable", "demo", "http://127.0.0.1:1", "Cannot reach the server: connection refused",
       "Cannot reach the server: connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A work directory for each case, so the second does not start with the profile stored by the
    // first.
    TempWorkdir own;
    stored_profile(c.password, c.host);
    MainWindow w(db::get_active_profile());
    expect_boxes = true;
    // The box of the case before would otherwise satisfy wait_for(1) at once.
    boxes.boxes.clear();
    QString status_while_open;
    // No page has this index, so a hook that was never called cannot pass for the home page.
    int page_while_open = -1;
    // Set after the window is built and still in time: the check reports through events, and those
    // first run in wait_for() below. The state is noted while the box is open because the window
    // moves on to the login page once it is answered.
    boxes.on_open([&](QMessageBox*) {
      status_while_open = MainWindowProbe(w).status_label()->text();
      page_while_open = MainWindowProbe(w).stack()->currentIndex();
    });
    ASSERT_TRUE(boxes.wait_for(1, 20000));
    const auto& box = boxes.boxes[0];
    EXPECT_EQ(box.title, "Connection Error");
    EXPECT_EQ(box.text, c.box);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.style, "background-color: #1a1a2e; color: white;");
    EXPECT_EQ(box.parent, &w);
    EXPECT_EQ(status_while_open, c.header);
    EXPECT_EQ(page_while_open, MainWindow::HOME);
    EXPECT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());
    EXPECT_TRUE(MainWindowProbe(w).sidebar()->isHidden());
    EXPECT_TRUE(MainWindowProbe(w).status_header()->isHidden());
    EXPECT_TRUE(w.current_profile().isEmpty());
    EXPECT_EQ(MainWindowProbe(w).sync_worker(), nullptr);
    EXPECT_TRUE(db::get_active_profile());  // still active: the next start checks again
  }
}

// Starts each test with a finished download of 2200 channels, 2100 movies and 300 series, and one
// favourite in each of the three tables.
class RefreshTest : public FlowTest {
 protected:
  void SetUp() override {
    // The base sets the credential store, which has to be there before the login stores a
    // password.
    FlowTest::SetUp();
    start_provider({2200, 2100, 300, 3, 3, 3, 2, 1});
    window = std::make_unique<MainWindow>();
    type_login(*window, "R", url, "demo", "demo");
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests below can rely
    // on a finished sync.
    ASSERT_TRUE(wait_for_sync(*window));
    id = window->current_profile().value("id").toLongLong();
    // One favourite in each table, found again by provider id after a refresh.
    for (auto [table, key] : {std::pair{"live_channels", "stream_id"}, {"movies", "stream_id"}, {"series", "series_id"}}) {
      // Takes the eighth row by local id. Both ids are read: the local one sets the favourite, the
      // provider's one recognises it after a refresh has written the rows anew.
      const auto rows = store_test::query(QString("SELECT id, %1 AS ext FROM %2 WHERE profile_id = ? ORDER BY id LIMIT 1 OFFSET 7")
                                      .arg(key, table), {id}, 5000);
      ASSERT_EQ(rows.size(), 1);
      store_test::toggle_favorite(table, rows[0].value("id").toLongLong(), true);
      favourites.append(rows[0].value("ext").toLongLong());
    }
  }

  // Reads the tables in the order SetUp() used to fill `favourites`, so the two lists can be
  // compared directly.
  QList<qint64> favourite_ids() {
    QList<qint64> out;
    for (auto [table, key] : {std::pair{"live_channels", "stream_id"}, {"movies", "stream_id"}, {"series", "series_id"}}) {
      for (const auto& r : db::get_favorites(table, id)) out.append(r.value(key).toLongLong());
    }
    return out;
  }

  // A member of the derived fixture and so destroyed before those of FlowTest: the provider is
  // still there while the window goes.
  std::unique_ptr<MainWindow> window;
  qint64 id = 0;
  QList<qint64> favourites;
};

TEST_F(RefreshTest, AnsweredNoChangesNothing) {
  // Compared by address at the end: a refresh would put another worker in its place.
  SyncWorker* before = MainWindowProbe(*window).sync_worker();
  const int requests = provider->request_count("get_vod_streams");
  expect_boxes = true;
  boxes.set_answer(QMessageBox::No);
  MainWindowProbe(*window).btn_refresh()->click();
  ASSERT_EQ(boxes.boxes.size(), 1);
  EXPECT_EQ(boxes.boxes[0].title, "Confirm Refresh");
  EXPECT_EQ(boxes.boxes[0].text,
            "This will clear all current data for this profile and re-download everything from the server. "
            "Continue?");
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
  // Gives a sync started by mistake the time to show itself in the worker or in the provider's
  // request count.
  QTest::qWait(300);
  EXPECT_EQ(MainWindowProbe(*window).sync_worker(), before);
  EXPECT_EQ(provider->request_count("get_vod_streams"), requests);
  EXPECT_EQ(rows_of("movies", id), 2100);
  EXPECT_EQ(favourite_ids(), favourites);
}

TEST_F(RefreshTest, AnsweredYesDownloadsAgainAndKeepsFavourites) {
  // The header of this run must survive the earlier run's three-second hide.
  provider->hold("get_live_streams");
  expect_boxes = true;
  boxes.set_answer(QMessageBox::Yes);
  StdoutCapture capture;
  MainWindowProbe(*window).btn_refresh()->click();
  ASSERT_EQ(boxes.boxes.size(), 1);
  // The labels go back to zero with the click, before the provider has sent a thing, while the
  // stored rows stay as they are.
  EXPECT_EQ(MainWindowProbe(*window).lbl_channels()->text(), "CHANNELS: 0");
  EXPECT_EQ(MainWindowProbe(*window).lbl_movies()->text(), "MOVIES: 0");
  EXPECT_EQ(MainWindowProbe(*window).lbl_series()->text(), "SERIES: 0");
  EXPECT_EQ(MainWindowProbe(*window).status_label()->text(), "SYNCING DATA...");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return provider->wait_held("get_live_streams", 1, std::chrono::milliseconds(1)); }, 10000));
  // The stored catalogue stays in use until each new section is written whole.
  EXPECT_EQ(rows_of("movies", id), 2100);
  EXPECT_EQ(favourite_ids(), favourites);
  // Longer than the three seconds, so a timer left by the earlier run has fired by now, even one
  // started just before the click.
  QTest::qWait(3300);
  EXPECT_FALSE(MainWindowProbe(*window).status_header()->isHidden());
  provider->release("get_live_streams");
  const bool done = wait_for_sync(*window);
  const std::string out = capture.take();
  ASSERT_TRUE(done) << out;
  EXPECT_NE(out.find("DEBUG: Refreshing profile " + std::to_string(id) + "...\n"), std::string::npos);
  EXPECT_NE(out.find("(Force=True)\n"), std::string::npos);
  // One favourite per section, as SetUp() marked them.
  EXPECT_NE(out.find("DEBUG: Preserving Favorites - Live: 1, Movies: 1, Series: 1\n"), std::string::npos) << out;
  EXPECT_EQ(rows_of("live_channels", id), 2200);
  EXPECT_EQ(rows_of("movies", id), 2100);
  // The rows were written again in the meantime, so the favourites must have been matched by
  // provider id.
  EXPECT_EQ(favourite_ids(), favourites);
  EXPECT_EQ(MainWindowProbe(*window).lbl_channels()->text(), "CHANNELS: 2200");
}

TEST_F(RefreshTest, RejectedRefreshKeepsTheCatalogueAndShowsTheError) {
  // Set after the login of SetUp(), so the refusal meets only the refresh.
  provider->set_json("auth", R"({"user_info":{"auth":0}})");
  expect_boxes = true;
  boxes.set_answer(QMessageBox::Yes);
  StdoutCapture capture;
  MainWindowProbe(*window).btn_refresh()->click();
  const bool failed = wait_status(*window, "ERROR: Authentication failed.", 20000);
  const std::string out = capture.take();
  ASSERT_TRUE(failed) << out;
  EXPECT_NE(out.find("Sync Error: Authentication failed.\n"), std::string::npos);
  // Outlasts the three seconds after which a successful run hides its header; an error has to stay
  // readable.
  QTest::qWait(3300);
  EXPECT_FALSE(MainWindowProbe(*window).status_header()->isHidden());
  EXPECT_EQ(MainWindowProbe(*window).status_label()->text(), "ERROR: Authentication failed.");
  EXPECT_EQ(rows_of("live_channels", id), 2200);
  EXPECT_EQ(rows_of("series", id), 300);
  EXPECT_EQ(favourite_ids(), favourites);
}

TEST_F(RefreshTest, AFailedRefreshLeavesTheHeaderCountingWhatIsStored) {
  // Refused before anything is written, and failing at the movies once the
  // live channels are written anew: each leaves a whole catalogue behind.
  ProviderReply broken;
  broken.status = 500;
  broken.body = "<html>Internal Server Error</html>";
  broken.content_type = "text/html";
  // The order of the cases matters: the second has to lift the refusal set by the first, or the
  // sync would end before it asks for the movies.
  const struct {
    const char* what;
    std::function<void()> break_provider;
    QString status;
  } cases[] = {
      {"refused", [&] { provider->set_json("auth", R"({"user_info":{"auth":0}})"); },
       "ERROR: Authentication failed."},
      {"movies fail",
       [&] {
         provider->clear_reply("auth");
         provider->set_reply("get_vod_streams", broken);
       },
       "ERROR: Sync failed: get_vod_streams: the server answered with status 500"},
  };
  expect_boxes = true;
  boxes.set_answer(QMessageBox::Yes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.break_provider();
    MainWindowProbe(*window).btn_refresh()->click();
    // The two status texts differ, so the wait of the second case cannot be met by what the first
    // left in the header.
    ASSERT_TRUE(wait_status(*window, c.status, 20000));
    // The click set the labels to zero, so after a failure they must be filled again from the
    // stored rows. That holds for the series too, which the second case never gets to download.
    EXPECT_EQ(MainWindowProbe(*window).lbl_channels()->text(), "CHANNELS: 2200");
    EXPECT_EQ(MainWindowProbe(*window).lbl_movies()->text(), "MOVIES: 2100");
    EXPECT_EQ(MainWindowProbe(*window).lbl_series()->text(), "SERIES: 300");
    EXPECT_EQ(rows_of("movies", id), 2100);
  }
}

// A sync whose movie list arrives late (the provider delays it), so the
// profile can be deleted or refreshed while the worker is mid-run.
class DeleteDuringSyncTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    start_provider({2500, 2500, 2500, 3, 3, 3, 2, 1});
    ProviderReply slow;
    // The provider's own movie list, only late: a run that is left alone can still finish, which
    // the refresh test below needs.
    slow.body = provider->generated_body("get_vod_streams");
    slow.delay = std::chrono::milliseconds(1500);
    provider->set_reply("get_vod_streams", slow);
    window = std::make_unique<MainWindow>();
    window->show();
    type_login(*window, "Doomed", url, "demo", "demo");
    // Waits for the request itself and not for a fixed time. From here the worker has up to 1.5
    // seconds before the list arrives, and the tests act in that gap.
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->request_count("get_vod_streams") > 0; }, 20000));
    id = window->current_profile().value("id").toLongLong();
    ASSERT_GT(id, 0);
    // With a worker that had already ended, the tests below would pass without testing anything.
    ASSERT_TRUE(MainWindowProbe(*window).sync_worker() && MainWindowProbe(*window).sync_worker()->isRunning());
  }

  void expect_gone() {
    EXPECT_FALSE(MainWindowProbe(*window).sync_worker() && MainWindowProbe(*window).sync_worker()->isRunning());
    // Well past the 1.5 seconds by which the movie list is late.
    QTest::qWait(2500);  // the time in which a worker left running would write on
    EXPECT_TRUE(db::get_profiles().isEmpty());
    // The categories are checked beside the three lists, as a worker writing on could leave rows
    // in any of them.
    for (const char* table : {"categories", "live_channels", "movies", "series"}) {
      EXPECT_EQ(rows_of(table, id), 0) << table;
    }
    EXPECT_EQ(MainWindowProbe(*window).stack()->currentWidget(), MainWindowProbe(*window).login_page());
  }

  std::unique_ptr<MainWindow> window;
  qint64 id = 0;
};

TEST_F(DeleteDuringSyncTest, FromTheSettingsPage) {
  QElapsedTimer held;
  held.start();
  // Emits the page's signal directly, so no question is asked and no box is expected. The window
  // lives on this thread, so its handler runs inside the emit and `held` measures it.
  Q_EMIT MainWindowProbe(*window).settings_page()->delete_requested();
  EXPECT_LT(held.elapsed(), time_limit_ms(2000));  // a worker waited for would take far longer
  EXPECT_TRUE(window->current_profile().isEmpty());
  EXPECT_TRUE(MainWindowProbe(*window).sidebar()->isHidden());
  expect_gone();
}

TEST_F(DeleteDuringSyncTest, FromTheLoginPageAfterLogout) {
  Q_EMIT MainWindowProbe(*window).settings_page()->logout_requested();
  EXPECT_EQ(MainWindowProbe(*window).stack()->currentWidget(), MainWindowProbe(*window).login_page());
  EXPECT_TRUE(MainWindowProbe(*window).sync_worker()->isRunning());  // logout leaves it running
  // The page lists the profile added in this run.
  ASSERT_EQ(LoginWidgetProbe(MainWindowProbe(*window).login_page()).profile_list()->count(), 1);
  // The rows of the list are widgets set on its items, so the button has to be reached through
  // itemWidget(); the cast gives null for a widget of another type.
  auto* row = qobject_cast<ProfileItemWidget*>(
      LoginWidgetProbe(MainWindowProbe(*window).login_page()).profile_list()->itemWidget(LoginWidgetProbe(MainWindowProbe(*window).login_page()).profile_list()->item(0)));
  ASSERT_TRUE(row);
  expect_boxes = true;
  boxes.set_answer(QMessageBox::Yes);
  // The click returns once the box has been answered, so the list can be checked right away.
  row->delete_btn()->click();
  ASSERT_EQ(boxes.boxes.size(), 1);
  EXPECT_EQ(LoginWidgetProbe(MainWindowProbe(*window).login_page()).profile_list()->count(), 0);
  expect_gone();
}

TEST_F(DeleteDuringSyncTest, RefreshStopsTheRunningSyncBeforeTheNextOne) {
  // A QPointer turns null when its object is deleted, so the worker can be watched to its end
  // without touching freed memory.
  QPointer<SyncWorker> first = MainWindowProbe(*window).sync_worker();
  expect_boxes = true;
  boxes.set_answer(QMessageBox::Yes);
  MainWindowProbe(*window).btn_refresh()->click();
  ASSERT_EQ(boxes.boxes.size(), 1);
  ASSERT_NE(MainWindowProbe(*window).sync_worker(), first.data());
  // Stopped, not waited for: it ends on its own thread and releases itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 1000));
  ASSERT_TRUE(wait_for_sync(*window));
  // One writer at a time: every row once.
  EXPECT_EQ(rows_of("live_channels", id), 2500);
  // A first worker still writing beside the second could leave more rows than the provider's 2500.
  EXPECT_EQ(rows_of("movies", id), 2500);
  EXPECT_EQ(rows_of("series", id), 2500);
}

TEST_F(FlowTest, StartupWithAnUnfinishedCatalogueSyncsInsteadOfSkipping) {
  start_provider({10, 10, 10, 2, 2, 2, 2, 1});
  const qint64 id = stored_profile();
  // Marks the stored row as the rest of a download that did not finish. The window reads this when
  // it is built, so it has to be set before.
  db::set_setting(id, db::CATALOGUE_COMPLETE_KEY, "0");
  StdoutCapture capture;
  MainWindow w(db::get_active_profile());
  const bool done = wait_for_sync(w, 20000);
  const std::string out = capture.take();
  ASSERT_TRUE(done) << out;
  EXPECT_EQ(out.find("Skipping initialization sync."), std::string::npos);
  EXPECT_EQ(provider->request_count("get_series"), 1);
  // 10 and not 11: the row stored beforehand is replaced, not added to.
  EXPECT_EQ(rows_of("live_channels", id), 10);
  EXPECT_TRUE(db::is_catalogue_complete(id));
}

TEST_F(FlowTest, FailedSyncShowsItsErrorAndKeepsTheHeader) {
  start_provider({10, 10, 10, 2, 2, 2, 2, 1});
  ProviderReply broken;
  broken.status = 500;
  broken.body = "<html>Internal Server Error</html>";
  broken.content_type = "text/html";
  // Only the movie list fails; the account check passes, so the error comes from the middle of a
  // sync and not from the login.
  provider->set_reply("get_vod_streams", broken);
  MainWindow w;
  w.show();
  StdoutCapture capture;
  type_login(w, "Broken", url, "demo", "demo");
  const QString text = "ERROR: Sync failed: get_vod_streams: the server answered with status 500";
  const bool failed = wait_status(w, text, 20000);
  const std::string out = capture.take();
  ASSERT_TRUE(failed) << out;
  EXPECT_NE(out.find("Sync Error: Sync failed: get_vod_streams"), std::string::npos);
  EXPECT_EQ(out.find("Sync Finished!"), std::string::npos);
  // Past the three seconds again, to show that a failed run does not hide its header.
  QTest::qWait(3300);
  EXPECT_FALSE(MainWindowProbe(w).status_header()->isHidden());
  EXPECT_EQ(MainWindowProbe(w).status_label()->text(), text);
}

TEST_F(FlowTest, ATricklingSyncNeverHoldsTheWindow) {
  // The provider sends its movie list one byte a second: a refresh and the
  // window's close each stop the worker and return at once.
  start_provider({10, 10, 10, 2, 2, 2, 2, 1});
  ProviderReply trickle;
  trickle.body = provider->generated_body("get_vod_streams");
  // At this pace the list takes as many seconds as it has bytes, so a window that waited for the
  // worker would miss the limits below by far.
  trickle.trickle_every = std::chrono::seconds(1);
  provider->set_reply("get_vod_streams", trickle);
  MainWindow w;
  w.show();
  type_login(w, "Slow", url, "demo", "demo");
  ASSERT_TRUE(QTest::qWaitFor([&] { return provider->request_count("get_vod_streams") == 1; }, 20000));
  QPointer<SyncWorker> first = MainWindowProbe(w).sync_worker();
  QElapsedTimer held;
  held.start();
  // Called directly with force set, as a refresh does, but without the question box.
  w.start_sync(w.current_profile(), true);
  EXPECT_LT(held.elapsed(), time_limit_ms(2000));  // a worker waited for would take far longer
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));  // ended and released
  // The second worker has to be in the middle of its own slow list as well, or the close below
  // would meet nothing to stop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return provider->request_count("get_vod_streams") == 2; }, 20000));
  held.restart();
  w.close();
  EXPECT_LT(held.elapsed(), time_limit_ms(600));
  // The window still holds its worker after closing, but that worker has ended by the time close()
  // returns.
  EXPECT_FALSE(MainWindowProbe(w).sync_worker()->isRunning());
}

// The start-up check of a profile that was given up (logout, then a login
// with another one) answers late with a refusal: it must not log out the
// profile now in use.
TEST_F(FlowTest, LateStartupCheckOfAnAbandonedProfileIsIgnored) {
  start_provider({10, 10, 10, 2, 2, 2, 2, 1});
  LocalProviderOptions slow_opt;
  slow_opt.size = {1, 1, 1, 1, 1, 1, 1, 1};
  // A second provider for the profile given up, so its check can be held while the other one
  // answers the new login. Declared before the window, it outlives it.
  LocalProvider slow(slow_opt);
  slow.start();
  slow.hold("auth");
  stored_profile("wrong", QString::fromStdString(slow.url()));
  MainWindow w(db::get_active_profile());
  // The check must have reached the provider before the logout; otherwise there would be no late
  // answer to ignore.
  ASSERT_TRUE(QTest::qWaitFor([&] { return slow.wait_held("auth", 1, std::chrono::milliseconds(1)); }, 10000));
  Q_EMIT MainWindowProbe(w).settings_page()->logout_requested();
  ASSERT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());
  type_login(w, "Now", url, "demo", "demo");
  ASSERT_TRUE(wait_for_sync(w));
  const qint64 now_id = w.current_profile().value("id").toLongLong();
  // Let go only after the new profile's sync has finished, so the refusal meets a window that is
  // in normal use.
  slow.release("auth");
  // There is no event to wait for, as the right outcome is that nothing happens; the second gives
  // the late answer time to arrive.
  QTest::qWait(1000);
  EXPECT_EQ(w.current_profile().value("id").toLongLong(), now_id);
  EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), MainWindow::HOME);
  EXPECT_FALSE(MainWindowProbe(w).sidebar()->isHidden());
}

TEST_F(FlowTest, HomeClicksGoToTheirPage) {
  MainWindow w;
  const QVariantMap item{{"id", 1}, {"name", "X"}, {"stream_id", 5}};
  struct Case {
    const char* type;
    int page;
  };
  // An episode goes to the live page and not to the series page.
  for (const Case& c : {Case{"movie", MainWindow::MOVIES}, Case{"series", MainWindow::SERIES},
                        Case{"live", MainWindow::LIVE}, Case{"episode", MainWindow::LIVE}}) {
    SCOPED_TRACE(c.type);
    Q_EMIT MainWindowProbe(w).home_page()->item_clicked(item, c.type);
    EXPECT_EQ(MainWindowProbe(w).stack()->currentIndex(), c.page);
    // The buttons are indexed by page number, so their order must follow the window's page values.
    // The property holds the text "true", not a boolean.
    EXPECT_EQ(MainWindowProbe(w).nav_buttons()[c.page]->property("active").toString(), "true");
  }
}

TEST_F(FlowTest, LoginResultWithoutIdChangesNothing) {
  MainWindow w;
  StdoutCapture capture;
  // Called directly, with no provider and no login form: without an id there is no profile to
  // open, so the window must stay on the login page and start no worker.
  w.on_login_success(QVariantMap{{"name", "no id"}});
  const std::string out = capture.take();
  EXPECT_NE(out.find("Login Error: Missing Profile ID\n"), std::string::npos);
  EXPECT_EQ(MainWindowProbe(w).stack()->currentWidget(), MainWindowProbe(w).login_page());
  EXPECT_TRUE(MainWindowProbe(w).sidebar()->isHidden());
  EXPECT_EQ(MainWindowProbe(w).sync_worker(), nullptr);
}

}  // namespace

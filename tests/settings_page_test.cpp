// Settings page on a real profiles.db; the reachability probe against the
// local provider (plain, delayed, stalled, closed port, self-signed TLS).
#include "ui/settings_page.h"
#include "utils/network_monitor.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/settings_page_probe.h"
#include "support/temp_workdir.h"
#include "support/time_limits.h"
#include "support/ui_probe.h"
#include "support/store_test_calls.h"
#include "ui/styles.h"
#include "utils/localization.h"

namespace {

using namespace std::chrono_literals;

// Distinctive enough that no label or log line holds it by chance, so a hit in the profile card
// test means the password got out.
const QString kPassword = QStringLiteral("pw-Secret-4711");

// Scans the whole profile list for the id. An unknown id gives an empty map, whose "id" reads as
// 0, so a comparison with a real id fails instead of crashing.
QVariantMap record_of(qint64 id) {
  for (const QVariantMap& p : db::get_profiles()) {
    if (p.value("id").toLongLong() == id) return p;
  }
  return {};
}

// A snapshot of the settings of every profile. The fixed sort order lets two snapshots be compared
// with ==, whatever order the rows were written in.
std::vector<std::vector<QString>> settings_rows() {
  std::vector<std::vector<QString>> rows;
  for (const QVariantMap& r : store_test::query("SELECT profile_id, key, value FROM settings ORDER BY profile_id, key", {}, 1000)) {
    rows.push_back({r.value("profile_id").toString(), r.value("key").toString(), r.value("value").toString()});
  }
  return rows;
}

// The monitor may emit before a wait begins, so count instead of waiting for a new one.
bool arrived(const QSignalSpy& spy, int timeout_ms = 8000) {
  // qWaitFor tests the condition first and runs the event loop between tests, so a signal that has
  // already come returns at once and queued ones still get delivered. False means the time ran
  // out.
  return QTest::qWaitFor([&] { return spy.count() > 0; }, timeout_ms);
}

// A port on which nothing listens.
int closed_port() {
  // Port 0 lets the system pick a free port. The number has to be read before close(), because a
  // closed server reports port 0.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const int port = server.serverPort();
  server.close();
  return port;
}

// GoogleTest builds a new fixture object for each test, so every test has its own provider and
// profile. Members are destroyed in reverse order: the provider goes before the working directory.
class SettingsPageTest : public ::testing::Test {
 protected:
  // The credential store is swapped before the database is set up and the first password is saved.
  // The provider must be running before its url() goes into the profile, and English is set
  // because most tests compare English texts.
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    provider.start();
    profile = db::add_profile("Living Room", "viewer", kPassword, QString::fromStdString(provider.url()));
    loc::set_language("en");
  }
  // The language is shared by the whole process, and several tests leave it changed.
  void TearDown() override { loc::set_language("en"); }

  // Inserts rows straight into the table for one owner. No page is told about it, so a page
  // already open keeps its old counts until something makes it read them again.
  void add_rows(const QString& table, qint64 owner, int count) {
    db::RecordList rows;
    for (int i = 0; i < count; ++i) rows << QVariantMap{{"profile_id", owner}, {"name", QString("Row %1").arg(i)}};
    db::batch_insert(table, rows);
  }

  TempWorkdir dir;
  LocalProvider provider;
  // Id of the "Living Room" profile, valid once SetUp() has run.
  qint64 profile = 0;
};

// ---------------------------------------------------------------------------
// Showing probe results

TEST_F(SettingsPageTest, LatencyClassesAtTheirBoundaries) {
  struct Case {
    int ping;
    QString label;
    QString object_name;
    QString status;
    QColor colour;
  };
  // Each boundary is tested from both sides: 149 is still good and 150 is fair, 399 is still fair
  // and 400 is poor. A ping of 0 is a real measurement and counts as good. A negative one means no
  // answer, which shares name and colour with poor but has its own texts.
  const QList<Case> cases = {
      {149, "149 ms", "StatusLabel_Good", QString::fromUtf8("🟢 Excellent Connection"), QColor("#46d369")},
      {150, "150 ms", "StatusLabel_Fair", QString::fromUtf8("🟠 Acceptable Connection"), QColor("#ffa500")},
      {399, "399 ms", "StatusLabel_Fair", QString::fromUtf8("🟠 Acceptable Connection"), QColor("#ffa500")},
      {400, "400 ms", "StatusLabel_Poor", QString::fromUtf8("🔴 Poor Connection"), QColor("#ff4444")},
      {0, "0 ms", "StatusLabel_Good", QString::fromUtf8("🟢 Excellent Connection"), QColor("#46d369")},
      {-1, "Offline", "StatusLabel_Poor", QString::fromUtf8("🔴 Offline"), QColor("#ff4444")},
  };
  SettingsPage page(QVariantMap{});
  const SettingsPageProbe ui(&page);
  page.setStyleSheet(STYLESHEET);
  page.show();
  // The page's own first probe (no address) must not race the cases below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.ping_label()->text() == "Offline"; }, 5000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ping);
    // From a different class each time, so a missing re-polish shows.
    page.update_network_status(c.ping < 0 || c.ping >= 400 ? 10 : 1000);
    // For 149 the label goes from 1000 (poor) to good, for 400 from 10 (good) to poor. The label
    // therefore has to change its class in every case, never just keep it.
    page.update_network_status(c.ping);
    EXPECT_EQ(ui.ping_label()->text(), c.label);
    EXPECT_EQ(ui.ping_label()->objectName(), c.object_name);
    EXPECT_EQ(ui.status_icon()->text(), c.status);
    // Reads the colour the style sheet really left on the label. If only the object name changed
    // and the style was not applied again, this would still be the colour of the previous class.
    EXPECT_EQ(ui.ping_label()->palette().color(ui.ping_label()->foregroundRole()), c.colour);
  }
}

TEST_F(SettingsPageTest, ComboListsAreLightOnDarkWithTheAccentOnTheHighlight) {
  SettingsPage page(QVariantMap{});
  const SettingsPageProbe ui(&page);
  page.setStyleSheet(STYLESHEET);
  page.show();
  for (QComboBox* combo : {ui.lang_combo(), ui.home_combo()}) {
    QAbstractItemView* list = combo->view();
    // The popup list has not been opened, so the style sheet may not have reached it yet.
    // Polishing applies it now, otherwise the palette read next could still hold default colours.
    list->ensurePolished();
    const QPalette pal = list->palette();
    EXPECT_EQ(pal.color(QPalette::Base), QColor("#1a1a2e"));
    EXPECT_EQ(pal.color(QPalette::Text), QColor("#ffffff"));
    EXPECT_EQ(pal.color(QPalette::Highlight), QColor("#7b2cbf"));
    EXPECT_EQ(pal.color(QPalette::HighlightedText), QColor("#ffffff"));
  }
  // Nothing but the lists changes.
  EXPECT_NE(ui.lang_combo()->palette().color(QPalette::Base), QColor("#1a1a2e"));
}

// 20 ms is below the 150 ms boundary, so the line first reads as excellent. The offline verdict
// has to replace that text as a whole, not just add to it.
TEST_F(SettingsPageTest, OfflineAfterExcellentReplacesTheStatusLine) {
  SettingsPage page(QVariantMap{});
  const SettingsPageProbe ui(&page);
  page.update_network_status(20);
  page.update_network_status(-1);
  EXPECT_FALSE(ui.status_icon()->text().contains("Excellent"));
  EXPECT_EQ(ui.status_icon()->text(), QString::fromUtf8("🔴 Offline"));
}

// ---------------------------------------------------------------------------
// The probe

ProviderReply text_reply(int status, std::string body) {
  ProviderReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

struct ProbeCase {
  const char* name;
  std::optional<ProviderReply> root;  // reply at "/", none: the generated 404
  int min_ms;                         // -1: expect a failure
  int max_ms;
};

TEST_F(SettingsPageTest, ProbeAnswersAreTimedAndAnyStatusCounts) {
  // The table pairs this 300 ms delay with a lower bound of 300, so a ping that left out the
  // server's waiting time would fail.
  ProviderReply delayed = text_reply(200, "hello");
  delayed.delay = 300ms;
  // Headers at once, then a body that takes 3 s: the probe must not wait for it.
  ProviderReply stalled = text_reply(200, std::string(4096, 'x'));
  stalled.stall_after = 0;
  stalled.stall_for = 3000ms;
  // An error status still proves that the server answered, so it must give a time and not -1. The
  // same goes for the 404 in the first case.
  ProviderReply server_error = text_reply(503, "busy");
  // The cap in the last row holds however far time_limit_ms stretches its values: if
  // time_limit_ms(1500) were 6000, the limit would still be 2500, below the 3000 ms body.
  const QList<ProbeCase> cases = {
      {"404 at the root", std::nullopt, 0, int(time_limit_ms(2000))},
      {"503 at the root", server_error, 0, int(time_limit_ms(2000))},
      {"delayed reply", delayed, 300, int(time_limit_ms(2500))},
      // Below the 3 s of the body on any build.
      {"headers, then a stalled body", stalled, 0, int(std::min(time_limit_ms(1500), 2500LL))},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one provider. Without clearing, an earlier reply would stay at "/", and the
    // request count would add up instead of being 1 for each monitor.
    provider.clear_replies();
    if (c.root) provider.set_reply("/", *c.root);
    provider.reset_counts();
    NetworkMonitor monitor(QString::fromStdString(provider.url()));
    QSignalSpy results(&monitor, &NetworkMonitor::finished);
    QElapsedTimer clock;
    clock.start();
    monitor.start();
    ASSERT_TRUE(arrived(results));
    const int ping = results[0][0].toInt();
    EXPECT_GE(ping, c.min_ms);
    EXPECT_LE(ping, c.max_ms);
    // The ping is the monitor's own figure, so a second clock checks that the verdict was also
    // announced soon after it was measured. A good ping reported late fails here.
    EXPECT_LE(clock.elapsed(), c.max_ms + time_limit_ms(500));
    // One probe is one request: no retry, and no second request after an error status.
    EXPECT_EQ(provider.request_count("/"), 1);
    // stop() asks the monitor to end, and wait() confirms that its thread did so within 2 s, so no
    // further probe can reach the provider during the next case.
    monitor.stop();
    EXPECT_TRUE(monitor.wait(2000));
  }
}

TEST_F(SettingsPageTest, UnreachableAndUntrustedServersAreOffline) {
  // Declared before the TLS server and therefore destroyed after it, so the certificate and key
  // files exist for as long as the server runs.
  QTemporaryDir cert_dir;
  LocalProviderOptions tls_options;
  ASSERT_TRUE(make_self_signed_cert(cert_dir.path().toStdString(), &tls_options.cert_file, &tls_options.key_file));
  tls_options.tls = true;
  LocalProvider tls(tls_options);
  tls.start();
  // rfind with position 0 is a "starts with" test. It makes sure the server really speaks TLS,
  // since a plain HTTP address would test nothing about certificates.
  ASSERT_EQ(tls.url().rfind("https://", 0), 0u);

  struct Case {
    const char* name;
    QString url;
  };
  // The ftp address uses the port of the running provider, so a listener is there and the refusal
  // has to come from the scheme rather than from a dead port.
  const QList<Case> cases = {
      {"closed port", QString("http://127.0.0.1:%1").arg(closed_port())},
      {"self-signed certificate", QString::fromStdString(tls.url())},
      {"no address", QString()},
      {"not a web address", QString("ftp://127.0.0.1:%1").arg(provider.port())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkMonitor monitor(c.url);
    QSignalSpy results(&monitor, &NetworkMonitor::finished);
    monitor.start();
    ASSERT_TRUE(arrived(results));
    // -1 is the same value that update_network_status() shows as "Offline", so these four causes
    // look alike to the page.
    EXPECT_EQ(results[0][0].toInt(), -1);
  }
  EXPECT_EQ(tls.request_count("/"), 0) << "the handshake is refused before any request";
}

TEST_F(SettingsPageTest, AddressWithoutSchemeIsProbedOverHttp) {
  const QString bare = QString("127.0.0.1:%1").arg(provider.port());
  NetworkMonitor monitor(bare);
  // The address is completed in the constructor, so it can be read before any probe starts.
  EXPECT_EQ(monitor.host_url, "http://" + bare);
  EXPECT_EQ(NetworkMonitor("https://example.invalid").host_url, "https://example.invalid");
  EXPECT_EQ(NetworkMonitor("").host_url, "");
  QSignalSpy results(&monitor, &NetworkMonitor::finished);
  monitor.start();
  ASSERT_TRUE(arrived(results));
  EXPECT_GE(results[0][0].toInt(), 0);
  EXPECT_EQ(provider.request_count("/"), 1);
}

TEST_F(SettingsPageTest, ProbesRepeatAnIntervalAfterTheEndOfThePrevious) {
  ProviderReply slow = text_reply(200, "ok");
  slow.delay = 600ms;
  provider.set_reply("/", slow);
  // Chosen together with the 600 ms delay so that the two ways of timing differ clearly: counted
  // from the end of a probe the gap is 600 + 400 = 1000 ms, counted from its start it is 600 ms.
  constexpr int kInterval = 400;
  NetworkMonitor monitor(QString::fromStdString(provider.url()), kInterval);
  std::mutex mu;
  std::vector<qint64> ends;
  QElapsedTimer clock;
  clock.start();
  // With a direct connection the lambda runs in the emitting thread, so the time is that of the
  // emission and not of a later delivery by the event loop. This is also why the vector needs the
  // mutex.
  QObject::connect(&monitor, &NetworkMonitor::finished, &monitor, [&](int) {
    std::lock_guard<std::mutex> lock(mu);
    ends.push_back(clock.elapsed());
  }, Qt::DirectConnection);
  monitor.start();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return ends.size() >= 3;
  }, 10000));
  monitor.stop();
  ASSERT_TRUE(monitor.wait(2000));
  std::lock_guard<std::mutex> lock(mu);
  // Three ends give two gaps. More may have arrived before stop(), but those are not looked at.
  for (std::size_t i = 1; i < 3; ++i) {
    // About 1000 ms is expected. The lower limit of 940 ms leaves 60 ms for timer inaccuracy, and
    // the upper one leaves room for a busy machine.
    const qint64 gap = ends[i] - ends[i - 1];
    // Measured from the start, the gap would be max(600, 400) = 600 ms.
    EXPECT_GE(gap, 600 + kInterval - 60) << i;
    EXPECT_LE(gap, 600 + kInterval + time_limit_ms(1500)) << i;
  }
}

TEST_F(SettingsPageTest, StopEndsTheThreadQuicklyBetweenAndDuringProbes) {
  {
    NetworkMonitor monitor(QString::fromStdString(provider.url()));
    QSignalSpy results(&monitor, &NetworkMonitor::finished);
    monitor.start();
    // After the first verdict the monitor is in its pause before the next probe, so stop() has to
    // wake it rather than let the pause run out.
    ASSERT_TRUE(arrived(results));
    QElapsedTimer clock;
    clock.start();
    monitor.stop();
    ASSERT_TRUE(monitor.wait(2000));
    EXPECT_LT(clock.elapsed(), time_limit_ms(300)) << "between probes the wait ends at once";
    EXPECT_FALSE(monitor.running);
  }
  {
    provider.hold("/");
    NetworkMonitor monitor(QString::fromStdString(provider.url()));
    QSignalSpy results(&monitor, &NetworkMonitor::finished);
    monitor.start();
    // The request must have reached the server before stop() is called. Otherwise the monitor
    // might be stopped before its probe began, and cutting one short would go untested.
    ASSERT_TRUE(provider.wait_held("/", 1, 5s));
    QElapsedTimer clock;
    clock.start();
    monitor.stop();
    ASSERT_TRUE(monitor.wait(time_limit_ms(3000)));
    EXPECT_LT(clock.elapsed(), time_limit_ms(1500)) << "a probe under way is cut short";
    // Delivers anything still queued, so the zero below means that no verdict was emitted and not
    // that one is still on its way.
    QCoreApplication::processEvents();
    EXPECT_EQ(results.count(), 0) << "a cut-short probe gives no verdict";
    // Lets the held request go before the provider is torn down.
    provider.release("/");
  }
}

// ---------------------------------------------------------------------------
// Building and choosing

TEST_F(SettingsPageTest, BuildingSelectsStoredChoicesWithoutStoringOrSignalling) {
  struct Case {
    std::optional<QString> language;
    std::optional<QString> home;
    QString lang_shown;
    QString home_shown;
    QString title;
  };
  // A missing row and an unknown value end alike: "de" and "Something else" fall back to English
  // and Top Rated. The home choice is stored in English even where its shown text is Arabic.
  const QList<Case> cases = {
      {std::nullopt, std::nullopt, "English", "Top Rated", "Settings"},
      {QString("nl"), QString("Favorites"), "Nederlands", "Favorieten", "Instellingen"},
      {QString("ar"), QString("Top Rated"), QString::fromUtf8("العربية"),
       QString::fromUtf8("الأعلى تقييماً"), QString::fromUtf8("الإعدادات")},
      {QString("de"), QString("Something else"), "English", "Top Rated", "Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang_shown.toStdString());
    loc::set_language("en");
    // Clears the rows left by the previous case, so that std::nullopt really means "nothing
    // stored".
    store_test::query("DELETE FROM settings", {}, 1000);
    if (c.language) db::set_setting(profile, "language", *c.language);
    if (c.home) db::set_setting(profile, "home_content", *c.home);
    const auto before = settings_rows();
    SettingsPage page(record_of(profile));
    const SettingsPageProbe ui(&page);
    QSignalSpy changed(&page, &SettingsPage::settings_changed);
    // Runs whatever the constructor put off, so a late write or signal would show in the checks
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.lang_combo()->currentText(), c.lang_shown);
    EXPECT_EQ(ui.home_combo()->currentText(), c.home_shown);
    EXPECT_EQ(page.findChild<QLabel*>("SectionHeader")->text(), c.title);
    EXPECT_EQ(settings_rows(), before) << "building stores nothing";
    EXPECT_EQ(changed.count(), 0);
  }
}

TEST_F(SettingsPageTest, FrenchIsStoredRebuildsInFrenchAndSignalsOnce) {
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  // The first probe's verdict is in; the next one is a minute away.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.ping_label()->text() != "-- ms"; }, 8000));
  const QString ping = ui.ping_label()->text();
  const QString ping_class = ui.ping_label()->objectName();
  QSignalSpy changed(&page, &SettingsPage::settings_changed);
  // A QPointer turns null when its object is deleted, which lets the test tell the old combo box
  // from the one built after it.
  QPointer<QComboBox> old_combo = ui.lang_combo();
  testing::internal::CaptureStdout();
  ui.lang_combo()->setCurrentText(QString::fromUtf8("Français"));
  // Still alive after its own signal returned: it goes from the event loop.
  EXPECT_FALSE(old_combo.isNull());
  // QSignalSpy::wait() needs a new emission, so this passes when the signal comes from the event
  // loop after setCurrentText() has returned. A signal sent during the call would not satisfy it.
  ASSERT_TRUE(changed.wait(3000));
  // Gives a second signal or a late deletion time to happen before the count and the old pointer
  // are checked.
  QTest::qWait(50);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_NE(out.find("Language saved: fr"), std::string::npos) << out;
  EXPECT_EQ(db::get_setting(profile, "language").value_or(""), "fr");
  EXPECT_EQ(loc::get_language(), "fr");
  EXPECT_TRUE(old_combo.isNull()) << "the old build is gone";
  EXPECT_EQ(ui.lang_combo()->currentText(), QString::fromUtf8("Français"));
  EXPECT_EQ(page.findChild<QLabel*>("SectionHeader")->text(), QString::fromUtf8("Paramètres"));
  EXPECT_EQ(ui.logout_btn()->text(), QString::fromUtf8("Déconnexion"));
  EXPECT_EQ(ui.delete_btn()->text(), "Supprimer le profil");
  // The rebuilt card shows the last verdict at once, in French, rather than waiting a minute.
  EXPECT_EQ(ui.ping_label()->text(), ping);
  EXPECT_EQ(ui.ping_label()->objectName(), ping_class);
  // How fast the local server answered is not fixed, so the class of the verdict may vary. The
  // check looks for a word inside the French text, in either case, instead of one exact line.
  EXPECT_TRUE(ui.status_icon()->text().contains(QStringLiteral("connexion"), Qt::CaseInsensitive))
      << ui.status_icon()->text().toStdString();
  EXPECT_FALSE(ui.status_icon()->text().contains(QStringLiteral("Vérification"))) << ui.status_icon()->text().toStdString();

  // The rebuilt combo box reacts like the first one.
  ui.lang_combo()->setCurrentText("English");
  ASSERT_TRUE(changed.wait(3000));
  EXPECT_EQ(db::get_setting(profile, "language").value_or(""), "en");
  EXPECT_EQ(page.findChild<QLabel*>("SectionHeader")->text(), "Settings");
}

// Shown in the chosen language, stored as the English text whatever the language.
TEST_F(SettingsPageTest, HomeContentIsStoredAsItsEnglishTextInEveryLanguage) {
  for (const char* code : {"en", "fr", "nl", "es", "ar"}) {
    SCOPED_TRACE(code);
    // The language is stored rather than set directly: building the page has to apply it, which
    // the get_language() check confirms.
    db::set_setting(profile, "language", QString(code));
    db::set_setting(profile, "home_content", "Top Rated");
    SettingsPage page(record_of(profile));
    const SettingsPageProbe ui(&page);
    EXPECT_EQ(loc::get_language(), code);
    EXPECT_EQ(ui.home_combo()->itemText(0), loc::tr("top_rated"));
    EXPECT_EQ(ui.home_combo()->itemText(1), loc::tr("favorites"));
    QSignalSpy changed(&page, &SettingsPage::settings_changed);
    QPointer<QComboBox> combo = ui.home_combo();
    // Chosen by position, since the text of the entry differs by language: 0 is Top Rated and 1 is
    // Favorites in each of them.
    ui.home_combo()->setCurrentIndex(1);
    // No events have run since the choice, so this signal is sent within the call, unlike the one
    // for a language change.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(db::get_setting(profile, "home_content").value_or(""), "Favorites");
    // A rebuild would come from the event loop, so it gets its chance before the combo box is
    // compared with the earlier one.
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.home_combo(), combo.data()) << "no rebuild for the home content";
  }
}

TEST_F(SettingsPageTest, DeletionAsksAndOnlyYesSignals) {
  struct Case {
    QMessageBox::StandardButton answer;
    int emitted;
  };
  for (const Case& c : QList<Case>{{QMessageBox::No, 0}, {QMessageBox::Yes, 1}}) {
    SCOPED_TRACE(c.emitted);
    loc::set_language("en");
    SettingsPage page(record_of(profile));
    const SettingsPageProbe ui(&page);
    QSignalSpy deleted(&page, &SettingsPage::delete_requested);
    QSignalSpy logout(&page, &SettingsPage::logout_requested);
    // Has to be in place before the click, because the box is modal and click() does not return
    // until it has been answered.
    BoxWatcher watcher(c.answer);
    bool no_is_default = false;
    // Read while the box is open. With No as the default, pressing Enter by mistake does not
    // delete a profile.
    watcher.on_open([&](QMessageBox* box) { no_is_default = box->defaultButton() == box->button(QMessageBox::No); });
    ui.delete_btn()->click();
    // Stops the test here if no box came, since the next lines read boxes[0].
    ASSERT_EQ(watcher.boxes.size(), 1);
    EXPECT_EQ(watcher.boxes[0].title, "Delete Profile");
    EXPECT_EQ(watcher.boxes[0].text, loc::tr("delete_confirm_msg"));
    EXPECT_TRUE(no_is_default);
    EXPECT_EQ(deleted.count(), c.emitted);
    EXPECT_EQ(logout.count(), 0);
    EXPECT_EQ(record_of(profile).value("id").toLongLong(), profile) << "the page deletes nothing itself";
  }
}

TEST_F(SettingsPageTest, LogoutSignalsAtOnceWithoutAQuestion) {
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  QSignalSpy logout(&page, &SettingsPage::logout_requested);
  BoxWatcher watcher;
  ui.logout_btn()->click();
  EXPECT_EQ(logout.count(), 1);
  // Leaves time for a box opened from the event loop, so the empty list also rules out a late
  // question.
  QTest::qWait(30);
  EXPECT_TRUE(watcher.boxes.isEmpty());
}

TEST_F(SettingsPageTest, EmptyRecordShowsPlaceholdersIsOfflineAndIgnoresChoices) {
  SettingsPage page(QVariantMap{});
  const SettingsPageProbe ui(&page);
  EXPECT_EQ(ui.name_label()->text(), "N/A");
  EXPECT_EQ(ui.username_label()->text(), "@N/A");
  for (QLabel* count : {ui.channels_count(), ui.movies_count(), ui.series_count()}) EXPECT_EQ(count->text(), "0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.ping_label()->text() == "Offline"; }, 3000));
  EXPECT_EQ(ui.ping_label()->objectName(), "StatusLabel_Poor");

  QSignalSpy changed(&page, &SettingsPage::settings_changed);
  // The combo boxes can still be changed, but with no profile behind the page the choice is
  // neither stored, applied nor signalled.
  ui.lang_combo()->setCurrentText(QString::fromUtf8("Français"));
  ui.home_combo()->setCurrentText("Favorites");
  QTest::qWait(30);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(loc::get_language(), "en");
  // Looks at the rows of all owners, so a setting saved under id 0 or an empty id would be noticed
  // too.
  EXPECT_TRUE(settings_rows().empty());
}

// Where a label's text is drawn on the card: the span of its bright pixels.
QRect text_drawn(QWidget* card, const QLabel* label) {
  // Takes a picture of the card and moves the label's box into card coordinates, then joins all
  // bright pixels inside it into one rectangle. The label's own geometry would not do, as it can
  // be wider than its text.
  const QImage shot = card->grab().toImage();
  const QRect box(label->mapTo(card, QPoint(0, 0)), label->size());
  // Starts as a null rectangle, and joining one with a pixel gives just that pixel. With no bright
  // pixel the result stays empty, which the caller checks before using its edges.
  QRect drawn;
  // bottom() and right() of a QRect are the last row and column inside it, hence <= in both loops.
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (qGray(shot.pixel(x, y)) > 140) drawn |= QRect(x, y, 1, 1);
    }
  }
  return drawn;
}

TEST_F(SettingsPageTest, ProfileCardTextsStartBesideTheAvatarInBothDirections) {
  // Made in one direction, shown in the other too, as a language change does.
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  page.setStyleSheet(STYLESHEET);
  page.resize(1200, 800);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  // Ends with left to right once more, so the way back is tested as well as the first switch.
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft, Qt::LeftToRight}) {
    QApplication::setLayoutDirection(direction);
    QCoreApplication::processEvents();
    // The counts row starts on the avatar's side; a Latin name and user start there too.
    QWidget* card = ui.name_label()->parentWidget();
    // Mapped into the card like the text rectangles, so that the edges can be compared directly.
    const QRect counts(ui.channels_count()->parentWidget()->mapTo(card, QPoint(0, 0)),
                       ui.channels_count()->parentWidget()->size());
    const std::string tag = direction == Qt::RightToLeft ? "right to left" : "left to right";
    for (const QLabel* label : {ui.name_label(), ui.username_label()}) {
      const QRect text = text_drawn(card, label);
      ASSERT_FALSE(text.isEmpty()) << tag;
      if (direction == Qt::RightToLeft) {
        // The 4 pixels allow for the blank margin that glyphs have at their sides. In this
        // direction the right edges are compared, because that is where the row starts.
        EXPECT_NEAR(text.right(), counts.right(), 4) << tag << ": " << label->text().toStdString();
      } else {
        EXPECT_NEAR(text.left(), counts.left(), 4) << tag << ": " << label->text().toStdString();
      }
    }
  }
  // The direction belongs to the whole application and would otherwise carry over into later
  // tests.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(SettingsPageTest, APlaylistProfileShowsWhereItIsReadFromInsteadOfAUser) {
  // The profile gets two addresses, one with the token and one without. The card has to show the
  // second, since the first would put the token on screen.
  const qint64 list =
      db::add_playlist_profile("Kitchen list", "http://lists.example/tv.m3u?token=s3cret",
                               "http://lists.example/tv.m3u", "");
  SettingsPage page(record_of(list));
  const SettingsPageProbe ui(&page);
  EXPECT_EQ(ui.name_label()->text(), "Kitchen list");
  EXPECT_EQ(ui.username_label()->text(), "http://lists.example/tv.m3u")
      << "no bare \"@\", no token";
}

TEST_F(SettingsPageTest, ProfileCardShowsNameUserAndCountsButNeverThePassword) {
  add_rows("live_channels", profile, 3);
  add_rows("movies", profile, 2);
  add_rows("series", profile, 1);
  // The other owner's five movies must not be mixed in: a count without the owner would show 7
  // instead of 2.
  const qint64 other = db::add_profile("Other", "someone", "x", "http://127.0.0.1:1");
  add_rows("movies", other, 5);

  // Capturing starts before the page is built, so it covers what is printed while building as well
  // as what the two choices print.
  testing::internal::CaptureStdout();
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  // Without this check the search below would also pass if the record simply had no password in
  // it.
  ASSERT_EQ(ui.profile_data().value("password").toString(), kPassword) << "the record does carry it";
  EXPECT_EQ(ui.name_label()->text(), "Living Room");
  EXPECT_EQ(ui.username_label()->text(), "@viewer");
  EXPECT_EQ(ui.channels_count()->text(), "3");
  EXPECT_EQ(ui.movies_count()->text(), "2");
  EXPECT_EQ(ui.series_count()->text(), "1");
  ui.home_combo()->setCurrentText("Favorites");
  // Chosen last because it rebuilds the page. After the wait, the widgets searched below are those
  // of the new build.
  ui.lang_combo()->setCurrentText("Nederlands");
  QTest::qWait(50);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(kPassword.toStdString()), std::string::npos);

  // Gathers label and button texts with their tooltips, line edit contents and every combo box
  // entry, including entries that are not selected. findChildren() searches the whole widget tree,
  // so nested widgets are included.
  QStringList shown;
  for (QLabel* l : page.findChildren<QLabel*>()) shown << l->text() << l->toolTip();
  for (QAbstractButton* b : page.findChildren<QAbstractButton*>()) shown << b->text() << b->toolTip();
  for (QLineEdit* e : page.findChildren<QLineEdit*>()) shown << e->text();
  for (QComboBox* c : page.findChildren<QComboBox*>()) {
    for (int i = 0; i < c->count(); ++i) shown << c->itemText(i);
  }
  for (const QString& text : shown) EXPECT_FALSE(text.contains(kPassword)) << text.toStdString();
}

TEST_F(SettingsPageTest, AccountExpiryAndConnectionsComeFromTheAuthenticationReply) {
  const auto reply = [](const char* json) { return QJsonDocument::fromJson(json).toVariant().toMap(); };
  // Built with the local time zone instead of a fixed text, because the same moment can fall on
  // different days in different zones.
  const QString expires = QDateTime::fromSecsSinceEpoch(1893456000).toString("yyyy-MM-dd");
  struct Case {
    const char* what;
    QVariantMap auth;
    bool same_profile;
    QString expiry, connections;  // empty: not shown
  };
  // The values may come as texts or as JSON numbers, and a null date means unlimited. The order
  // matters at the end: the playlist's reply hides both labels, so the last case shows that
  // another profile's reply does not bring them back.
  const Case cases[] = {
      {"texts", reply(R"({"user_info":{"auth":1,"exp_date":"1893456000","active_cons":"1","max_connections":"2"}})"),
       true, "Expires: " + expires, "Connections: 1 / 2"},
      {"numbers", reply(R"({"user_info":{"auth":1,"exp_date":1893456000,"active_cons":0,"max_connections":3}})"),
       true, "Expires: " + expires, "Connections: 0 / 3"},
      {"no expiry", reply(R"({"user_info":{"auth":1,"exp_date":null,"active_cons":"0","max_connections":"1"}})"),
       true, "Expires: Unlimited", "Connections: 0 / 1"},
      {"no connection counts", reply(R"({"user_info":{"auth":1,"exp_date":null}})"), true, "Expires: Unlimited", ""},
      {"a playlist's check", reply(R"({"playlist":true})"), true, "", ""},
      {"another profile's reply", reply(R"({"user_info":{"auth":1,"exp_date":null,"max_connections":"1"}})"),
       false, "", ""},
  };
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  EXPECT_TRUE(ui.expiry_label()->isHidden()) << "nothing known before a check";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page.set_account(c.same_profile ? profile : profile + 1, c.auth);
    // The page is never shown in this test, so isVisible() would be false for every label.
    // isHidden() tells whether the label itself was hidden.
    EXPECT_EQ(!ui.expiry_label()->isHidden(), !c.expiry.isEmpty());
    EXPECT_EQ(!ui.connections_label()->isHidden(), !c.connections.isEmpty());
    if (!c.expiry.isEmpty()) EXPECT_EQ(ui.expiry_label()->text(), c.expiry);
    if (!c.connections.isEmpty()) EXPECT_EQ(ui.connections_label()->text(), c.connections);
  }
  // Kept across a rebuild, in the new language.
  page.set_account(profile, cases[2].auth);
  // The account now set is that of the "no expiry" case, so after the rebuild the same facts must
  // read as unlimited and 0 / 1 in French.
  QSignalSpy changed(&page, &SettingsPage::settings_changed);
  ui.lang_combo()->setCurrentText(QString::fromUtf8("Français"));
  ASSERT_TRUE(changed.wait(3000));
  EXPECT_EQ(ui.expiry_label()->text(), QString::fromUtf8("Expiration : Illimité"));
  EXPECT_EQ(ui.connections_label()->text(), QString::fromUtf8("Connexions : 0 / 1"));
}

TEST_F(SettingsPageTest, CountsFollowAFinishedSyncOfTheShownProfileOnly) {
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  EXPECT_EQ(ui.movies_count()->text(), "0");
  add_rows("movies", profile, 4);
  add_rows("live_channels", profile, 2);
  // A finished sync of another profile must not make the page read its counts again: the four new
  // movies are already stored, yet 0 stays on the card.
  page.on_sync_finished(profile + 1);
  EXPECT_EQ(ui.movies_count()->text(), "0");
  page.on_sync_finished(profile);
  EXPECT_EQ(ui.movies_count()->text(), "4");
  EXPECT_EQ(ui.channels_count()->text(), "2");
}

TEST_F(SettingsPageTest, SetProfileReplacesTheMonitorAndTheCard) {
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  QPointer<NetworkMonitor> first = ui.monitor();
  ASSERT_FALSE(first.isNull());
  LocalProvider second_server;
  second_server.start();
  // The address has no scheme, so the check of host_url further down also shows that the page's
  // monitor completes it.
  const qint64 second = db::add_profile("Kitchen", "cook", "pw2", QString("127.0.0.1:%1").arg(second_server.port()));
  db::set_setting(second, "language", "es");
  // The old monitor must be gone when this call returns, as the next line looks without running
  // any events.
  page.set_profile(record_of(second));
  EXPECT_TRUE(first.isNull()) << "the old monitor is stopped and gone";
  ASSERT_NE(ui.monitor(), nullptr);
  EXPECT_EQ(ui.monitor()->host_url, QString("http://127.0.0.1:%1").arg(second_server.port()));
  EXPECT_EQ(loc::get_language(), "es");
  EXPECT_EQ(ui.name_label()->text(), "Kitchen");
  // "-- ms" is the text before a verdict and also ends in " ms", so it has to be ruled out.
  // "Offline" does not end the wait, so the second server must really have answered.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.ping_label()->text().endsWith(" ms") && ui.ping_label()->text() != "-- ms"; }, 8000));
  EXPECT_EQ(second_server.request_count("/"), 1);

  page.close();
  EXPECT_EQ(ui.monitor(), nullptr) << "closing the page stops its monitor";
}

TEST_F(SettingsPageTest, AVerdictOfTheReplacedMonitorIsNotShown) {
  // Held before the page exists, because the page starts probing as soon as it is built.
  provider.hold("/");
  SettingsPage page(record_of(profile));
  const SettingsPageProbe ui(&page);
  ASSERT_TRUE(provider.wait_held("/", 1, 5s));
  std::atomic_int emitted{0};
  // Runs in the monitor's thread, hence the atomic counter. Qt calls connections in the order they
  // were made, so once this one has counted, the page's earlier connection has already been
  // served.
  QObject::connect(ui.monitor(), &NetworkMonitor::finished, ui.monitor(), [&](int) { ++emitted; },
                   Qt::DirectConnection);
  provider.release("/");
  // The first server's verdict is emitted and queued for the page, not yet delivered.
  QElapsedTimer clock;
  // The loop below yields instead of using qWait(), which would run the event loop and deliver the
  // very verdict that has to stay queued.
  clock.start();
  while (emitted == 0 && clock.elapsed() < 5000) std::this_thread::yield();
  ASSERT_EQ(emitted, 1);

  LocalProvider second_server;
  second_server.start();
  // Keeps the second server silent, so its own verdict cannot replace "-- ms" before the check.
  second_server.hold("/");
  const qint64 second = db::add_profile("Kitchen", "cook", "pw2", QString::fromStdString(second_server.url()));
  page.set_profile(record_of(second));
  // Would deliver the first server's queued verdict if the page still accepted it.
  QCoreApplication::processEvents();
  EXPECT_EQ(ui.ping_label()->text(), "-- ms") << "no verdict about the first server on the second profile";
  second_server.release("/");
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.ping_label()->text() != "-- ms"; }, 8000));
  EXPECT_EQ(second_server.request_count("/"), 1);
}

// ---------------------------------------------------------------------------
// The store's per-profile counts

TEST_F(SettingsPageTest, ProfileRowCountsMatchADirectCount) {
  // One big profile (more rows than the shortcut allows for others), one
  // small, and rows whose owner is NULL or not a number.
  const qint64 big = profile;
  const qint64 small = db::add_profile("Small", "s", "s", "http://127.0.0.1:1");
  db::RowBatch rows;
  rows.columns = {"profile_id", "name"};
  // The batch is one flat list with two values per row, in column order: row i takes entries 2i
  // and 2i + 1, which makes 50000 entries in all.
  for (int i = 0; i < 25000; ++i) {
    rows.values.emplace_back(std::int64_t(big));
    rows.values.emplace_back(std::string("m"));
  }
  db::batch_insert("movies", rows);
  add_rows("movies", small, 7);
  add_rows("live_channels", small, 2);
  // Only the third row belongs to the small profile, bringing its movies from 7 to 8. The other
  // two must not be counted for anyone.
  store_test::query("INSERT INTO movies (profile_id, name) VALUES (NULL, 'orphan'), ('x', 'odd'), (?, 'real')", {small}, 1000);

  // 0 is what NULL or 'x' could turn into when read as a number, so it would show whether those
  // rows are wrongly counted. The last id belongs to no profile and has to give zeros.
  for (qint64 id : {big, small, qint64(0), small + 100}) {
    SCOPED_TRACE(id);
    const db::ProfileRowCounts counts = db::count_profile_rows(id, 5000);
    auto direct = [&](const char* table) {
      return store_test::query(QString("SELECT COUNT(*) AS n FROM %1 WHERE profile_id = ?").arg(table), {id}, 1000)
          .first().value("n").toLongLong();
    };
    EXPECT_EQ(counts.movies, direct("movies"));
    EXPECT_EQ(counts.live_channels, direct("live_channels"));
    EXPECT_EQ(counts.series, direct("series"));
  }
  // Fixed figures as well, so that the test does not rest on the two ways of counting agreeing
  // with each other: 7 + 1 = 8 for the small profile.
  EXPECT_EQ(db::count_profile_rows(small, 5000).movies, 8);
  EXPECT_EQ(db::count_profile_rows(big, 5000).movies, 25000);
}

}  // namespace

// Login page: typed and M3U logins, refused input, verification results,
// superseded attempts, and the saved-profile list.
#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/login_window_probe.h"
#include "support/profile_edit_dialog_probe.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"
#include "support/time_limits.h"
#include "support/ui_probe.h"
#include "ui/login_window.h"
#include "utils/api_handler.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Fixture for the login page. Each test runs against an in-memory credential store, a working
// directory of its own and a local provider that answers the account check, so nothing carries
// over between tests. Pages are declared in the test bodies, so they are destroyed before TearDown
// runs and before these members go.
class LoginTest : public testing::Test {
 protected:
  // The credential store is replaced first, before a test body can store a profile, so passwords
  // written here go to memory. The provider is started before its address is read into url.
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions opt;
    opt.size = {5, 5, 5, 2, 2, 2, 2, 1};
    provider = std::make_unique<LocalProvider>(opt);
    provider->start();
    url = QString::fromStdString(provider->url());
  }

  // Sets all five fields on each call, including those passed as empty. The default for m3u
  // matters when a page is used twice: text left there by an earlier call would win over the typed
  // fields.
  static void type(LoginWidget& w, const QString& name, const QString& host, const QString& user,
                   const QString& pass, const QString& m3u = {}) {
    const LoginWidgetProbe ui(&w);
    ui.name_input()->setText(name);
    ui.host_input()->setText(host);
    ui.user_input()->setText(user);
    ui.pass_input()->setText(pass);
    ui.m3u_input()->setText(m3u);
  }

  // A test that leaves expect_boxes false fails here if a message box was seen at any point, even
  // when all its own checks passed.
  void TearDown() override {
    if (!expect_boxes) boxes.fail_on_any_seen();
  }

  // Declared first, so it is set up before the provider and the box watcher and goes after them.
  // The store is opened by its bare file name elsewhere in these tests, which relies on this being
  // the current directory.
  TempWorkdir dir;
  std::unique_ptr<LocalProvider> provider;
  QString url;
  // Answers every box, so a box that should not open fails the test instead of hanging it.
  BoxWatcher boxes;
  // Read only in TearDown, so setting it lifts the check for the whole test, including boxes seen
  // earlier. A test that sets it has to check the number and text of its boxes itself.
  bool expect_boxes = false;
};

// The exact record that login_successful carries for an account. Callers compare whole maps, so an
// added or dropped key fails as well as a changed value. Playlist records also carry kind and
// guide_url, and their test compares single keys instead.
QVariantMap profile_record(qint64 id, const QString& name, const QString& user, const QString& pass,
                           const QString& url) {
  return {{"id", id}, {"name", name}, {"username", user}, {"password", pass}, {"url", url}};
}

// Runs on a page that is never shown, so these texts, the masking and the fixed frame size have to
// be in place once the constructor returns.
TEST_F(LoginTest, PageLayoutAndMaskedPassword) {
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  EXPECT_EQ(ui.pass_input()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(ui.name_input()->placeholderText(), "Profile Name (Optional)");
  EXPECT_TRUE(ui.host_input()->placeholderText().startsWith("Messages URL (http://"));
  EXPECT_TRUE(ui.host_input()->placeholderText().endsWith(":port)"));
  EXPECT_EQ(ui.m3u_input()->placeholderText(), "Paste M3U URL or Content here");
  ASSERT_EQ(ui.tabs()->count(), 3);
  EXPECT_EQ(ui.tabs()->tabText(0), "New Login");
  EXPECT_EQ(ui.tabs()->tabText(1), "Saved Profiles");
  EXPECT_EQ(ui.tabs()->tabText(2), "Add Playlist");
  EXPECT_EQ(ui.profile_list()->objectName(), "ProfileListWidget");
  EXPECT_EQ(ui.progress_label()->text(), "");
  auto* frame = w.findChild<QFrame*>("LoginFrame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), QSize(450, 550));
  EXPECT_TRUE(QFileInfo::exists(dir.file(db::DB_NAME)));  // the page creates the file
}

// One parameter of a query string as the server reads it ('+' is a blank).
QString query_item(const std::string& query, const QString& key) {
  for (const QString& pair : QString::fromStdString(query).split('&')) {
    // Splits at the first '=', so a value may contain further ones. The whole name must match:
    // "username=demo&password=open+sesame" with key "password" skips the first pair and returns
    // "open sesame".
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0 || pair.left(eq) != key) continue;
    QString value = pair.mid(eq + 1);
    // Must come before the percent decoding. An encoded plus, "%2B", is still encoded at this
    // point and so ends up as a real '+'; in the other order it would turn into a blank.
    value.replace('+', ' ');
    return QUrl::fromPercentEncoding(value.toUtf8());
  }
  // An absent key gives a null string, which compares equal to an empty value. Callers therefore
  // compare with non-empty text.
  return {};
}

// Follows one typed login through all its stages: stored and made active during the click, checked
// by the provider, shown as connected, and announced by the signal only after a delay.
TEST_F(LoginTest, TypedLoginStoresTrimmedValuesVerifiesAndEmitsAfterHalfASecond) {
  // A password unlike the user name, with a blank inside that must stay.
  LocalProviderOptions opt;
  opt.size = {1, 1, 1, 1, 1, 1, 1, 1};
  opt.password = "open sesame";
  LocalProvider own(opt);
  own.start();
  const QString own_url = QString::fromStdString(own.url());

  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  // Blanks and tabs surround each value. Only the one inside the password may survive, so " \t
  // open sesame  " has to be stored and sent as "open sesame".
  type(w, "", "  " + own_url + " ", " demo\t", " \t open sesame  ");
  ui.login_btn()->click();
  EXPECT_EQ(ui.progress_label()->text(), "Authenticating...");

  // Read straight after the click, without running the event loop, so the profile must have been
  // stored inside the click handler and not when the answer arrives.
  const auto profiles = db::get_profiles();
  ASSERT_EQ(profiles.size(), 1);
  const QVariantMap& p = profiles[0];
  EXPECT_EQ(p.value("name").toString(), "New Profile");
  EXPECT_EQ(p.value("username").toString(), "demo");
  EXPECT_EQ(p.value("password").toString(), "open sesame");
  EXPECT_EQ(p.value("url").toString(), own_url);
  EXPECT_EQ(p.value("is_active").toInt(), 1);  // active before the check ends

  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.progress_label()->text() == "CONNECTED!"; }, 10000));
  // Starts when the wait notices the label, which is slightly after the page set it. The measured
  // delay can thus fall short of the real 500 ms, which is why the lower bound below is 400.
  QElapsedTimer since_connected;
  since_connected.start();
  EXPECT_TRUE(ui.progress_label()->styleSheet().contains("#4CAF50"));
  EXPECT_EQ(spy.count(), 0);
  ASSERT_TRUE(spy.wait(int(time_limit_ms(3000))));
  EXPECT_GE(since_connected.elapsed(), 400);
  // The nominal 500 ms plus an allowance that time_limit_ms() supplies, so the upper bound is the
  // looser one.
  EXPECT_LE(since_connected.elapsed(), 500 + time_limit_ms(1000));
  const QVariantMap sent = spy.at(0).at(0).toMap();
  EXPECT_EQ(sent, profile_record(p.value("id").toLongLong(), "New Profile", "demo", "open sesame", own_url));
  // The provider was sent exactly the trimmed values.
  EXPECT_EQ(query_item(own.last_query("auth"), "username"), "demo");
  EXPECT_EQ(query_item(own.last_query("auth"), "password"), "open sesame");

  // The same data again is a second profile.
  ui.login_btn()->click();
  // The spy already holds the first signal, so wait() returns on the next one and the new record
  // is at index 1. The newer profile must also have taken over as the active one.
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(db::get_profiles().size(), 2);
  EXPECT_EQ(db::get_active_profile()->value("id").toLongLong(), spy.at(1).at(0).toMap().value("id").toLongLong());
}

// Every press stores another profile, even for identical data, so the number of profiles counts
// the logins. A field that ignored Return, or triggered the login twice, would break the count at
// that field.
TEST_F(LoginTest, EnterInAnyFieldOfTheFormPressesLogin) {
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  type(w, "Enter", url, "demo", "demo");
  QLineEdit* fields[] = {ui.name_input(), ui.host_input(), ui.user_input(), ui.pass_input(), ui.m3u_input()};
  int expected = 0;
  for (QLineEdit* field : fields) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    ++expected;
    EXPECT_EQ(int(db::get_profiles().size()), expected) << field->placeholderText().toStdString();
    EXPECT_EQ(ui.progress_label()->text(), "Authenticating...");
  }
  // Another key in a field does not log in.
  QTest::keyClick(ui.user_input(), Qt::Key_Tab);
  EXPECT_EQ(int(db::get_profiles().size()), expected);
  // The five attempts follow each other without waiting, each replacing the one before. Waiting
  // for the last to connect lets the test end with a finished check.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui.progress_label()->text() == "CONNECTED!"; }, 10000));
}

TEST_F(LoginTest, M3uTextWinsOverTypedFields) {
  // Two ways for M3U text to name an account: a link with the user and password in its query, and
  // playlist text whose stream address has them as path parts. From "/demo/demo/17.ts" the page
  // takes user "demo", password "demo" and the server address in front.
  const QString forms[] = {
      url + "/get.php?username=demo&password=demo&type=m3u_plus&output=ts",
      "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",Channel A\n" + url + "/demo/demo/17.ts\n",
  };
  for (const QString& m3u : forms) {
    SCOPED_TRACE(m3u.toStdString());
    // A fresh directory for each form, so exactly one profile is expected each time. It has to be
    // declared before the page, which creates the store in the current directory and must be gone
    // before the directory is.
    TempWorkdir own;
    LoginWidget w;
    const LoginWidgetProbe ui(&w);
    QSignalSpy spy(&w, &LoginWidget::login_successful);
    // The typed server, user and password are all wrong on purpose, so any of them leaking into
    // the profile shows up. Only the typed name is still used, as the M3U text supplies none.
    type(w, "Mine", "http://typed.invalid:1", "someone", "secret", m3u);
    ui.login_btn()->click();
    const auto profiles = db::get_profiles();
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].value("url").toString(), url);
    EXPECT_EQ(profiles[0].value("username").toString(), "demo");
    EXPECT_EQ(profiles[0].value("password").toString(), "demo");
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.at(0).at(0).toMap(),
              profile_record(profiles[0].value("id").toLongLong(), "Mine", "demo", "demo", url));
  }
}

TEST_F(LoginTest, RefusedInputStoresNothingAndSaysWhy) {
  struct Case {
    const char* what;
    QString host, user, pass, m3u;
    QString text;
  };
  // The "unparsable m3u" row has valid typed fields, which must not be used as a fallback. The
  // last row is a link that parses but has an empty user, so it ends in the message for empty
  // fields and not in the parse error.
  const Case cases[] = {
      {"all empty", "", "", "", "", "Please fill in all fields."},
      {"blank server", "   ", "demo", "demo", "", "Please fill in all fields."},
      {"blank user", url, " \t ", "demo", "", "Please fill in all fields."},
      {"blank password", url, "demo", "    ", "", "Please fill in all fields."},
      {"unparsable m3u", url, "demo", "demo", "#EXTM3U\nnothing useful here", "Could not parse M3U content."},
      {"m3u link without user", "", "", "", url + "/get.php?password=demo&username=", "Please fill in all fields."},
  };
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  expect_boxes = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The watcher keeps the boxes of earlier rows, so each row is measured against the count
    // before its click. Exactly one box may open: this M3U text holds no stream entry, so no offer
    // to add it as a playlist follows the warning.
    const int before = boxes.boxes.size();
    type(w, "", c.host, c.user, c.pass, c.m3u);
    ui.login_btn()->click();
    ASSERT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_EQ(boxes.boxes.last().title, "Error");
    EXPECT_EQ(boxes.boxes.last().text, c.text);
    EXPECT_EQ(boxes.boxes.last().icon, QMessageBox::Warning);
    EXPECT_TRUE(db::get_profiles().isEmpty());
    EXPECT_EQ(ui.progress_label()->text(), "");
  }
  // Checked once for all rows: refused input must be stopped before any request is made.
  EXPECT_EQ(provider->request_count("auth"), 0);
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(LoginTest, StoreFailureShowsDatabaseError) {
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  // Take the table away underneath the page, so storing the profile fails.
  sqlite3* raw = nullptr;
  // Done over a second connection after the page was built, because building the page creates the
  // store. The connection is closed again before the click, leaving the renamed table as the only
  // obstacle.
  ASSERT_EQ(sqlite3_open(db::DB_NAME, &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "ALTER TABLE profiles RENAME TO profiles_away", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  expect_boxes = true;
  type(w, "P", url, "demo", "demo");
  ui.login_btn()->click();
  ASSERT_EQ(boxes.boxes.size(), 1);
  EXPECT_EQ(boxes.boxes[0].title, "Error");
  EXPECT_TRUE(boxes.boxes[0].text.startsWith("Database Error: ")) << boxes.boxes[0].text.toStdString();
  // The prefix alone is not enough; some reason has to follow it.
  EXPECT_GT(boxes.boxes[0].text.size(), QString("Database Error: ").size());
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(ui.progress_label()->text(), "");
  // A profile that could not be stored must not be checked either.
  EXPECT_EQ(provider->request_count("auth"), 0);
}

TEST_F(LoginTest, ARejectedAccountAndAnUnreachableServerEachSayWhatHappened) {
  // Checks give up after a second, so the silent server is seen in moments.
  struct Restore {
    // Keeps the limits found on entry and puts them back in the destructor. This also works when
    // an ASSERT leaves the test early; otherwise the one-second limit would stay in force for
    // later tests.
    XtreamClient::Limits saved = XtreamClient::default_limits();
    ~Restore() { XtreamClient::set_default_limits(saved); }
  } restore;
  XtreamClient::Limits quick = restore.saved;
  quick.auth_timeout_s = 1;
  XtreamClient::set_default_limits(quick);
  const QString port = QString::number(QUrl(url).port());
  // How the provider treats the check: with its normal answer, with a fixed reply whose auth is 0,
  // or by holding the request until the client's one-second limit runs out.
  enum Auth { Generated, AuthZero, Silent };
  struct Case {
    const char* what;
    QString host, pass;
    Auth auth;
    QString status, box;
  };
  const QString rejected = "Authentication failed: Invalid credentials";
  // A refused account shows a short status on the page and a longer text in the box. A server that
  // cannot be reached shows the same text in both places, ending in the reason.
  const Case cases[] = {
      {"wrong password", url, "wrong", Generated, "CONNECTION REJECTED", rejected},
      {"auth 0 in the answer", url, "demo", AuthZero, "CONNECTION REJECTED", rejected},
      {"nothing listening", "http://127.0.0.1:1", "demo", Generated, "Cannot reach the server: connection refused",
       "Cannot reach the server: connection refused"},
      {"name that does not resolve", "http://tavik-no-such-host.invalid", "demo", Generated,
       "Cannot reach the server: name not resolved", "Cannot reach the server: name not resolved"},
      {"TLS to a plain HTTP server", "https://127.0.0.1:" + port, "demo", Generated,
       "Cannot reach the server: TLS failure", "Cannot reach the server: TLS failure"},
      {"server that never answers", url, "demo", Silent, "Cannot reach the server: timed out",
       "Cannot reach the server: timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkdir own;
    if (c.auth == AuthZero) provider->set_json("auth", R"({"user_info":{"auth":0,"status":"Active"}})");
    if (c.auth == Silent) provider->hold("auth");
    LoginWidget w;
    const LoginWidgetProbe ui(&w);
    QSignalSpy spy(&w, &LoginWidget::login_successful);
    expect_boxes = true;
    // Emptied for each row, so wait_for(1) waits for this row's box and index 0 is that box.
    boxes.boxes.clear();
    QString status_while_open;
    // The status is sampled at the moment the box opens, to show that the page already tells the
    // outcome while the box is still waiting for an answer.
    boxes.on_open([&](QMessageBox*) { status_while_open = ui.progress_label()->text(); });
    type(w, "P", c.host, "demo", c.pass);
    ui.login_btn()->click();
    ASSERT_TRUE(boxes.wait_for(1, 20000));
    EXPECT_EQ(boxes.boxes[0].title, "Login Error");
    EXPECT_EQ(boxes.boxes[0].text, c.box);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(status_while_open, c.status);
    EXPECT_TRUE(ui.progress_label()->styleSheet().contains("#f44336"));
    // Longer than the 500 ms between a successful check and its signal, so a signal scheduled by
    // mistake would have arrived by now.
    QTest::qWait(700);
    EXPECT_EQ(spy.count(), 0);
    // The profile stays, and stays active.
    auto active = db::get_active_profile();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->value("name").toString(), "P");
    // Listed among the saved profiles at once; the form stays for a correction.
    EXPECT_EQ(ui.profile_list()->count(), 1);
    EXPECT_EQ(ui.pass_input()->text(), c.pass);
    // The provider is shared by all rows, so a fixed reply or a held request has to be undone
    // before the next row, which may expect the normal answer.
    provider->clear_replies();
    if (c.auth == Silent) provider->release("auth");
  }
}

TEST_F(LoginTest, OnlyTheLatestOfTwoQuickAttemptsActs) {
  // The first attempt goes to a provider that answers late, and would refuse.
  LocalProviderOptions slow_opt;
  slow_opt.size = {1, 1, 1, 1, 1, 1, 1, 1};
  LocalProvider slow(slow_opt);
  slow.start();
  // Held before the click, so the first attempt cannot finish early. Its password is wrong, so
  // when the answer is finally let through it is a refusal, which would open a box and change the
  // status if the page still listened.
  slow.hold("auth");
  const QString slow_url = QString::fromStdString(slow.url());

  LoginWidget w;

  const LoginWidgetProbe ui(&w);
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  type(w, "First", slow_url, "demo", "wrong");
  ui.login_btn()->click();
  // The second login starts only once the first request has reached the slow provider. That makes
  // the overlap certain instead of a matter of timing.
  ASSERT_TRUE(slow.wait_held("auth", 1, std::chrono::seconds(10)));
  // A guarded pointer, because the thread object is deleted while the test still looks at it. It
  // turns null at that moment, which the wait further down relies on.
  QPointer<AuthThread> first = ui.auth_worker();
  ASSERT_TRUE(first);

  type(w, "Second", url, "demo", "demo");
  ui.login_btn()->click();
  EXPECT_NE(ui.auth_worker(), first);
  ASSERT_TRUE(spy.wait(10000));
  const QVariantMap sent = spy.at(0).at(0).toMap();
  EXPECT_EQ(sent.value("name").toString(), "Second");

  slow.release("auth");
  // The abandoned thread ends on its own and its object is released.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
  // Leaves time for a late reaction to the refusal. The status, the boxes and the single signal
  // are checked only afterwards.
  QTest::qWait(700);
  EXPECT_EQ(ui.progress_label()->text(), "CONNECTED!");
  EXPECT_TRUE(boxes.boxes.isEmpty());
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(db::get_active_profile()->value("name").toString(), "Second");
}

TEST_F(LoginTest, ANewAttemptWithinHalfASecondCancelsTheEarlierSignal) {
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  type(w, "A", url, "demo", "demo");
  ui.login_btn()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.progress_label()->text() == "CONNECTED!"; }, 10000));
  // B's check is blocked, so B cannot emit during the wait below. A signal seen there could only
  // be A's, whose delay was still running when B was started.
  provider->hold("auth");
  type(w, "B", url, "demo", "demo");
  ui.login_btn()->click();  // before A's 500 ms are up
  // Well past the 500 ms after which A would have emitted had its timer not been cancelled.
  QTest::qWait(800);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(ui.progress_label()->text(), "Authenticating...");
  provider->release("auth");
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(spy.at(0).at(0).toMap().value("name").toString(), "B");
}

TEST_F(LoginTest, SavedProfilesConnectAndDelete) {
  // The profiles are stored before a page exists to create the store, so the tables have to be
  // created here.
  db::init_db();
  const qint64 a = db::add_profile("Alpha", "demo", "demo", url);
  const qint64 b = db::add_profile("", "other", "hunter2", "http://nameless.example:8080");
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  ASSERT_EQ(ui.profile_list()->count(), 2);
  // Looks the row widget up afresh on each call. The list changes when a profile is deleted, so a
  // pointer kept from before could refer to a widget that is gone. An index without a row widget
  // gives null.
  auto row = [&](int i) { return qobject_cast<ProfileItemWidget*>(ui.profile_list()->itemWidget(ui.profile_list()->item(i))); };
  ASSERT_TRUE(row(0) && row(1));
  EXPECT_EQ(ProfileItemWidgetProbe(row(0)).name_label()->text(), "Alpha");
  EXPECT_EQ(ProfileItemWidgetProbe(row(1)).name_label()->text(), "http://nameless.example:8080");  // no name: the address
  EXPECT_EQ(ProfileItemWidgetProbe(row(1)).url_label()->text(), "http://nameless.example:8080");
  // Goes through all labels of the row, not just the two known ones, so neither the password nor
  // the user name can appear in a label added later.
  for (QLabel* label : row(1)->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains("hunter2"));
    EXPECT_FALSE(label->text().contains("other"));
  }
  EXPECT_EQ(row(0)->connect_btn()->text(), "CONNECT");
  EXPECT_EQ(row(0)->delete_btn()->toolTip(), "Delete Profile");
  // The list item has to take its size from the widget it holds; with a size of its own the row
  // could be cut off or leave a gap.
  EXPECT_EQ(ui.profile_list()->item(0)->sizeHint(), row(0)->sizeHint());

  // CONNECT makes the profile active and hands on its stored values.
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  row(0)->connect_btn()->click();
  EXPECT_EQ(db::get_active_profile()->value("id").toLongLong(), a);
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(spy.at(0).at(0).toMap(), profile_record(a, "Alpha", "demo", "demo", url));

  // Delete: No keeps it, Yes removes it (told first, while it still exists).
  expect_boxes = true;
  boxes.set_answer(QMessageBox::No);
  bool defaults_to_no = false;  // Enter on the question keeps the profile
  boxes.on_open([&](QMessageBox* box) { defaults_to_no = box->defaultButton() == box->button(QMessageBox::No); });
  row(1)->delete_btn()->click();
  EXPECT_TRUE(defaults_to_no);
  ASSERT_EQ(boxes.boxes.size(), 1);
  EXPECT_EQ(boxes.boxes[0].title, "Confirm Delete");
  EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to delete this profile?");
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(ui.profile_list()->count(), 2);
  EXPECT_EQ(db::get_profiles().size(), 2);

  bool existed_when_told = false;
  // Listeners get the signal after the question is answered but before the profile is removed, so
  // they can still read it. The lambda looks for it in the store at that moment and remembers
  // whether it was there.
  QObject::connect(&w, &LoginWidget::profile_about_to_be_deleted, [&](qint64 id) {
    EXPECT_EQ(id, b);
    for (const auto& p : db::get_profiles()) existed_when_told |= p.value("id").toLongLong() == b;
  });
  boxes.set_answer(QMessageBox::Yes);
  row(1)->delete_btn()->click();
  EXPECT_TRUE(existed_when_told);
  ASSERT_EQ(ui.profile_list()->count(), 1);
  EXPECT_EQ(ProfileItemWidgetProbe(row(0)).profile_data().value("id").toLongLong(), a);
  ASSERT_EQ(db::get_profiles().size(), 1);
  EXPECT_EQ(db::get_profiles()[0].value("id").toLongLong(), a);
}

TEST_F(LoginTest, EditingASavedProfileStoresItOnlyOnceTheAccountIsVerified) {
  db::init_db();
  // The stored password has two letters swapped, so this profile could not log in until it is
  // corrected.
  const qint64 id = db::add_profile("Typo", "demo", "dmeo", url);
  // Reads the column itself, which holds a reference into the credential store. The stored()
  // helper below goes through get_profiles(), which gives the password behind it. Comparing both
  // shows whether a save touched the record, the secret or neither.
  const auto raw_password = [id] {
    return store_test::query("SELECT password FROM profiles WHERE id = ?", {id}, 1000).value(0).value("password").toString();
  };
  const auto stored = [id]() -> QVariantMap {
    for (const QVariantMap& p : db::get_profiles()) {
      if (p.value("id").toLongLong() == id) return p;
    }
    return {};
  };
  const QString old_ref = raw_password();
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  auto row = [&] { return qobject_cast<ProfileItemWidget*>(ui.profile_list()->itemWidget(ui.profile_list()->item(0))); };
  ASSERT_TRUE(row());
  EXPECT_EQ(row()->edit_btn()->toolTip(), "Edit Profile");

  const auto open_editor = [&] {
    row()->edit_btn()->click();
    return ui.edit_dialog();
  };
  // Leaves the user field alone, so the value the editor loaded is the one that gets checked and
  // saved.
  const auto fill = [](ProfileEditDialog* d, const QString& name, const QString& host, const QString& pass) {
    const ProfileEditDialogProbe e(d);
    e.name_input()->setText(name);
    e.host_input()->setText(host);
    e.pass_input()->setText(pass);
  };

  // The editor starts from the stored values, the password masked.
  ProfileEditDialog* d = open_editor();
  ASSERT_TRUE(d);
  EXPECT_EQ(ProfileEditDialogProbe(d).name_input()->text(), "Typo");
  EXPECT_EQ(ProfileEditDialogProbe(d).host_input()->text(), url);
  EXPECT_EQ(ProfileEditDialogProbe(d).user_input()->text(), "demo");
  EXPECT_EQ(ProfileEditDialogProbe(d).pass_input()->echoMode(), QLineEdit::Password);

  // A failing check stores nothing and keeps the editor open for another try.
  fill(d, "Fixed", url, "still wrong");
  ProfileEditDialogProbe(d).save_btn()->click();
  QTRY_COMPARE_WITH_TIMEOUT(ProfileEditDialogProbe(d).status_label()->text(),
                            QString("Authentication failed: Invalid credentials"), 10000);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(stored().value("name").toString(), "Typo");
  EXPECT_EQ(stored().value("password").toString(), "dmeo");
  EXPECT_EQ(raw_password(), old_ref);

  // Cancel while the check runs: its late success changes nothing either.
  provider->hold("auth");
  fill(d, "Cancelled", url, "demo");
  ProfileEditDialogProbe(d).save_btn()->click();
  // Taken before Cancel, since the dialog goes away and can no longer be asked for its thread. The
  // thread outlives it until the held answer is released.
  const QPointer<AuthThread> abandoned = ProfileEditDialogProbe(d).auth_worker();
  ASSERT_TRUE(abandoned);
  ASSERT_TRUE(provider->wait_held("auth", 1, std::chrono::seconds(10)));
  ProfileEditDialogProbe(d).cancel_btn()->click();
  QTRY_VERIFY_WITH_TIMEOUT(ui.edit_dialog() == nullptr, 5000);
  provider->release("auth");
  // Its thread object goes once its answer has been delivered (to no one).
  QTRY_VERIFY_WITH_TIMEOUT(abandoned.isNull(), 10000);
  EXPECT_EQ(stored().value("name").toString(), "Typo");
  EXPECT_EQ(raw_password(), old_ref);

  // The corrected password is checked, stored in the credential store, and logs in.
  d = open_editor();
  ASSERT_TRUE(d);
  // The blanks around the password must be trimmed, as in the login form: "demo" is what is
  // checked and stored.
  fill(d, "Fixed", url, " demo ");
  ProfileEditDialogProbe(d).save_btn()->click();
  QTRY_VERIFY_WITH_TIMEOUT(ui.edit_dialog() == nullptr, 10000);
  EXPECT_EQ(ui.progress_label()->text(), "Profile saved.");
  EXPECT_EQ(stored().value("name").toString(), "Fixed");
  EXPECT_EQ(stored().value("password").toString(), "demo");
  EXPECT_TRUE(raw_password().startsWith("tavik-secret:"));
  // A changed password gets a new reference instead of overwriting the secret behind the old one.
  EXPECT_NE(raw_password(), old_ref);
  // Secrets are not necessarily in the credential store when the save returns, so pending writes
  // have to finish before it is read. By then the old secret must also have been removed.
  ASSERT_TRUE(wait_secret_writes(5000));
  EXPECT_EQ(credential_store()->read(raw_password()), std::optional<QString>("demo"));
  EXPECT_EQ(credential_store()->read(old_ref), std::nullopt);
  ASSERT_TRUE(row());
  EXPECT_EQ(ProfileItemWidgetProbe(row()).name_label()->text(), "Fixed");
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  row()->connect_btn()->click();
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(spy.at(0).at(0).toMap(), profile_record(id, "Fixed", "demo", "demo", url));
}

// Deleting a profile has to drop a check that is running for it, but only for it. Held requests
// keep the check open while the delete button is clicked.
TEST_F(LoginTest, DeletingTheProfileBeingCheckedAbandonsItsCheck) {
  db::init_db();
  db::add_profile("Kept", "demo", "demo", url);
  const qint64 doomed = db::add_profile("Doomed", "demo", "demo", url);
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  auto row = [&](int i) { return qobject_cast<ProfileItemWidget*>(ui.profile_list()->itemWidget(ui.profile_list()->item(i))); };
  provider->hold("auth");
  row(1)->connect_btn()->click();
  ASSERT_TRUE(provider->wait_held("auth", 1, std::chrono::seconds(10)));
  QPointer<AuthThread> check = ui.auth_worker();
  expect_boxes = true;
  boxes.set_answer(QMessageBox::Yes);
  row(1)->delete_btn()->click();
  ASSERT_EQ(boxes.boxes.size(), 1);
  EXPECT_EQ(ui.progress_label()->text(), "");
  provider->release("auth");
  ASSERT_TRUE(QTest::qWaitFor([&] { return check.isNull(); }, 10000));
  // Long enough for a delayed signal or an error box to show. The box count stays at 1, which is
  // the delete question itself.
  QTest::qWait(700);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(boxes.boxes.size(), 1);
  ASSERT_EQ(db::get_profiles().size(), 1);
  EXPECT_NE(db::get_profiles()[0].value("id").toLongLong(), doomed);

  // Deleting another profile leaves a running check alone.
  provider->hold("auth");
  // Added directly to the store, which the open page does not notice by itself, so load_profiles()
  // has to follow. The rows are then "Kept" at 0 and "Other" at 1, and the watcher still answers
  // Yes.
  const qint64 other = db::add_profile("Other", "demo", "demo", url);
  w.load_profiles();
  row(0)->connect_btn()->click();
  ASSERT_TRUE(provider->wait_held("auth", 1, std::chrono::seconds(10)));
  row(1)->delete_btn()->click();
  EXPECT_EQ(ui.progress_label()->text(), "Authenticating...");
  provider->release("auth");
  ASSERT_TRUE(spy.wait(10000));
  EXPECT_EQ(spy.at(0).at(0).toMap().value("name").toString(), "Kept");
  for (const auto& p : db::get_profiles()) EXPECT_NE(p.value("id").toLongLong(), other);
}

// The profile is added while the page is hidden. Only showing the page again can bring it into the
// list, as nothing here calls load_profiles().
TEST_F(LoginTest, ListIsRebuiltWhenThePageIsShownAgain) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* w = new LoginWidget;
  const LoginWidgetProbe ui(w);
  auto* other = new QWidget;
  layout->addWidget(w);
  layout->addWidget(other);
  host.show();
  EXPECT_EQ(ui.profile_list()->count(), 0);
  w->hide();
  db::add_profile("Later", "demo", "demo", url);
  w->show();
  ASSERT_EQ(ui.profile_list()->count(), 1);
}

TEST_F(LoginTest, LeavingThePageEmptiesTheFormForTheNextVisit) {
  QStackedWidget shell;
  auto* w = new LoginWidget;
  const LoginWidgetProbe ui(w);
  auto* other = new QWidget;
  shell.addWidget(w);
  shell.addWidget(other);
  shell.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
  QSignalSpy spy(w, &LoginWidget::login_successful);
  type(*w, "Mine", url, "demo", "demo", url + "/get.php?username=demo&password=demo");
  ui.login_btn()->click();
  ASSERT_TRUE(spy.wait(10000));
  ASSERT_EQ(ui.progress_label()->text(), "CONNECTED!");

  // Switching the stack hides the login page and then shows it again, the same path that leaving
  // and returning to the page takes.
  shell.setCurrentWidget(other);  // logged in
  shell.setCurrentWidget(w);      // logged out, or the profile deleted
  for (QLineEdit* field : {ui.name_input(), ui.host_input(), ui.user_input(), ui.pass_input(), ui.m3u_input()}) {
    EXPECT_EQ(field->text(), "") << field->placeholderText().toStdString();
  }
  EXPECT_EQ(ui.progress_label()->text(), "");
  EXPECT_FALSE(ui.progress_label()->styleSheet().contains("#4CAF50"));
  // One click on Login stores nothing again.
  expect_boxes = true;
  // With the form emptied, this click can only end in the message for empty fields. Had the values
  // stayed, it would have stored a second copy of the profile.
  ui.login_btn()->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.boxes[0].text, "Please fill in all fields.");
  EXPECT_EQ(db::get_profiles().size(), 1);
}

TEST_F(LoginTest, AddPlaylistStoresALinkOrAFileAndLogsIn) {
  const QString link = url + "/playlist.m3u?username=demo&password=demo";
  const QString file = dir.file("mine.m3u");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#EXTM3U\n#EXTINF:-1,One\n" + url.toUtf8() + "/demo/demo/1\n");
  }
  // The last column is the address expected in the saved list. For the link, everything from the
  // '?' on is dropped, and with it the user and password; a file path is shown whole.
  const struct {
    const char* what;
    QString location, guide, shown;
  } cases[] = {{"link with a guide", link, url + "/xmltv.php?username=demo&password=demo", url + "/playlist.m3u"},
               {"file", file, "", file}};
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  ASSERT_EQ(ui.tabs()->tabText(2), "Add Playlist");
  EXPECT_EQ(ui.browse_btn()->text(), "Browse...");
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui.playlist_name_input()->setText(" Mine ");
    ui.playlist_input()->setText(c.location);
    ui.guide_input()->setText(c.guide);
    ui.add_playlist_btn()->click();
    ASSERT_TRUE(spy.wait(int(time_limit_ms(10000))));
    EXPECT_EQ(ui.progress_label()->text(), "CONNECTED!");
    // Taken out of the spy, so it is empty again for the next round and for the CONNECT click
    // after the loop.
    const QVariantMap sent = spy.takeFirst().at(0).toMap();
    EXPECT_EQ(sent.value("kind").toString(), "playlist");
    EXPECT_EQ(sent.value("name").toString(), "Mine");
    // A playlist profile keeps its link or file path in the password field.
    EXPECT_EQ(sent.value("password").toString(), c.location);
    EXPECT_EQ(sent.value("guide_url").toString(), c.guide);
    EXPECT_EQ(db::get_active_profile()->value("id").toLongLong(), sent.value("id").toLongLong());
    // The list shows the address without its token.
    const auto* row = qobject_cast<ProfileItemWidget*>(ui.profile_list()->itemWidget(ui.profile_list()->item(ui.profile_list()->count() - 1)));
    ASSERT_TRUE(row);
    EXPECT_EQ(ProfileItemWidgetProbe(const_cast<ProfileItemWidget*>(row)).url_label()->text(), c.shown);
  }
  // The saved profile's CONNECT checks the playlist again and hands on the same record.
  const auto* first = qobject_cast<ProfileItemWidget*>(ui.profile_list()->itemWidget(ui.profile_list()->item(0)));
  ASSERT_TRUE(first);
  // Row 0 is the profile made from the link. Comparing the request counts shows that CONNECT
  // really fetched the playlist again; the file profile would not raise the count.
  const int downloads = provider->request_count("/playlist.m3u");
  first->connect_btn()->click();
  ASSERT_TRUE(spy.wait(int(time_limit_ms(10000))));
  EXPECT_EQ(spy.first().at(0).toMap().value("password").toString(), link);
  EXPECT_GT(provider->request_count("/playlist.m3u"), downloads);
}

// No row may store a profile. The last one has a valid playlist link, so the guide alone is the
// reason for the refusal.
TEST_F(LoginTest, AddPlaylistRefusesWhatIsNoPlaylistLocation) {
  const struct {
    const char* what;
    QString location, guide, text;
  } cases[] = {
      {"empty", "", "", "Please enter a playlist link or choose a file."},
      {"ftp", "ftp://host/list.m3u", "", "The playlist must be an http or https link or an existing file."},
      {"missing file", dir.file("nothing.m3u"), "", "The playlist must be an http or https link or an existing file."},
      {"a folder", dir.path(), "", "The playlist must be an http or https link or an existing file."},
      {"guide not a link", url + "/playlist.m3u", "guide.xml", "The guide link must be an http or https link."},
  };
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  expect_boxes = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = boxes.boxes.size();
    ui.playlist_input()->setText(c.location);
    ui.guide_input()->setText(c.guide);
    ui.add_playlist_btn()->click();
    ASSERT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_EQ(boxes.boxes.last().title, "Error");
    EXPECT_EQ(boxes.boxes.last().text, c.text);
    EXPECT_TRUE(db::get_profiles().isEmpty());
  }
}

TEST_F(LoginTest, M3uWithoutAnAccountKeepsItsWarningAndOffersAPlaylist) {
  // Its stream address names no account, so no server address is taken from it.
  const QString text = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",One\n" + url + "/one.ts\n";
  const QString link = url + "/playlist.m3u?username=demo&password=demo";
  const struct {
    const char* what;
    QString m3u;
    QMessageBox::StandardButton answer;
    bool stored;
  } cases[] = {{"text, no", text, QMessageBox::No, false},
               {"text, yes", text, QMessageBox::Yes, true},
               {"link, yes", link, QMessageBox::Yes, true}};
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  expect_boxes = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = boxes.boxes.size();
    const int profiles = db::get_profiles().size();
    boxes.set_answer(c.answer);
    type(w, "Pasted", "", "", "", c.m3u);
    ui.login_btn()->click();
    // Both boxes, the warning and then the question, must have come and gone before the click
    // returns, and with Yes the profile is already stored too.
    ASSERT_EQ(boxes.boxes.size(), before + 2);
    EXPECT_EQ(boxes.boxes[before].text, "Could not parse M3U content.");
    EXPECT_EQ(boxes.boxes[before + 1].title, "Add Playlist");
    EXPECT_EQ(boxes.boxes[before + 1].icon, QMessageBox::Question);
    ASSERT_EQ(db::get_profiles().size(), profiles + (c.stored ? 1 : 0));
    if (!c.stored) continue;
    ASSERT_TRUE(spy.wait(int(time_limit_ms(10000))));
    const QVariantMap sent = spy.takeFirst().at(0).toMap();
    EXPECT_EQ(sent.value("kind").toString(), "playlist");
    EXPECT_EQ(sent.value("name").toString(), "Pasted");
    const QString source = sent.value("password").toString();
    // A link becomes the playlist's source as it is. For pasted text the source is instead the
    // path of the file that was written.
    if (c.m3u == link) {
      EXPECT_EQ(source, link);
    } else {
      // Pasted text is kept as a file of its own beside the store.
      QFile saved(source);
      ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << source.toStdString();
      // The pasted text ends in a line break, which the saved file does not have, so the
      // comparison uses the trimmed text.
      EXPECT_EQ(QString::fromUtf8(saved.readAll()), text.trimmed());
    }
  }
}

}  // namespace

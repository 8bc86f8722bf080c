// The whole program against a hostile provider: replies nested without end,
// too large, compressed bombs, trickles and megabyte-long texts. Each must
// end in a failure the user is told about, with memory bounded and the window
// answering.
#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "credential_store.h"
#include "database.h"
#include "local_provider.h"
#include "support/hostile_replies.h"
#include "support/live_page_probe.h"
#include "support/login_window_probe.h"
#include "support/media_dir.h"
#include "support/peak_memory.h"
#include "support/player_probe.h"
#include "support/temp_workdir.h"
#include "support/time_limits.h"
#include "support/ui_probe.h"
#include "ui/live_page.h"
#include "ui/login_window.h"
#include "ui/player_widget.h"
#include "utils/api_handler.h"
#include "utils/screen_text.h"
#include "utils/sync_worker.h"

using namespace std::chrono_literals;

namespace {

// The guide in these replies carries its title and description as base64 of UTF-8 text.
std::string base64(const QString& text) { return text.toUtf8().toBase64().toStdString(); }

// Longest gap between ticks of a 2 ms timer on the user-interface thread:
// how long the window did not answer.
class StallMeter {
 public:
  StallMeter() {
    // A coarse timer may shift its ticks to save wake-ups, which would blur gaps of a few
    // milliseconds.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    // A tick cannot be delivered while the thread is busy, so the delay shows up in the next one.
    // Ticks at 2, 4, 60 and 62 ms give a longest gap of 56 ms.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      worst_ = std::max(worst_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  // Counts the gap that is still open as well. If the last tick came at 100 ms and the question is
  // asked at 180 ms, the 80 ms in between are included although no tick has reported them.
  qint64 worst_ms() const { return std::max(worst_, clock_.elapsed() - last_); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

// The window may be busy this long at most.
const qint64 STALL_BUDGET_MS = time_limit_ms(50);

// Gives each test a running provider, a database and an in-memory credential store. The client's
// default limits are process-wide, so they are saved in SetUp and put back in TearDown, which runs
// even when an assertion has ended the test early.
class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions o;
    o.size = {5, 5, 5, 2, 2, 2, 2, 1};
    o.media_dir = test_media_dir();
    provider = std::make_unique<LocalProvider>(o);
    provider->start();
    url = QString::fromStdString(provider->url());
    db::init_db();
    saved_limits = XtreamClient::default_limits();
  }
  void TearDown() override { XtreamClient::set_default_limits(saved_limits); }

  // A member, so it is constructed before SetUp opens the database, and being declared before the
  // provider it is destroyed after it.
  TempWorkdir dir;
  std::unique_ptr<LocalProvider> provider;
  QString url;
  XtreamClient::Limits saved_limits;
};

}  // namespace

TEST_F(HostileTest, LoginAgainstHostileAuthenticationRepliesFailsAndTellsTheUser) {
  // The speed floor's window is shortened so the trickle ends in seconds.
  XtreamClient::Limits limits = XtreamClient::default_limits();
  limits.low_speed_window = 2s;
  XtreamClient::set_default_limits(limits);
  ProviderReply trickle;
  // A valid reply that would log in if it were read to its end. Its 237 bytes at 100 ms each take
  // about 24 s, far beyond the 2 s window set above, so the client has to give up on speed.
  trickle.body = R"({"user_info": {"auth": 1}, "pad": ")" + std::string(200, 'p') + R"("})";
  trickle.trickle_every = 100ms;
  const std::string deep = nested(100000, "1");
  // With a unit of 1 KiB, the repeat counts below are in KiB: 300 * 1024 of them make 300 MiB.
  const std::string kib(1024, 'a');
  struct Case {
    const char* what;
    ProviderReply reply;
  } cases[] = {
      {"nested 100,000 deep with user_info",
       generated(R"({"user_info": {"auth": 1}, "a": )" + deep + "}", "", 0, "")},
      {"nested 100,000 deep without user_info", generated(deep, "", 0, "")},
      {"300 MB reply", generated(R"({"user_info": {"auth": 1}, "x": ")", kib, 300 * 1024, R"("})")},
      {"100 MB reply without user_info", generated(R"({"x": ")", kib, 100 * 1024, R"("})")},
      {"gzip body that inflates without end",
       generated(R"({"user_info": {"auth": 1}, "x": ")", std::string(1 << 20, ' '),
                 ProviderReply::ENDLESS, "", true)},
      {"one byte every 100 ms", trickle},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the two deeply nested cases match: they repeat nothing and have all their text in the
    // head. The head is cleared after the move so the text is not sent twice. The trickle has an
    // empty head and stays as it is.
    if (c.reply.generated.repeat == 0 && !c.reply.generated.head.empty()) {
      c.reply.body = c.reply.generated.head;  // small enough to send whole
      c.reply.generated.head.clear();
    }
    provider->set_reply("auth", c.reply);
    BoxWatcher boxes;
    // A new window for each case, so a message left by the case before cannot satisfy the checks.
    LoginWidget w;
    const LoginWidgetProbe ui(&w);
    QSignalSpy spy(&w, &LoginWidget::login_successful);
    // The baseline is taken after the window is built and before the click, so the growth is that
    // of the login alone.
    const PeakMemory peak;
    QElapsedTimer clock;
    clock.start();
    ui.name_input()->setText("Hostile");
    ui.host_input()->setText(url);
    ui.user_input()->setText("demo");
    ui.pass_input()->setText("demo");
    ui.login_btn()->click();
    // Has to be fatal, because the next lines read the first box.
    ASSERT_TRUE(boxes.wait_for(1, 30000));
    EXPECT_EQ(boxes.boxes[0].title, "Login Error");
    EXPECT_EQ(boxes.boxes[0].text, "Authentication failed: Invalid credentials");
    EXPECT_EQ(ui.progress_label()->text(), "CONNECTION REJECTED");
    EXPECT_EQ(spy.count(), 0);
    // Well below the 300 MiB of the largest finite body, so a client that kept the whole reply
    // would fail here.
    EXPECT_LT(peak.growth_mib(), 128 + PeakMemory::SANITIZER_SLACK_MIB);
    std::cout << c.what << ": peak " << peak.mib() << " MiB (+" << peak.growth_mib() << "), "
              << clock.elapsed() << " ms\n";
  }
  // Still running, and a sound reply from the same server logs in.
  provider->clear_replies();
  BoxWatcher boxes;
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  QSignalSpy spy(&w, &LoginWidget::login_successful);
  // The profile name is left empty this time, and the login is still expected to succeed.
  ui.host_input()->setText(url);
  ui.user_input()->setText("demo");
  ui.pass_input()->setText("demo");
  ui.login_btn()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 10000));
  EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(HostileTest, SavedProfileWithAMegabyteNameShowsCutAndQuickly) {
  // A pasted playlist can carry any text as server address or name.
  const QString huge_name(1 << 20, u'N');
  const QString huge_url = "http://h/" + QString(1 << 20, u'u');
  db::add_profile(huge_name, "demo", "demo", huge_url);
  // A profile without a name. The loop below expects its name label to be cut to the same length
  // as the other one, so a long text has to stand in for the name.
  db::add_profile(QString(), "demo", "demo", huge_url);
  LoginWidget w;
  const LoginWidgetProbe ui(&w);
  w.resize(1000, 700);
  // Started after the widget is built: the limit covers showing it, the 100 ms wait and the checks
  // on the rows.
  QElapsedTimer clock;
  clock.start();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(100);
  ASSERT_EQ(ui.profile_list()->count(), 2);
  // Both profiles have the same address and the same expected lengths, so the order in which they
  // are listed does not matter.
  for (int i = 0; i < 2; ++i) {
    auto* row = qobject_cast<ProfileItemWidget*>(ui.profile_list()->itemWidget(ui.profile_list()->item(i)));
    ASSERT_NE(row, nullptr);
    // The limit plus one character for the ellipsis, which is not counted in the limit.
    EXPECT_EQ(ProfileItemWidgetProbe(row).name_label()->text().size(), screen_text::LINE_CHARS + 1);
    EXPECT_EQ(ProfileItemWidgetProbe(row).url_label()->text(), huge_url.left(screen_text::LINE_CHARS) + QChar(0x2026));
  }
  EXPECT_LT(clock.elapsed(), time_limit_ms(1000));
}

class HostileLiveTest : public HostileTest {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    profile = db::add_profile("Test", "demo", "demo", url);
    db::set_active_profile(profile);
  }
  // Writes one live category and the channels that belong to it: ext_id "1" of the category
  // matches category_id "1" of the rows. Stream ids start at 101, because the counter is raised
  // before use, so the channel at index 2 has id 103.
  void add_channels(const QStringList& names) {
    db::RecordList cats{QVariantMap{{"profile_id", profile}, {"ext_id", "1"}, {"name", "Cat"}, {"type", "live"}}};
    db::batch_insert("categories", cats);
    db::RecordList rows;
    int id = 100;
    for (const QString& name : names) {
      rows << QVariantMap{{"profile_id", profile}, {"stream_id", ++id}, {"name", name},
                          {"stream_type", "live"}, {"category_id", "1"}, {"is_favorite", 0}};
    }
    db::batch_insert("live_channels", rows);
  }
  qint64 profile = 0;
};

TEST_F(HostileLiveTest, DeeplyNestedProgrammeTitleShowsNoInformationAndStillPlays) {
  add_channels({"Deep"});
  // The title is an array nested 100,000 deep where a text is expected. The guide must fail
  // without holding up the stream, which is why the player's address is checked separately.
  provider->set_json("get_short_epg",
                     R"({"epg_listings": [{"title": )" + nested(100000, R"("x")") + "}]}");
  LivePage page;
  page.resize(1280, 720);
  page.show();
  page.set_profile(profile);
  ASSERT_EQ(LivePageProbe::list_view(page)->count(), 1);
  // Emits the list's own signal, which starts the same path as a click on the row.
  Q_EMIT LivePageProbe::list_view(page)->itemClicked(LivePageProbe::list_view(page)->item(0));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return LivePageProbe::epg_status_label(page)->text() == "No Information Available"; },
      10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return current_mrl(page.player()).endsWith("/demo/demo/101"); },
                              10000));
}

TEST_F(HostileLiveTest, MegabyteTextsAreCutBeforeLayoutAndTheWindowKeepsAnswering) {
  // Five channel names of 1 MB each, and a programme guide whose title and
  // description come close to the guide's size limit (256 KiB).
  QStringList names;
  // Each name repeats one letter, A to E, so the letter tells which row is shown: index 2 must
  // give C.
  for (int i = 0; i < 5; ++i) names << QString(1 << 20, QChar(u'A' + i));
  add_channels(names);
  QString description;
  // Separate words give the line breaking real work to do. With the title this makes about 170,000
  // characters, which base64 turns into roughly 227,000 bytes, still below the 262,144 of the
  // limit, so the guide is accepted.
  for (int i = 0; description.size() < 150000; ++i) description += QString("word%1 ").arg(i);
  const QString title(20000, u'T');
  provider->set_json("get_short_epg", R"({"epg_listings": [{"title": ")" + base64(title) +
                                          R"(", "description": ")" + base64(description) + R"("}]})");

  // The rows are read while the page is hidden; what is measured is how
  // long showing and painting them, and laying out the programme texts, keep
  // the window from answering.
  LivePage page;
  page.resize(1280, 720);
  page.set_profile(profile);
  ASSERT_EQ(LivePageProbe::list_view(page)->count(), 5);
  qint64 opening = 0;
  {
    // The block ends the meter before the next step, so later work is not charged to the opening.
    const StallMeter meter;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(200);  // paints the rows
    opening = meter.worst_ms();
  }
  // The real path: the guide comes from the provider and its texts show.
  Q_EMIT LivePageProbe::list_view(page)->itemClicked(LivePageProbe::list_view(page)->item(2));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return LivePageProbe::epg_status_label(page)->text().startsWith("TTT"); }, 10000));
  EXPECT_EQ(LivePageProbe::epg_status_label(page)->text(),
            title.left(screen_text::LINE_CHARS) + QChar(0x2026));
  EXPECT_EQ(LivePageProbe::epg_desc_label(page)->text(),
            description.left(screen_text::BLOCK_CHARS) + QChar(0x2026));
  EXPECT_EQ(LivePageProbe::channel_name_label(page)->text().size(), screen_text::LINE_CHARS + 1);
  EXPECT_TRUE(LivePageProbe::channel_name_label(page)->text().startsWith("CCC"));

  // The same reply handed over again, without an address to play, so the
  // player's own start is not counted.
  XtreamClient client(url, "demo", "demo");
  const QVariantMap data{{"url", QVariant()}, {"epg", to_variant(client.get_short_epg(103))}};
  // Overwrites the texts of the first delivery, so that finding the title again proves that the
  // second one arrived.
  LivePageProbe::epg_status_label(page)->setText("-");
  LivePageProbe::epg_desc_label(page)->setText("-");
  QTest::qWait(50);
  qint64 showing = 0;
  {
    const StallMeter meter;
    // Runs inside the wait below, between two ticks of the meter. The data is captured by
    // reference and outlives that wait.
    QTimer::singleShot(0, &page, [&] { page.on_stream_ready(data); });
    QTest::qWait(250);  // delivers, then lays out the texts
    showing = meter.worst_ms();
  }
  EXPECT_TRUE(LivePageProbe::epg_status_label(page)->text().startsWith("TTT"));
  std::cout << "longest stall: showing the rows " << opening << " ms, the programme texts " << showing
            << " ms\n";
  // Checked last, so that both figures are printed even when one of them is over the budget.
  EXPECT_LT(opening, STALL_BUDGET_MS);
  EXPECT_LT(showing, STALL_BUDGET_MS);
}

TEST(ScreenText, CutsLongTextsOnCharacterBoundaries) {
  const QString emoji = QString::fromUtf8("\U0001F600");  // two UTF-16 units
  struct Case {
    QString text;
    // Counted in UTF-16 units, without the ellipsis. "ab" plus the emoji is four units and fits
    // into 4. With 3 the cut would fall between the two halves of the emoji, so it moves back to
    // "ab". With 0 only the ellipsis is left.
    qsizetype max;
    QString expected;
  } cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, QString("abc") + QChar(0x2026)},
      {"ab" + emoji, 4, "ab" + emoji},
      {"ab" + emoji, 3, QString("ab") + QChar(0x2026)},
      {"ab" + emoji + "c", 3, QString("ab") + QChar(0x2026)},
      {"abc", 0, QString(QChar(0x2026))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screen_text::cut(c.text, c.max), c.expected) << c.text.toStdString() << " " << c.max;
  }
  EXPECT_EQ(screen_text::line(QString(10000, u'x')).size(), screen_text::LINE_CHARS + 1);
  EXPECT_EQ(screen_text::block(QString(10000, u'x')).size(), screen_text::BLOCK_CHARS + 1);
}

TEST_F(HostileTest, SyncAgainstHostileListsEndsWithMemoryBounded) {
  const qint64 profile = db::add_profile("Sync", "demo", "demo", url);
  provider->set_json("get_live_streams", "[" + nested(100000, "1") + "]");
  // A list that opens and then repeats the same movie for ever, compressed, so neither its end nor
  // its size in transit can bound it.
  provider->set_reply("get_vod_streams",
                      generated("[", R"({"stream_id": 1, "name": "n"},)", ProviderReply::ENDLESS, "", true));
  provider->set_json("get_series_categories", "[" + nested(100000, "1") + "]");
  const PeakMemory peak;
  SyncWorker w(url, "demo", "demo", profile);
  QStringList events;
  // Direct, so the handlers run in the worker's thread as the signals are emitted. Queued ones
  // would not be delivered while this thread blocks in wait(). The list is read only after the
  // worker has finished, so the two threads do not touch it at once.
  QObject::connect(&w, &SyncWorker::section_finished, &w, [&](QString s) { events << s; },
                   Qt::DirectConnection);
  QObject::connect(&w, &SyncWorker::error, &w, [&](QString m) { events << "error: " + m; },
                   Qt::DirectConnection);
  w.start();
  ASSERT_TRUE(w.wait(120000));
  std::cout << "sync: " << events.join(" | ").toStdString() << "; peak " << peak.mib() << " MiB (+"
            << peak.growth_mib() << ")\n";
  EXPECT_LT(peak.growth_mib(), 512 + PeakMemory::SANITIZER_SLACK_MIB);
  // Either a finished section or an error will do: what matters is that the sync reported
  // something before it ended.
  EXPECT_FALSE(events.isEmpty());
}

// The guide import against the local provider: its xmltv.php read into the
// store, broken or failing guides that leave the stored one in place, and a
// stop that ends a run at once.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <memory>

#include "credential_store.h"
#include "database.h"
#include "database/guide_store.h"
#include "guide/guide_import.h"
#include "local_provider.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"
#include "support/time_limits.h"
#include "utils/sync_worker.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs the real import worker against a provider in the same process and compares the events it
// emits and the rows it leaves in the database. The fixture first syncs the catalogue, because the
// guide is matched against the stored live channels. Each run records its events through direct
// connections, on the worker's thread, and waits for that thread before the test reads them. The
// failure and stop tests share one pattern: import once, note the time and row count, disturb a
// second run, then expect both unchanged.
constexpr int kWait = 5000;
// Special characters in every form the client might print the password in.
const char* const kPassword = "pa ss&w\xc3\xb6rd/1";

// Guarded by a mutex because the worker's thread adds entries while the test may read them; all()
// hands out a copy taken under the lock.
class Events {
 public:
  void add(const QString& e) {
    QMutexLocker lock(&mutex_);
    list_ << e;
  }
  QStringList all() {
    QMutexLocker lock(&mutex_);
    return list_;
  }

 private:
  QMutex mutex_;
  QStringList list_;
};

class GuideImportTest : public ::testing::Test {
 protected:
  // The order matters: the provider must be up before its address goes into the profile, and the
  // sync must end before any import so that there are 40 live channels to match.
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions o;
    o.password = kPassword;
    o.size.live = 40;
    o.size.movies = 2;
    o.size.series = 2;
    o.guide.days = 2;
    o.guide.per_day = 10;
    provider = std::make_unique<LocalProvider>(o);
    provider->start();
    db::init_db();
    profile = db::add_profile("Test", "demo", kPassword, url());
    SyncWorker sync(url(), "demo", kPassword, profile);
    sync.start();
    sync.wait();
    ASSERT_EQ(db::count_profile_rows(profile, kWait).live_channels, 40);
  }

  // Asked anew each time, since serve_a_bigger_guide() puts another provider in place and its
  // address may differ.
  QString url() const { return QString::fromStdString(provider->url()); }

  // One that takes a while to read, with progress on the way.
  void serve_a_bigger_guide() {
    provider->stop();
    LocalProviderOptions o;
    o.password = kPassword;
    o.size.live = 40;
    o.guide.days = 14;
    o.guide.per_day = 100;
    provider = std::make_unique<LocalProvider>(o);
    provider->start();
  }

  // Runs an import to its end; `on_progress` may act on the worker from its thread.
  std::shared_ptr<Events> run(std::function<void(GuideImportWorker&, int)> on_progress = {}) {
    auto events = std::make_shared<Events>();
    GuideImportWorker w(url(), "demo", kPassword, profile);
    // A direct connection calls the handler on the emitting thread. It needs no event loop here,
    // and it lets on_progress stop the worker in the middle of its run.
    QObject::connect(
        &w, &GuideImportWorker::progress, &w,
        [&w, events, on_progress](int p) {
          events->add(QString("progress:%1").arg(p));
          if (on_progress) on_progress(w, p);
        },
        Qt::DirectConnection);
    QObject::connect(
        &w, &GuideImportWorker::import_finished, &w,
        [events](qint64 n) { events->add(QString("finished:%1").arg(n)); }, Qt::DirectConnection);
    QObject::connect(
        &w, &GuideImportWorker::failed, &w,
        [events](const QString& m) { events->add("failed:" + m); }, Qt::DirectConnection);
    w.start();
    EXPECT_TRUE(w.wait(60000));
    return events;
  }

  // Counts the rows themselves rather than trusting the import record. The profile id is part of
  // the table's name, which SQL cannot take as a bound value.
  qint64 stored_programmes() {
    return store_test::query(
               "SELECT COUNT(*) AS n FROM guide_programmes_" + QString::number(profile), {}, kWait)
        .at(0)
        .value("n")
        .toLongLong();
  }

  TempWorkdir workdir;
  std::unique_ptr<LocalProvider> provider;
  qint64 profile = 0;
};

}  // namespace

TEST_F(GuideImportTest, StoresTheProvidersGuideWithProgressUpToTheEnd) {
  const QStringList events = run()->all();
  ASSERT_FALSE(events.isEmpty());
  // Every live channel but each tenth has a guide, some by id in other case, some by name.
  EXPECT_EQ(events.last(), "finished:36");
  EXPECT_EQ(events.first(), "progress:0");
  int last = -1;
  // Leaves out the final event. Starting from -1 lets 0 through, and the strict comparison rejects
  // a percentage reported twice.
  for (const QString& e : events.mid(0, events.size() - 1)) {
    ASSERT_TRUE(e.startsWith("progress:")) << e.toStdString();
    const int p = e.mid(9).toInt();
    EXPECT_GT(p, last);
    last = p;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(db::guide::matched_channel_count(profile, kWait), 36);
  EXPECT_TRUE(db::guide::last_import(profile));
  const auto s = db::guide::span(profile, kWait);
  ASSERT_TRUE(s);
  // Two days less three hours of slack, so at least 162000 seconds between the first start and the
  // last stop.
  EXPECT_GE(s->last - s->first, 2 * 86400 - 3 * 3600);
  // The provider's guide begins yesterday at 00:00 UTC, with stream 1's programmes among the first.
  EXPECT_EQ(s->first, (QDateTime::currentSecsSinceEpoch() / 86400 - 1) * 86400);
  const auto progs = db::guide::programmes(profile, {1}, s->first, s->last, kWait).value(1);
  ASSERT_FALSE(progs.isEmpty());
  EXPECT_EQ(progs.first().start, s->first);
  EXPECT_TRUE(progs.first().description.contains("a demo programme on channel 1 with"))
      << progs.first().description.toStdString();
  // Stream 10 is the first of the channels without a guide, so its list is empty.
  EXPECT_EQ(db::guide::programmes(profile, {10}, s->first, s->last, kWait).value(10).size(), 0);
}

TEST_F(GuideImportTest, ABrokenOrFailingGuideKeepsTheStoredOneAndSaysWhy) {
  ASSERT_TRUE(run()->all().last().startsWith("finished:"));
  const auto imported = db::guide::last_import(profile);
  const qint64 programmes = stored_programmes();
  ASSERT_GT(programmes, 0);

  // Well-formed so far, with the programme element still open; most cases below differ only in
  // what they append.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv><channel "
      "id=\"ch1.demo\"><display-name>One</display-name>"
      "</channel><programme start=\"20260101100000 +0000\" stop=\"20260101110000 +0000\" "
      "channel=\"ch1.demo\">";
  struct Case {
    const char* name;
    ProviderReply reply;
    const char* reason;  // the start of what follows "Guide update failed: "
  };
  std::vector<Case> cases(5);
  cases[0] = {"cut short", {}, "no element found"};
  // The document ends inside a title, so the parser fails only when told that no more input
  // follows.
  cases[0].reply.body = head + "<title>Half";
  cases[1] = {"a bad byte", {}, "not well-formed"};
  // The byte 0xff can never occur in UTF-8, which the head declares as its encoding.
  cases[1].reply.body = head + "<title>\xff</title></programme></tv>";
  cases[2] = {"an external entity", {}, ""};
  cases[2].reply.body =
      "<?xml version=\"1.0\"?><!DOCTYPE tv [<!ENTITY x SYSTEM "
      "\"file:///etc/passwd\">]><tv>&x;</tv>";
  cases[3] = {"a server error", {}, "Server returned status 500"};
  cases[3].reply.status = 500;
  cases[3].reply.body = "oops";
  cases[4] = {"a connection that breaks off", {}, ""};
  cases[4].reply.body = head + "<title>T</title></programme></tv>";
  // The body is complete and valid; only the connection ends, after 60 bytes. The wording then
  // depends on the transport, so no reason is fixed for this case.
  cases[4].reply.cut_after = 60;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.reply.content_type = "application/xml; charset=utf-8";
    provider->set_reply("/xmltv.php", c.reply);
    // Captures one run at a time, so output from an earlier case cannot satisfy or spoil the
    // checks.
    CaptureStdout();
    const QStringList events = run()->all();
    const std::string out = GetCapturedStdout();
    ASSERT_FALSE(events.isEmpty());
    const QString expected = QString("failed:Guide update failed: ") + c.reason;
    EXPECT_TRUE(events.last().startsWith(expected)) << events.last().toStdString();
    // An empty expected reason matches any message with the prefix, so this makes sure that some
    // reason follows it.
    EXPECT_GT(events.last().size(), QString("failed:Guide update failed: ").size());
    // mid(7) cuts off "failed:", leaving the message itself, which must also have been printed.
    EXPECT_NE(out.find(events.last().mid(7).toStdString()), std::string::npos) << out;
    // The password as typed, as form encoding writes it (a plus for the blank, %26 for the
    // ampersand), and the start of it with the blank as %20.
    for (const char* secret : {kPassword, "pa+ss%26w%C3%B6rd%2F1", "pa%20ss"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
    EXPECT_EQ(db::guide::last_import(profile), imported);
    EXPECT_EQ(stored_programmes(), programmes);
    EXPECT_EQ(db::guide::matched_channel_count(profile, kWait), 36);
  }
}

TEST_F(GuideImportTest, AStopEndsTheRunAtOnceWhereverItIs) {
  ASSERT_TRUE(run()->all().last().startsWith("finished:"));
  const auto imported = db::guide::last_import(profile);
  const qint64 programmes = stored_programmes();

  // Waiting for bytes that do not come.
  ProviderReply stalled;
  // The padding makes the body much longer than the 100 bytes sent before the stall.
  stalled.body = std::string("<?xml version=\"1.0\"?><tv>") + std::string(4000, ' ') + "</tv>";
  stalled.content_type = "application/xml; charset=utf-8";
  stalled.stall_after = 100;
  stalled.stall_for = std::chrono::seconds(60);
  provider->set_reply("/xmltv.php", stalled);
  {
    Events events;
    GuideImportWorker w(url(), "demo", kPassword, profile);
    QObject::connect(
        &w, &GuideImportWorker::failed, &w, [&](const QString& m) { events.add(m); },
        Qt::DirectConnection);
    w.start();
    ASSERT_TRUE(provider->wait_slowed(1, std::chrono::seconds(10)));
    w.stop();
    // The stall lasts 60 seconds, so a worker that sat it out would miss this limit by far.
    EXPECT_TRUE(w.wait(int(time_limit_ms(500))));
    // A stop is not a failure, so nothing is reported.
    EXPECT_TRUE(events.all().isEmpty());
  }
  provider->clear_reply("/xmltv.php");

  // Half-way through writing a bigger guide.
  serve_a_bigger_guide();
  std::shared_ptr<QElapsedTimer> since_stop = std::make_shared<QElapsedTimer>();
  const QStringList events = run([since_stop](GuideImportWorker& w, int percent) {
                               // The timer is invalid until started, so only the first report at
                               // 30 percent or more stops the run. It starts before stop() so that
                               // the whole reaction is measured.
                               if (percent >= 30 && !since_stop->isValid()) {
                                 since_stop->start();
                                 w.stop();
                               }
                             })->all();
  ASSERT_TRUE(since_stop->isValid());
  // run() returns once the thread has ended, so the elapsed time covers the full way out, the
  // cleanup included.
  EXPECT_LT(since_stop->elapsed(), time_limit_ms(500));
  for (const QString& e : events) EXPECT_TRUE(e.startsWith("progress:")) << e.toStdString();
  EXPECT_EQ(db::guide::last_import(profile), imported);
  EXPECT_EQ(stored_programmes(), programmes);
}

// An import started while a stopped one still ends (the session's refresh)
// stores its own guide whole, whatever the stopped one does meanwhile.
TEST_F(GuideImportTest, AnImportStartedOverAStoppedOneStoresItsOwnGuide) {
  serve_a_bigger_guide();
  // A full, undisturbed import of the same guide gives the row count that the second worker has to
  // reach.
  ASSERT_TRUE(run()->all().last().startsWith("finished:"));
  const qint64 programmes = stored_programmes();
  std::unique_ptr<GuideImportWorker> second;
  const QStringList first =
      run([&](GuideImportWorker& w, int percent) {
        // Later reports may still arrive after the stop, so the check on second keeps a further
        // worker from being started. Below 100 the first import is still under way.
        if (percent >= 20 && percent < 100 && !second) {
          w.stop();
          second = std::make_unique<GuideImportWorker>(url(), "demo", kPassword, profile);
          second->start();
        }
      })->all();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->wait(60000));
  for (const QString& e : first) EXPECT_TRUE(e.startsWith("progress:")) << e.toStdString();
  // Rows mixed in from the stopped run would raise this count, and rows lost to its cleanup would
  // lower it.
  EXPECT_EQ(stored_programmes(), programmes);
  EXPECT_EQ(db::guide::matched_channel_count(profile, kWait), 36);
  // Neither run may leave a staging table behind, whichever of them ended last.
  EXPECT_EQ(
      store_test::query("SELECT COUNT(*) AS n FROM sqlite_master WHERE name LIKE 'guide_staging%'",
                        {}, kWait)
          .at(0)
          .value("n")
          .toLongLong(),
      0);
}

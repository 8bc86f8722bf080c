// Catch-up with the real player against the local provider: the address
// form the panel answers, seeks that ask for new addresses and stay inside
// the programme, the next programme at the end, LIVE, and a refusal.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include "guide/catchup.h"
#include "support/player_probe.h"
#include "support/provider_profile.h"
#include "ui/catchup_playback.h"
#include "ui/player_widget.h"
#include "utils/api_handler.h"

namespace {

LocalProviderOptions berlin_provider() {
  LocalProviderOptions o = with_test_media();
  o.size.live = 20;
  o.size.movies = 2;
  o.size.series = 1;
  o.time_zone = "Europe/Berlin";
  return o;
}

db::guide::Programme programme(qint64 start, qint64 stop, const QString& title) {
  db::guide::Programme p;
  p.start = start;
  p.stop = stop;
  p.title = title;
  return p;
}

class CatchupPlayerTest : public ProviderProfileTest {
 protected:
  CatchupPlayerTest() : ProviderProfileTest(berlin_provider()) {}

  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    start_with_profile();
    catchup::remember_time_zone(profile, QStringLiteral("Europe/Berlin"));
    player = std::make_unique<VLCPlayerWidget>();
    player->resize(640, 480);
    player->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player.get()));
    playback = std::make_unique<CatchupPlayback>(player.get());
  }
  void TearDown() override {
    playback.reset();
    if (player) player->stop();
    player.reset();
  }

  QVariantMap profile_record() const {
    for (const QVariantMap& p : db::get_profiles()) {
      if (p.value("id").toLongLong() == profile) return p;
    }
    return {};
  }
  static QString berlin(qint64 utc) {
    return QDateTime::fromSecsSinceEpoch(utc, QTimeZone("Europe/Berlin")).toString("yyyy-MM-dd:HH-mm");
  }
  // Waits for the provider to log an archive request like `want` at or
  // after index `from` (libVLC may open one address more than once), and
  // returns the index after it.
  std::size_t wait_request(std::size_t from, const TimeshiftRequest& want) {
    std::size_t found = 0;
    const bool seen = QTest::qWaitFor(
        [&] {
          const auto log = provider.timeshift_requests();
          for (std::size_t i = from; i < log.size(); ++i) {
            const TimeshiftRequest& r = log[i];
            if (r.form == want.form && r.stream_id == want.stream_id && r.start == want.start &&
                r.duration == want.duration && r.status == want.status) {
              found = i + 1;
              return true;
            }
          }
          return false;
        },
        20000);
    std::string logged;
    for (const TimeshiftRequest& r : provider.timeshift_requests()) {
      logged += r.form + " " + r.start + " " + r.duration + " " + std::to_string(r.status) + "; ";
    }
    EXPECT_TRUE(seen) << "wanted " << want.form << " " << want.start << " " << want.duration << " after " << from
                      << ", logged: " << logged;
    return seen ? found : from;
  }

  std::unique_ptr<VLCPlayerWidget> player;
  std::unique_ptr<CatchupPlayback> playback;
};

TEST_F(CatchupPlayerTest, PlaysSeeksFollowsOnAndGoesLive) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 hour = now - now % 3600;
  const db::guide::Programme first = programme(hour - 3 * 3600, hour - 3 * 3600 + 1800, "Yesterday's News");
  const db::guide::Programme second = programme(first.stop, first.stop + 1800, "The Weather");
  // Stream 4 keeps two days, in the query form only.
  const qint64 stream = LocalProvider::QUERY_ONLY_ARCHIVE;
  const QVariantMap channel{{"id", 1}, {"stream_id", stream}, {"tv_archive", 1},
                            {"tv_archive_duration", LocalProvider::archive_days(stream)}};
  VLCPlayerWidgetProbe probe(player.get());

  const auto query = [&](qint64 start, const char* minutes) {
    return TimeshiftRequest{"query", stream, berlin(start).toStdString(), minutes, 200};
  };

  playback->play(profile_record(), channel, first, {first, second});
  // The path form answers 404; the query form plays and is kept for the profile.
  std::size_t at = wait_request(0, {"path", stream, berlin(first.start).toStdString(), "30", 404});
  at = wait_request(at, query(first.start, "30"));
  EXPECT_EQ(catchup::stored_form(profile), catchup::Form::Query);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_state(player.get()) == libvlc_Playing; }, 20000));
  EXPECT_TRUE(player->in_archive());
  EXPECT_TRUE(probe.archive_label()->text().contains(first.title));
  EXPECT_TRUE(probe.live_btn()->isVisible());
  EXPECT_EQ(probe.total_label()->text(), QStringLiteral("30:00"));
  // As narrow as beside the guide grid, the programme's line is still read
  // whole, above the seek bar.
  player->resize(520, 400);
  QLabel* line = probe.archive_label();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return line->width() >= line->fontMetrics().horizontalAdvance(line->text()); }, 5000))
      << line->width() << " px for " << line->text().toStdString();
  EXPECT_LE(line->geometry().bottom(), probe.slider()->geometry().top());
  player->resize(640, 480);

  // The stream cannot seek itself: each seek is a new address, inside the
  // programme, and the known form is asked for at once.
  struct Seek {
    qint64 to;
    qint64 start;
    const char* minutes;
  } seeks[] = {{first.start + 600, first.start + 600, "20"},
               {first.stop + 3600, first.stop - 60, "1"},
               {first.start - 3600, first.start, "30"}};
  for (const Seek& s : seeks) {
    player->seek_archive(s.to);
    at = wait_request(at, query(s.start, s.minutes));
  }
  // Ten seconds back from the programme's start stays at its start.
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_state(player.get()) == libvlc_Playing; }, 20000));
  player->seek_backward();
  at = wait_request(at, query(first.start, "30"));
  // Ten seconds on cannot be written to the minute: the next minute is
  // asked for rather than the same one again, and so on while it loads.
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_state(player.get()) == libvlc_Playing; }, 20000));
  player->seek_forward();
  at = wait_request(at, query(first.start + 60, "29"));
  player->seek_forward();
  at = wait_request(at, query(first.start + 120, "28"));
  const std::vector<TimeshiftRequest> log = provider.timeshift_requests();
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].form, "query") << "probed once only";

  // The clip ends long before the programme would: the next one follows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return playback->programme().title == second.title; }, 60000));
  at = wait_request(at, query(second.start, "30"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->archive_programme() &&
                                           player->archive_programme()->title == second.title; }, 20000));

  // LIVE: the owner is asked for the channel's live stream.
  QSignalSpy live(playback.get(), &CatchupPlayback::live_requested);
  QTest::mouseClick(probe.live_btn(), Qt::LeftButton);
  ASSERT_EQ(live.size(), 1);
  EXPECT_EQ(live.at(0).at(0).toMap().value("stream_id").toLongLong(), stream);
  EXPECT_FALSE(playback->active());
  XtreamClient client(provider_url(), "demo", "demo");
  player->play(client.get_stream_url(stream), VLCPlayerWidget::StreamKind::Live);
  EXPECT_FALSE(player->in_archive());
  EXPECT_FALSE(probe.live_btn()->isVisible());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return provider.request_count("/demo/demo/" + std::to_string(stream)) >= 1; }, 20000))
      << "the live stream is asked for";
}

TEST_F(CatchupPlayerTest, AbsurdArchiveIsRefusedInThePlayerWithoutARequest) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const db::guide::Programme past = programme(now - 7200, now - 5400, "Old");
  VLCPlayerWidgetProbe probe(player.get());
  struct Case {
    QVariant days;
    db::guide::Programme p;
  } cases[] = {{-1, past}, {10000, past}, {2, programme(now - 5 * 86400, now - 5 * 86400 + 1800, "Too old")}};
  for (const Case& c : cases) {
    const QVariantMap channel{{"id", 1}, {"stream_id", 7}, {"tv_archive", 1}, {"tv_archive_duration", c.days}};
    playback->play(profile_record(), channel, c.p, {c.p});
    EXPECT_FALSE(probe.loading_label()->isHidden()) << c.days.toString().toStdString();
    EXPECT_TRUE(probe.loading_label()->text().contains(QStringLiteral("archive"))) << c.days.toString().toStdString();
    EXPECT_FALSE(player->in_archive());
  }
  // A time zone that is no zone name at all is refused too.
  catchup::remember_time_zone(profile, QStringLiteral("Europe/Berlin'; DROP TABLE profiles; --"));
  const QVariantMap channel{{"id", 1}, {"stream_id", 7}, {"tv_archive", 1}, {"tv_archive_duration", 3}};
  playback->play(profile_record(), channel, past, {past});
  EXPECT_TRUE(probe.loading_label()->text().contains(QStringLiteral("time zone")));
  QTest::qWait(0);
  EXPECT_TRUE(provider.timeshift_requests().empty());
}

}  // namespace

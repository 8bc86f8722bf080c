// Catch-up of playlist channels with the real player against the local
// provider: the demo playlist imported as a profile, a channel whose archive
// template names the provider's timeshift path (played, then a seek asks for
// a new address), a "shift" channel with the playlist's headers, and a
// template that names a local file, refused without a request.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include "database.h"
#include "guide/catchup.h"
#include "playlist/stream_source.h"
#include "support/player_probe.h"
#include "support/provider_profile.h"
#include "support/store_test_calls.h"
#include "support/time_limits.h"
#include "ui/catchup_playback.h"
#include "ui/player_widget.h"
#include "utils/profile_session.h"

namespace {

class PlaylistCatchupTest : public ProviderProfileTest {
 protected:
  PlaylistCatchupTest() : ProviderProfileTest(with_test_media()) {}

  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    db::init_db();
    provider.start();
    const QString link = provider_url() + "/playlist.m3u?username=demo&password=demo";
    profile = db::add_playlist_profile("List", link, playlist::display_location(link), "");
    db::set_active_profile(profile);
    ProfileSession session(record());
    QSignalSpy finished(&session, &ProfileSession::sync_finished);
    QSignalSpy failed(&session, &ProfileSession::sync_error);
    session.start_sync(record(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, time_limit_ms(20000)));
    ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();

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

  QVariantMap record() const {
    for (const QVariantMap& p : db::get_profiles()) {
      if (p.value("id").toLongLong() == profile) return p;
    }
    return {};
  }
  QVariantMap channel(const QString& name) const {
    for (const QVariantMap& r : db::read_catalogue({"live_channels", profile, std::nullopt, false, {}}, 0, 100, 5000)) {
      if (r.value("name").toString() == name) return r;
    }
    ADD_FAILURE() << "no channel " << name.toStdString();
    return {};
  }
  static db::guide::Programme programme(qint64 start, qint64 stop) {
    db::guide::Programme p;
    p.start = start;
    p.stop = stop;
    p.title = QStringLiteral("Earlier Today");
    return p;
  }
  bool logged(const std::string& start, const std::string& minutes) const {
    for (const TimeshiftRequest& r : provider.timeshift_requests()) {
      if (r.form == "path" && r.stream_id == 1 && r.start == start && r.duration == minutes && r.status == 200) return true;
    }
    return false;
  }

  std::unique_ptr<VLCPlayerWidget> player;
  std::unique_ptr<CatchupPlayback> playback;
};

TEST_F(PlaylistCatchupTest, TemplateShiftAndRefusedChannelsPlayFromTheirArchives) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 hour = now - now % 3600;
  const db::guide::Programme p = programme(hour - 2 * 3600, hour - 2 * 3600 + 1800);
  // The template's start is written in local time, to the minute.
  const auto local = [](qint64 t) {
    return QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd:HH-mm").toStdString();
  };

  const QVariantMap news = channel("Demo News");
  ASSERT_TRUE(catchup::has_archive(news));
  EXPECT_EQ(catchup::archive_days(news), 3);
  playback->play(record(), news, p, {p});
  ASSERT_TRUE(QTest::qWaitFor([&] { return logged(local(p.start), "30"); }, time_limit_ms(20000)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_state(player.get()) == libvlc_Playing; }, time_limit_ms(20000)));
  EXPECT_TRUE(player->in_archive());
  // The stream cannot seek itself: a new address from the template.
  player->seek_archive(p.start + 600);
  EXPECT_TRUE(QTest::qWaitFor([&] { return logged(local(p.start + 600), "20"); }, time_limit_ms(20000)));

  // "shift": the channel's own address with the start and now, sent with the playlist's headers.
  const QVariantMap sport = channel("Sport \"Live\", Two");
  ASSERT_TRUE(catchup::has_archive(sport));
  playback->play(record(), sport, p, {p});
  const std::string key = "/demo/demo/2";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return provider.last_query(key).rfind("utc=" + std::to_string(p.start) + "&lutc=", 0) == 0; },
      time_limit_ms(20000)))
      << provider.last_query(key);
  EXPECT_EQ(provider.last_user_agent(key), "TavikDemo/1.0");
  EXPECT_TRUE(player->in_archive());

  // A template naming a local file is refused in the player, before any request.
  provider.reset_counts();
  VLCPlayerWidgetProbe probe(player.get());
  const QVariantMap cafe = channel(QString::fromUtf8("Caf\u00e9 Cr\u00e8me"));
  ASSERT_TRUE(catchup::has_archive(cafe));
  playback->play(record(), cafe, p, {p});
  EXPECT_FALSE(player->in_archive());
  EXPECT_FALSE(playback->active());
  EXPECT_FALSE(probe.loading_label()->isHidden());
  EXPECT_TRUE(probe.loading_label()->text().contains("archive")) << probe.loading_label()->text().toStdString();
  QTest::qWait(0);
  EXPECT_EQ(provider.request_count("/demo/demo/5"), 0);
}

}  // namespace

// Catch-up of playlist channels against the local provider: the demo
// playlist imported as a profile with the guide its header names. With the
// real player: a channel whose archive template names the provider's
// timeshift path (played, then a seek asks for a new address), a "shift"
// channel with the playlist's headers, and a template that names a local
// file, refused without a request. On the live TV page: the same archive
// list and guide marks as a panel's channel, and a click that plays.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include "database.h"
#include "database/guide_store.h"
#include "guide/catchup.h"
#include "playlist/stream_source.h"
#include "support/live_page_probe.h"
#include "support/player_probe.h"
#include "support/provider_profile.h"
#include "support/store_test_calls.h"
#include "support/time_limits.h"
#include "ui/catchup_playback.h"
#include "ui/live_page.h"
#include "ui/player_widget.h"
#include "utils/image_cache.h"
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
    session = std::make_unique<ProfileSession>(record());
    QSignalSpy finished(session.get(), &ProfileSession::sync_finished);
    QSignalSpy failed(session.get(), &ProfileSession::sync_error);
    QSignalSpy guide(session.get(), &ProfileSession::guide_finished);
    session->start_sync(record(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, time_limit_ms(20000)));
    ASSERT_TRUE(failed.isEmpty()) << failed.first().first().toString().toStdString();
    // The guide named by the playlist's header follows the import.
    ASSERT_TRUE(QTest::qWaitFor([&] { return guide.count() > 0 && !session->guide_worker(); }, time_limit_ms(20000)));
  }
  void TearDown() override {
    playback.reset();
    if (player) player->stop();
    player.reset();
    session.reset();
    ImageCache::get_network_manager()->clearConnectionCache();
  }

  void make_player() {
    player = std::make_unique<VLCPlayerWidget>();
    player->resize(640, 480);
    player->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player.get()));
    playback = std::make_unique<CatchupPlayback>(player.get());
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

  // The template's start is written in local time, to the minute.
  static std::string local(qint64 t) {
    return QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd:HH-mm").toStdString();
  }

  std::unique_ptr<ProfileSession> session;
  std::unique_ptr<VLCPlayerWidget> player;
  std::unique_ptr<CatchupPlayback> playback;
};

TEST_F(PlaylistCatchupTest, TemplateShiftAndRefusedChannelsPlayFromTheirArchives) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 hour = now - now % 3600;
  const db::guide::Programme p = programme(hour - 2 * 3600, hour - 2 * 3600 + 1800);
  make_player();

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

TEST_F(PlaylistCatchupTest, TheLivePageListsMarksAndPlaysAPlaylistChannelsArchive) {
  LivePage page;
  page.resize(1280, 720);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.set_profile(profile);
  const QVariantMap news = channel("Demo News");
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The newest programme of the stored guide that is over.
  std::optional<db::guide::Programme> last;
  for (const db::guide::Programme& p :
       db::guide::programmes(profile, {news.value("stream_id").toLongLong()}, now - 3 * 86400, now, 5000)
           .value(news.value("stream_id").toLongLong())) {
    if (p.stop <= now) last = p;
  }
  ASSERT_TRUE(last) << "the header's guide lists Demo News";

  QListWidget* channels = LivePageProbe::list_view(page);
  const auto row_of = [&](const QString& name) -> QListWidgetItem* {
    for (int i = 0; i < channels->count(); ++i) {
      if (channels->item(i)->data(Qt::UserRole).toMap().value("name").toString() == name) return channels->item(i);
    }
    return nullptr;
  };
  ASSERT_NE(row_of("Demo News"), nullptr);
  Q_EMIT channels->itemClicked(row_of("Demo News"));
  ArchiveList* archive = LivePageProbe::archive_list(page);
  QListWidget* rows = ArchiveListProbe::list(*archive);
  ASSERT_FALSE(archive->isHidden());
  ASSERT_GT(rows->count(), 1);
  EXPECT_TRUE(rows->item(0)->text().endsWith(last->title)) << rows->item(0)->text().toStdString();
  Q_EMIT rows->itemClicked(rows->item(0));
  EXPECT_TRUE(QTest::qWaitFor([&] { return logged(local(last->start), std::to_string((last->stop - last->start + 59) / 60)); },
                              time_limit_ms(20000)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.player()->in_archive(); }, time_limit_ms(20000)));
  EXPECT_EQ(page.player()->archive_programme()->title, last->title);

  // The guide marks the archives of the channels that name one, and no other.
  page.set_grid_view(true);
  GuideGrid* grid = LivePageProbe::grid(page);
  StoreGuideSource* source = LivePageProbe::grid_source(page);
  const auto grid_row = [&](const QString& name) {
    for (int r = 0; r < source->channel_count(); ++r) {
      if (source->channel(r) && source->channel(r)->value("name").toString() == name) return r;
    }
    return -1;
  };
  ASSERT_GE(grid_row("Demo News"), 0);
  EXPECT_TRUE(grid->is_archived(grid_row("Demo News"), last->start, last->stop));
  EXPECT_FALSE(grid->is_archived(grid_row("Kids Three"), last->start, last->stop)) << "no catchup attribute";
  page.player()->stop();
}

}  // namespace

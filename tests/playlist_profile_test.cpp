// Playlists as profiles, without a window: a link and a file each verified
// and imported by the session, the addresses and headers the pages play, a
// series read back from the store, a broken refresh that keeps the previous
// playlist, favourite marks across a refresh, the guide from the playlist's
// header or the profile's own links, a pasted playlist's copy removed with
// its profile, and an older file's upgrade.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest/QTest>

#include <memory>

#include "credential_store.h"
#include "database.h"
#include "database/guide_store.h"
#include "local_provider.h"
#include "playlist/playlist_import.h"
#include "playlist/stream_source.h"
#include "playlist_source.h"
#include "support/gzip_text.h"
#include "support/store_test_calls.h"
#include "support/temp_workdir.h"
#include "support/time_limits.h"
#include "utils/profile_session.h"

namespace {

// Takes a playlist through its life as a profile against a provider run by the test: stored,
// verified, imported, played from, refreshed and deleted. A typical test adds a profile, reads its
// record back, gives that to a ProfileSession and lets the event loop run until the session's
// signals arrive, then compares the store with what was expected. Spies have to exist before the
// call that sets off their signal, because a spy counts nothing emitted before it was connected.
// Failures and slow answers are staged by swapping the provider's reply for a path.
class PlaylistProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(std::make_shared<MemoryCredentialStore>());
    LocalProviderOptions opt;
    opt.size = {5, 5, 5, 2, 2, 2, 2, 1};
    provider = std::make_unique<LocalProvider>(opt);
    // The provider has to be running before its address is read; base and link are both built from
    // that address, and the sample playlists are written with it too.
    provider->start();
    base = QString::fromStdString(provider->url());
    link = base + "/playlist.m3u?username=demo&password=demo";
    db::init_db();
  }

  // Reads the profile list anew at each call. An unknown id gives an empty map and no test
  // failure, which the deletion test uses to see that a profile is gone.
  QVariantMap profile_record(qint64 id) {
    for (const QVariantMap& p : db::get_profiles()) {
      if (p.value("id").toLongLong() == id) return p;
    }
    return {};
  }

  // Stores the full location, but gives the list a separate display form of it. The location is
  // not checked here, so a missing file or a refused link can be added and fails later, in
  // verify() or the sync.
  qint64 add(const QString& location) {
    return db::add_playlist_profile("List", location, playlist::display_location(location), "");
  }

  // Runs the session's download of the profile to its end; the error text, or empty.
  QString sync(ProfileSession& session, const QVariantMap& profile, bool force) {
    // Both spies are connected before start_sync, so an early signal is not lost. If neither
    // signal comes in time, the failed expectation is recorded but the returned text is still
    // empty; a caller that sees no error must not take that alone as success.
    QSignalSpy finished(&session, &ProfileSession::sync_finished);
    QSignalSpy failed(&session, &ProfileSession::sync_error);
    session.start_sync(profile, force);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, time_limit_ms(20000)));
    return failed.isEmpty() ? QString() : failed.first().first().toString();
  }

  // Writes to one fixed name, so a second call in the same test overwrites the first file. The
  // QFile is closed when the method returns, so the text is flushed before the caller opens the
  // path.
  QString file_with_sample() {
    const QString path = dir.file("sample.m3u");
    QFile f(path);
    const std::string text = demo_playlist::sample({base.toStdString(), "demo", "demo"});
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
    return path;
  }

  static db::RecordList rows(const char* table, qint64 id) {
    return db::read_catalogue({table, id, std::nullopt, false, {}}, 0, 1000, 5000);
  }

  // Returns the first row with that name. A missing name gives an empty map without a failure of
  // its own, so a misspelt name shows up as an empty address or id in the caller's checks.
  static QVariantMap row_named(const char* table, qint64 id, const QString& name) {
    for (const QVariantMap& r : rows(table, id)) {
      if (r.value("name").toString() == name) return r;
    }
    return {};
  }

  // Waits for the session's guide import to end: the channels matched, or -1 and the failure.
  static qint64 guide_outcome(ProfileSession& session, QSignalSpy& finished, QSignalSpy& failed,
                              QString* failure = nullptr) {
    // The caller owns the spies because the guide follows the import and may already end while
    // sync() is still waiting; spies made here could miss it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, time_limit_ms(20000)));
    // The signal alone is not enough: the worker must be gone too, so that a following
    // refresh_guide() does not meet one that is still winding up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.guide_worker() == nullptr; }, time_limit_ms(20000)));
    if (!failed.isEmpty() && failure) *failure = failed.first().first().toString();
    // -1 means that no finished signal was seen, which covers a timeout as well as a failure; only
    // a failure fills in the text. Just the first signal is read, so spies must not be reused for
    // a second import.
    return finished.isEmpty() ? -1 : finished.first().first().toLongLong();
  }

  // Declared first, so the directory exists before SetUp runs and is destroyed after the provider.
  TempWorkdir dir;
  std::unique_ptr<LocalProvider> provider;
  QString base, link;
};

// A one-channel XMLTV guide whose programme "title" is on air now.
std::string small_guide(const std::string& channel, const std::string& title) {
  // Times are written in UTC with an explicit +0000, so the machine's time zone does not move the
  // programme. It runs from 30 minutes ago to 30 minutes ahead, which leaves a slow test half an
  // hour before the title goes off air. Channel and title are inserted without escaping, so they
  // must not hold XML markup characters.
  const auto at = [](qint64 t) {
    return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString("yyyyMMddHHmmss").toStdString() + " +0000";
  };
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n  <channel id=\"" + channel +
         "\"><display-name>Somewhere</display-name></channel>\n  <programme start=\"" + at(now - 1800) +
         "\" stop=\"" + at(now + 1800) + "\" channel=\"" + channel + "\"><title>" + title +
         "</title></programme>\n</tv>\n";
}

TEST_F(PlaylistProfileTest, ALinkAndAFileBecomeProfilesWithThePlaylistsStreams) {
  const struct {
    const char* what;
    bool from_link;
    qint64 live;  // the file has no address of its own to resolve the relative entry against
  } cases[] = {{"link", true, 5}, {"file", false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 id = add(c.from_link ? link : file_with_sample());
    const QVariantMap profile = profile_record(id);
    ASSERT_TRUE(playlist::is_playlist_profile(profile));
    // The link's token is not what the profile list shows.
    EXPECT_FALSE(profile.value("url").toString().contains("password"));

    ProfileSession session(profile);
    QSignalSpy verified(&session, &ProfileSession::verification_finished);
    session.verify();
    // wait() counts only a signal that arrives while it runs, so this depends on verify()
    // reporting through the event loop and not before it returns. Argument 0 is the outcome and
    // argument 2 the message.
    ASSERT_TRUE(verified.wait(time_limit_ms(10000)));
    EXPECT_TRUE(verified.first().at(0).toBool()) << verified.first().at(2).toString().toStdString();

    QSignalSpy sections(&session, &ProfileSession::section_finished);
    ASSERT_EQ(sync(session, profile, false), "");
    EXPECT_EQ(sections.count(), 3);
    const db::ProfileRowCounts counts = db::count_profile_rows(id, 5000);
    EXPECT_EQ(counts.live_channels, c.live);
    EXPECT_EQ(counts.movies, 2);
    EXPECT_EQ(counts.series, 1);
    EXPECT_TRUE(db::is_catalogue_complete(id));

    // For a playlist profile the entry's own address is played: the "m3u8" passed here leaves no
    // trace in the expected address. A panel's address is put together from account, kind, id and
    // extension instead.
    const playlist::StreamTarget news =
        playlist::stream_target(profile, row_named("live_channels", id, "Demo News"), {}, "m3u8", "live");
    EXPECT_EQ(news.url, base + "/demo/demo/1");
    EXPECT_EQ(news.user_agent, "");
    // Demo News has no user agent while this channel has one, so the headers belong to the entry
    // and are not shared by the whole playlist.
    const playlist::StreamTarget sport =
        playlist::stream_target(profile, row_named("live_channels", id, "Sport \"Live\", Two"), {}, "m3u8", "live");
    EXPECT_EQ(sport.url, base + "/demo/demo/2");
    EXPECT_EQ(sport.user_agent, "TavikDemo/1.0");
    EXPECT_EQ(sport.referrer, base + "/");
    const QVariantMap fox = row_named("movies", id, "The Red Fox (2019)");
    EXPECT_EQ(playlist::stream_target(profile, fox, fox.value("stream_id"), "mp4", "movie").url,
              base + "/movie/demo/demo/100000.mp4");
    const std::optional<nlohmann::ordered_json> details = playlist::movie_info(profile, fox);
    ASSERT_TRUE(details);
    EXPECT_EQ((*details)["info"]["name"], "The Red Fox (2019)");
    EXPECT_EQ((*details)["movie_data"]["releasedate"], "2019") << "the year badge shows the title's year";
    // A title without a year leaves the key out altogether, so the page has no empty date to deal
    // with.
    EXPECT_FALSE((*playlist::movie_info(profile, row_named("movies", id, "Silent Lake")))["movie_data"].contains("releasedate"));

    // The series page's fetch answers from the store, episodes with their addresses.
    const std::optional<nlohmann::ordered_json> info = playlist::series_info(profile, rows("series", id).value(0));
    ASSERT_TRUE(info && info->contains("episodes"));
    const nlohmann::ordered_json& seasons = (*info)["episodes"];
    // seasons is const, and operator[] with a missing key is undefined on a const JSON object, so
    // both keys are asserted before they are used.
    ASSERT_TRUE(seasons.contains("1") && seasons.contains("2"));
    ASSERT_EQ(seasons["1"].size(), 2u);
    // An episode from the series details carries its address as direct_source, while catalogue
    // rows use stream_url; stream_target has to accept either.
    QVariantMap episode{{"direct_source", QString::fromStdString(seasons["1"][0]["direct_source"].get<std::string>())}};
    EXPECT_EQ(playlist::stream_target(profile, episode, QString::fromStdString(seasons["1"][0]["id"]), "mp4", "series").url,
              base + "/series/demo/demo/1000051.mp4");
    db::delete_profile(id);
  }
}

// An account with characters that mean something in an address: the
// provider's playlist names its guide and streams so that they still reach it.
TEST_F(PlaylistProfileTest, AnAccountWithOddCharactersStillReachesTheGuideAndTheStreams) {
  LocalProviderOptions opt;
  opt.size = {5, 5, 5, 2, 2, 2, 2, 1};
  opt.username = "\xC3\xBCser";  // "üser"
  opt.password = "p@ss w#%+&/?rd";
  LocalProvider odd(opt);
  odd.start();
  const QString odd_base = QString::fromStdString(odd.url());
  // The account is percent-encoded because its characters would otherwise split the link: a bare &
  // starts another parameter, # starts the fragment, and + may be read as a space. So "w#%+&/?rd"
  // is sent as "w%23%25%2B%26%2F%3Frd".
  const QString odd_link =
      odd_base + "/playlist.m3u?username=%C3%BCser&password=p%40ss%20w%23%25%2B%26%2F%3Frd";
  const qint64 id = add(odd_link);
  const QVariantMap profile = profile_record(id);
  ProfileSession session(profile);
  QSignalSpy finished(&session, &ProfileSession::guide_finished);
  QSignalSpy failed(&session, &ProfileSession::guide_failed);
  ASSERT_EQ(sync(session, profile, false), "");
  QString failure;
  EXPECT_EQ(guide_outcome(session, finished, failed, &failure), 5) << failure.toStdString();

  // A ? or # left bare in the password would turn the rest of the path into a query or a fragment,
  // hence the two checks before the decoded path is compared with the account as it was typed.
  const QUrl news(playlist::stream_target(profile, row_named("live_channels", id, "Demo News"), {},
                                          "m3u8", "live")
                      .url);
  ASSERT_TRUE(news.isValid());
  EXPECT_FALSE(news.hasQuery());
  EXPECT_FALSE(news.hasFragment());
  EXPECT_EQ(news.path(QUrl::FullyDecoded), QString::fromUtf8("/\xC3\xBCser/p@ss w#%+&/?rd/1"));
  odd.stop();
}

TEST_F(PlaylistProfileTest, OnlyStreamAddressesReachThePlayerAndPanelsKeepTheirAddresses) {
  // This record is built by hand and never stored. The kind marks it as a playlist, and the
  // playlist's full location sits in the password field.
  const QVariantMap playlist_profile{{"id", 1}, {"kind", "playlist"}, {"password", link}};
  for (const char* address : {"file:///etc/hostname", "smb://nas/a.mkv", "/etc/hostname", "", "javascript:x"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(playlist::stream_target(playlist_profile, {{"stream_url", address}}, 1, "mp4", "movie").url, "");
  }
  // A header value cannot smuggle a second option in.
  const playlist::StreamTarget t = playlist::stream_target(
      playlist_profile, {{"stream_url", "rtsp://cam/1"}, {"http_user_agent", "A\n:sout=x"}}, 1, "", "live");
  EXPECT_EQ(t.url, "rtsp://cam/1");
  EXPECT_FALSE(t.user_agent.contains('\n'));

  // The reverse case: a record without a kind is a panel, and a stream_url in its row is ignored.
  // Id 17 with "mkv" and "movie" gives /movie/u/p/17.mkv.
  const QVariantMap panel{{"id", 2}, {"url", base}, {"username", "u"}, {"password", "p"}};
  EXPECT_EQ(playlist::stream_target(panel, {{"stream_url", "http://elsewhere/x"}}, 17, "mkv", "movie").url,
            base + "/movie/u/p/17.mkv");
}

TEST_F(PlaylistProfileTest, ABrokenPlaylistOnRefreshKeepsThePreviousOneAndSaysWhy) {
  const qint64 id = add(link);
  const QVariantMap profile = profile_record(id);
  ProfileSession session(profile);
  ASSERT_EQ(sync(session, profile, false), "");
  const db::ProfileRowCounts before = db::count_profile_rows(id, 5000);

  ProviderReply missing;
  missing.status = 404;
  missing.body = "gone";
  ProviderReply binary;
  binary.content_type = "application/octet-stream";
  // The length is given because the bytes include zeros: a plain C string would stop after 8 of
  // the 10. The filler keeps the body well beyond the signature.
  binary.body = std::string("\x89PNG\r\n\x1a\n\x00\x00", 10) + std::string(4096, '\x01');
  ProviderReply not_a_playlist;
  not_a_playlist.content_type = "text/html";
  not_a_playlist.body = "<html><body>Please log in</body></html>";
  // The text itself is a good playlist and only the transfer breaks off, after 200 bytes. What has
  // arrived may still parse, so the import has to notice the incomplete download and must not
  // store a shortened list.
  ProviderReply cut;
  cut.content_type = "audio/x-mpegurl";
  cut.body = demo_playlist::sample({base.toStdString(), "demo", "demo"});
  cut.cut_after = 200;
  const struct {
    const char* what;
    ProviderReply reply;
    const char* says;
  } cases[] = {{"404", missing, "status 404"},
               {"binary", binary, "not a playlist"},
               {"html", not_a_playlist, "not a playlist"},
               {"cut", cut, "could not be downloaded"}};
  // The cases share one profile and are not imported again in between, so each failed refresh has
  // to leave the first import whole for the next one too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    provider->set_reply("/playlist.m3u", c.reply);
    const QString error = sync(session, profile, true);
    EXPECT_TRUE(error.startsWith("Sync failed: ")) << error.toStdString();
    EXPECT_TRUE(error.contains(c.says, Qt::CaseInsensitive)) << error.toStdString();
    const db::ProfileRowCounts after = db::count_profile_rows(id, 5000);
    EXPECT_EQ(after.live_channels, before.live_channels);
    EXPECT_EQ(after.movies, before.movies);
    EXPECT_EQ(after.series, before.series);
    // Episodes are checked separately, since the three counts above would not show a series that
    // had lost them.
    EXPECT_EQ(db::get_episodes(id, rows("series", id).value(0).value("series_id").toLongLong()).size(), 3);
  }
}

TEST_F(PlaylistProfileTest, FavouritesSurviveARefreshOfTheSamePlaylist) {
  const qint64 id = add(link);
  const QVariantMap profile = profile_record(id);
  ProfileSession session(profile);
  ASSERT_EQ(sync(session, profile, false), "");
  db::queue_favorite("live_channels", row_named("live_channels", id, "Kids Three"), true);
  db::queue_favorite("movies", row_named("movies", id, "The Red Fox (2019)"), true);
  db::queue_favorite("series", rows("series", id).value(0), true);
  // The marks are queued and written later. Without this wait the refresh could run before they
  // are in the store, and the test would not show that stored marks survive.
  ASSERT_TRUE(db::wait_favorite_writes(5000));

  ASSERT_EQ(sync(session, profile, true), "");
  const auto names = [&](const char* table) {
    QStringList out;
    for (const QVariantMap& r : db::get_favorites(table, id)) out << r.value("name").toString();
    return out;
  };
  EXPECT_EQ(names("live_channels"), QStringList{"Kids Three"});
  EXPECT_EQ(names("movies"), QStringList{"The Red Fox (2019)"});
  EXPECT_EQ(names("series").size(), 1);
}

TEST_F(PlaylistProfileTest, VerificationOfAnUnreadablePlaylistFailsWithTheReason) {
  // Three different points of failure: the file cannot be found, the server refuses the account,
  // and the server answers with something that is no playlist.
  const struct {
    const char* what;
    QString location;
    const char* says;
  } cases[] = {{"no file", dir.file("missing.m3u"), "does not exist"},
               {"wrong account", base + "/playlist.m3u?username=demo&password=wrong", "status 401"},
               {"not a playlist", base + "/art/1.png", "not a playlist"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileSession session(profile_record(add(c.location)));
    QSignalSpy verified(&session, &ProfileSession::verification_finished);
    session.verify();
    ASSERT_TRUE(verified.wait(time_limit_ms(10000)));
    EXPECT_FALSE(verified.first().at(0).toBool());
    EXPECT_TRUE(verified.first().at(2).toString().contains(c.says, Qt::CaseInsensitive))
        << verified.first().at(2).toString().toStdString();
  }
}

TEST_F(PlaylistProfileTest, ThePlaylistsGuideComesFromItsHeaderOrTheProfilesOwnLinks) {
  ProviderReply packed;
  packed.content_type = "application/gzip";
  packed.body = gzip_text(small_guide("ch1.demo", "Packed News"));
  provider->set_reply("/news.xml.gz", packed);
  ProviderReply plain;
  plain.content_type = "application/xml; charset=utf-8";
  plain.body = small_guide("ch2.demo", "Plain Sport");
  provider->set_reply("/sport.xml", plain);
  // Own links replace the header's guide and do not add to it: one small guide matches 1 channel,
  // not the header's 5 as well. Two links separated by a comma are merged, 1 + 1 = 2.
  const struct {
    const char* what;
    QString own_links;
    qint64 matched;
    const char* on_air;  // how the title on air on Demo News begins
  } cases[] = {
      // The header names the provider's xmltv.php: ch1-ch5 (one in capitals).
      {"header", "", 5, ""},
      {"own gzip file", base + "/news.xml.gz", 1, "Packed News"},
      {"own links, two of them", base + "/news.xml.gz, " + base + "/sport.xml", 2, "Packed News"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 id = db::add_playlist_profile("List", link, playlist::display_location(link), c.own_links);
    const QVariantMap profile = profile_record(id);
    ProfileSession session(profile);
    QSignalSpy finished(&session, &ProfileSession::guide_finished);
    QSignalSpy failed(&session, &ProfileSession::guide_failed);
    // The guide follows the playlist's import.
    ASSERT_EQ(sync(session, profile, false), "");
    QString failure;
    EXPECT_EQ(guide_outcome(session, finished, failed, &failure), c.matched) << failure.toStdString();
    EXPECT_EQ(db::guide::matched_channel_count(id, 5000), c.matched);
    const qint64 news = row_named("live_channels", id, "Demo News").value("stream_id").toLongLong();
    const auto now_next = db::guide::now_next(id, {news}, QDateTime::currentSecsSinceEpoch(), 5000);
    // Both parts are needed before the title is read: the channel must have an entry, and that
    // entry must have a programme on air, or the dereference below would be invalid.
    ASSERT_TRUE(now_next.contains(news) && now_next.value(news).now);
    EXPECT_TRUE(now_next.value(news).now->title.startsWith(c.on_air)) << now_next.value(news).now->title.toStdString();
  }
}

TEST_F(PlaylistProfileTest, AFailingGuideLinkKeepsTheStoredGuideAndSaysWhy) {
  const qint64 id = add(link);
  const QVariantMap profile = profile_record(id);
  ProfileSession session(profile);
  {
    // The block ends these spies with the first guide import, so its finished signal cannot be
    // taken for the outcome of a later refresh.
    QSignalSpy finished(&session, &ProfileSession::guide_finished);
    QSignalSpy failed(&session, &ProfileSession::guide_failed);
    ASSERT_EQ(sync(session, profile, false), "");
    ASSERT_EQ(guide_outcome(session, finished, failed), 5);
  }
  ProviderReply missing;
  missing.status = 404;
  ProviderReply broken;
  broken.content_type = "application/gzip";
  broken.body = gzip_text(small_guide("ch1.demo", "Never"));
  // Half of a valid gzip stream still starts like one, so the failure comes only while unpacking,
  // when part of the guide may already have been read.
  broken.body.resize(broken.body.size() / 2);
  const struct {
    const char* what;
    ProviderReply reply;
    const char* says;
  } cases[] = {{"404", missing, "Guide update failed: Server returned status 404"},
               {"gzip cut short", broken, "Guide update failed: The guide's gzip data ends early."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    provider->set_reply("/xmltv.php", c.reply);
    QSignalSpy finished(&session, &ProfileSession::guide_finished);
    QSignalSpy failed(&session, &ProfileSession::guide_failed);
    session.refresh_guide();
    QString failure;
    EXPECT_EQ(guide_outcome(session, finished, failed, &failure), -1);
    EXPECT_EQ(failure, c.says);
    // Still the 5 channels of the first import: a failed refresh must neither empty the stored
    // guide nor replace it in part.
    EXPECT_EQ(db::guide::matched_channel_count(id, 5000), 5);
  }
}

TEST_F(PlaylistProfileTest, ALinkIsReadAsItArrivesAndAServerSlowToAnswerHoldsNoLock) {
  const qint64 id = add(link);
  const QVariantMap profile = profile_record(id);
  ProfileSession session(profile);
  QSignalSpy counted(&session, &ProfileSession::item_count_updated);
  QSignalSpy finished(&session, &ProfileSession::sync_finished);

  // The hold is set before the sync starts, so the request is certain to be caught; wait_held then
  // confirms that the session is really waiting for an answer.
  provider->hold("/playlist.m3u");
  session.start_sync(profile, false);
  ASSERT_TRUE(provider->wait_held("/playlist.m3u", 1, std::chrono::milliseconds(time_limit_ms(10000))));
  // Nothing has arrived: other writers are not kept waiting.
  EXPECT_NO_THROW(store_test::query("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, 'x', '1')",
                                    {id}, 200));
  // A big playlist that stops for a while near its end: its rows are counted before the rest comes.
  ProviderReply slow;
  slow.content_type = "audio/x-mpegurl";
  demo_playlist::Generator generator({base.toStdString(), "demo", "demo"}, 6000);
  for (std::string piece; generator.next(piece);) slow.body += piece;
  // Multiplying first keeps the integer arithmetic useful: a body of 1000 bytes stalls after 900,
  // whereas 9 / 10 on its own would be 0.
  slow.stall_after = long(slow.body.size() * 9 / 10);
  // The pause is twice as long as the wait for the counts below, so the rest of the body cannot
  // arrive in time to explain them.
  slow.stall_for = std::chrono::milliseconds(time_limit_ms(20000));
  // The slow reply is set while the request is still held, so that the release sends this one and
  // not the provider's usual playlist.
  provider->set_reply("/playlist.m3u", slow);
  provider->release("/playlist.m3u");
  ASSERT_TRUE(provider->wait_slowed(1, std::chrono::milliseconds(time_limit_ms(10000))));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (const QList<QVariant>& c : counted) {
          if (c.at(0).toString() == "Channels" && c.at(1).toInt() >= 2000) return true;
        }
        return false;
      },
      time_limit_ms(10000)));
  // The counts came before the end of the import, so rows are handled while the download runs. The
  // test also ends here, with the session destroyed in the middle of its import.
  EXPECT_TRUE(finished.isEmpty()) << "counted only once it had all arrived";
}

TEST_F(PlaylistProfileTest, DeletingAProfileRemovesOnlyThePastedPlaylistsCopy) {
  const QString pasted = playlist::save_pasted_playlist(
      QString::fromStdString(demo_playlist::sample({base.toStdString(), "demo", "demo"})));
  ASSERT_TRUE(QFile::exists(pasted));
  // A file the user chose, and one the user keeps in the same folder.
  const QString chosen = file_with_sample();
  // Placed beside the pasted copy on purpose: being in that folder must not be enough for a file
  // to be removed with its profile.
  const QString beside = QFileInfo(pasted).dir().filePath("mine.m3u");
  ASSERT_TRUE(QFile::copy(chosen, beside));
  const qint64 pasted_id = add(pasted), chosen_id = add(chosen), beside_id = add(beside);

  ProfileSession session(profile_record(pasted_id));
  ASSERT_EQ(sync(session, profile_record(pasted_id), false), "");
  ASSERT_TRUE(session.delete_current());
  EXPECT_FALSE(QFile::exists(pasted));
  // These two go through the store directly and not through a session; their files must outlast
  // the profiles all the same.
  db::delete_profile(chosen_id);
  db::delete_profile(beside_id);
  EXPECT_TRUE(QFile::exists(chosen));
  EXPECT_TRUE(QFile::exists(beside));
  EXPECT_TRUE(profile_record(pasted_id).isEmpty());
}

// A plain TEST, because the fixture's SetUp would already have run init_db, and here the old
// tables must exist first.
TEST(PlaylistStore, AnOlderFileIsUpgradedAndItsProfilesStayPanels) {
  TempWorkdir dir;
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db::DB_NAME, &raw), SQLITE_OK);
  // The old layout has no kind and no stream_url column. The channel's profile_id of 1 relies on
  // AUTOINCREMENT giving the first profile that id.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE profiles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, username TEXT, "
                         "password TEXT, url TEXT, is_active INTEGER DEFAULT 0);"
                         "INSERT INTO profiles (name, username, password, url) VALUES ('Old', 'u', 'p', 'http://h');"
                         "CREATE TABLE live_channels (id INTEGER PRIMARY KEY AUTOINCREMENT, profile_id INTEGER, "
                         "stream_id INTEGER, name TEXT, stream_type TEXT, category_id TEXT, stream_icon TEXT, "
                         "epg_channel_id TEXT, added TEXT, is_favorite INTEGER DEFAULT 0, rating REAL DEFAULT 0.0);"
                         "INSERT INTO live_channels (profile_id, stream_id, name) VALUES (1, 7, 'Seven');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before init_db, so this connection cannot hold a lock on the file while it is being
  // upgraded.
  sqlite3_close(raw);

  db::init_db();
  const db::RecordList profiles = db::get_profiles();
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles[0].value("password").toString(), "p");
  EXPECT_FALSE(playlist::is_playlist_profile(profiles[0]));
  const db::RecordList channels = db::read_catalogue({"live_channels", 1, std::nullopt, false, {}}, 0, 10, 5000);
  ASSERT_EQ(channels.size(), 1);
  EXPECT_EQ(channels[0].value("name").toString(), "Seven");
  // Both checks are needed: value() on a missing key is null as well, so only contains() shows
  // that the upgrade added the column.
  EXPECT_TRUE(channels[0].contains("stream_url"));
  EXPECT_TRUE(channels[0].value("stream_url").isNull());
}

}  // namespace

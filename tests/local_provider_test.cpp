// The local provider itself: generated catalogue, streams from the media
// directory, artwork, gates and counters that other tests rely on.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <QDateTime>
#include <QTimeZone>

#include <chrono>
#include <set>
#include <future>

#include "guide/catchup.h"
#include "local_provider.h"
#include "utils/api_handler.h"
#include "support/time_limits.h"

using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

// The outcome of one finished request. When no HTTP response arrives, status stays 0 and only
// error tells what happened.
struct Http {
  int status = 0;
  QByteArray body;
  QByteArray content_type;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Makes an asynchronous Qt request look synchronous by running a local event loop until the reply
// finishes. The loop has no time limit of its own, so a reply that never finishes blocks the test.
// An empty range sends no Range header.
Http get(const QString& url, const QByteArray& range = {}) {
  QNetworkAccessManager nam;
  QNetworkRequest req{QUrl(url)};
  if (!range.isEmpty()) req.setRawHeader("Range", range);
  QNetworkReply* reply = nam.get(req);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  Http out;
  // A missing attribute is an invalid QVariant, and toInt() turns that into 0, so a failed
  // connection never looks like a real status.
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.body = reply->readAll();
  out.content_type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  out.error = reply->error();
  // The reply belongs to nam, which dies on return, so everything the caller needs has been copied
  // into out by now.
  reply->deleteLater();
  return out;
}

// A chunked reply read off the socket itself: a client library may retry a
// request whose connection drops, which would hide the drop.
struct RawReply {
  QByteArray body;
  bool ended = false;  // the closing empty chunk came
};

// Sends a bare GET and collects bytes until the peer closes or stays silent for 10 seconds, then
// decodes the chunks by hand. It does not stop reading at the closing chunk, and it leaves the
// status line and headers unchecked. Without a connection or a complete header block the result is
// empty with ended false.
RawReply raw_get(const QString& base, const QString& path) {
  const QUrl url(base);
  QTcpSocket socket;
  socket.connectToHost(url.host(), quint16(url.port()));
  RawReply out;
  if (!socket.waitForConnected(5000)) return out;
  socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + "\r\n\r\n");
  QByteArray raw;
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) raw += socket.readAll();
  // Bytes that arrived together with the disconnect are still buffered after the loop has seen the
  // state change; without this read the tail of a cut stream would be lost.
  raw += socket.readAll();
  qsizetype at = raw.indexOf("\r\n\r\n");
  if (at < 0) return out;
  at += 4;
  while (at < raw.size()) {
    const qsizetype line_end = raw.indexOf("\r\n", at);
    if (line_end < 0) break;
    bool ok = false;
    // Chunk sizes are hexadecimal: "1f4" means 500 bytes. Anything that does not parse as a whole
    // stops the decoding with ended still false.
    const qsizetype size = raw.mid(at, line_end - at).toLongLong(&ok, 16);
    if (!ok) break;
    if (size == 0) {
      out.ended = true;
      break;
    }
    // mid() returns what is there when the chunk was cut short, so a partial chunk still counts
    // towards body.
    out.body += raw.mid(line_end + 2, size);
    // Skips the size line's CRLF, the data and the CRLF after it. With "5" at offset 0, line_end
    // is 1, the data fills 3 to 7 and the next size line starts at 10.
    at = line_end + 2 + size + 2;
  }
  return out;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
// calling test carries on. The file is flushed and closed when f goes out of scope.
void write_file(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

QByteArray from_base64(const std::string& s) {
  return QByteArray::fromBase64(QByteArray::fromStdString(s));
}

}  // namespace

TEST(LocalProvider, ServesStreamsForTheThreeAddressForms) {
  QTemporaryDir media;
  const QByteArray ts = QByteArray(188 * 50, 'G');
  QByteArray mp4;
  // The values repeat every 251 bytes, so a range served from a slightly wrong offset gives a
  // different body.
  for (int i = 0; i < 5000; ++i) mp4 += char(i % 251);
  write_file(media.filePath("live.ts"), ts);
  write_file(media.filePath("sample.mp4"), mp4);
  LocalProviderOptions o;
  o.media_dir = media.path().toStdString();
  o.password = "pw";
  LocalProvider p(o);
  p.start();
  XtreamClient c(QString::fromStdString(p.url()), "demo", "pw");

  const Http live = get(c.get_stream_url(7));
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, ts);
  EXPECT_EQ(live.content_type, "video/mp2t");

  // The address asks for mkv while the directory holds only sample.mp4: the extension does not
  // decide which file is sent.
  const Http movie = get(c.get_stream_url(100001, "mkv", "movie"));
  EXPECT_EQ(movie.status, 200);
  EXPECT_EQ(movie.body, mp4);
  // Both ends of a byte range are inclusive, so 10-19 is ten bytes, the same as mid(10, 10).
  const Http episode = get(c.get_stream_url(1000051, "mp4", "series"), "bytes=10-19");
  EXPECT_EQ(episode.status, 206);
  EXPECT_EQ(episode.body, mp4.mid(10, 10));

  XtreamClient wrong(QString::fromStdString(p.url()), "demo", "nope");
  EXPECT_EQ(get(wrong.get_stream_url(7)).status, 401);
  EXPECT_EQ(get(wrong.get_stream_url(5, "mp4", "movie")).status, 401);
  // Counts are kept per path. The refused request carried "nope" in its path, so it does not add
  // to this one.
  EXPECT_EQ(p.request_count("/demo/pw/7"), 1);
}

TEST(LocalProvider, ArchivesAnswerTheirAddressFormsAndAreLogged) {
  QTemporaryDir media;
  const QByteArray ts = QByteArray(188 * 20, 'G');
  write_file(media.filePath("live.ts"), ts);
  LocalProviderOptions o;
  o.media_dir = media.path().toStdString();
  // The slash and the hash must be percent-encoded in an address, or the password would split the
  // path and start a fragment.
  o.password = "p/w#";
  o.time_zone = "Asia/Tokyo";
  LocalProvider p(o);
  p.start();
  XtreamClient c(QString::fromStdString(p.url()), "demo", "p/w#");

  const auto auth = c.authenticate();
  ASSERT_TRUE(auth);
  EXPECT_EQ(catchup::time_zone_of(*auth), QStringLiteral("Asia/Tokyo"));
  const ordered_json live = ordered_json::parse(p.generated_body("get_live_streams"));
  // Collects the distinct non-zero archive lengths, so the check below fails if any length from 1
  // to 7 days has no channel.
  std::set<long> day_counts;
  for (const auto& ch : live) {
    const long id = ch["stream_id"].get<long>();
    EXPECT_EQ(ch["tv_archive"].get<int>(), LocalProvider::archive_days(id) > 0 ? 1 : 0) << id;
    EXPECT_EQ(ch["tv_archive_duration"].get<int>(), LocalProvider::archive_days(id)) << id;
    if (LocalProvider::archive_days(id) > 0) day_counts.insert(LocalProvider::archive_days(id));
  }
  EXPECT_EQ(day_counts, (std::set<long>{1, 2, 3, 4, 5, 6, 7}));

  catchup::Request r = catchup::request_for(c);
  r.archive_days = 1;
  r.time_zone = QStringLiteral("Asia/Tokyo");
  r.now = QDateTime::currentSecsSinceEpoch();
  // 17 s into a minute, ending 30.5 minutes after that minute: 31 minutes asked for.
  const qint64 minute = (r.now - 3600) / 60 * 60;
  // The start lies about an hour back, well within the one-day archive set above.
  r.start = minute + 17;
  r.stop = minute + 1830;
  // The address must carry the start cut down to its minute, in the provider's zone rather than
  // UTC: 01:00:17 UTC on 2026-01-01 becomes "2026-01-01:10-00".
  const QString start_text = QDateTime::fromSecsSinceEpoch(minute, QTimeZone("Asia/Tokyo"))
                                 .toString(QStringLiteral("yyyy-MM-dd:HH-mm"));
  struct Case {
    long stream;
    catchup::Form form;
    long status;
  };
  // Stream 7 answers both forms, the query-only channel refuses the path form, and stream 2
  // refuses both. The order matters, because the log is compared with this list by index.
  const std::vector<Case> cases = {
      {7, catchup::Form::Path, 200},   {7, catchup::Form::Query, 200},
      {LocalProvider::QUERY_ONLY_ARCHIVE, catchup::Form::Path, 404},
      {LocalProvider::QUERY_ONLY_ARCHIVE, catchup::Form::Query, 200},
      {2, catchup::Form::Path, 404},   {2, catchup::Form::Query, 404},
  };
  for (const Case& k : cases) {
    r.stream_id = qint64(k.stream);
    const catchup::Address a = catchup::build(r, k.form);
    ASSERT_TRUE(a.ok()) << a.refusal.toStdString();
    EXPECT_EQ(catchup::probe_status(c, a.url), k.status) << a.printable.toStdString();
  }
  // The loop leaves r.stream_id at the last case, stream 2, so the replacement looks for "/2.ts".
  // Changing the last case means changing this line too.
  const Http whole = get(catchup::build(r, catchup::Form::Path).url.replace(QStringLiteral("/2.ts"), QStringLiteral("/7.ts")));
  EXPECT_EQ(whole.body, ts);

  const std::vector<TimeshiftRequest> log = p.timeshift_requests();
  // One entry per probe, refused ones included, plus the full download above: 6 + 1 = 7. It is an
  // ASSERT because the loop below indexes the log.
  ASSERT_EQ(log.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(log[i].form, cases[i].form == catchup::Form::Path ? "path" : "query");
    EXPECT_EQ(log[i].stream_id, cases[i].stream);
    EXPECT_EQ(log[i].start, start_text.toStdString());
    EXPECT_EQ(log[i].duration, "31");
    EXPECT_EQ(log[i].status, cases[i].status);
  }

  // A wrong password, and a start that is not one, are refused.
  EXPECT_EQ(get(QString::fromStdString(p.url()) + "/timeshift/demo/nope/30/2026-01-01:10-00/7.ts").status, 401);
  // The password is right here, in encoded form, so the request gets past the 401 and fails on its
  // start text alone.
  EXPECT_EQ(get(QString::fromStdString(p.url()) + "/timeshift/demo/p%2Fw%23/30/yesterday/7.ts").status, 400);
}

TEST(LocalProvider, StreamAddressesCarryPasswordsWithUrlCharacters) {
  QTemporaryDir media;
  const QByteArray ts = QByteArray(188 * 20, 'G');
  write_file(media.filePath("live.ts"), ts);
  write_file(media.filePath("sample.mp4"), QByteArray(1000, 'M'));
  // Each password holds a character with a meaning in URLs: a fragment, a query, an escape, a path
  // separator or a space. Left unencoded, it would change the path the provider sees.
  for (const char* password : {"Pw#2026x", "a?b", "50%off", "x/y", "sp ace"}) {
    LocalProviderOptions o;
    o.media_dir = media.path().toStdString();
    o.password = password;
    LocalProvider p(o);
    p.start();
    XtreamClient c(QString::fromStdString(p.url()), "demo", QString::fromUtf8(password));
    EXPECT_EQ(get(c.get_stream_url(7)).body, ts) << password;
    EXPECT_EQ(get(c.get_stream_url(100001, "mp4", "movie")).status, 200) << password;
  }
}

TEST(LocalProvider, LiveCutSendsTheFirstBytesThenDropsTheConnection) {
  QTemporaryDir media;
  QByteArray ts;
  for (int i = 0; i < 188 * 50; ++i) ts += char(i % 253);
  write_file(media.filePath("live.ts"), ts);
  LocalProviderOptions o;
  o.media_dir = media.path().toStdString();
  LocalProvider p(o);
  p.start();
  const QString base = QString::fromStdString(p.url());
  // The cut is keyed by the request path, with the default demo credentials in it. It falls after
  // 1880 of the 9400 bytes.
  p.set_live_cut("/demo/demo/7", 188 * 10);

  const RawReply cut = raw_get(base, "/demo/demo/7");
  EXPECT_EQ(cut.body, ts.left(188 * 10));
  EXPECT_FALSE(cut.ended) << "the feed breaks off, it does not end";
  // Other channels run whole; clearing the cut lets this one run whole again.
  const Http other = get(base + "/demo/demo/8");
  EXPECT_EQ(other.body, ts);
  EXPECT_EQ(other.error, QNetworkReply::NoError);
  p.clear_live_cut("/demo/demo/7");
  const Http again = get(base + "/demo/demo/7");
  EXPECT_EQ(again.body, ts);
  EXPECT_EQ(again.error, QNetworkReply::NoError);
  // The cut request and the one after clearing; channel 8 has its own path and is not included.
  EXPECT_EQ(p.request_count("/demo/demo/7"), 2);
}

TEST(LocalProvider, MissingMediaIsNotFound) {
  QTemporaryDir empty;
  LocalProviderOptions o;
  o.media_dir = empty.path().toStdString();
  LocalProvider p(o);
  p.start();
  EXPECT_EQ(get(QString::fromStdString(p.url() + "/demo/demo/1")).status, 404);
  EXPECT_EQ(get(QString::fromStdString(p.url() + "/movie/demo/demo/1.mp4")).status, 404);
}

TEST(LocalProvider, ServesArtworkAndCountsRequests) {
  LocalProvider p;
  p.start();
  const QString url = QString::fromStdString(p.url() + "/art/3.png");
  const Http first = get(url);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "image/png");
  const QImage img = QImage::fromData(first.body, "PNG");
  EXPECT_EQ(img.size(), QSize(240, 360));
  // The same number must give identical bytes each time, while another number gives a different
  // picture.
  EXPECT_EQ(get(url).body, first.body);
  EXPECT_EQ(p.request_count("/art/3.png"), 2);
  EXPECT_NE(get(QString::fromStdString(p.url() + "/art/4.png")).body, first.body);
  p.reset_counts();
  EXPECT_EQ(p.request_count("/art/3.png"), 0);
}

TEST(LocalProvider, GeneratedCatalogueHasTheFieldsTheClientReads) {
  LocalProviderOptions o;
  o.size.live = 4;
  o.size.movies = 5;
  o.size.series = 6;
  LocalProvider p(o);
  p.start();
  XtreamClient c(QString::fromStdString(p.url()), "demo", "demo");
  auto auth = c.authenticate();
  ASSERT_TRUE(auth.has_value());
  EXPECT_EQ((*auth)["user_info"]["auth"], 1);
  // The category count does not follow the sizes set above, which cover only streams and series.
  EXPECT_EQ(c.get_categories("get_live_categories").size(), 12u);
  const ordered_json live = c.get_streams("get_live_streams");
  ASSERT_EQ(live.size(), 4u);
  EXPECT_TRUE(live[0]["stream_id"].is_number_integer());
  // rfind with position 0 can match only at the start, so this is a prefix test: icons must point
  // back at this provider.
  EXPECT_EQ(live[0]["stream_icon"].get<std::string>().rfind(p.url() + "/art/", 0), 0u);
  const ordered_json movies = c.get_streams("get_vod_streams");
  ASSERT_EQ(movies.size(), 5u);
  EXPECT_EQ(c.get_streams("get_series").size(), 6u);

  const auto id = movies[1]["stream_id"].get<int>();
  auto vod = c.get_movie_info(id);
  ASSERT_TRUE(vod.has_value());
  EXPECT_EQ((*vod)["movie_data"]["name"], movies[1]["name"]);
  EXPECT_TRUE((*vod)["info"]["backdrop_path"].is_array());

  // The provider sends episodes in two shapes, an object keyed by season for series 2 and a flat
  // array for series 3, so that client code meets both.
  auto keyed = c.get_series_info(2);
  auto listed = c.get_series_info(3);
  ASSERT_TRUE(keyed && listed);
  EXPECT_TRUE((*keyed)["episodes"].is_object());
  EXPECT_EQ((*keyed)["episodes"]["1"].size(), 6u);
  EXPECT_TRUE((*listed)["episodes"].is_array());
  EXPECT_EQ((*listed)["episodes"].size(), 18u);
  // Index 17 is the last of the 18 entries, and its season has to come from the entry itself
  // because no key gives it.
  EXPECT_EQ((*listed)["episodes"][17]["season"], 3);

  auto epg = c.get_short_epg(5);
  ASSERT_TRUE(epg.has_value());
  const ordered_json& first = (*epg)["epg_listings"][0];
  EXPECT_EQ(from_base64(first["title"]), "Programme 1 on channel 5");
  // Looks for a non-ASCII letter to show that UTF-8 text survives the base64 round trip.
  EXPECT_TRUE(QString::fromUtf8(from_base64(first["description"])).contains(u'ü'));

  XtreamClient wrong(QString::fromStdString(p.url()), "demo", "x");
  auto rejected = wrong.authenticate();
  // A refused login still yields a value; the refusal shows only in auth being 0.
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ((*rejected)["user_info"]["auth"], 0);
}

TEST(LocalProvider, GateHoldsOneCallUntilReleased) {
  LocalProvider p;
  p.start();
  // The gate must be set before the request starts, or the call could pass through unheld. The key
  // joins the action and the channel id.
  p.hold("get_short_epg/5");
  const std::string url = p.url();
  auto held = std::async(std::launch::async, [url] {
    XtreamClient c(QString::fromStdString(url), "demo", "demo");
    return c.get_short_epg(5);
  });
  // Waits until the provider really holds the request; otherwise the checks below could run before
  // the other thread had sent anything.
  ASSERT_TRUE(p.wait_held("get_short_epg/5", 1, 5s));
  // Another channel is not held.
  XtreamClient c(QString::fromStdString(url), "demo", "demo");
  EXPECT_TRUE(c.get_short_epg(6).has_value());
  // A timeout is the expected result here: the call is still blocked although channel 6 has been
  // answered.
  EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout);
  p.release("get_short_epg/5");
  auto result = held.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(from_base64((*result)["epg_listings"][0]["title"]), "Programme 1 on channel 5");
  // The plain action counts the calls for channels 5 and 6 together, while the key with an id
  // counts that channel alone.
  EXPECT_EQ(p.request_count("get_short_epg"), 2);
  EXPECT_EQ(p.request_count("get_short_epg/5"), 1);
}

TEST(LocalProvider, StopReleasesHeldRequests) {
  // Held by pointer so that the test can destroy the provider at a chosen moment, while a request
  // is still waiting.
  auto p = std::make_unique<LocalProvider>();
  p->start();
  p->hold("get_vod_info");
  const std::string url = p->url();
  auto held = std::async(std::launch::async, [url] {
    XtreamClient c(QString::fromStdString(url), "demo", "demo");
    return c.get_movie_info(100000);
  });
  ASSERT_TRUE(p->wait_held("get_vod_info", 1, 5s));
  const auto t0 = std::chrono::steady_clock::now();
  // Destruction must let the held request go; if it waited for a release that never comes, the
  // time check below would fail or never be reached.
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, time_limit(5s));
  // Joins the worker thread. The value is ignored, since the test accepts whatever the client
  // makes of the interrupted call.
  held.get();
}

TEST(LocalProvider, DelayedReplyArrivesLate) {
  LocalProvider p;
  p.start();
  ProviderReply r;
  r.body = "[]";
  r.delay = 400ms;
  // The canned reply takes the place of the generated categories until it is cleared, after which
  // the usual 12 return.
  p.set_reply("get_live_categories", r);
  XtreamClient c(QString::fromStdString(p.url()), "demo", "demo");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.get_categories("get_live_categories"), ordered_json::array());
  // Only a lower bound is checked, so a slow machine cannot make this fail.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
  p.clear_reply("get_live_categories");
  EXPECT_EQ(c.get_categories("get_live_categories").size(), 12u);
}

// Image cache against a real HTTP server on 127.0.0.1.
#include "utils/image_cache.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUuid>

#include "local_provider.h"
#include "support/peak_memory.h"
#include "support/time_limits.h"
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Encodes a one-colour picture in memory. The buffer writes straight into the byte array, which is
// returned as the finished file.
QByteArray make_png(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Polls the condition and lets the event loop run for 5 ms between looks. The art server and the
// callbacks live on this thread, so a plain sleep would stop the very work being waited for. A
// condition that already holds returns true without a turn of the loop.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// Artwork server on a QTcpServer in the test's own event loop (HTTP/1.1,
// keep-alive). Paths:
//   /png/<name>       a small PNG
//   /text/<name>      an HTML error page with status 200
//   /missing/<name>   404
//   /empty/<name>     200 with an empty body
//   /held/<name>      a PNG, sent only after release(<path>)
//   /stall/<name>     headers and a few bytes of a longer body, then silence
//   /redirect/<name>  302 to /png/<name>
//   /flaky/<name>     404 the first time, a PNG afterwards
class ArtServer : public QObject {
 public:
  ArtServer() : png_(make_png(24, 16, QColor(200, 30, 90))) {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, so all of them are taken.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        sockets_.append(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_data(socket); });
        // The request buffer is keyed by the bare pointer and must go before the socket does. The
        // socket is deleted later, because it is still emitting this signal.
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
          buffers_.remove(socket);
          socket->deleteLater();
        });
      }
    });
    // Port 0 lets the system pick a free port, so test runs side by side do not collide.
    server_.listen(QHostAddress::LocalHost, 0);
  }
  ~ArtServer() override { stop(); }

  // Closing the server ends only the listening, so connections already accepted are aborted one by
  // one. Sockets that have been deleted are null here and skipped. A second call finds empty
  // lists, which lets a test stop the server before TearDown and the destructor do so again.
  void stop() {
    server_.close();
    for (const QPointer<QTcpSocket>& s : sockets_) {
      if (s) s->abort();
    }
    sockets_.clear();
    held_.clear();
  }

  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }

  void release(const QString& path) {
    // Remembered for good, so a request that arrives after the release is answered at once instead
    // of being held.
    released_.insert(path);
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->second == path) {
        // The client may have gone while its request was held. The entry is then dropped without
        // an answer, but it still counts as finished.
        if (it->first) send(it->first, 200, "image/png", png_);
        it = held_.erase(it);
        --in_flight_;
      } else {
        ++it;
      }
    }
  }

  // Counts requests received, whether or not they were answered; a path that was never asked for
  // gives 0.
  int hits(const QString& path) const { return hits_.value(path); }
  QStringList arrivals() const { return arrivals_; }
  // The highest number of requests held at the same time. Only the /held/ paths are counted.
  int max_in_flight() const { return max_in_flight_; }
  QByteArray user_agent(const QString& path) const { return user_agents_.value(path); }
  QByteArray version(const QString& path) const { return versions_.value(path); }
  const QByteArray& png() const { return png_; }

 private:
  // TCP delivers a request in pieces or several at once, so the bytes are collected per socket and
  // cut at each blank line. Whatever follows the last blank line stays in the buffer for the next
  // call. Requests are taken to have no body.
  void on_data(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    int end;
    while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
      const QByteArray head = buffer.left(end);
      buffer.remove(0, end + 4);
      // Splitting at the line feed leaves the carriage return behind, which trimmed() removes.
      // "GET /png/a HTTP/1.1" then gives the path at index 1 and the version at index 2, and
      // value() yields an empty text if one is missing.
      const QList<QByteArray> lines = head.split('\n');
      const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
      const QString path = QString::fromLatin1(request_line.value(1));
      // Must come before answer(): the /flaky/ route takes a count of 1 to mean the first request.
      ++hits_[path];
      arrivals_.append(path);
      versions_[path] = request_line.value(2);
      for (const QByteArray& line : lines) {
        // Header names may come in any case, so the line is lowered for the comparison only.
        // "user-agent:" has 11 characters, and what follows is kept as sent.
        if (line.toLower().startsWith("user-agent:")) user_agents_[path] = line.mid(11).trimmed();
      }
      answer(socket, path);
    }
  }

  void answer(QTcpSocket* socket, const QString& path) {
    if (path.startsWith("/png/")) {
      send(socket, 200, "image/png", png_);
    } else if (path.startsWith("/text/")) {
      send(socket, 200, "text/html", "<html><body>Service unavailable</body></html>");
    } else if (path.startsWith("/missing/")) {
      send(socket, 404, "text/plain", "not found");
    } else if (path.startsWith("/empty/")) {
      send(socket, 200, "image/png", QByteArray());
    } else if (path.startsWith("/flaky/")) {
      if (hits_.value(path) == 1) {
        send(socket, 404, "text/plain", "not yet");
      } else {
        send(socket, 200, "image/png", png_);
      }
    } else if (path.startsWith("/redirect/")) {
      // "/redirect/" has 10 characters, so "/redirect/hop-1" leads to "/png/hop-1".
      const QByteArray target = "/png/" + path.mid(10).toLatin1();
      socket->write("HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
    } else if (path.startsWith("/held/")) {
      if (released_.contains(path)) {
        send(socket, 200, "image/png", png_);
      } else {
        held_.append({QPointer<QTcpSocket>(socket), path});
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      }
    } else if (path.startsWith("/stall/")) {
      // Announces the whole picture, sends 8 bytes of it and leaves the connection open, so the
      // client keeps waiting until its own timeout ends the transfer.
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                    QByteArray::number(png_.size()) + "\r\n\r\n" + png_.left(8));
    } else {
      send(socket, 404, "text/plain", "no route");
    }
  }

  // The length is stated in each reply, which lets the client find the end of the body and keep
  // the connection for its next request.
  void send(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body) {
    const QByteArray reason = status == 200 ? "OK" : "Not Found";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                  "\r\nContent-Type: " + type +
                  "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
  }

  QByteArray png_;
  QTcpServer server_;
  // Guarded pointers, since the sockets are deleted on disconnect while their entries stay in the
  // list.
  QList<QPointer<QTcpSocket>> sockets_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QList<std::pair<QPointer<QTcpSocket>, QString>> held_;
  QSet<QString> released_;
  QHash<QString, int> hits_;
  QHash<QString, QByteArray> user_agents_;
  QHash<QString, QByteArray> versions_;
  QStringList arrivals_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

// Collects what the callbacks of one test received, in order.
struct Received {
  std::vector<std::pair<QString, QPixmap>> calls;
  // The callback keeps a pointer to this object, so the object must live until the last one has
  // been called. The tag is copied into it.
  ImageCache::Callback make(const QString& tag) {
    return [this, tag](const QPixmap& p) { calls.emplace_back(tag, p); };
  }
  int count(const QString& tag) const {
    int n = 0;
    for (const auto& c : calls) n += c.first == tag;
    return n;
  }
};

class ImageCacheTest : public ::testing::Test {
 protected:
  // The cache is one object for the whole process. The tests count its slots and its queue
  // exactly, so each has to begin with both at zero.
  void SetUp() override {
    cache = ImageCache::instance();
    ASSERT_EQ(cache->_active_requests, 0);
    ASSERT_TRUE(cache->_pending_queue.isEmpty());
  }
  void TearDown() override {
    // Leave the process-wide cache idle for the next test.
    server.stop();
    // Stopping the server makes open downloads fail, which empties the slots and then the queue.
    // The 20 s leave room for a transfer that ends only with the 10 s timeout.
    wait_until([&] { return cache->_active_requests == 0 && cache->_pending_queue.isEmpty(); },
               20000);
    // Undoes the short timeout one of the tests sets on the shared network manager.
    ImageCache::get_network_manager()->setTransferTimeout(10000);
  }

  // Paths unique to this run, so files left by earlier runs never answer.
  QString unique(const QString& prefix) {
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
  }
  // Works out the file name on its own, as the MD5 of the address in hex plus ".jpg", so the tests
  // can look at the disk without asking the cache where a picture is.
  static QString cache_file(const QString& url) {
    return QDir(ImageCache::cache_dir())
        .filePath(QString::fromLatin1(
                      QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex()) +
                  ".jpg");
  }

  ImageCache* cache = nullptr;
  ArtServer server;
  QObject requester;
  Received got;
};

TEST_F(ImageCacheTest, CacheLivesBesideTheProgramAndNamesFilesByMd5) {
  EXPECT_EQ(ImageCache::cache_dir(),
            QDir(QCoreApplication::applicationDirPath()).filePath(".image_cache"));
  EXPECT_EQ(ImageCache::_get_cache_path_static("http://a/b.png"),
            QDir(ImageCache::cache_dir()).filePath("7ef3a44149b1be9298df924c6e2b1705.jpg"));
  // The address is hashed as given: no normalisation.
  EXPECT_NE(ImageCache::_get_cache_path_static("http://a/b.png"),
            ImageCache::_get_cache_path_static("http://A/b.png"));
  EXPECT_EQ(ImageCache::get_network_manager()->transferTimeout(), 10000);
  EXPECT_EQ(ImageCache::get_network_manager(), ImageCache::get_network_manager());
}

TEST_F(ImageCacheTest, UnwritableProgramDirectoryFallsBackToUserCache) {
  // Redirects the standard locations to test directories, so the fallback does not touch the
  // user's real cache.
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryFile blocker;  // a file where a directory would have to be
  ASSERT_TRUE(blocker.open());
  // A directory cannot be made below a plain file, whatever rights the user has, so this fails
  // even when the tests run as root.
  const QString chosen = ImageCache::select_cache_dir(blocker.fileName() + "/bin");
  const QString user_cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  EXPECT_EQ(chosen, QDir(user_cache).filePath(".image_cache"));

  QTemporaryDir writable;
  EXPECT_EQ(ImageCache::select_cache_dir(writable.path()),
            QDir(writable.path()).filePath(".image_cache"));
  EXPECT_TRUE(QFileInfo(QDir(writable.path()).filePath(".image_cache")).isDir());
  QStandardPaths::setTestModeEnabled(false);
}

TEST_F(ImageCacheTest, EmptyUrlGivesOneNullImageOnTheNextTurn) {
  ImageCache::load_image("", got.make("empty"), &requester);
  EXPECT_TRUE(got.calls.empty()) << "callback ran inside load_image";
  EXPECT_TRUE(cache->_callbacks.isEmpty());
  EXPECT_EQ(cache->_active_requests, 0);
  // One turn of the event loop has to be enough for the callback. The wait further down would
  // reveal a second call.
  QCoreApplication::processEvents();
  ASSERT_EQ(got.calls.size(), 1u);
  EXPECT_TRUE(got.calls[0].second.isNull());
  QTest::qWait(50);
  EXPECT_EQ(got.calls.size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(cache_file("")));
}

TEST_F(ImageCacheTest, NonWebAddressesGiveNullAndTouchNothing) {
  QTemporaryDir dir;
  // A genuine picture on disk, so a null image can only mean that the address was turned down, not
  // that the file was absent or broken.
  const QString local_png = dir.filePath("logo.png");
  {
    QFile f(local_png);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(server.png());
  }
  const QStringList urls = {
      QUrl::fromLocalFile(local_png).toString(),
      "qrc:/icons/logo.png",
      "data:image/png;base64," + QString::fromLatin1(server.png().toBase64()),
      "ftp://127.0.0.1/logo.png",
      "not a url at all",
  };
  for (const QString& url : urls) ImageCache::load_image(url, got.make(url), &requester);
  // Checked before the event loop runs: the addresses are refused inside load_image and take
  // neither a slot nor an entry.
  EXPECT_TRUE(cache->_callbacks.isEmpty());
  EXPECT_EQ(cache->_active_requests, 0);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == size_t(urls.size()); }));
  for (const auto& [url, pixmap] : got.calls) {
    EXPECT_TRUE(pixmap.isNull()) << url.toStdString();
    EXPECT_FALSE(QFileInfo::exists(cache_file(url))) << url.toStdString();
  }
}

TEST_F(ImageCacheTest, MergedRequestsMakeOneDownloadAndShareTheImageInOrder) {
  const QString path = unique("/png/merged-");
  const QString url = server.url(path);
  QObject other;
  ImageCache::load_image(url, got.make("first"), &requester);
  ImageCache::load_image(url, got.make("second"), &other);
  // The second request joins the first, so there are two callbacks but one loader.
  EXPECT_EQ(cache->_callbacks.value(url).size(), 2);
  EXPECT_EQ(cache->_loaders.size(), 1);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 2; }));
  EXPECT_EQ(server.hits(path), 1);
  EXPECT_EQ(got.calls[0].first, "first");
  EXPECT_EQ(got.calls[1].first, "second");
  ASSERT_FALSE(got.calls[0].second.isNull());
  EXPECT_EQ(got.calls[0].second.size(), QSize(24, 16));
  // Equal keys mean that both callbacks got the same pixmap data, not two decodings of one file.
  EXPECT_EQ(got.calls[0].second.cacheKey(), got.calls[1].second.cacheKey());
  EXPECT_TRUE(cache->_callbacks.isEmpty());
  EXPECT_TRUE(cache->_loaders.isEmpty());
  EXPECT_EQ(cache->_active_requests, 0);
}

TEST_F(ImageCacheTest, RequestCarriesBrowserAgentOverHttp11AndFollowsRedirects) {
  // The same name is used under both routes, so each hop can be counted and inspected separately.
  const QString name = unique("hop-");
  ImageCache::load_image(server.url("/redirect/" + name), got.make("r"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  EXPECT_FALSE(got.calls[0].second.isNull());
  EXPECT_EQ(server.hits("/redirect/" + name), 1);
  EXPECT_EQ(server.hits("/png/" + name), 1);
  for (const QString& p : {"/redirect/" + name, "/png/" + name}) {
    EXPECT_EQ(server.user_agent(p), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
    EXPECT_EQ(server.version(p), "HTTP/1.1");
  }
}

TEST_F(ImageCacheTest, SevenUrlsRunSixAtOnceAndTheSeventhAfterTheFirstOutcome) {
  QStringList paths;
  for (int i = 0; i < 7; ++i) paths << unique(QStringLiteral("/held/%1-").arg(i));
  int pending_seen_in_first_callback = -1;
  for (int i = 0; i < 7; ++i) {
    const QString tag = QString::number(i);
    ImageCache::load_image(
        server.url(paths[i]),
        [&, tag](const QPixmap& p) {
          got.calls.emplace_back(tag, p);
          // Notes the queue length while the first completion is still running; it tells whether
          // the next download was started from inside it.
          if (tag == "0") pending_seen_in_first_callback = cache->_pending_queue.size();
        },
        &requester);
  }
  EXPECT_EQ(cache->_active_requests, 6);
  EXPECT_EQ(cache->_loaders.size(), 6);
  ASSERT_EQ(cache->_pending_queue, QStringList{server.url(paths[6])});

  ASSERT_TRUE(wait_until([&] { return server.arrivals().size() == 6; }));
  // Time in which a seventh request would show up if the limit of six did not hold.
  QTest::qWait(300);
  EXPECT_EQ(server.arrivals().size(), 6);
  EXPECT_EQ(server.hits(paths[6]), 0);

  server.release(paths[0]);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  EXPECT_EQ(got.calls[0].first, "0");
  // The freed slot is taken on a later turn, not inside the completion.
  EXPECT_EQ(pending_seen_in_first_callback, 1);
  ASSERT_TRUE(wait_until([&] { return server.hits(paths[6]) == 1; }));
  EXPECT_TRUE(cache->_pending_queue.isEmpty());
  EXPECT_EQ(cache->_active_requests, 6);

  // Path 0 was released before, so for it this changes nothing; the other six are answered now.
  for (const QString& p : paths) server.release(p);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 7; }));
  for (const auto& c : got.calls) EXPECT_FALSE(c.second.isNull()) << c.first.toStdString();
  // Seven requests were held in all, but the seventh arrived only after the first had been
  // answered: 6, then 5, then 6 again.
  EXPECT_EQ(server.max_in_flight(), 6);
  EXPECT_EQ(cache->_active_requests, 0);
}

TEST_F(ImageCacheTest, DiskHitNeedsNoNetwork) {
  const QString path = unique("/png/disk-");
  const QString url = server.url(path);
  ImageCache::load_image(url, got.make("download"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  ASSERT_FALSE(got.calls[0].second.isNull());

  // The body is stored as received, PNG bytes under a ".jpg" name.
  QFile stored(cache_file(url));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), server.png());
  stored.close();

  // From here on a picture can come only from the disk.
  server.stop();
  ImageCache::load_image(url, got.make("disk"), &requester);
  EXPECT_EQ(got.calls.size(), 1u) << "a disk hit is decoded off this thread and delivered later";
  // Reading from the disk takes none of the download slots.
  EXPECT_EQ(cache->_active_requests, 0);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 2; }));
  EXPECT_TRUE(cache->_callbacks.isEmpty());
  EXPECT_EQ(cache->_active_requests, 0);
  EXPECT_EQ(got.calls[1].first, "disk");
  EXPECT_EQ(got.calls[1].second.size(), QSize(24, 16));
}

TEST_F(ImageCacheTest, TextBodyIsNotStoredDecodesToNullAndIsFetchedAgain) {
  const QString path = unique("/text/");
  const QString url = server.url(path);
  ImageCache::load_image(url, got.make("a"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  EXPECT_TRUE(got.calls[0].second.isNull());
  // The status was 200, so the text must have been turned away for its content.
  EXPECT_FALSE(QFileInfo::exists(cache_file(url)));

  ImageCache::load_image(url, got.make("b"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 2; }));
  EXPECT_TRUE(got.calls[1].second.isNull());
  // Nothing was stored, so the second request had to go to the server again.
  EXPECT_EQ(server.hits(path), 2);
}

TEST_F(ImageCacheTest, EmptyBodyIsAFailureAndStoresNothing) {
  const QString path = unique("/empty/");
  const QString url = server.url(path);
  ImageCache::load_image(url, got.make("a"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  EXPECT_TRUE(got.calls[0].second.isNull());
  EXPECT_FALSE(QFileInfo::exists(cache_file(url)));
  // Leaves time for a second report of the same failure, which must not call the callback again.
  QTest::qWait(50);
  EXPECT_EQ(got.calls.size(), 1u);
}

TEST_F(ImageCacheTest, FailedTransferCallsEachCallbackOnceAndFreesOneSlot) {
  // Five held downloads and one that fails take the six slots; two wait.
  QStringList held;
  for (int i = 0; i < 7; ++i) held << unique(QStringLiteral("/held/f%1-").arg(i));
  const QString missing = unique("/missing/");
  // Five held downloads and the missing one make six. The second request for the missing address
  // joins the first and needs no slot, so the last two held addresses have to queue.
  for (int i = 0; i < 5; ++i)
    ImageCache::load_image(server.url(held[i]), got.make(held[i]), &requester);
  ImageCache::load_image(server.url(missing), got.make("missing-1"), &requester);
  ImageCache::load_image(server.url(missing), got.make("missing-2"), &requester);
  ImageCache::load_image(server.url(held[5]), got.make(held[5]), &requester);
  ImageCache::load_image(server.url(held[6]), got.make(held[6]), &requester);
  EXPECT_EQ(cache->_active_requests, 6);
  EXPECT_EQ(cache->_pending_queue.size(), 2);

  ASSERT_TRUE(wait_until([&] { return got.count("missing-2") == 1; }));
  // Shows that the slot freed by the failure went to the first address in the queue.
  ASSERT_TRUE(wait_until([&] { return server.hits(held[5]) == 1; }));
  QTest::qWait(200);
  EXPECT_EQ(got.count("missing-1"), 1);
  EXPECT_EQ(got.count("missing-2"), 1);
  EXPECT_TRUE(got.calls[0].second.isNull());
  // One slot was freed, not two: the last URL still waits.
  EXPECT_EQ(cache->_active_requests, 6);
  EXPECT_EQ(cache->_loaders.size(), 6);
  EXPECT_EQ(cache->_pending_queue, QStringList{server.url(held[6])});
  EXPECT_EQ(server.hits(held[6]), 0);

  for (const QString& p : held) server.release(p);
  // Seven held pictures and the two failures make nine calls.
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 9; }));
  EXPECT_EQ(cache->_active_requests, 0);
}

TEST_F(ImageCacheTest, SecondReportOfAFailureLeavesANewRequestForTheUrlAlone) {
  // The failure's callback asks again at once; the failed transfer's second
  // report must not end that new download.
  const QString path = unique("/flaky/");
  const QString url = server.url(path);
  ImageCache::load_image(
      url,
      [&](const QPixmap& p) {
        got.calls.emplace_back("first", p);
        // Runs inside the failure's own callback, so the new request for the same address is made
        // before the failed transfer has finished reporting.
        ImageCache::load_image(url, got.make("again"), &requester);
      },
      &requester);
  ASSERT_TRUE(wait_until([&] { return got.count("again") == 1; }));
  QTest::qWait(100);
  EXPECT_EQ(got.count("first"), 1);
  EXPECT_EQ(got.count("again"), 1);
  EXPECT_TRUE(got.calls[0].second.isNull());
  EXPECT_FALSE(got.calls[1].second.isNull()) << "the second request was cut short";
  // The first answer was the 404 and the second the picture, so exactly one further download was
  // made.
  EXPECT_EQ(server.hits(path), 2);
  EXPECT_EQ(cache->_active_requests, 0);
  EXPECT_TRUE(cache->_loaders.isEmpty());
}

TEST_F(ImageCacheTest, StallEndsAsNullImageAfterTheTransferTimeout) {
  // Applies to requests made after this call, so it has to come before load_image.
  ImageCache::get_network_manager()->setTransferTimeout(500);
  QElapsedTimer clock;
  clock.start();
  ImageCache::load_image(server.url(unique("/stall/")), got.make("s"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }, 8000));
  const qint64 elapsed = clock.elapsed();
  EXPECT_TRUE(got.calls[0].second.isNull());
  // Slightly under the 500 ms, to allow for a timer that fires early; ending much sooner would
  // mean something other than the timeout stopped the transfer.
  EXPECT_GE(elapsed, 450);
  EXPECT_LT(elapsed, std::min<qint64>(time_limit_ms(4000), 8000));  // below the default 10 s
  EXPECT_EQ(cache->_active_requests, 0);
}

TEST_F(ImageCacheTest, StallOfTenSecondsWithTheDefaultTimeout) {
  ASSERT_EQ(ImageCache::get_network_manager()->transferTimeout(), 10000);
  QElapsedTimer clock;
  clock.start();
  ImageCache::load_image(server.url(unique("/stall/long-")), got.make("s"), &requester);
  // Waits twice the expected time, so a late timeout fails the upper bound below with its figure
  // instead of ending here.
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }, 20000));
  const qint64 elapsed = clock.elapsed();
  EXPECT_TRUE(got.calls[0].second.isNull());
  EXPECT_GE(elapsed, 9500);
  EXPECT_LT(elapsed, 10000 + time_limit_ms(3000));
}

TEST_F(ImageCacheTest, GoneRequesterIsSkippedOthersStillCalled) {
  const QString path = unique("/held/gone-");
  const QString url = server.url(path);
  // Created on the heap so that it can be destroyed while the picture is still held at the server.
  auto* leaving = new QObject;
  ImageCache::load_image(url, got.make("gone"), leaving);
  ImageCache::load_image(url, got.make("stays"), &requester);
  // A request without a requester has nobody whose end could cancel it, so its callback must run.
  ImageCache::load_image(url, got.make("no-owner"), nullptr);
  delete leaving;
  server.release(path);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 2; }));
  QTest::qWait(50);
  EXPECT_EQ(got.count("gone"), 0);
  EXPECT_EQ(got.count("stays"), 1);
  EXPECT_EQ(got.count("no-owner"), 1);
  EXPECT_FALSE(got.calls[0].second.isNull());

  // A disk hit for a requester destroyed before the next turn is skipped too.
  auto* brief = new QObject;
  // The first part has put the picture on disk, so this request takes the disk route, and its
  // requester is gone before the event loop turns.
  ImageCache::load_image(url, got.make("gone-disk"), brief);
  delete brief;
  QTest::qWait(50);
  EXPECT_EQ(got.count("gone-disk"), 0);
}

TEST_F(ImageCacheTest, FailingCallbackDoesNotStopTheOthers) {
  const QString url = server.url(unique("/png/throw-"));
  ImageCache::load_image(
      url, [](const QPixmap&) { throw std::runtime_error("boom"); }, &requester);
  ImageCache::load_image(url, got.make("after"), &requester);
  testing::internal::CaptureStdout();
  // The outcome is kept and the capture ended before anything is asserted; a fatal assertion in
  // between would leave the output captured.
  const bool done = wait_until([&] { return got.calls.size() == 1; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  EXPECT_FALSE(got.calls[0].second.isNull());
  EXPECT_NE(out.find("Image callback error: boom"), std::string::npos) << out;
  EXPECT_TRUE(cache->_callbacks.isEmpty());
  EXPECT_EQ(cache->_active_requests, 0);
}

TEST_F(ImageCacheTest, RefusedConnectionGivesNull) {
  // The address is built first, because it needs the port the server is still listening on.
  const QString url = server.url(unique("/png/refused-"));
  server.stop();
  ImageCache::load_image(url, got.make("r"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  EXPECT_TRUE(got.calls[0].second.isNull());
  QTest::qWait(50);
  EXPECT_EQ(got.calls.size(), 1u);
  EXPECT_EQ(cache->_active_requests, 0);
}

}  // namespace

// Artwork from a hostile provider: oversized, compressed without end, or no
// picture at all. Nothing is stored and the callback gets a null image.
TEST_F(ImageCacheTest, OversizedOrNonImageArtworkIsNeitherStoredNorDecoded) {
  LocalProvider provider;
  provider.start();
  // Starts with the PNG signature, so the first bytes look like a picture. The unit is 1 MiB, so
  // the repeat count is the size in MiB before compression.
  auto streamed = [](std::uint64_t mib, bool gzip) {
    ProviderReply r;
    r.content_type = "image/png";
    r.generated.head = "\x89PNG\r\n\x1a\n";
    r.generated.unit = std::string(1 << 20, 'x');
    r.generated.repeat = mib;
    r.gzip = gzip;
    return r;
  };
  ProviderReply announced;
  announced.content_type = "image/png";
  // 9 MiB are 9,437,184 bytes. Sent as a fixed body rather than a generated one, so the client can
  // learn the size before it reads the data.
  announced.body = std::string(9 << 20, 'x');
  ProviderReply json;
  json.body = R"({"error": "not found"})";  // 24 bytes, no picture
  struct Case {
    const char* what;
    ProviderReply reply;
    double max_mib;  // growth of resident memory allowed
  } cases[] = {
      {"300 MB logo", streamed(300, false), 64},
      {"logo that inflates without end", streamed(ProviderReply::ENDLESS, true), 64},
      {"9 MiB logo with its length announced", announced, 64},
      {"24-byte JSON body", json, 64},
  };
  for (const Case& c : cases) {
    // A new path for each case and run, so no cached file can answer in place of the provider.
    const std::string path = "/art/" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + ".png";
    provider.set_reply(path, c.reply);
    const QString url = QString::fromStdString(provider.url() + path);
    const PeakMemory peak;
    QElapsedTimer clock;
    clock.start();
    // Each case has its own collector, so it sees just its own call.
    Received mine;
    ImageCache::load_image(url, mine.make("x"), &requester);
    ASSERT_TRUE(wait_until([&] { return mine.calls.size() == 1; }, 20000)) << c.what;
    std::cout << c.what << ": peak " << peak.mib() << " MiB (+" << peak.growth_mib() << "), "
              << clock.elapsed() << " ms\n";
    EXPECT_TRUE(mine.calls[0].second.isNull()) << c.what;
    EXPECT_FALSE(QFileInfo::exists(cache_file(url))) << c.what;
    EXPECT_LT(peak.growth_mib(), c.max_mib + PeakMemory::SANITIZER_SLACK_MIB) << c.what;
    // A refused picture must not be asked for again on its own.
    EXPECT_EQ(provider.request_count(path), 1) << c.what;
  }
}

TEST_F(ImageCacheTest, OversizedCacheFileIsNotDecodedAndGetsReplaced) {
  const QString path = unique("/png/");
  const QString url = server.url(path);
  // A real picture, but beyond the limit: noise does not compress.
  QImage noise(2400, 1400, QImage::Format_RGB32);
  // A fixed seed gives the same noise, and so the same file size, in each run.
  QRandomGenerator random(7);
  for (int y = 0; y < noise.height(); ++y) {
    // The format has 32 bits per pixel, so one random number fills one pixel and the count is the
    // width.
    random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
  }
  {
    // Written under the name the cache looks for, so the request finds it as if an earlier
    // download had left it.
    QFile file(cache_file(url));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(noise.save(&file, "PNG"));
  }
  // Guards the setup: with a file inside the limit the rest would not test the refusal.
  ASSERT_GT(QFileInfo(cache_file(url)).size(), ImageCache::MAX_IMAGE_BYTES);
  ImageCache::load_image(url, got.make("a"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  EXPECT_EQ(got.calls[0].second.size(), QSize(24, 16));
  EXPECT_EQ(server.hits(path), 1);
  // The downloaded picture has taken the place of the large file under the same name.
  EXPECT_EQ(QFileInfo(cache_file(url)).size(), server.png().size());
}

TEST_F(ImageCacheTest, FittedImagesComeAtTheBoxSizeAndStayInMemory) {
  const QString path = unique("/png/fit-");
  const QString url = server.url(path);
  struct Case {
    QSize box;
    QSize expected;  // the 24 x 16 picture, aspect kept
  };
  // The smaller of the two ratios decides. For a box of 30 x 10 they are 30/24 = 1.25 and 10/16 =
  // 0.625, so 24 x 16 becomes 15 x 10. The box of 48 x 48 shows that pictures are enlarged too.
  const Case cases[] = {{{12, 12}, {12, 8}}, {{48, 48}, {48, 32}}, {{30, 10}, {15, 10}}};
  for (const Case& c : cases) {
    got.calls.clear();
    ImageCache::load_fitted(url, c.box, got.make("fit"), &requester);
    // Asked for before the first has been delivered, so both must be served, in the order of the
    // calls.
    ImageCache::load_fitted(url, c.box, got.make("merged"), &requester);
    ASSERT_TRUE(wait_until([&] { return got.calls.size() == 2; })) << c.box.width();
    EXPECT_EQ(got.calls[0].first, "fit");
    for (const auto& call : got.calls) EXPECT_EQ(call.second.size(), c.expected) << c.box.width();
  }
  EXPECT_EQ(server.hits(path), 1) << "one download; later sizes are decoded from the file";
  EXPECT_GT(cache->fitted_bytes(), 0);

  // Neither the network nor the file is needed for a size already fitted.
  server.stop();
  ASSERT_TRUE(QFile::remove(cache_file(url)));
  got.calls.clear();
  ImageCache::load_fitted(url, QSize(12, 12), got.make("memory"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
  EXPECT_EQ(got.calls[0].second.size(), QSize(12, 8));

  // What is not a picture, and what is not a web address, give null.
  got.calls.clear();
  ImageCache::load_fitted(QStringLiteral("file:///etc/passwd"), QSize(12, 12), got.make("local"), &requester);
  // This size was not fitted before, so it needs the file or the server, and both are gone. It
  // shows that the picture above really came from memory.
  ImageCache::load_fitted(url, QSize(5, 5), got.make("gone"), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 2; }, 15000));
  for (const auto& call : got.calls) EXPECT_TRUE(call.second.isNull()) << call.first.toStdString();
}

TEST_F(ImageCacheTest, FittedImagesAreBoundedByBytesOldestGoingFirst) {
  // About 1000 x 667 pixels of four bytes each: three fit into the bound, four do not.
  const QSize box(1000, 1000);
  const QSize fitted = QSize(24, 16).scaled(box, Qt::KeepAspectRatio);
  // One fitted picture takes about 2.66 MB, three about 8 MB and four about 10.7 MB. The two
  // assertions below hold the bound between the last two; if it is changed, the box has to change
  // with it.
  const qint64 one = qint64(fitted.width()) * fitted.height() * 4;
  ASSERT_LT(3 * one, ImageCache::FITTED_BYTES);
  ASSERT_GT(4 * one, ImageCache::FITTED_BYTES);
  QStringList urls;
  for (int i = 0; i < 4; ++i) {
    urls << server.url(unique("/png/bound-"));
    got.calls.clear();
    ImageCache::load_fitted(urls.last(), box, got.make("fit"), &requester);
    // Waiting for each picture before asking for the next fixes the order in which they enter
    // memory, so the first address is the oldest.
    ASSERT_TRUE(wait_until([&] { return got.calls.size() == 1; }));
    ASSERT_EQ(got.calls[0].second.size(), fitted);
  }
  got.calls.clear();
  EXPECT_LE(cache->fitted_bytes(), ImageCache::FITTED_BYTES);

  // With no file and no server, only the images still held can be had.
  server.stop();
  for (const QString& url : urls) QFile::remove(cache_file(url));
  for (const QString& url : urls) ImageCache::load_fitted(url, box, got.make(url), &requester);
  ASSERT_TRUE(wait_until([&] { return got.calls.size() == 4; }, 15000));
  for (const auto& call : got.calls) {
    // Compares two truth values: the image must be null for the first address and present for the
    // other three. One picture is dropped, and no more than the bound requires.
    EXPECT_EQ(call.second.isNull(), call.first == urls.first()) << call.first.toStdString();
  }
}

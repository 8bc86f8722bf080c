#include "utils/image_cache.h"
#include "utils/diagnostics.h"

#include "utils/app_paths.h"
#include "utils/thread_priority.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>

namespace {

constexpr int TRANSFER_TIMEOUT_MS = 10000;
constexpr const char* USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

void print_line(const QString& text) { diag::say(text); }

// Artwork addresses come from the provider: only web addresses are fetched, so
// a listed "file:" or "qrc:" address can never make us read local files.
bool is_fetchable(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Cache files carry ".jpg" whatever they hold, so decode by content.
QImage read_cached_image(const QString& path) {
  QFile file(path);
  if (file.size() > ImageCache::MAX_IMAGE_BYTES) return QImage();
  if (!file.open(QIODevice::ReadOnly)) return QImage();
  QImage image;
  image.loadFromData(file.readAll());
  return image;
}

QPixmap read_cached_pixmap(const QString& path) { return QPixmap::fromImage(read_cached_image(path)); }

// Pictures scaled into a box, decoded on a small pool of their own: the
// raster engine splits large paints over the global pool and waits for it.
QThreadPool* fitting_pool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    // Downloads are decoded here too: half the cores, and at least two.
    p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
    // No decode may outlive the application's image plugins.
    qAddPostRoutine([] {
      fitting_pool()->clear();
      fitting_pool()->waitForDone();
    });
    return p;
  }();
  return pool;
}

// Decodes and writes run on that pool below the window's thread: the global
// pool is the one Qt's painter splits large fills and scales over and waits
// for, so on two cores a screenful of decodes there held every paint.
template <typename Work>
QFuture<QImage> below_window(Work work) {
  return QtConcurrent::run(fitting_pool(), [work = std::move(work)] {
    thread_priority::lower_this_thread();
    return work();
  });
}

QImage fitted(QImage image, const QSize& box) {
  if (image.isNull() || image.size() == image.size().scaled(box, Qt::KeepAspectRatio)) return image;
  return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Formats that can decode at a smaller size (JPEG) do so; the others are
// decoded whole here, off the user-interface thread, and only the fitted copy lives on.
QImage read_fitted(const QString& path, const QSize& box) {
  if (QFileInfo(path).size() > ImageCache::MAX_IMAGE_BYTES) return QImage();
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty()) reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatio));
  return fitted(reader.read(), box);
}

qint64 bytes_of(const QPixmap& pixmap) {
  return qint64(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth() / 8);
}

QString what_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// ImageProcessor

ImageProcessor::ImageProcessor(const QByteArray& data_, const QString& url_,
                               const QString& cache_path_)
    : data(data_), url(url_), cache_path(cache_path_) {
  setAutoDelete(true);
}

void ImageProcessor::run() {
  thread_priority::lower_this_thread();
  try {
    if (data.size() > ImageCache::MAX_IMAGE_BYTES) {
      Q_EMIT error(url, QStringLiteral("Image too large"));
      return;
    }
    // Only what decodes is kept: an error page or a JSON body sent as a
    // logo would otherwise sit in the cache as a "picture".
    QImage image;
    if (!image.loadFromData(data) || image.isNull()) {
      Q_EMIT error(url, QStringLiteral("Failed to decode image"));
      return;
    }
    if (!cache_path.isEmpty()) {
      QSaveFile file(cache_path);
      bool ok = file.open(QIODevice::WriteOnly);
      ok = ok && file.write(data) == data.size();
      ok = ok && file.commit();
      if (!ok) print_line(QStringLiteral("Cache write error: ") + file.errorString());
    }
    Q_EMIT loaded(url, image);
  } catch (...) {
    Q_EMIT error(url, what_of(std::current_exception()));
  }
}

// ---------------------------------------------------------------------------
// ImageLoader

ImageLoader::ImageLoader(const QString& url_, QObject* parent) : QObject(parent), url(url_) {}

ImageLoader::~ImageLoader() { cancel(); }

void ImageLoader::start() {
  if (url.isEmpty()) {
    Q_EMIT finished(url, QPixmap());
    return;
  }
  const QString path = ImageCache::_get_cache_path_static(url);
  if (QFileInfo::exists(path)) {
    const QPixmap cached = read_cached_pixmap(path);
    if (!cached.isNull()) {
      Q_EMIT finished(url, cached);
      return;
    }
  }

  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(USER_AGENT));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  _reply = ImageCache::get_network_manager()->get(request);
  // A small read buffer makes the network thread wait for us, so the limit
  // below holds for what is in memory, not just for what has been looked at.
  _reply->setReadBufferSize(256 * 1024);
  connect(_reply, &QNetworkReply::errorOccurred, this, &ImageLoader::_on_error);
  connect(_reply, &QNetworkReply::finished, this, &ImageLoader::_on_finished);
  // Bodies past the limit are cut off while they arrive, announced or not.
  connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
    if (_reply) _abort_if_too_large(_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
  });
  connect(_reply, &QNetworkReply::downloadProgress, this,
          [this](qint64 received, qint64) { _abort_if_too_large(received); });
  connect(_reply, &QNetworkReply::readyRead, this, [this] {
    if (!_reply) return;
    _body += _reply->readAll();
    _abort_if_too_large(_body.size());
  });
}

void ImageLoader::_abort_if_too_large(qint64 size) {
  if (!_reply || size <= ImageCache::MAX_IMAGE_BYTES) return;
  _body = QByteArray();
  if (_reply->isRunning()) _reply->abort();
}

void ImageLoader::cancel() {
  if (!_reply) return;
  QNetworkReply* reply = _reply;
  _reply = nullptr;
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
}

void ImageLoader::_on_error(QNetworkReply::NetworkError) {
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  Q_EMIT error(url, reply ? reply->errorString() : QString());
}

void ImageLoader::_on_finished() {
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return;
  if (reply->error() == QNetworkReply::NoError) {
    QByteArray body = std::move(_body);
    _body = QByteArray();
    body += reply->readAll();
    if (!body.isEmpty()) {
      auto* processor = new ImageProcessor(body, url, ImageCache::_get_cache_path_static(url));
      connect(processor, &ImageProcessor::loaded, this, &ImageLoader::handle_loaded_image,
              Qt::QueuedConnection);
      connect(processor, &ImageProcessor::error, this, &ImageLoader::handle_error,
              Qt::QueuedConnection);
      fitting_pool()->start(processor);
    } else {
      Q_EMIT error(url, QStringLiteral("Empty response"));
    }
  } else {
    _body = QByteArray();
    Q_EMIT error(url, reply->errorString());
  }
  reply->deleteLater();
  if (_reply == reply) _reply = nullptr;
}

void ImageLoader::handle_loaded_image(const QString& url_, const QImage& image) {
  Q_EMIT finished(url_, QPixmap::fromImage(image));
}

void ImageLoader::handle_error(const QString& url_, const QString& message) {
  Q_EMIT error(url_, message);
}

// ---------------------------------------------------------------------------
// ImageCache

ImageCache::ImageCache(QObject* parent) : QObject(parent) {}

ImageCache* ImageCache::instance() {
  // Lives until the process ends, like the network manager it drives.
  static ImageCache* cache = new ImageCache();
  return cache;
}

QNetworkAccessManager* ImageCache::get_network_manager() {
  static QNetworkAccessManager* manager = [] {
    auto* m = new QNetworkAccessManager();
    m->setTransferTimeout(TRANSFER_TIMEOUT_MS);
    return m;
  }();
  return manager;
}

QString ImageCache::select_cache_dir(const QString& app_dir) {
  const QString beside_program = QDir(app_dir).filePath(QString::fromLatin1(CACHE_DIR));
  QDir().mkpath(beside_program);
  const QFileInfo info(beside_program);
  if (info.isDir() && info.isWritable()) return beside_program;

  // An installed program usually cannot write next to itself.
  QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty()) base = QDir::tempPath();
  return QDir(base).filePath(QString::fromLatin1(CACHE_DIR));
}

namespace {
const QString& chosen_cache_dir() {
  // Installed, artwork is kept per user, never under the install prefix (even for root).
  static const QString dir =
      app_paths::runs_installed()
          ? QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                .filePath(QString::fromLatin1(ImageCache::CACHE_DIR))
          : ImageCache::select_cache_dir(QCoreApplication::applicationDirPath());
  return dir;
}
}  // namespace

QString ImageCache::cache_dir() {
  const QString& dir = chosen_cache_dir();
  QDir().mkpath(dir);  // failure shows up later as a cache write error
  return dir;
}

QString ImageCache::_get_cache_path_static(const QString& url) {
  const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
  return QDir(cache_dir()).filePath(QString::fromLatin1(digest) + QStringLiteral(".jpg"));
}

void ImageCache::clear_cache() {
  const QString& dir = chosen_cache_dir();
  if (!QFileInfo(dir).isDir()) return;
  QDir target(dir);
  if (!target.removeRecursively() || !QDir().mkpath(dir)) {
    print_line(QStringLiteral("Error clearing cache: could not reset ") + dir);
  }
}

void ImageCache::load_image(const QString& url, Callback callback, QObject* parent) {
  instance()->_load(url, std::move(callback), parent);
}

void ImageCache::_deliver_later(const QPixmap& pixmap, Callback callback, QObject* parent) {
  // With the requester as context the timer dies with it, so a gone requester
  // is never called.
  QObject* context = parent ? parent : this;
  QTimer::singleShot(0, context, [pixmap, callback = std::move(callback)] {
    try {
      callback(pixmap);
    } catch (...) {
      print_line(QStringLiteral("Image callback error: ") + what_of(std::current_exception()));
    }
  });
}

void ImageCache::_load(const QString& url, Callback callback, QObject* parent) {
  if (url.isEmpty() || !is_fetchable(url)) {
    _deliver_later(QPixmap(), std::move(callback), parent);
    return;
  }

  Waiter waiter{std::move(callback), QPointer<QObject>(parent), parent != nullptr};
  auto waiting = _callbacks.find(url);
  if (waiting != _callbacks.end()) {
    waiting->append(std::move(waiter));
    return;
  }

  _callbacks.insert(url, QList<Waiter>{std::move(waiter)});
  const QString path = _get_cache_path(url);
  if (!QFileInfo::exists(path)) {
    _pending_queue.append(url);
    _process_queue();
    return;
  }
  // Decoded off the window's thread: a page of posters read back from the
  // disk held it for tens of milliseconds.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url] {
    watcher->deleteLater();
    const QImage image = watcher->result();
    if (image.isNull()) {  // not a picture: downloaded again
      _pending_queue.append(url);
      _process_queue();
      return;
    }
    _call_waiters(_callbacks.take(url), QPixmap::fromImage(image), true);
  });
  watcher->setFuture(below_window([path] { return read_cached_image(path); }));
}

void ImageCache::_process_queue() {
  while (_active_requests < MAX_CONCURRENT_REQUESTS && !_pending_queue.isEmpty()) {
    _start_request(_pending_queue.takeFirst());
  }
}

void ImageCache::_start_request(const QString& url) {
  ++_active_requests;
  auto* loader = new ImageLoader(url, this);
  connect(loader, &ImageLoader::finished, this, &ImageCache::_on_loader_finished);
  connect(loader, &ImageLoader::error, this, &ImageCache::_on_loader_error);
  _loaders.insert(url, loader);
  loader->start();
}

void ImageCache::_on_loader_finished(const QString& url, const QPixmap& pixmap) {
  _settle(url, pixmap, true);
}

void ImageCache::_on_loader_error(const QString& url, const QString&) {
  // A failed transfer reports twice; the second report finds no loader, or
  // the loader of a newer request for the same URL, which it must leave alone.
  _settle(url, QPixmap(), false);
}

void ImageCache::_settle(const QString& url, const QPixmap& pixmap, bool report_callback_errors) {
  ImageLoader* loader = _loaders.value(url);
  if (!loader || loader != sender()) return;
  _loaders.remove(url);
  --_active_requests;
  const QList<Waiter> waiters = _callbacks.take(url);
  loader->deleteLater();
  _call_waiters(waiters, pixmap, report_callback_errors);
  QTimer::singleShot(0, this, &ImageCache::_process_queue);
}

void ImageCache::_call_waiters(const QList<Waiter>& waiters, const QPixmap& pixmap,
                               bool report_callback_errors) {
  for (const Waiter& waiter : waiters) {
    if (waiter.has_owner && waiter.owner.isNull()) continue;
    try {
      waiter.callback(pixmap);
    } catch (...) {
      if (report_callback_errors) {
        print_line(QStringLiteral("Image callback error: ") + what_of(std::current_exception()));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Fitted images

void ImageCache::load_fitted(const QString& url, const QSize& box, Callback callback, QObject* parent) {
  instance()->_load_fitted(url, box, std::move(callback), parent);
}

void ImageCache::_load_fitted(const QString& url, const QSize& box, Callback callback, QObject* parent) {
  if (url.isEmpty() || !is_fetchable(url) || box.isEmpty()) {
    _deliver_later(QPixmap(), std::move(callback), parent);
    return;
  }
  const QString key = QStringLiteral("%1x%2 ").arg(box.width()).arg(box.height()) + url;
  if (const QPixmap* held = _fitted.object(key)) {
    _deliver_later(*held, std::move(callback), parent);
    return;
  }
  Waiter waiter{std::move(callback), QPointer<QObject>(parent), parent != nullptr};
  auto waiting = _fitting.find(key);
  if (waiting != _fitting.end()) {
    waiting->append(std::move(waiter));
    return;
  }
  _fitting.insert(key, QList<Waiter>{std::move(waiter)});

  const QString path = _get_cache_path(url);
  if (!QFileInfo::exists(path)) {
    _fit_downloaded(key, url, box);
    return;
  }
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, url, box] {
    watcher->deleteLater();
    const QImage image = watcher->result();
    if (image.isNull()) {
      _fit_downloaded(key, url, box);  // not a picture: downloaded again
    } else {
      _settle_fitted(key, image);
    }
  });
  watcher->setFuture(below_window([path, box] { return read_fitted(path, box); }));
}

void ImageCache::_fit_downloaded(const QString& key, const QString& url, const QSize& box) {
  _load(
      url,
      [this, key, box](const QPixmap& pixmap) {
        if (pixmap.isNull()) {
          _settle_fitted(key, QImage());
          return;
        }
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
          watcher->deleteLater();
          _settle_fitted(key, watcher->result());
        });
        watcher->setFuture(below_window([image = pixmap.toImage(), box] { return fitted(image, box); }));
      },
      this);
}

void ImageCache::_settle_fitted(const QString& key, const QImage& image) {
  const QPixmap pixmap = QPixmap::fromImage(image);
  if (!pixmap.isNull()) {
    _fitted.insert(key, new QPixmap(pixmap), std::max<qint64>(1, bytes_of(pixmap)));
  }
  _call_waiters(_fitting.take(key), pixmap, true);
}

#pragma once
// Process-wide artwork cache: merges requests for one URL, runs at most six
// downloads at a time and keeps every downloaded body on disk. Everything here
// lives on the user-interface thread; only ImageProcessor::run leaves it.

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRunnable>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

class QNetworkAccessManager;

// One download of one URL.
class ImageLoader : public QObject {
  Q_OBJECT
 public:
  explicit ImageLoader(const QString& url, QObject* parent = nullptr);
  ~ImageLoader() override;

  void start();
  void cancel();

  QString url;

 Q_SIGNALS:
  void finished(const QString& url, const QPixmap& pixmap);
  void error(const QString& url, const QString& message);

 private Q_SLOTS:
  void _on_error(QNetworkReply::NetworkError code);
  void _on_finished();
  void handle_loaded_image(const QString& url, const QImage& image);
  void handle_error(const QString& url, const QString& message);

 private:
  void _abort_if_too_large(qint64 size);
  QNetworkReply* _reply = nullptr;
  QByteArray _body;  // read as it arrives, so the reply never buffers more than a little
};

// Pool task: decodes the body and, when it is an image, stores it in the cache file.
class ImageProcessor : public QObject, public QRunnable {
  Q_OBJECT
 public:
  ImageProcessor(const QByteArray& data, const QString& url, const QString& cache_path);
  void run() override;

  QByteArray data;
  QString url;
  QString cache_path;

 Q_SIGNALS:
  void loaded(const QString& url, const QImage& image);
  void error(const QString& url, const QString& message);
};

class ImageCache : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<void(const QPixmap&)>;

  static constexpr int MAX_CONCURRENT_REQUESTS = 6;
  static constexpr const char* CACHE_DIR = ".image_cache";
  // Artwork bodies (and cache files) larger than this are neither kept nor decoded.
  static constexpr qint64 MAX_IMAGE_BYTES = qint64(8) << 20;

  static ImageCache* instance();
  // `parent` is the requester: once it is destroyed its callback is skipped.
  static void load_image(const QString& url, Callback callback, QObject* parent);
  // The image fitted into `box` (aspect kept), decoded at that size off this
  // thread, for pages that draw many small pictures. Fitted images stay in
  // memory up to FITTED_BYTES altogether, the least recently used going first;
  // the files on disk are the long-term store. A failure gives a null pixmap.
  static void load_fitted(const QString& url, const QSize& box, Callback callback, QObject* parent);
  static constexpr qint64 FITTED_BYTES = qint64(8) << 20;
  qint64 fitted_bytes() const { return _fitted.totalCost(); }
  static void clear_cache();
  static QNetworkAccessManager* get_network_manager();

  // The directory that holds the cache files (created if missing).
  static QString cache_dir();
  // Where the cache goes for a given application directory: inside it when it
  // can be written, else under the user's cache location.
  static QString select_cache_dir(const QString& app_dir);
  static QString _get_cache_path_static(const QString& url);
  QString _get_cache_path(const QString& url) const { return _get_cache_path_static(url); }

  struct Waiter {
    Callback callback;
    QPointer<QObject> owner;
    bool has_owner = false;
  };

  // Bookkeeping, read by tests; only the cache itself writes it.
  QHash<QString, QList<Waiter>> _callbacks;
  QStringList _pending_queue;
  QHash<QString, ImageLoader*> _loaders;
  int _active_requests = 0;

 Q_SIGNALS:
  void connection_error(const QString& text);

 private:
  explicit ImageCache(QObject* parent = nullptr);
  void _load(const QString& url, Callback callback, QObject* parent);
  void _process_queue();
  void _start_request(const QString& url);
  void _on_loader_finished(const QString& url, const QPixmap& pixmap);
  void _on_loader_error(const QString& url, const QString& message);
  // Hands the outcome to every waiting callback and frees the slot, once per request.
  void _settle(const QString& url, const QPixmap& pixmap, bool report_callback_errors);
  void _deliver_later(const QPixmap& pixmap, Callback callback, QObject* parent);
  static void _call_waiters(const QList<Waiter>& waiters, const QPixmap& pixmap, bool report_callback_errors);
  void _load_fitted(const QString& url, const QSize& box, Callback callback, QObject* parent);
  void _fit_downloaded(const QString& key, const QString& url, const QSize& box);
  void _settle_fitted(const QString& key, const QImage& image);

  QCache<QString, QPixmap> _fitted{FITTED_BYTES};  // cost: bytes of the picture
  QHash<QString, QList<Waiter>> _fitting;          // keys being decoded or fetched
};

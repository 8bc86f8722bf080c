#pragma once
// Replaces one profile's stored programme guide with the provider's XMLTV
// export (xmltv.php), or with the XMLTV files at a playlist's guide links
// (plain or gzip, read one after the other into one guide), read as it
// downloads: the bytes go through the XMLTV
// reader straight into the store, so the guide is never held whole. The
// store swaps the new guide in only once all of it has arrived and been
// read; a failed, stopped or killed import leaves the previous one.
//
// stop() may be called from any thread; the run then ends within moments
// and emits nothing more. Exactly one of import_finished / failed follows a
// run that was not stopped, then QThread::finished.

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class GuideImportWorker : public QThread {
  Q_OBJECT
 public:
  GuideImportWorker(QString url, QString username, QString password, qint64 profile_id,
                    QObject* parent = nullptr);
  // A playlist's guide: every link must be read whole, or the stored guide stays.
  GuideImportWorker(QStringList links, qint64 profile_id, QObject* parent = nullptr);
  ~GuideImportWorker() override;  // stops the run and waits for it

  void stop();
  qint64 profile_id() const { return profile_id_; }

  // The failure text shown to the user for a reason.
  static QString failure_text(const QString& reason);

 signals:
  // percent: 0-100, from the bytes received of an announced length, else
  // estimated from how far through its channels the guide is.
  void progress(int percent);
  // The new guide is stored; matched: live channels that have a guide now.
  void import_finished(qint64 matched);
  void failed(QString message);  // failure_text(reason)

 protected:
  void run() override;

 private:
  QString url_, username_, password_;
  QStringList links_;  // empty: the panel's export
  qint64 profile_id_;
  std::atomic_bool running_{true};
};

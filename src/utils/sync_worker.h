#pragma once
// Replaces one profile's catalogue with the provider's: authenticates, keeps
// the favourite marks by provider id, clears the old rows and writes
// categories, live channels, movies and series in chunks of 2000.
//
// stop() may be called from any thread; the run then ends at its next
// checkpoint without emitting anything more. sync_finished() is emitted only
// after a completed run (QThread::finished follows every run, also stopped or
// failed ones).

#include <QString>
#include <QThread>

#include <atomic>

#include "utils/api_handler.h"

class SyncWorker : public QThread {
  Q_OBJECT
 public:
  SyncWorker(QString url, QString username, QString password, qint64 profile_id,
             QObject* parent = nullptr);
  ~SyncWorker() override;

  void stop();
  qint64 profile_id() const { return profile_id_; }

 signals:
  void progress(QString message);
  void item_count_updated(QString item_type, int count);
  void section_finished(QString section);
  void sync_finished();
  void error(QString message);

 protected:
  void run() override;

 private:
  XtreamClient client_;
  qint64 profile_id_;
  std::atomic_bool running_{true};

  bool checkpoint() const { return running_.load(); }
  void run_sync();
};

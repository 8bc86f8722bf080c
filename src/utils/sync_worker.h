#pragma once
// Replaces one profile's catalogue with the provider's: authenticates, reads
// the categories, then replaces live channels, movies and series in turn,
// each section with its categories in one store transaction (counted in steps
// of 2000), carrying the favourite marks over by provider id. A section is
// either replaced whole or left as it was: a failed, stopped or killed run
// never leaves half of one. The store remembers whether the last run wrote
// every section. The lists download on a second thread, one reply ahead of
// the writing (ListPrefetcher), and are read into rows on a third, a chunk
// ahead of it; the worker thread alone writes to the store.
//
// stop() may be called from any thread; it also abandons a transfer in
// progress, so the run ends within moments without emitting anything more.
// sync_finished() is emitted only after a completed run (QThread::finished
// follows every run, also stopped or failed ones). One run at a time per
// process: a worker started while another still runs waits for it.

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "utils/api_handler.h"

class SyncWorker : public QThread {
  Q_OBJECT
 public:
  SyncWorker(QString url, QString username, QString password, qint64 profile_id,
             QObject* parent = nullptr);
  // A playlist profile's worker: reads the playlist at `location` (an
  // http(s) link or a local file) instead of a panel, with the same signals.
  static SyncWorker* for_playlist(QString location, qint64 profile_id, QObject* parent = nullptr);
  ~SyncWorker() override;

  void stop();
  // Starts the thread with its run held back until go() (or stop(), or a
  // tenth of a second), so the turn of the window that started it ends before
  // the download shares the processor with it.
  void start_held();
  void go();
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

  QString playlist_location_;  // set for a playlist profile's worker
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool held_ = false;

  bool checkpoint() const { return running_.load(); }
  void run_sync();
  void run_import();
};

// The conversions the sync applies to provider fields, exposed for tests.
// Each takes a field's JSON text; nothing means the field is missing.
namespace sync_fields {
// Texts unchanged, integers in decimal, reals in shortest round-trip form with
// at least one digit after the point ("1.0"), missing or null "None".
std::string text_form(const std::optional<std::string>& json);
// Numbers unchanged; decimal texts (blanks around allowed); all else 0.0.
double rating_number(const std::optional<std::string>& json);
// Arrays joined with ", " (text forms of the elements); missing or null "".
std::string joined_text(const std::optional<std::string>& json);
// Shortest round-trip decimal of a real, as text_form writes it.
std::string real_text(double value);
}  // namespace sync_fields

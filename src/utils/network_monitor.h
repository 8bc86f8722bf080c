#pragma once
// Probes a server's reachability on its own thread: an HTTP GET (headers only)
// once per interval, measured from the end of one probe to the start of the
// next. Results leave through `finished`, queued to their receivers.

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class NetworkMonitor : public QThread {
  Q_OBJECT
 public:
  static constexpr int INTERVAL_MS = 60000;
  static constexpr int TIMEOUT_MS = 5000;

  explicit NetworkMonitor(const QString& host_url, int interval_ms = INTERVAL_MS,
                          QObject* parent = nullptr);
  ~NetworkMonitor() override;  // stops and waits

  QString host_url;
  std::atomic_bool running{true};

  // Clears `running`; the thread ends at once between probes and within
  // moments during one (the probe under way is cut short).
  void stop();

  // One probe of `url`: whole milliseconds until the response headers were
  // in, or -1. `keep_going` is polled during the transfer; when it turns false
  // the probe gives up and `*aborted` is set.
  static int probe(const QString& url, const std::atomic_bool& keep_going, bool* aborted = nullptr);

 Q_SIGNALS:
  // Once per probe, from the monitor's thread. Distinct from QThread::finished.
  void finished(int ping);

 protected:
  void run() override;

 private:
  int interval_ms_;
  std::mutex mutex_;
  std::condition_variable wake_;
};

#pragma once
// Settings page: the server's reachability, the profile card with its
// catalogue counts, the language and home-content choices, logout and delete.
// The reachability probe runs on its own thread, NetworkMonitor.

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

// Probes host_url with an HTTP GET (headers only) once per interval, measured
// from the end of one probe to the start of the next.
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
  // about a second during one (the probe under way is cut short).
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

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsPage(const QVariantMap& profile_data, QWidget* parent = nullptr);
  ~SettingsPage() override;

  void set_profile(const QVariantMap& profile_data);

 public Q_SLOTS:
  void update_network_status(int ping);
  // A synchronisation ended: the counts of that profile may have changed.
  void on_sync_finished(qint64 profile_id);

 Q_SIGNALS:
  void logout_requested();
  void delete_requested();
  void settings_changed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private Q_SLOTS:
  void on_language_changed(const QString& text);
  void on_home_content_changed(const QString& text);
  void on_delete_clicked();

 private:
  friend class SettingsPageProbe;

  static const QStringList& home_content_entries();
  void take_profile();
  void setup_ui();
  void refresh_counts();
  void stop_monitor();

  QVariantMap profile_data;
  NetworkMonitor* monitor = nullptr;

  // Language entries: the name shown, the code stored.
  const QList<QPair<QString, QString>> lang_map;

  // Widgets of the current build.
  QLabel* status_icon = nullptr;
  QLabel* ping_label = nullptr;
  QComboBox* lang_combo = nullptr;
  QComboBox* home_combo = nullptr;
  QPushButton* logout_btn = nullptr;
  QPushButton* delete_btn = nullptr;
  QLabel* name_label = nullptr;
  QLabel* username_label = nullptr;
  QLabel* channels_count = nullptr;
  QLabel* movies_count = nullptr;
  QLabel* series_count = nullptr;

  QScrollArea* scroll_ = nullptr;
  quint64 monitor_generation_ = 0;
};

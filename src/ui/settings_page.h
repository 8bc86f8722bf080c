#pragma once
// Settings page: the server's reachability, the profile card with its
// catalogue counts, the language and home-content choices, logout and delete.
// The reachability probe runs on its own thread, NetworkMonitor (core).

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class NetworkMonitor;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsPage(const QVariantMap& profile_data, QWidget* parent = nullptr);
  ~SettingsPage() override;

  void set_profile(const QVariantMap& profile_data);
  // The authentication reply of a profile's latest successful check; shown
  // (expiry, connections) while that profile is on the page.
  void set_account(qint64 profile_id, const QVariantMap& auth_data);

 public Q_SLOTS:
  void update_network_status(int ping);
  // A synchronisation ended: the counts of that profile may have changed.
  void on_sync_finished(qint64 profile_id);
  // A guide import of that profile ended: its count of channels with a guide may have changed.
  void on_guide_updated(qint64 profile_id);

 Q_SIGNALS:
  void logout_requested();
  void delete_requested();
  void settings_changed();
  // "Refresh guide" was clicked.
  void guide_refresh_requested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private Q_SLOTS:
  void on_language_changed(const QString& text);
  void on_home_content_changed(const QString& text);
  void on_delete_clicked();
  void on_guide_switched(bool on);

 private:
  friend class SettingsPageProbe;

  static const QStringList& home_content_entries();
  void take_profile();
  void setup_ui();
  void refresh_counts();
  void add_guide_card(QVBoxLayout* column);
  void refresh_guide_count();
  void stop_monitor();
  void show_network_status(int ping);
  void show_account();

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
  QCheckBox* guide_switch = nullptr;
  QLabel* guide_count = nullptr;
  QPushButton* guide_refresh_btn = nullptr;
  QLabel* expiry_label = nullptr;
  QLabel* connections_label = nullptr;

  // The latest probe verdict for this profile's server, shown again after a rebuild.
  std::optional<int> last_ping_;
  std::optional<qint64> account_profile_;
  QVariantMap account_;

  QScrollArea* scroll_ = nullptr;
  quint64 monitor_generation_ = 0;
};

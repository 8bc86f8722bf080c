#pragma once
// Settings page. Placeholder with the members the window uses.
#include <QVariantMap>
#include <QWidget>

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsPage(const QVariantMap& profile_data, QWidget* parent = nullptr);
  void set_profile(const QVariantMap& profile_data);

  QVariantMap profile_data;

 Q_SIGNALS:
  void logout_requested();
  void delete_requested();
  void settings_changed();
};

/*
 * Shows tests what the settings page currently displays and the monitor behind it. Each accessor
 * returns the page's member as it stands at the call, so widgets fetched before the page is
 * rebuilt should be fetched again afterwards. The page is not owned and must outlive the probe.
 */
#pragma once
// Reads the settings page's private parts: the profile it shows, its monitor
// and the widgets of its current build.
#include <QVariantMap>

#include "ui/settings_page.h"

class SettingsPageProbe {
 public:
  explicit SettingsPageProbe(SettingsPage* page) : p_(page) {}

  // Refers to the page's own map, so a test that compares before and after must take a copy first.
  const QVariantMap& profile_data() const { return p_->profile_data; }
  NetworkMonitor* monitor() const { return p_->monitor; }
  QLabel* status_icon() const { return p_->status_icon; }
  QLabel* ping_label() const { return p_->ping_label; }
  QComboBox* lang_combo() const { return p_->lang_combo; }
  QComboBox* home_combo() const { return p_->home_combo; }
  QPushButton* logout_btn() const { return p_->logout_btn; }
  QPushButton* delete_btn() const { return p_->delete_btn; }
  QLabel* name_label() const { return p_->name_label; }
  QLabel* username_label() const { return p_->username_label; }
  QLabel* channels_count() const { return p_->channels_count; }
  QLabel* movies_count() const { return p_->movies_count; }
  QLabel* series_count() const { return p_->series_count; }
  QCheckBox* guide_switch() const { return p_->guide_switch; }
  QLabel* guide_count() const { return p_->guide_count; }
  QPushButton* guide_refresh_btn() const { return p_->guide_refresh_btn; }
  QLabel* expiry_label() const { return p_->expiry_label; }
  QLabel* connections_label() const { return p_->connections_label; }

 private:
  SettingsPage* p_;
};

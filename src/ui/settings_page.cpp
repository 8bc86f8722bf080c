#include "ui/settings_page.h"

SettingsPage::SettingsPage(const QVariantMap& profile, QWidget* parent)
    : QWidget(parent), profile_data(profile) {}

void SettingsPage::set_profile(const QVariantMap& profile) { profile_data = profile; }

#pragma once
// Live TV page. Placeholder with the members the window uses.
#include <QVariantMap>
#include <QWidget>

#include <optional>

class VLCPlayerWidget;

class LivePage : public QWidget {
  Q_OBJECT
 public:
  explicit LivePage(QWidget* parent = nullptr);

  std::optional<qint64> profile_id;
  VLCPlayerWidget* player = nullptr;

  void set_profile(qint64 profile_id);
  void load_categories();
  void load_data();
  void play_item(const QVariantMap& item);
};

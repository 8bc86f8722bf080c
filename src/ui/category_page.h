#pragma once
// Poster grid of one catalogue table (movies; series derive from it).
// Placeholder with the members the window uses.
#include <QStackedWidget>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class VLCPlayerWidget;

class CategoryPage : public QWidget {
  Q_OBJECT
 public:
  CategoryPage(const QString& table_name, const QString& type, QWidget* parent = nullptr);

  QString table_name;
  QString type;
  std::optional<qint64> profile_id;
  QStackedWidget* stack = nullptr;
  VLCPlayerWidget* player = nullptr;

  void set_profile(qint64 profile_id);
  virtual void load_categories();
  virtual void load_data(bool reset = true);
  virtual void show_details(const QVariantMap& item);
};

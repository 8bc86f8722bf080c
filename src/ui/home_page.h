#pragma once
// Home page: featured banner and poster rows. Only the members the window
// uses exist so far; the rows are not built yet.
#include <QVariantMap>
#include <QWidget>

#include <optional>

class HomePage : public QWidget {
  Q_OBJECT
 public:
  explicit HomePage(QWidget* parent = nullptr);

  std::optional<qint64> profile_id;
  void load_favorites(qint64 profile_id);

 Q_SIGNALS:
  void item_clicked(const QVariantMap& item, const QString& item_type);
};

#pragma once
// A small popup with one programme's details, opened from the guide grid for
// a programme that is not on air.
#include <QFrame>

#include "database/guide_store.h"

class QLabel;

class ProgrammePopup : public QFrame {
  Q_OBJECT
 public:
  explicit ProgrammePopup(QWidget* parent = nullptr);

  // Fills the popup and shows it with its top-left corner at `global_pos`,
  // kept on the screen.
  void show_programme(const QString& channel_name, const db::guide::Programme& programme,
                      const QPoint& global_pos);

 private:
  friend class ProgrammePopupProbe;

  QLabel* title_label = nullptr;
  QLabel* time_label = nullptr;
  QLabel* extra_label = nullptr;
  QLabel* desc_label = nullptr;
};

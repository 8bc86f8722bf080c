#pragma once
// Placeholder until the libVLC player lands: the public surface pages use.
#include <QWidget>

class VLCPlayerWidget : public QWidget {
  Q_OBJECT
 public:
  explicit VLCPlayerWidget(QWidget* parent = nullptr);
  void play(const QString& url);
  void stop();
  void pause();
  void set_favorite_state(bool is_fav);

 Q_SIGNALS:
  void favorite_toggled();
  void full_screen_toggled(bool on);
};

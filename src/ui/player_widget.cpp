#include "ui/player_widget.h"

VLCPlayerWidget::VLCPlayerWidget(QWidget* parent) : QWidget(parent) {}
void VLCPlayerWidget::play(const QString&) {}
void VLCPlayerWidget::stop() {}
void VLCPlayerWidget::pause() {}
void VLCPlayerWidget::set_favorite_state(bool) {}

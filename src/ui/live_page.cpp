#include "ui/live_page.h"

#include "ui/player_widget.h"

#include <QVBoxLayout>

LivePage::LivePage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  player = new VLCPlayerWidget;
  layout->addWidget(player);
}

void LivePage::set_profile(qint64 id) {
  profile_id = id;
  load_categories();
  load_data();
}
void LivePage::load_categories() {}
void LivePage::load_data() {}
void LivePage::play_item(const QVariantMap&) {}

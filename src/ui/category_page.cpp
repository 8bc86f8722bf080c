#include "ui/category_page.h"

#include "ui/player_widget.h"

#include <QLabel>
#include <QVBoxLayout>

CategoryPage::CategoryPage(const QString& table, const QString& section_type, QWidget* parent)
    : QWidget(parent), table_name(table), type(section_type) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack = new QStackedWidget;
  stack->addWidget(new QWidget);  // 0: browsing view
  player = new VLCPlayerWidget;
  stack->addWidget(player);  // 1: player view
  layout->addWidget(stack);
}

void CategoryPage::set_profile(qint64 id) {
  profile_id = id;
  load_categories();
  load_data();
}
void CategoryPage::load_categories() {}
void CategoryPage::load_data(bool) {}
void CategoryPage::show_details(const QVariantMap&) {}

#include "ui/home_page.h"

HomePage::HomePage(QWidget* parent) : QWidget(parent) {}

void HomePage::load_favorites(qint64 id) { profile_id = id; }

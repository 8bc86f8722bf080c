#pragma once
#include "ui/category_page.h"

class SeriesPage : public CategoryPage {
  Q_OBJECT
 public:
  explicit SeriesPage(QWidget* parent = nullptr);
};

#include "ui/series_page.h"

SeriesPage::SeriesPage(QWidget* parent) : CategoryPage("series", "series", parent) {}

#pragma once
// The application's dark theme, set once on the main window.
#include <QFont>
#include <QString>

extern const QString STYLESHEET;
// The font the theme gives most text (its QWidget family, its QLabel size).
QFont theme_font();

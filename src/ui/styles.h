#pragma once
// The application's dark theme, set once on the main window.
#include <QString>

extern const QString STYLESHEET;

#pragma once
// Names fitted to the room they are drawn in: wrapped at word breaks into at
// most `max_lines` lines, the last one cut with "…" when the rest does not fit.
#include <QFont>
#include <QString>

namespace text_fit {

// The lines joined by '\n'; a word wider than the whole width is cut with "…".
QString fit_lines(const QString& text, const QFont& font, int width, int max_lines);

}  // namespace text_fit

#pragma once
// Names fitted to the room they are drawn in: wrapped at word breaks into at
// most `max_lines` lines, the last one cut with "…" when the rest does not fit.
#include <QFont>
#include <QString>

class QLabel;

namespace text_fit {

// The lines joined by '\n'; a word wider than the whole width is cut with "…".
QString fit_lines(const QString& text, const QFont& font, int width, int max_lines);

// Keeps a leading-aligned label's text on the page's leading side. Plain text
// is otherwise aligned by its own script, so a Latin title in an Arabic page
// would stand on the left. Follows later changes of the layout direction.
void keep_leading_side(QLabel* label);

}  // namespace text_fit

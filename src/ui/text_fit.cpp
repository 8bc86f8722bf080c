/*
 * Breaks a text into a limited number of lines that fit a width, and pins a label's text to the
 * side where its page starts reading. The two helpers share no state.
 */
#include "ui/text_fit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTextLayout>

namespace text_fit {

QString fit_lines(const QString& text, const QFont& font, int width, int max_lines) {
  const QString simple = text.simplified();
  if (width <= 0 || max_lines <= 0) return QString();
  const QFontMetrics metrics(font);
  QTextLayout layout(simple, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const int start = line.textStart();
    if (lines.size() == max_lines - 1) {
      // The last line takes the rest of the text, cut to the width.
      lines << metrics.elidedText(simple.mid(start), Qt::ElideRight, width);
      break;
    }
    // Word wrap does not split a word, so one wider than the width gets a line to itself and is
    // cut here.
    lines << metrics.elidedText(simple.mid(start, line.textLength()).trimmed(), Qt::ElideRight, width);
  }
  layout.endLayout();
  return lines.join(QLatin1Char('\n'));
}

namespace {

// The label is its parent, so it is deleted together with the label.
class LeadingSide : public QObject {
 public:
  explicit LeadingSide(QLabel* label) : QObject(label), label_(label) {
    apply();
    label->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutDirectionChange) apply();
    // The label still has to handle the event itself.
    return false;
  }

 private:
  void apply() {
    const Qt::Alignment vertical = label_->alignment() & Qt::AlignVertical_Mask;
    const Qt::Alignment side = label_->isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
    // AlignAbsolute stops Qt from mirroring the side a second time in a right-to-left layout.
    label_->setAlignment(vertical | Qt::AlignAbsolute | side);
  }

  QLabel* label_;
};

}  // namespace

void keep_leading_side(QLabel* label) { new LeadingSide(label); }

}  // namespace text_fit

/*
 * Fills a vertical strip with one flat button per entry of letters() and reports a click through
 * letter_chosen, with the text to jump to. It keeps no state and does no jumping itself; that is
 * left to whoever receives the signal.
 */
#include "ui/letter_bar.h"

#include "ui/ui_text.h"

#include <QToolButton>
#include <QVBoxLayout>

LetterBar::LetterBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LetterBar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 4, 0);
  column->setSpacing(0);
  for (const QString& letter : letters()) {
    auto* button = new QToolButton(this);
    button->setText(letter);
    if (letter == QLatin1String("#")) ui_text::action(button, "jump_digits");
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // keys stay with the grid
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { color: #aaa; font-size: 10px; padding: 0px 4px; border: none; }"
        "QToolButton:hover { color: white; }"
        "QToolButton:disabled { color: #444; }"));
    // "#" jumps to the digits, which sort before the letters.
    const QString target = letter == QLatin1String("#") ? QStringLiteral("0") : letter;
    // The target is captured by value, since it is gone by the time a button is clicked.
    connect(button, &QToolButton::clicked, this, [this, target] { emit letter_chosen(target); });
    column->addWidget(button);
  }
  // The stretch takes the spare height, so the buttons stay packed at the top.
  column->addStretch();
}

QStringList LetterBar::letters() {
  QStringList out{QStringLiteral("#")};
  for (char c = 'A'; c <= 'Z'; ++c) out << QString(QChar(c));
  return out;
}

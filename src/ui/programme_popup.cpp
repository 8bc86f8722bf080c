/*
 * Fills a frameless popup with one programme's title, times, extra facts and description, then
 * places it near a given point. The labels are built once and refilled on each showing, so every
 * text and visibility is set anew. Size comes before position, because keeping the popup on the
 * screen needs its final width and height.
 */
#include "ui/programme_popup.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/ui_text.h"
#include "utils/screen_text.h"

namespace {

QLabel* text_label(QWidget* parent, const char* style) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // guide texts are never markup
  label->setWordWrap(true);
  label->setStyleSheet(QString::fromLatin1(style));
  return label;
}

}  // namespace

// Qt::Popup makes this a window of its own even with a parent, and a click outside closes it.
ProgrammePopup::ProgrammePopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("ProgrammePopup"));
  setStyleSheet(QStringLiteral(
      "#ProgrammePopup { background-color: #1a1a2e; border: 1px solid #7b2cbf; }"));
  // With the width fixed, long texts wrap and only the height varies.
  setFixedWidth(360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  title_label = text_label(this, "color: white; font-size: 16px; font-weight: bold;");
  time_label = text_label(this, "color: #7b2cbf; font-size: 13px; font-weight: bold;");
  extra_label = text_label(this, "color: #ccc; font-size: 12px;");
  desc_label = text_label(this, "color: #aaa; font-size: 13px;");
  layout->addWidget(title_label);
  layout->addWidget(time_label);
  layout->addWidget(extra_label);
  layout->addWidget(desc_label);
}

void ProgrammePopup::show_programme(const QString& channel_name, const db::guide::Programme& p,
                                    const QPoint& global_pos) {
  title_label->setText(screen_text::line(p.title));
  const QDateTime start = QDateTime::fromSecsSinceEpoch(p.start);
  const QDateTime stop = QDateTime::fromSecsSinceEpoch(p.stop);
  const QLocale locale = ui_text::locale();  // day and month names in the chosen language
  // Times are in the local time zone, as in "Mon 3 Mar  20:15 – 21:00  ·  Channel". The end has no
  // day, even when it falls after midnight.
  time_label->setText(locale.toString(start, QStringLiteral("ddd d MMM  HH:mm")) +
                      QStringLiteral(" \u2013 ") + locale.toString(stop, QStringLiteral("HH:mm")) +
                      QStringLiteral("  \u00b7  ") + screen_text::line(channel_name));
  QStringList extra;
  for (const QString& part : {p.sub_title, p.episode_num, p.category}) {
    if (!part.isEmpty()) extra << screen_text::line(part);
  }
  extra_label->setText(extra.join(QStringLiteral("  \u00b7  ")));
  // Hidden when empty, so that the layout leaves no gap for it.
  extra_label->setVisible(!extra.isEmpty());
  desc_label->setText(screen_text::block(p.description));
  desc_label->setVisible(!p.description.isEmpty());
  adjustSize();
  QPoint at = global_pos;
  if (const QScreen* screen = QGuiApplication::screenAt(global_pos)) {
    const QRect area = screen->availableGeometry();
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp does
    // not allow. On a screen spanning 0 to 1919, a popup 360 wide goes no further right than 1559.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
  }
  move(at);
  show();
}

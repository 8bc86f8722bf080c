// Names fitted to their room: whole words per line, "…" where the rest does
// not fit, never wider than the room.
#include "ui/text_fit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QStringList>

namespace {

TEST(TextFit, WrapsAtWordsAndElidesTheLastLine) {
  QFont font;
  font.setPixelSize(14);
  const QFontMetrics metrics(font);
  const QString ellipsis = QStringLiteral("\u2026");
  const QString long_name = QStringLiteral("Sky Sports Premier League Extra Wide Backup Feed");
  struct Case {
    const char* name;
    QString text;
    int width;
    int lines;
    bool elided;
  } cases[] = {
      {"fits on one line", QStringLiteral("BBC One"), 300, 1, false},
      {"one line, too long", long_name, metrics.horizontalAdvance(long_name) / 3, 1, true},
      {"two lines, still too long", long_name, metrics.horizontalAdvance(long_name) / 3, 2, true},
      {"two lines, enough room", long_name, metrics.horizontalAdvance(long_name) / 2 + 60, 2, false},
      {"one word wider than the room", QStringLiteral("Supercalifragilisticexpialidocious"), 60, 2, true},
      {"spaces and line breaks fold", QStringLiteral("  A \n  B  "), 300, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString shown = text_fit::fit_lines(c.text, font, c.width, c.lines);
    const QStringList lines = shown.split(QLatin1Char('\n'));
    EXPECT_LE(lines.size(), c.lines);
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), c.width) << line.toStdString();
    EXPECT_EQ(shown.endsWith(ellipsis), c.elided) << shown.toStdString();
    // Every line but the cut one holds whole words of the name, in order.
    const QStringList words = c.text.simplified().split(QLatin1Char(' '));
    QStringList seen;
    for (int i = 0; i < lines.size(); ++i) {
      if (lines[i].endsWith(ellipsis)) break;
      seen << lines[i].split(QLatin1Char(' '));
    }
    EXPECT_EQ(seen, words.mid(0, seen.size()));
    if (!c.elided) {
      EXPECT_EQ(seen, words);
    }
  }
  EXPECT_TRUE(text_fit::fit_lines(long_name, font, 0, 2).isEmpty());
}

// The columns where a label's white text is drawn.
std::pair<int, int> drawn_span(QLabel& label) {
  const QImage shot = label.grab().toImage();
  int first = -1, last = -1;
  for (int x = 0; x < shot.width(); ++x) {
    for (int y = 0; y < shot.height(); ++y) {
      if (qGray(shot.pixel(x, y)) > 160) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

TEST(TextFit, ALatinTextStaysOnTheLeadingSideOfEitherDirection) {
  QLabel label(QStringLiteral("Distant Machine 3"));
  label.setStyleSheet(QStringLiteral("background: black; color: white; font-size: 16px;"));
  label.resize(400, 30);
  text_fit::keep_leading_side(&label);
  for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight, Qt::RightToLeft}) {
    QApplication::setLayoutDirection(direction);
    const auto [first, last] = drawn_span(label);
    ASSERT_GE(first, 0);
    if (direction == Qt::RightToLeft) {
      EXPECT_GT(first, 200) << "on the right";
      EXPECT_GE(last, 390);
    } else {
      EXPECT_LT(first, 10) << "on the left";
      EXPECT_LT(last, 200);
    }
    EXPECT_TRUE(label.alignment() & Qt::AlignVCenter) << "the vertical alignment is kept";
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace

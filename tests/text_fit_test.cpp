// Names fitted to their room: whole words per line, "…" where the rest does
// not fit, never wider than the room.
#include "ui/text_fit.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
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

}  // namespace

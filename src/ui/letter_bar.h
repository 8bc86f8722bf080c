#pragma once
// A column of letters beside a grid: a click asks to jump to the first name
// that starts with it.
#include <QString>
#include <QWidget>

class LetterBar : public QWidget {
  Q_OBJECT
 public:
  explicit LetterBar(QWidget* parent = nullptr);

  // "#" stands for names starting with a digit.
  static QStringList letters();

 signals:
  void letter_chosen(const QString& letter);
};

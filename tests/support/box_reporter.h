#pragma once
// For the child programs of tests: writes each modal message box that opens
// to standard error as BOX[title][text] and closes it, so the parent test
// reads what the user would have been shown.
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <iostream>

class BoxReporter {
 public:
  BoxReporter() {
    QObject::connect(&closer_, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        std::cerr << "BOX[" << box->windowTitle().toStdString() << "][" << box->text().toStdString() << "]"
                  << std::endl;
        box->done(0);
      }
    });
    closer_.start(50);
  }

 private:
  QTimer closer_;
};

// A process that lets an exception escape a slot, for the failure-hook test.
// It closes the "Application Error" box by itself and reports what it showed.
#include "app_controller.h"

#include <QMessageBox>
#include <QTimer>

#include <iostream>
#include <stdexcept>

int main(int argc, char** argv) {
  install_exception_hook();
  TavikApplication app(argc, argv);
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::cerr << "BOX[" << box->windowTitle().toStdString() << "][" << box->text().toStdString() << "]"
                << std::endl;
      box->done(0);
    }
  });
  closer.start(50);
  QTimer::singleShot(0, [] { throw std::runtime_error("boom in a slot"); });
  return app.exec();
}

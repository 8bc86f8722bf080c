// The program's own start-up (AppController) in the working directory, with
// every message box reported on standard error and answered, so a test can
// run it as a second copy of the program.
#include "app_controller.h"

#include <QMessageBox>
#include <QTimer>

#include <iostream>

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
  AppController controller;
  controller.start();
  return app.exec();
}

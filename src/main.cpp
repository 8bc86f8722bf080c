#include "app_controller.h"

int main(int argc, char** argv) {
  install_exception_hook();
  TavikApplication app(argc, argv);
  AppController controller;
  try {
    controller.start();
  } catch (...) {
    report_current_exception();
  }
  return app.exec();
}

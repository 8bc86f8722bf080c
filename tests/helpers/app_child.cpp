// The program's own start-up (AppController) in the working directory, with
// every message box reported on standard error and answered, so a test can
// run it as a second copy of the program.
#include "../support/box_reporter.h"
#include "app_controller.h"

int main(int argc, char** argv) {
  install_exception_hook();
  TavikApplication app(argc, argv);
  const BoxReporter boxes;
  AppController controller;
  controller.start();
  return app.exec();
}

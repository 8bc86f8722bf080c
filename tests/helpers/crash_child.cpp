// A process that lets an exception escape a slot, for the failure-hook test.
// It closes the "Application Error" box by itself and reports what it showed.
#include "../support/box_reporter.h"
#include "app_controller.h"

#include <QTimer>

#include <stdexcept>

int main(int argc, char** argv) {
  install_exception_hook();
  TavikApplication app(argc, argv);
  const BoxReporter boxes;
  QTimer::singleShot(0, [] { throw std::runtime_error("boom in a slot"); });
  return app.exec();
}

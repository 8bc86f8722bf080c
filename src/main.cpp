#include "app_controller.h"

#include <iostream>

int main(int argc, char** argv) {
  install_exception_hook();
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const StartOptions options = parse_command_line(arguments);
  switch (options.action) {
    case StartOptions::Action::Help:
    case StartOptions::Action::Version:
      std::cout << options.text.toStdString() << std::flush;
      return 0;
    case StartOptions::Action::Error:
      std::cerr << options.text.toStdString() << std::flush;
      return 2;
    case StartOptions::Action::Run:
      break;
  }
  if (!options.data_dir.isEmpty() && !enter_data_dir(options.data_dir)) {
    std::cerr << "Error: cannot use the data directory " << options.data_dir.toStdString() << std::endl;
    return 1;
  }

  TavikApplication app(argc, argv);
  AppController controller;
  try {
    controller.start();
  } catch (...) {
    report_current_exception();
  }
  return app.exec();
}

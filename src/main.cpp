/*
 * Starts the program: turns the command line into options, answers help, version and errors at
 * once with exit code 0 or 2, and otherwise enters the data directory and runs the event loop.
 */
#include "app_controller.h"
#include "utils/diagnostics.h"


int main(int argc, char** argv) {
  install_exception_hook();
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const StartOptions options = parse_command_line(arguments);
  switch (options.action) {
    case StartOptions::Action::Help:
    case StartOptions::Action::Version:
      diag::write(options.text.toStdString(), diag::Stream::out, false);
      return 0;
    case StartOptions::Action::Error:
      diag::write(options.text.toStdString(), diag::Stream::err, false);
      return 2;
    case StartOptions::Action::Run:
      break;
  }
  if (!options.data_dir.isEmpty() && !enter_data_dir(options.data_dir)) {
    diag::write("Error: cannot use the data directory " + options.data_dir.toStdString(), diag::Stream::err);
    return 1;
  }

  StoreOpening opening;
  TavikApplication app(argc, argv);
  AppController controller;
  try {
    controller.start(opening);
  } catch (...) {
    report_current_exception();
  }
  // Reached even when start threw: the exception is reported first and the event loop still runs.
  return app.exec();
}

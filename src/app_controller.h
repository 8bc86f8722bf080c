#pragma once
// Process start-up: the application object that routes escaped failures to
// one hook, and the controller that opens the main window.
#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <string>

class MainWindow;

// Prints the failure, shows "Application Error" when the application exists,
// and ends the process with status 1. Never returns.
[[noreturn]] void exception_hook(const std::string& kind, const std::string& message,
                                 const std::string& trace);
// Routes std::terminate (a failure nothing caught) to exception_hook.
void install_exception_hook();
// Calls exception_hook for the exception being handled; use inside catch.
[[noreturn]] void report_current_exception();

// What the command line asks for. Decided before the application object exists,
// so --help, --version and a wrong option work without a display.
struct StartOptions {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  QString data_dir;  // where profiles.db lives; empty: the working directory
  QString text;      // the help, version or error text to print
};
StartOptions parse_command_line(const QStringList& arguments);
// Creates dir and makes it the working directory, so profiles.db lands there.
bool enter_data_dir(const QString& dir);

// Opens the store (init_db). A file it will not write to is told in a box and
// on standard output and left as it is; the user then quits (false) or starts
// with a new file once the old one is moved aside (true).
bool open_profile_store();

class TavikApplication : public QApplication {
  Q_OBJECT
 public:
  TavikApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

class AppController : public QObject {
  Q_OBJECT
 public:
  explicit AppController(QObject* parent = nullptr);
  ~AppController() override;

  void start();
  void show_main(const std::optional<QVariantMap>& profile);

  QPointer<MainWindow> main_window;
};

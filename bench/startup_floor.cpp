// The least a Qt Widgets program does before its window is on screen: a main
// window with a label, shown and exposed. Prints "mapped" then and quits.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
  window.resize(1024, 600);
  window.show();
  while (!window.windowHandle() || !window.windowHandle()->isExposed()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  std::fputs("mapped\n", stdout);
  std::fflush(stdout);
  return 0;
}

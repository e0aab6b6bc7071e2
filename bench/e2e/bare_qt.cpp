// The yardstick for an idle program on the same toolkit: a Qt Widgets
// application with one 10 ms timer and nothing else.
#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start(10);
  return QApplication::exec();
}

// The message pump on Qt's event loop.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/pump/Pump.h"

namespace velko::pump {

void ProcessPending() {
  if (!QCoreApplication::instance()) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ProcessFor(int ms) {
  if (!QCoreApplication::instance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  // A single-shot timer bounds the wait; any event ends it sooner.
  QTimer guard;
  guard.setSingleShot(true);
  guard.start(ms < 0 ? 0 : ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace velko::pump

#pragma once

#include <QObject>

class QSocketNotifier;

namespace korvane {

// Ends the program on SIGTERM, SIGINT and SIGHUP (unless SIGHUP was ignored
// when it was installed, as under nohup) the way closing the main window
// does: the handler only writes a byte to a socket pair; the GUI thread reads
// it and quits every event loop (nested dialog loops too), so the exit path
// stops the service and saves the profile. One instance per process.
class SignalQuitter : public QObject {
  Q_OBJECT

 public:
  explicit SignalQuitter(QObject* parent = nullptr);
  // Restores the previous handlers and closes the pair.
  ~SignalQuitter() override;

  // False when the pair or the handlers could not be set up.
  bool Install();

  // The number of the last signal received (0: none yet).
  int LastSignal() const { return lastSignal_; }

 signals:
  void signalled(int signalNumber);

 private:
  void OnReadable();

  QSocketNotifier* notifier_ = nullptr;
  int lastSignal_ = 0;
  bool installed_ = false;
};

}  // namespace korvane

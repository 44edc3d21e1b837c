#include "shell/SignalQuitter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace korvane {

namespace {

int gPair[2] = {-1, -1};  // [0] written by the handler, [1] read by the GUI thread
struct sigaction gOldTerm;
struct sigaction gOldInt;
struct sigaction gOldHup;
bool gHupTaken = false;

void OnSignal(int signalNumber) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // Async-signal-safe; when the pair is full a quit is pending anyway.
  (void)!::send(gPair[0], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  errno = saved;
}

}  // namespace

SignalQuitter::SignalQuitter(QObject* parent) : QObject(parent) {}

SignalQuitter::~SignalQuitter() {
  if (!installed_) return;
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  ::sigaction(SIGINT, &gOldInt, nullptr);
  if (gHupTaken) ::sigaction(SIGHUP, &gOldHup, nullptr);
  gHupTaken = false;
  delete notifier_;
  ::close(gPair[0]);
  ::close(gPair[1]);
  gPair[0] = gPair[1] = -1;
}

bool SignalQuitter::Install() {
  if (installed_ || gPair[0] != -1) return false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPair) != 0) {
    gPair[0] = gPair[1] = -1;
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, &gOldTerm) != 0 ||
      ::sigaction(SIGINT, &action, &gOldInt) != 0) {
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    ::close(gPair[0]);
    ::close(gPair[1]);
    gPair[0] = gPair[1] = -1;
    return false;
  }
  // The terminal that started the program going away sends SIGHUP, whose
  // default would end it without saving. Started under nohup the signal is
  // ignored, and stays so: the program outlives its terminal as asked.
  ::sigaction(SIGHUP, nullptr, &gOldHup);
  if (gOldHup.sa_handler != SIG_IGN) gHupTaken = ::sigaction(SIGHUP, &action, nullptr) == 0;
  notifier_ = new QSocketNotifier(gPair[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalQuitter::OnReadable);
  installed_ = true;
  return true;
}

void SignalQuitter::OnReadable() {
  unsigned char bytes[16];
  ssize_t n;
  while ((n = ::recv(gPair[1], bytes, sizeof bytes, 0)) > 0) lastSignal_ = bytes[n - 1];
  emit signalled(lastSignal_);
  // exit() rather than quit(): it ends every running event loop of the GUI
  // thread, a modal dialog's included, without asking any window first.
  QCoreApplication::exit(0);
}

}  // namespace korvane

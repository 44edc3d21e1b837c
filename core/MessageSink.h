#pragma once
// Start-up and shut-down problems are reported through this interface: the
// desktop program shows a message box with the matching icon, the headless
// server writes the text to standard error. Texts are UTF-8.

#include <string>

namespace korvane {

enum class MessageIcon {
  kWarning,  // exclamation icon: the proxy goes on
  kError,    // stop icon: something failed
};

// Who reads the texts: the desktop program's user, who has the Options
// dialog, or the reader of korvane-server's standard error, who edits the
// profile.
enum class MessageAudience {
  kDesktop,
  kTerminal,
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // The texts that tell what to fix say it the reader's way.
  virtual MessageAudience audience() const { return MessageAudience::kDesktop; }
  // Shows `text` and returns when the user has seen it (a modal box) or at once.
  virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;

  // Shows `text` through `sink`, or writes it and a line end to standard
  // error when there is no sink.
  static void Deliver(MessageSink* sink, const std::string& text, MessageIcon icon);
};

}  // namespace korvane

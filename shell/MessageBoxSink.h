#pragma once

#include <QString>

#include <string>

#include "core/MessageSink.h"

class QWidget;

namespace korvane {

// Shows the service's and the program's messages as modal message boxes titled
// "Korvane" with an OK button and the warning or the stop icon. Called from
// another thread, the box is queued onto the GUI thread and the caller does not
// wait for it.
class MessageBoxSink : public MessageSink {
 public:
  explicit MessageBoxSink(QWidget* parent = nullptr) : parent_(parent) {}

  void ShowMessage(const std::string& text, MessageIcon icon) override;

  // The text a box shows for `text`: the service's message texts in the
  // language of the loaded translation, any other text as it is.
  static QString ShownText(const std::string& text);

  // The window the boxes are shown over (none: a box of its own).
  void SetParent(QWidget* parent) { parent_ = parent; }

 private:
  QWidget* parent_;
};

}  // namespace korvane

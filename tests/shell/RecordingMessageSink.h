#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/MessageSink.h"

namespace korvane {

// Keeps every message instead of showing a box.
class RecordingMessageSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    messages.emplace_back(text, icon);
  }
  std::vector<std::pair<std::string, MessageIcon>> messages;
};

}  // namespace korvane

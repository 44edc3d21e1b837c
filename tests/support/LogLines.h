#pragma once

#include <string>
#include <string_view>

#include "log/LogView.h"

namespace korvane::ktest {

// A log view that keeps every text appended to it, for a test on one thread.
class LogLines : public LogView {
 public:
  void AppendText(std::string_view text) override { text_.append(text); }
  std::string text_;
};

}  // namespace korvane::ktest

/*
 * Hands a message to its sink, or to stderr, where the icon is dropped.
 */
#include "core/MessageSink.h"

#include <cstdio>

namespace korvane {

void MessageSink::Deliver(MessageSink* sink, const std::string& text, MessageIcon icon) {
  if (sink != nullptr) {
    sink->ShowMessage(text, icon);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

}  // namespace korvane

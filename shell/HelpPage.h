#pragma once

#include <QString>

namespace korvane {

// The short manual shipped inside the program. It is written out as an HTML
// file, so that the user's browser can open it, into a directory of the
// user's own (not a shared temporary one).
class HelpPage {
 public:
  // The file name inside the help directory.
  static constexpr const char* kFileName = "korvane-help.html";

  // The user's data directory for this program.
  static QString DefaultDirectory();

  // The manual's HTML text.
  static QByteArray Content();

  // Writes the manual into `dir` (created when missing) unless an identical
  // copy is already there. The file's path, or empty when it cannot be written.
  static QString Write(const QString& dir);
};

}  // namespace korvane

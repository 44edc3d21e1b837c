#pragma once

#include <QTranslator>

// The desktop program's process-wide settings of its QApplication: the
// program's name and icon, the Japanese texts of the standard dialog buttons,
// and that closing the last window does not end the program by itself (the
// main window decides that). No display name is set: the window system would
// append it to every caption that does not already end with it, and the
// captions are to show exactly as written. Create once, after the
// QApplication and before any window; keep it alive for the run.
class ApplicationSetup {
 public:
  ApplicationSetup();

  ApplicationSetup(const ApplicationSetup&) = delete;
  ApplicationSetup& operator=(const ApplicationSetup&) = delete;

 private:
  QTranslator qtTexts_;
};

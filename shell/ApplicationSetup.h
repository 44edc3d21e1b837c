#pragma once

#include <QTranslator>

namespace korvane {

// The desktop program's process-wide settings of its QApplication: the
// program's name and icon, the language of its texts (Japanese, the source
// texts, with Qt's own Japanese for the standard dialog buttons; or English
// when the locale asks for it, see MessageLanguage::WantsEnglish),
// and that closing the last window does not end the program by itself (the
// main window decides that). No display name is set: the window system would
// append it to every caption that does not already end with it, and the
// captions are to show exactly as written. Create once, after the
// QApplication and before any window; keep it alive for the run.
class ApplicationSetup {
 public:
  // The language the locale asks for.
  ApplicationSetup();
  explicit ApplicationSetup(bool english);

  // True when the English translation is in use.
  bool English() const { return english_; }

  ApplicationSetup(const ApplicationSetup&) = delete;
  ApplicationSetup& operator=(const ApplicationSetup&) = delete;

 private:
  bool english_ = false;
  QTranslator qtTexts_;   // Qt's own texts in Japanese
  QTranslator ownTexts_;  // the program's texts in English
};

}  // namespace korvane

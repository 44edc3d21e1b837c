#pragma once

class QLineEdit;
class QString;
class QWidget;

namespace korvane {

// The length limit of a dialog's one text field, kept the way the dialog data
// exchange keeps it: typing stops at the limit, a longer text put in by the
// program (a preset, a chosen folder) is shown whole, and OK refuses it with a
// message naming the limit. Nothing is cut silently.
class FieldLimit {
 public:
  // Puts `text` into `edit` whole; typing is still limited to `limit`
  // characters while the text is within it.
  static void SetText(QLineEdit* edit, const QString& text, int limit);

  // True when `edit` holds at most `limit` characters. Otherwise shows the
  // refusal, puts the focus on the field with its text selected, and answers
  // false.
  static bool Check(QWidget* parent, QLineEdit* edit, int limit);
};

}  // namespace korvane

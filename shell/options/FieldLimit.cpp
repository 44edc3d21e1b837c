/*
 * Shows a text field's content whole even past its length limit and leaves the refusal to a later
 * check.
 */
#include "shell/options/FieldLimit.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QString>

#include <algorithm>

#include "shell/options/OptionsPlatform.h"

namespace korvane {

void FieldLimit::SetText(QLineEdit* edit, const QString& text, int limit) {
  // A line edit cuts what it is given to its maximum length.
  edit->setMaxLength(std::max(limit, static_cast<int>(text.size())));
  edit->setText(text);
}

bool FieldLimit::Check(QWidget* parent, QLineEdit* edit, int limit) {
  if (edit->text().size() <= limit) {
    // SetText may have raised the maximum to a longer text's length; once the text fits, typing is
    // held to the limit again.
    edit->setMaxLength(limit);
    return true;
  }
  OptionsPlatform::Current().Message(
      parent, QCoreApplication::translate("FieldLimit", "%1 文字以内で入力してください。").arg(limit),
      OptionsPlatform::Icon::kWarning);
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  return false;
}

}  // namespace korvane

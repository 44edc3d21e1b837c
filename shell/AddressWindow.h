#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace korvane {

// What the program shows when no browser could be started for an address
// of its own (the status page): the address, selectable, and a button that
// copies it to the clipboard, so that the user can open it by hand. Modeless;
// closing only hides it. GUI thread.
class AddressWindow : public QDialog {
  Q_OBJECT

 public:
  explicit AddressWindow(QWidget* parent = nullptr);

  // The address shown (and copied).
  void SetAddress(const QString& address);
  QString Address() const;

  QLineEdit* AddressField() const { return field_; }
  QPushButton* CopyButton() const { return copy_; }

 private:
  QLineEdit* field_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace korvane

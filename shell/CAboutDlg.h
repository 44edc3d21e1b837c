#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace korvane {

// The about box: caption "ﾊﾞｰｼﾞｮﾝ情報(Korvane)", the program's symbol, the
// version and purpose lines and an OK button. Shown modally.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  QLabel* IconLabel() const { return icon_; }
  QLabel* VersionLabel() const { return version_; }
  QLabel* PurposeLabel() const { return purpose_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  QLabel* icon_;
  QLabel* version_;
  QLabel* purpose_;
  QPushButton* ok_;
};

}  // namespace korvane

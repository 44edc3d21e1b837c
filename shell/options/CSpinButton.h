#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace korvane {

// An up-down control attached to a number edit field: its arrows (and the Up
// and Down keys in the field) step the field's decimal number by one, kept
// within the control's range. The field itself still accepts any text; the
// page checks the range when it is applied or left.
class CSpinButton : public QWidget {
  Q_OBJECT

 public:
  CSpinButton(QLineEdit* buddy, QWidget* parent = nullptr);

  void setRange(int lo, int hi);
  int minimum() const { return lo_; }
  int maximum() const { return hi_; }

  void stepBy(int steps);

  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* buddy_;
  QToolButton* up_;
  QToolButton* down_;
  int lo_ = 0;
  int hi_ = 100;
};

}  // namespace korvane

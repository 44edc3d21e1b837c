#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The path dialog (template 138): a label, a path field of at most 260
// characters and a "参照" button that puts a chosen folder into the field.
class CPathDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kLabelId = 1058;
  static constexpr int kPathId = 1061;
  static constexpr int kBrowseId = 1060;
  static constexpr int kMaxPath = 260;

  explicit CPathDialog(QWidget* parent = nullptr);

  // The three texts the caller sets before exec(); an empty caption keeps
  // "パス設定".
  void setCaption(const QString& caption);
  void setLabel(const QString& label);
  void setPath(const QString& path);
  QString path() const;

  // Runs the dialog; the edited path on OK, nothing on Cancel.
  std::optional<QString> run();

  // OK: a text over the limit is refused and the dialog stays open.
  void accept() override;

  QLineEdit* pathEdit() const { return edit_; }
  QLabel* label() const { return label_; }
  QPushButton* browseButton() const { return browse_; }

 private:
  void onBrowse();

  QLabel* label_;
  QLineEdit* edit_;
  QPushButton* browse_;
};

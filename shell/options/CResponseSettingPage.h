#pragma once

#include <vector>

#include "config/HeaderFilterEntry.h"
#include "shell/options/CPalisorPropertyPage.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace korvane {

// Sixth page, "レスポンスヘッダ": the response-field filter list, each named
// field either set to a value or deleted.
class CResponseSettingPage : public CPalisorPropertyPage {
  Q_OBJECT

 public:
  enum ControlId : int {
    kFieldList = 1050,    // list of field names
    kNewField = 1051,     // "新規(&N)"
    kChangeField = 1052,  // "変更(&E)"
    kDeleteField = 1053,  // "削除(&D)"
    kSetValue = 1054,     // radio: set the field to the value (deleteField 0)
    kRemove = 1055,       // radio: delete the field (deleteField 1)
    kValue = 1056,        // edit: the value to set
  };

  explicit CResponseSettingPage(QWidget* parent = nullptr);

  int load(ProxySettings& settings) override;
  int apply(ProxySettings& settings) override;
  void onActivated() override;

  // The page's own copy of the filter list, in list order.
  const std::vector<HeaderFilterEntry>& entries() const { return entries_; }

  void onNewField();
  void onChangeField();
  void onDeleteField();

 private:
  int selectedRow() const;
  void onSelectionChanged();
  // A click on either radio: the selected entry sets its field (0) or deletes it (1).
  void onDeleteFieldChosen(int deleteField);
  void onValueEdited(const QString& text);
  void showEntry(const HeaderFilterEntry& entry);
  void resetState();

  QListWidget* list_;
  QPushButton* new_;
  QPushButton* change_;
  QPushButton* delete_;
  QRadioButton* setValue_;
  QRadioButton* remove_;
  QLineEdit* value_;

  std::vector<HeaderFilterEntry> entries_;
};

}  // namespace korvane

#pragma once

#include <vector>

#include "config/DenyEntry.h"
#include "shell/options/CPalisorPropertyPage.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace korvane {

// Fourth page, "受信禁止URL": the refused URL prefixes and, per prefix, an
// extension filter that lets some data through.
class CAddrSettingPage : public CPalisorPropertyPage {
  Q_OBJECT

 public:
  enum ControlId : int {
    kUrlList = 1027,      // list of URL prefixes
    kNewUrl = 1028,       // "新規(&N)"
    kChangeUrl = 1029,    // "変更(&E)"
    kDeleteUrl = 1030,    // "削除(&D)"
    kExtensions = 1037,   // edit: the selected entry's extensions
    kPassOthers = 1038,   // radio: listed extensions refused (passListed 0)
    kPassListed = 1039,   // radio: only listed extensions pass (passListed 1)
  };

  explicit CAddrSettingPage(QWidget* parent = nullptr);

  int load(ProxySettings& settings) override;
  int apply(ProxySettings& settings) override;
  void onActivated() override;

  // The page's own copy of the deny list, in list order.
  const std::vector<DenyEntry>& entries() const { return entries_; }

  void onNewUrl();
  void onChangeUrl();
  void onDeleteUrl();

 private:
  int selectedRow() const;
  void onSelectionChanged();
  void onExtensionsEdited(const QString& text);
  // A click on either radio: the selected entry passes only its listed
  // extensions (true) or all but them (false).
  void onPassListedChosen(bool listed);
  // Both radios clear when the entry has no extensions, else the one of passListed.
  void showRadioState(const DenyEntry& entry);
  void clearRadios();

  QListWidget* list_;
  QPushButton* new_;
  QPushButton* change_;
  QPushButton* delete_;
  QLineEdit* extensions_;
  QRadioButton* passOthers_;
  QRadioButton* passListed_;

  std::vector<DenyEntry> entries_;
};

}  // namespace korvane

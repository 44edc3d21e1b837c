#pragma once

#include <QDialog>

#include <array>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace korvane {

class ProxySettings;
class CPalisorPropertyPage;
class CServerSettingPage;
class CLogSettingPage;
class CCacheSettingPage;
class CAddrSettingPage;
class CReqEasySettingPage;
class CResponseSettingPage;

// Command ids shared with the main frame.
inline constexpr int kCommandOptions = 32783;      // "ｵﾌﾟｼｮﾝ(&O)": shows this sheet
inline constexpr int kCommandRefreshTray = 32785;  // refresh the tray icon and the status bar

// The modal options sheet "Korvaneの設定": six pages in a fixed order, each
// copying its values out of the settings store before the sheet is shown and
// writing them back when the user applies.
//
// Use: construct once over the process-wide store and call exec() each time the
// options command is chosen. exec() reloads every page from the store first
// (a load failure returns QDialog::Rejected without showing anything), then runs
// the sheet. OK and the Apply button both apply all six pages; on OK the values
// are in the store when exec() returns QDialog::Accepted, so the caller has
// nothing more to write. Cancel discards unapplied edits; values already applied
// stay. After a successful apply the Cancel button reads "閉じる".
//
// Every successful applyAll() emits refreshTrayRequested() synchronously (the
// main frame connects it to its tray-and-status refresh, command 32785).
//
// GUI thread only. The store is not owned and must outlive the sheet.
class CPalisorCtrlSheet : public QDialog {
  Q_OBJECT

 public:
  enum PageIndex : int {
    kServerPage = 0,    // "サーバ設定1"
    kLogPage = 1,       // "サーバ設定２"
    kCachePage = 2,     // "キャッシュ"
    kAddrPage = 3,      // "受信禁止URL"
    kReqPage = 4,       // "リクエストヘッダ"
    kResponsePage = 5,  // "レスポンスヘッダ"
    kPageCount = 6,
  };

  explicit CPalisorCtrlSheet(ProxySettings& settings, QWidget* parent = nullptr);
  ~CPalisorCtrlSheet() override;

  // Reloads all pages, then shows the sheet modally. While the sheet is
  // already open it is only brought forward (its edits stay) and the answer is
  // QDialog::Rejected.
  int exec() override;
  void setVisible(bool visible) override;

  // Loads the pages in tab order; 1 when all six loaded, 0 at the first
  // page that failed (the later pages are not loaded).
  int loadAll();

  // Checks the number fields of every page (an out-of-range value is refused
  // with a message, its page is brought forward and its field keeps the focus;
  // nothing is written then), then applies the pages in tab order. Returns 0 at
  // the first page that fails, leaving the later pages unapplied; after all six
  // succeed emits refreshTrayRequested() and returns 1.
  int applyAll();

  CServerSettingPage* serverPage() const { return server_; }
  CLogSettingPage* logPage() const { return log_; }
  CCacheSettingPage* cachePage() const { return cache_; }
  CAddrSettingPage* addrPage() const { return addr_; }
  CReqEasySettingPage* reqPage() const { return req_; }
  CResponseSettingPage* responsePage() const { return response_; }
  CPalisorPropertyPage* page(int index) const { return pages_.at(static_cast<size_t>(index)); }

  QTabWidget* tabs() const { return tabs_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* applyButton() const { return apply_; }

 signals:
  void refreshTrayRequested();

 public slots:
  // The Apply button, and OK before the sheet closes.
  bool onApply();
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void onPageModified();
  void onTabChanging(int index);
  bool validatePage(int index);
  void cancelToClose();
  // The sheet's size for the screen it opens on: tall enough for every page
  // without scrolling when the screen has room, never larger than the screen.
  void fitToScreen();
  // Shows page `index` without the checks of a user's tab change.
  void showPageQuietly(int index);

  ProxySettings& settings_;
  QTabWidget* tabs_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
  CServerSettingPage* server_ = nullptr;
  CLogSettingPage* log_ = nullptr;
  CCacheSettingPage* cache_ = nullptr;
  CAddrSettingPage* addr_ = nullptr;
  CReqEasySettingPage* req_ = nullptr;
  CResponseSettingPage* response_ = nullptr;
  std::array<CPalisorPropertyPage*, kPageCount> pages_{};
  int currentTab_ = 0;
  bool switchingBack_ = false;
};

}  // namespace korvane

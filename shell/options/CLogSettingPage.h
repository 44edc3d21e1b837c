#pragma once

#include <QStringList>

#include "shell/options/CPalisorPropertyPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace korvane {

// Second page, "サーバ設定２": the log file switch and path, the action of a
// left click on the tray icon, and the client addresses that may use the proxy.
class CLogSettingPage : public CPalisorPropertyPage {
  Q_OBJECT

 public:
  enum ControlId : int {
    kClientList = 1023,    // list of client addresses
    kNewClient = 1024,     // "新規(&N)"
    kChangeClient = 1025,  // "変更(&E)"
    kDeleteClient = 1026,  // "削除(&D)"
    kClickAction = 1027,   // combo: what a left click on the tray icon does
    kLogActive = 1031,     // check
    kLogfileName = 1032,   // edit
    kBrowseLog = 1033,     // "参照"
    kAccessLogName = 1101,  // edit: the access log's file name, empty for none
    kBrowseAccessLog = 1102,  // "参照" beside the access log
    kAccessLogQueries = 1103,  // check: the access log keeps query strings
  };

  explicit CLogSettingPage(QWidget* parent = nullptr);

  int load(ProxySettings& settings) override;
  int apply(ProxySettings& settings) override;
  void onActivated() override;

  // True for a client address the proxy can match: an IPv4 or IPv6 address
  // or a CIDR range ("192.168.1.0/24", "fd00::/8"), as AddressRange reads it.
  static bool IsAddressForm(const QString& text);

  const QStringList& clientAddrs() const { return clients_; }

  void onNewClient();
  void onChangeClient();
  void onDeleteClient();
  void onBrowseLog();
  void onBrowseAccessLog();

 private:
  // Index of the listed address equal to `address` (letter case ignored), or -1.
  int findClient(const QString& address) const;
  // The file chooser for a log field; the chosen path replaces its text.
  void browseInto(QLineEdit* field, const QString& title);
  // The form and duplicate checks shared by "新規" and "変更"; true to go on.
  bool acceptAddress(const QString& address);

  QCheckBox* logActive_;
  QLineEdit* logfile_;
  QPushButton* browse_;
  QLineEdit* accessLog_;
  QPushButton* browseAccess_;
  QCheckBox* accessQueries_;
  QComboBox* clickAction_;
  QListWidget* list_;
  QPushButton* new_;
  QPushButton* change_;
  QPushButton* delete_;

  QStringList clients_;
};

}  // namespace korvane

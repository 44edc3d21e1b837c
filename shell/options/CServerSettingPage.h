#pragma once

#include <functional>
#include <string>

#include "shell/options/CPalisorPropertyPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane {

class CSpinButton;

// First page, "サーバ設定1": whether the proxy runs, its port and connection
// limit, keep-alive, the upstream proxy, the transfer options and the HTTPS
// tunnels.
class CServerSettingPage : public CPalisorPropertyPage {
  Q_OBJECT

 public:
  enum ControlId : int {
    kProxyActive = 1001,      // check
    kListenPort = 1004,       // edit, 1024 to 65535
    kParallelProcess = 1005,  // edit, 1 to 64
    kParallelSpin = 1006,
    kUseProxy = 1007,         // check
    kProxyAddr = 1008,        // edit
    kProxyPort = 1009,        // edit, 0 to 65535
    kResumeDownload = 1015,   // check
    kTimeout = 1016,          // edit, 10 to 900 seconds
    kTimeoutSpin = 1017,
    kRetry = 1023,            // edit, 1 to 255
    kRetrySpin = 1024,
    kHttpRetry = 1025,        // check
    kTunnelPorts = 1030,      // edit, ';'-list of ports 1 to 65535
    kTunnelIdle = 1031,       // edit, 10 to 86400 seconds
    kTunnelIdleSpin = 1032,
    kMaxTunnels = 1033,       // edit, 1 to 4096
    kMaxTunnelsSpin = 1038,  // (1034 is the description box)
    kKeepAlive = 1035,        // check
    kKeepAliveIdle = 1036,    // edit, 1 to 3600 seconds
    kKeepAliveIdleSpin = 1037,
    kIntercept = 1040,          // check: open HTTPS and cache it
    kPassHosts = 1041,          // edit, ';'-list of hosts always tunnelled
    kExtraRootsFile = 1042,     // edit: PEM file of extra trusted roots
    kBrowseRoots = 1043,        // "参照" beside 1042
    kExportCertificate = 1044,  // "証明書を書き出す(&C)...": saves the local authority's certificate
  };

  // Where the export button gets the certificate's PEM text: true with
  // `pem`, or false with `problem`, a sentence for the user.
  using CertificateSource = std::function<bool(std::string& pem, std::string& problem)>;

  explicit CServerSettingPage(QWidget* parent = nullptr);

  int load(ProxySettings& settings) override;
  int apply(ProxySettings& settings) override;
  bool validate(bool report) override;
  void onActivated() override;

  void onBrowseRoots();
  // Asks where to save the local authority's certificate and writes it there.
  void onExportCertificate();
  // Replaces where the certificate comes from (by default: the authority
  // kept beside the profile of the last load, made there when missing).
  void setCertificateSource(CertificateSource source) {
    certificateSource_ = std::move(source);
    ownSource_ = false;
  }

 private:
  QCheckBox* proxyActive_;
  QLineEdit* listenPort_;
  QLineEdit* parallel_;
  CSpinButton* parallelSpin_;
  QCheckBox* keepAlive_;
  QLineEdit* keepAliveIdle_;
  QLabel* keepAliveIdleLabel_;
  CSpinButton* keepAliveIdleSpin_;
  QCheckBox* useProxy_;
  QLineEdit* proxyAddr_;
  QLineEdit* proxyPort_;
  QCheckBox* resume_;
  QCheckBox* httpRetry_;
  QLineEdit* timeout_;
  CSpinButton* timeoutSpin_;
  QLineEdit* retry_;
  CSpinButton* retrySpin_;
  QLineEdit* tunnelPorts_;
  QLineEdit* tunnelIdle_;
  CSpinButton* tunnelIdleSpin_;
  QLineEdit* maxTunnels_;
  CSpinButton* maxTunnelsSpin_;
  QCheckBox* intercept_;
  QLineEdit* passHosts_;
  QLineEdit* extraRoots_;
  QPushButton* browseRoots_;
  QPushButton* exportCertificate_;
  CertificateSource certificateSource_;
  bool ownSource_ = true;  // certificateSource_ follows each load's profile

  // Whether the tunnel port list is ports 1..65535 separated by ';' (empty
  // items and blanks allowed); with `report` a refusal is shown.
  bool checkPortList(bool report);
  // The keep-alive wait field, its label and spin button follow the switch.
  void enableKeepAliveIdle();
};

}  // namespace korvane

#include "shell/options/CServerSettingPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "shell/options/CSpinButton.h"
#include "shell/options/OptionsPlatform.h"

namespace korvane {

namespace {

QHash<int, QString> HelpTexts() {
  using P = CServerSettingPage;
  const QString roots = CServerSettingPage::tr(
      "Webサーバの証明書を検証するときに、システムの証明書に加えて信頼するルート証明書のファイル(PEM形式)を指定します。\r\n"
      "空欄にすると追加しません。");
  return {
      {P::kProxyActive, CServerSettingPage::tr("チェックすると、HTTPプロキシ処理が実行されます。")},
      {P::kListenPort,
       CServerSettingPage::tr("ブラウザからの要求を受付けるTCP/IPポート番号を指定します。ここに設定したもの同じ番号を、"
                      "ブラウザ側のプロキシポート番号に設定するとプロキシを使用できます。\r\n"
                      "【注意】デフォルトのポート番号は%1です。1024～65535の範囲で変更できます。\r\n")
           .arg(QStringLiteral("8080"))},
      {P::kParallelProcess,
       CServerSettingPage::tr("このソフトが同時に処理するHTTPコネクション数を１～64の範囲で指定します。デフォルト値は８です。\r\n"
                      "【参考】通常ブラウザは同時に４本程度のコネクションを使用するようです。"
                      "個人的に使用する場合は、あまり大きな値を設定しても効果はありません。")},
      {P::kKeepAlive,
       CServerSettingPage::tr("チェックすると、ブラウザとの接続を応答のあとも閉じずに次の要求に使います。"
             "Webサーバとの接続も、次の要求のためにしばらく残しておきます。\r\n"
             "【参考】接続のたびに待たされることがなくなり、多数の画像などがあるページが速く表示されます。"
             "次の要求を待っている接続は、同時に処理するコネクション数には数えられません。")},
      {P::kKeepAliveIdle,
       CServerSettingPage::tr("ブラウザが次の要求を送らないまま、この時間が過ぎると接続を閉じます。"
             "1～3600秒の範囲で指定します。デフォルト値は15秒です。")},
      {P::kUseProxy,
       CServerSettingPage::tr("チェックすると、上位のプロキシに接続します。\r\n"
                      "プロバイダのプロキシやイントラネットのプロキシ(ファイアウォール)などを使用している場合には、"
                      "設定が必要です。")},
      {P::kProxyAddr,
       CServerSettingPage::tr("接続する上位プロキシを指定します。\r\n"
                      "DNSホスト名か、ドット区切りのTCP/IPアドレスで指定してください。\r\n"
                      "【例】「proxy.example.ne.jp」、「127.0.0.1」")},
      {P::kProxyPort, CServerSettingPage::tr("上位プロキシのポート番号を指定します。0～65535の範囲で指定してください。")},
      {P::kResumeDownload,
       CServerSettingPage::tr("チェックすると、通信中にHTTPコネクションが切断された場合に、自動的にレジューム転送を行って"
                      "ダウンロードを続行します。\r\n"
                      "【注意】サーバやブラウザから「レジューム転送可能」と指定されていないデータは、"
                      "レジューム転送を行いません。\r\n"
                      "【参考】このソフトでのレジューム転送とは、ダウンロード途中で失敗したデータを最初から"
                      "再ダウンロードせずに、失敗した箇所から再ダウンロードして通信時間を短縮する処理を指します。"
                      "HTTP/1.1のバイトレンジオペレーションを使用します。")},
      {P::kTimeout, CServerSettingPage::tr("Webサーバが無応答になった場合に、応答を待つ時間を指定します。")},
      {P::kRetry, CServerSettingPage::tr("サーバからの受信に失敗した際に再受信を行う回数を指定します。")},
      {P::kHttpRetry,
       CServerSettingPage::tr("チェックすると、通信中にHTTPコネクションが切断された場合に、自動的にHTTPによる"
                      "再ダウンロードを行います。\r\n"
                      "【参考】手動でブラウザの再読み込みボタンを押す場合と、通信にかかる時間は同じです。")},
      {P::kTunnelPorts,
       CServerSettingPage::tr("HTTPS(CONNECT)のトンネルで接続してよいポート番号を「;」で区切って指定します。"
             "デフォルト値は「443;」です。\r\n"
             "【注意】空にすると、トンネルはすべて拒否されます。")},
      {P::kTunnelIdle,
       CServerSettingPage::tr("トンネルで送受信がないまま、この時間が過ぎるとトンネルを閉じます。"
             "10～86400秒の範囲で指定します。デフォルト値は600秒です。")},
      {P::kIntercept,
       CServerSettingPage::tr("チェックすると、HTTPSのページもこのプロキシが中身を読み取り、通常のページと同じようにキャッシュします。\r\n"
             "【注意】このプロキシの証明書(「証明書を書き出す」で保存できます)を、ブラウザに信頼する認証局として"
             "登録する必要があります。チェックしない場合、HTTPSはトンネルで中継するだけで、キャッシュされません。\r\n"
             "【参考】Webサーバの証明書は常に検証します。")},
      {P::kPassHosts,
       CServerSettingPage::tr("中身を読まずに、常にトンネルで中継するホストを「;」で区切って指定します。\r\n"
             "【例】「example.com」はそのホストだけ、「.example.com」はそのホストと配下のすべてのホストです。\r\n"
             "【参考】銀行など、証明書をブラウザで確かめたいサイトを指定してください。")},
      {P::kExtraRootsFile, roots},
      {P::kBrowseRoots, roots},
      {P::kExportCertificate,
       CServerSettingPage::tr("このプロキシの認証局の証明書(PEM形式)をファイルに保存します。"
             "ブラウザやシステムに、信頼する認証局として登録してください。\r\n"
             "【注意】秘密鍵は保存されません。認証局がまだない場合は、このとき作成されます。")},
      {P::kMaxTunnels,
       CServerSettingPage::tr("同時に開いておけるトンネルの数を1～4096の範囲で指定します。デフォルト値は256です。\r\n"
             "【参考】開いているトンネルは、同時に処理するコネクション数には数えられません。")},
  };
}

QLabel* BuddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // The buddy receives the focus when the label's & shortcut is pressed, so the letter in
  // parentheses jumps to the field.
  label->setBuddy(buddy);
  return label;
}

// A number field with its spin button close by and, after a small gap, its
// unit when it has one.
QHBoxLayout* SpinRow(QLineEdit* field, CSpinButton* spin, const QString& unit, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addWidget(field);
  row->addWidget(spin);
  if (!unit.isEmpty()) {
    row->addSpacing(6);
    row->addWidget(new QLabel(unit, parent));
  }
  // The stretch takes the spare width, so field, button and unit stay together at the left.
  row->addStretch();
  return row;
}

}  // namespace

CServerSettingPage::CServerSettingPage(QWidget* parent)
    : CPalisorPropertyPage(tr("サーバ設定1"), 129, parent) {
  setHelpTexts(HelpTexts());

  proxyActive_ = registerControl(new QCheckBox(tr("プロキシサーバを有効にする(&V)"), this), kProxyActive);
  listenPort_ = registerControl(new QLineEdit(this), kListenPort);
  parallel_ = registerControl(new QLineEdit(this), kParallelProcess);
  parallelSpin_ = registerControl(new CSpinButton(parallel_, this), kParallelSpin);
  keepAlive_ = registerControl(new QCheckBox(tr("接続を続けて使う(キープアライブ)(&K)"), this), kKeepAlive);
  keepAliveIdle_ = registerControl(new QLineEdit(this), kKeepAliveIdle);
  keepAliveIdleSpin_ = registerControl(new CSpinButton(keepAliveIdle_, this), kKeepAliveIdleSpin);
  useProxy_ = registerControl(new QCheckBox(tr("上位プロキシに接続する(&U)"), this), kUseProxy);
  proxyAddr_ = registerControl(new QLineEdit(this), kProxyAddr);
  proxyPort_ = registerControl(new QLineEdit(this), kProxyPort);
  resume_ = registerControl(new QCheckBox(tr("レジュームダウンロードを行う(&R)"), this), kResumeDownload);
  httpRetry_ = registerControl(new QCheckBox(tr("HTTPによるリトライを行う(&H)"), this), kHttpRetry);
  timeout_ = registerControl(new QLineEdit(this), kTimeout);
  timeoutSpin_ = registerControl(new CSpinButton(timeout_, this), kTimeoutSpin);
  retry_ = registerControl(new QLineEdit(this), kRetry);
  retrySpin_ = registerControl(new CSpinButton(retry_, this), kRetrySpin);
  tunnelPorts_ = registerControl(new QLineEdit(this), kTunnelPorts);
  tunnelIdle_ = registerControl(new QLineEdit(this), kTunnelIdle);
  tunnelIdleSpin_ = registerControl(new CSpinButton(tunnelIdle_, this), kTunnelIdleSpin);
  maxTunnels_ = registerControl(new QLineEdit(this), kMaxTunnels);
  maxTunnelsSpin_ = registerControl(new CSpinButton(maxTunnels_, this), kMaxTunnelsSpin);
  intercept_ = registerControl(new QCheckBox(tr("HTTPSの中身を読んでキャッシュする(&S)"), this), kIntercept);
  passHosts_ = registerControl(new QLineEdit(this), kPassHosts);
  extraRoots_ = registerControl(new QLineEdit(this), kExtraRootsFile);
  browseRoots_ = registerControl(new QPushButton(tr("参照"), this), kBrowseRoots);
  exportCertificate_ = registerControl(new QPushButton(tr("証明書を書き出す(&C)..."), this), kExportCertificate);

  for (QLineEdit* e : {listenPort_, parallel_, keepAliveIdle_, proxyPort_, timeout_, retry_,
                       tunnelIdle_, maxTunnels_})
    e->setMaximumWidth(80);

  // The values a page has before its first load.
  proxyActive_->setChecked(true);
  listenPort_->setText(QStringLiteral("8080"));
  parallel_->setText(QStringLiteral("1"));
  keepAliveIdle_->setText(QStringLiteral("15"));
  proxyPort_->setText(QStringLiteral("8080"));
  timeout_->setText(QStringLiteral("0"));
  retry_->setText(QStringLiteral("0"));
  tunnelPorts_->setText(QStringLiteral("443;"));
  tunnelIdle_->setText(QStringLiteral("600"));
  maxTunnels_->setText(QStringLiteral("256"));

  auto* serverBox = new QGroupBox(tr("プロキシサーバ"), this);
  auto* serverGrid = new QGridLayout(serverBox);
  serverGrid->addWidget(proxyActive_, 0, 0, 1, 3);
  serverGrid->addWidget(BuddyLabel(tr("受付TCP/IPポート番号(&L)"), listenPort_, this), 1, 0);
  serverGrid->addWidget(listenPort_, 1, 1);
  serverGrid->addWidget(BuddyLabel(tr("同時に処理するコネクション数(&P)"), parallel_, this), 2, 0);
  serverGrid->addLayout(SpinRow(parallel_, parallelSpin_, QString(), this), 2, 1, 1, 2);
  serverGrid->addWidget(keepAlive_, 3, 0, 1, 3);
  keepAliveIdleLabel_ = BuddyLabel(tr("次の要求を待つ時間(&W)"), keepAliveIdle_, this);
  serverGrid->addWidget(keepAliveIdleLabel_, 4, 0);
  serverGrid->addLayout(SpinRow(keepAliveIdle_, keepAliveIdleSpin_, tr("秒"), this), 4, 1, 1, 2);
  serverGrid->setColumnStretch(2, 1);

  auto* upstreamBox = new QGroupBox(tr("上位プロキシ"), this);
  auto* upstreamGrid = new QGridLayout(upstreamBox);
  upstreamGrid->addWidget(useProxy_, 0, 0, 1, 2);
  upstreamGrid->addWidget(BuddyLabel(tr("上位プロキシのアドレス(&E)"), proxyAddr_, this), 1, 0);
  upstreamGrid->addWidget(proxyAddr_, 1, 1);
  upstreamGrid->addWidget(BuddyLabel(tr("上位プロキシのポート番号(&T)"), proxyPort_, this), 2, 0);
  upstreamGrid->addWidget(proxyPort_, 2, 1, Qt::AlignLeft);
  upstreamGrid->setColumnStretch(1, 1);

  auto* transferBox = new QGroupBox(tr("転送"), this);
  auto* transferGrid = new QGridLayout(transferBox);
  transferGrid->addWidget(resume_, 0, 0, 1, 2);
  transferGrid->addWidget(httpRetry_, 1, 0, 1, 2);
  transferGrid->addWidget(BuddyLabel(tr("タイムアウト時間(&O)"), timeout_, this), 2, 0);
  transferGrid->addLayout(SpinRow(timeout_, timeoutSpin_, tr("秒"), this), 2, 1);
  transferGrid->addWidget(BuddyLabel(tr("リトライ回数(&Y)"), retry_, this), 3, 0);
  transferGrid->addLayout(SpinRow(retry_, retrySpin_, tr("回"), this), 3, 1);
  transferGrid->setColumnStretch(1, 1);

  auto* tunnelBox = new QGroupBox(tr("HTTPSトンネル"), this);
  auto* tunnelGrid = new QGridLayout(tunnelBox);
  tunnelGrid->addWidget(BuddyLabel(tr("接続を許すポート番号(&N)"), tunnelPorts_, this), 0, 0);
  tunnelGrid->addWidget(tunnelPorts_, 0, 1);
  tunnelGrid->addWidget(BuddyLabel(tr("無通信で閉じるまでの時間(&I)"), tunnelIdle_, this), 1, 0);
  tunnelGrid->addLayout(SpinRow(tunnelIdle_, tunnelIdleSpin_, tr("秒"), this), 1, 1);
  tunnelGrid->addWidget(BuddyLabel(tr("同時に開くトンネル数(&X)"), maxTunnels_, this), 2, 0);
  tunnelGrid->addLayout(SpinRow(maxTunnels_, maxTunnelsSpin_, QString(), this), 2, 1);
  tunnelGrid->setColumnStretch(1, 1);

  auto* httpsBox = new QGroupBox(tr("HTTPS"), this);
  auto* httpsGrid = new QGridLayout(httpsBox);
  httpsGrid->addWidget(intercept_, 0, 0, 1, 3);
  httpsGrid->addWidget(BuddyLabel(tr("中身を読まないホスト(&B)"), passHosts_, this), 1, 0);
  httpsGrid->addWidget(passHosts_, 1, 1, 1, 2);
  httpsGrid->addWidget(BuddyLabel(tr("追加のルート証明書(&F)"), extraRoots_, this), 2, 0);
  httpsGrid->addWidget(extraRoots_, 2, 1);
  httpsGrid->addWidget(browseRoots_, 2, 2);
  httpsGrid->addWidget(exportCertificate_, 3, 0, 1, 3, Qt::AlignLeft);
  httpsGrid->setColumnStretch(1, 1);

  // Two columns of groups, so that the page fits a small screen. In each
  // column the fields start at one x: the label column is as wide as the
  // column's widest label.
  auto alignLabels = [](std::initializer_list<QGridLayout*> grids) {
    int labelWidth = 0;
    for (QGridLayout* grid : grids)
      for (int row = 0; row < grid->rowCount(); ++row)
        if (QLayoutItem* item = grid->itemAtPosition(row, 0); item && item->widget() &&
            qobject_cast<QLabel*>(item->widget()))
          labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
    for (QGridLayout* grid : grids) grid->setColumnMinimumWidth(0, labelWidth);
  };
  alignLabels({serverGrid, upstreamGrid, tunnelGrid});
  alignLabels({transferGrid, httpsGrid});

  auto* left = new QVBoxLayout;
  left->addWidget(serverBox);
  left->addWidget(upstreamBox);
  left->addWidget(tunnelBox);
  left->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(transferBox);
  right->addWidget(httpsBox);
  right->addStretch();
  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  auto* layout = pageLayout();
  layout->addLayout(columns);
  layout->addStretch();

  setTabOrderAsListed({proxyActive_, listenPort_, parallel_, keepAlive_, keepAliveIdle_, useProxy_, proxyAddr_,
                       proxyPort_, tunnelPorts_, tunnelIdle_, maxTunnels_, resume_, httpRetry_, timeout_, retry_,
                       intercept_, passHosts_, extraRoots_, browseRoots_, exportCertificate_});

  // The spin ranges are the accepted ranges of their fields.
  parallelSpin_->setRange(1, 64);
  keepAliveIdleSpin_->setRange(1, 3600);
  timeoutSpin_->setRange(10, 900);
  retrySpin_->setRange(1, 255);
  tunnelIdleSpin_->setRange(10, 86400);
  maxTunnelsSpin_->setRange(1, 4096);

  // The wait for a next request means nothing without keep-alive.
  connect(keepAlive_, &QCheckBox::toggled, this, &CServerSettingPage::enableKeepAliveIdle);
  enableKeepAliveIdle();

  auto mark = [this] { setModified(); };
  for (QCheckBox* c : {proxyActive_, keepAlive_, useProxy_, resume_, httpRetry_, intercept_})
    connect(c, &QCheckBox::clicked, this, mark);
  for (QLineEdit* e : {listenPort_, parallel_, keepAliveIdle_, proxyAddr_, proxyPort_, timeout_, retry_, tunnelPorts_,
                       tunnelIdle_, maxTunnels_, passHosts_, extraRoots_})
    connect(e, &QLineEdit::textChanged, this, mark);
  connect(browseRoots_, &QPushButton::clicked, this, &CServerSettingPage::onBrowseRoots);
  connect(exportCertificate_, &QPushButton::clicked, this, &CServerSettingPage::onExportCertificate);
}

int CServerSettingPage::load(ProxySettings& settings) {
  loading_ = true;
  proxyActive_->setChecked(settings.GetProxyActive() != 0);
  // The ports are stored as text; a text that is not a number shows as 0 and
  // is refused when applied.
  listenPort_->setText(QString::number(std::atoi(settings.GetListenPort().c_str())));
  parallel_->setText(QString::number(settings.GetParallelProcess()));
  keepAlive_->setChecked(settings.GetKeepAlive() != 0);
  keepAliveIdle_->setText(QString::number(settings.GetKeepAliveIdle()));
  useProxy_->setChecked(settings.GetUseProxy() != 0);
  proxyAddr_->setText(ToQt(settings.GetProxyAddr()));
  proxyPort_->setText(QString::number(std::atoi(settings.GetProxyPort().c_str())));
  resume_->setChecked(settings.GetResumeDownload() != 0);
  httpRetry_->setChecked(settings.GetHttpRetry() != 0);
  timeout_->setText(QString::number(settings.GetTimeout()));
  retry_->setText(QString::number(settings.GetRetry()));
  tunnelPorts_->setText(ToQt(settings.GetTunnelPorts()));
  tunnelIdle_->setText(QString::number(settings.GetTunnelIdle()));
  maxTunnels_->setText(QString::number(settings.GetMaxTunnels()));
  intercept_->setChecked(settings.GetIntercept() != 0);
  passHosts_->setText(ToQt(settings.GetPassHosts()));
  extraRoots_->setText(ToQt(settings.GetExtraRootsFile()));
  if (ownSource_) {
    // The authority the proxy itself uses, beside the profile.
    const std::filesystem::path profile = settings.GetProfilePath();
    certificateSource_ = [profile](std::string& pem, std::string& problem) {
      return ProxyService::AuthorityCertificatePem(profile, pem, problem);
    };
  }
  loading_ = false;
  return 1;
}

bool CServerSettingPage::validate(bool report) {
  return checkRange(listenPort_, 1024, 65535, report) && checkRange(parallel_, 1, 64, report) &&
         (!keepAlive_->isChecked() || checkRange(keepAliveIdle_, 1, 3600, report)) &&
         checkRange(proxyPort_, 0, 65535, report) && checkRange(timeout_, 10, 900, report) &&
         checkRange(retry_, 1, 255, report) && checkPortList(report) &&
         checkRange(tunnelIdle_, 10, 86400, report) && checkRange(maxTunnels_, 1, 4096, report);
}

// Accepts ports from 1 to 65535 separated by semicolons and skips blank pieces, so "443; 8443;"
// and an empty text both pass, while "443;0" and "443,8443" fail.
bool CServerSettingPage::checkPortList(bool report) {
  bool ok = true;
  for (const QString& item : tunnelPorts_->text().split(QLatin1Char(';'))) {
    const QString port = item.trimmed();
    if (port.isEmpty()) continue;
    bool isNumber = false;
    // toInt clears isNumber and returns 0 for text it cannot read or that overflows an int, such
    // as 99999999999, so the piece is refused.
    const int value = port.toInt(&isNumber, 10);
    bool digits = true;
    // toInt alone would let a sign through: "+443" reads as 443 but fails this test.
    for (QChar c : port) digits = digits && c >= u'0' && c <= u'9';
    if (!isNumber || !digits || value < 1 || value > 65535) ok = false;
  }
  if (ok || !report) return ok;
  OptionsPlatform::Current().Message(this, tr("1 から 65535 までのポート番号を「;」で区切って入力してください。"),
                                     OptionsPlatform::Icon::kWarning);
  // As checkRange does for number fields, the text is focused and selected so that typing replaces
  // it.
  tunnelPorts_->setFocus(Qt::OtherFocusReason);
  tunnelPorts_->selectAll();
  return false;
}

int CServerSettingPage::apply(ProxySettings& settings) {
  settings.SetProxyActive(proxyActive_->isChecked() ? 1 : 0);
  settings.SetListenPort(std::to_string(numberIn(listenPort_)));
  settings.SetParallelProcess(numberIn(parallel_));
  settings.SetKeepAlive(keepAlive_->isChecked() ? 1 : 0);
  // With keep-alive off the wait field is disabled; a bad number left in it
  // is not written.
  if (checkRange(keepAliveIdle_, 1, 3600, false)) settings.SetKeepAliveIdle(numberIn(keepAliveIdle_));
  settings.SetUseProxy(useProxy_->isChecked() ? 1 : 0);
  settings.SetProxyAddr(ToStd(proxyAddr_->text()));
  settings.SetProxyPort(std::to_string(numberIn(proxyPort_)));
  settings.SetResumeDownload(resume_->isChecked() ? 1 : 0);
  settings.SetHttpRetry(httpRetry_->isChecked() ? 1 : 0);
  settings.SetTimeout(numberIn(timeout_));
  settings.SetRetry(numberIn(retry_));
  settings.SetTunnelPorts(ToStd(tunnelPorts_->text().trimmed()));
  settings.SetTunnelIdle(numberIn(tunnelIdle_));
  settings.SetMaxTunnels(numberIn(maxTunnels_));
  settings.SetIntercept(intercept_->isChecked() ? 1 : 0);
  settings.SetPassHosts(ToStd(passHosts_->text().trimmed()));
  settings.SetExtraRootsFile(ToStd(extraRoots_->text().trimmed()));
  return 1;
}

void CServerSettingPage::onBrowseRoots() {
  const std::optional<QString> path = OptionsPlatform::Current().ChooseOpenFile(
      this, tr("ルート証明書ファイルの指定"), extraRoots_->text(),
      {{tr("証明書ファイル"), QStringLiteral("*.pem *.crt *.PEM *.CRT")}, {tr("全てのファイル"), QStringLiteral("*")}});
  if (!path) return;
  extraRoots_->setText(*path);
  setModified();
}

void CServerSettingPage::onExportCertificate() {
  std::string pem;
  std::string problem;
  if (!certificateSource_ || !certificateSource_(pem, problem)) {
    OptionsPlatform::Current().Message(this, tr("証明書を書き出せません。\n%1").arg(ToQt(problem)),
                                       OptionsPlatform::Icon::kWarning);
    return;
  }
  const std::optional<QString> path = OptionsPlatform::Current().ChooseSaveFile(
      this, tr("証明書の保存"), QStringLiteral("korvane-ca.pem"),
      {{tr("証明書ファイル"), QStringLiteral("*.pem *.crt *.PEM *.CRT")}, {tr("全てのファイル"), QStringLiteral("*")}});
  if (!path || path->isEmpty()) return;
  // Written whole or not at all.
  QSaveFile file(*path);
  if (!file.open(QIODevice::WriteOnly) || file.write(pem.data(), static_cast<qint64>(pem.size())) < 0 ||
      !file.commit()) {
    OptionsPlatform::Current().Message(this, tr("ファイル(%1)に保存できませんでした。").arg(*path),
                                       OptionsPlatform::Icon::kWarning);
  }
}

void CServerSettingPage::enableKeepAliveIdle() {
  const bool on = keepAlive_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{keepAliveIdleLabel_, keepAliveIdle_, keepAliveIdleSpin_})
    w->setEnabled(on);
}

// Focusing the first control also makes the base show its help text in the description box.
void CServerSettingPage::onActivated() { proxyActive_->setFocus(Qt::OtherFocusReason); }

}  // namespace korvane

/*
 * Builds the settings page for the two log files, the tray icon's click action and the list of
 * permitted clients, and moves their values between the widgets and ProxySettings. load fills the
 * widgets and clients_; user edits then stay on the page until apply writes them all back. The
 * client list is held twice, as clients_ and as the rows of list_, and every handler changes both
 * at the same index, because a row number is used to address either one. New and changed addresses
 * pass the same form and duplicate checks before they reach either copy.
 */
#include "shell/options/CLogSettingPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AddressRange.h"
#include "config/ProxySettings.h"
#include "shell/options/CAddressDialog.h"
#include "shell/options/OptionsPlatform.h"

namespace korvane {

namespace {

// The file chooser is preset with at most this many characters of the field.
constexpr int kMaxPresetPath = 259;

// Maps control ids to their help text. The strings go through CLogSettingPage::tr because this is
// a free function, and that keeps them in the page's translation context. The three list buttons
// have no entry.
QHash<int, QString> HelpTexts() {
  using P = CLogSettingPage;
  // Shared by the path field and its browse button, so both show the same help; accessLog below is
  // used the same way.
  const QString logfile = CLogSettingPage::tr("ログファイルのパスを設定します。");
  const QString accessLog =
       CLogSettingPage::tr("リクエストごとに1行を記録するアクセスログのファイル名を設定します。"
             "ログ解析ツールで読める形式で、拒否したリクエストやエラーも記録します。\r\n"
             "空欄にすると記録しません。相対パスは設定ファイルのあるディレクトリからのパスになります。\r\n"
             "【注意】変更は次回の起動から有効になります。");
  return {
      {P::kClientList,
       CLogSettingPage::tr("このプロキシを使用できるコンピュータのTCP/IPアドレスを設定します。\r\n"
                      "何も設定しない場合は、プロキシが動作しているコンピュータ上からの接続のみを許可します。\r\n"
                      "【注意】１つでもアドレスを設定したならば、登録されているアドレスからの接続のみ許可します。\r\n"
                      "この場合は、プロキシが動作しているコンピュータ自身でも、登録されていなければ接続が拒否されます。\r\n"
                      "【参考】プロキシが動作しているコンピュータは、ローカルエコーアドレス( 127.0.0.1)で指定できます。")},
      {P::kClickAction,
       CLogSettingPage::tr("タスクトレイに格納した状態で、アイコンを左クリックした場合の動作を設定します。\r\n"
                      "【参考】\r\n"
                      "タスクトレイから外す  ：タスクトレイから通常のウィンドウ表示に復帰します。\r\n"
                      "オフラインモードON/OFF：オフラインモードON/OFFを切替えます。キャッシュが無効の場合は"
                      "オフラインモードONにできないため、クリックしても何も起こりません。\r\n"
                      "キャッシュON/OFF      ：キャッシュON/OFFを切替えます。オフラインモード有効の場合は"
                      "キャッシュOFFにできません。\r\n"
                      "何もしない            ：何もしません。\r\n")},
      {P::kLogActive, CLogSettingPage::tr("チェックすると、このプロキシの動作記録がログファイルに出力されます。")},
      {P::kLogfileName, logfile},
      {P::kBrowseLog, logfile},
      {P::kBrowseAccessLog, accessLog},
      {P::kAccessLogQueries,
       CLogSettingPage::tr("チェックすると、アクセスログにURLの「?」以降の問い合わせ部分も記録します。\r\n"
             "【注意】問い合わせには検索語やIDなどが含まれることがあります。チェックしない場合は記録しません。")},
      {P::kAccessLogName, accessLog},
  };
}

}  // namespace

CLogSettingPage::CLogSettingPage(QWidget* parent)
    : CPalisorPropertyPage(tr("サーバ設定２"), 132, parent) {
  setHelpTexts(HelpTexts());

  logActive_ = registerControl(new QCheckBox(tr("ログファイルに記録する(&L)"), this), kLogActive);
  logfile_ = registerControl(new QLineEdit(this), kLogfileName);
  browse_ = registerControl(new QPushButton(tr("参照"), this), kBrowseLog);
  accessLog_ = registerControl(new QLineEdit(this), kAccessLogName);
  browseAccess_ = registerControl(new QPushButton(tr("参照"), this), kBrowseAccessLog);
  accessQueries_ = registerControl(new QCheckBox(tr("URLの問い合わせ部分も記録する(&Q)"), this), kAccessLogQueries);
  clickAction_ = registerControl(new QComboBox(this), kClickAction);
  list_ = registerControl(new QListWidget(this), kClientList);
  new_ = registerControl(new QPushButton(tr("新規(&N)"), this), kNewClient);
  change_ = registerControl(new QPushButton(tr("変更(&E)"), this), kChangeClient);
  delete_ = registerControl(new QPushButton(tr("削除(&D)"), this), kDeleteClient);

  // The position in this list is the stored value: load selects by it and apply writes
  // currentIndex back. Reordering or inserting items would change the meaning of settings already
  // saved.
  clickAction_->addItems({tr("タスクトレイから外す"), tr("オフラインモードON/OFF"),
                          tr("キャッシュON/OFF"), tr("何もしない")});
  list_->setSelectionMode(QAbstractItemView::SingleSelection);

  // The values a page has before its first load.
  logActive_->setChecked(true);
  // Has to follow addItems, since a combo box that was empty selects its first item when items are
  // added.
  clickAction_->setCurrentIndex(-1);

  auto* logBox = new QGroupBox(tr("ログファイル"), this);
  auto* logGrid = new QGridLayout(logBox);
  logGrid->addWidget(logActive_, 0, 0, 1, 2);
  logGrid->addWidget(logfile_, 1, 0);
  logGrid->addWidget(browse_, 1, 1);
  auto* accessLabel = new QLabel(tr("アクセスログ(&G)"), this);
  accessLabel->setBuddy(accessLog_);
  logGrid->addWidget(accessLabel, 2, 0, 1, 2);
  logGrid->addWidget(accessLog_, 3, 0);
  logGrid->addWidget(browseAccess_, 3, 1);
  logGrid->addWidget(accessQueries_, 4, 0, 1, 2);

  auto* trayBox = new QGroupBox(tr("タスクトレイ"), this);
  auto* trayLayout = new QHBoxLayout(trayBox);
  auto* clickLabel = new QLabel(tr("アイコンを左クリックした時の動作(&K)"), this);
  clickLabel->setBuddy(clickAction_);
  trayLayout->addWidget(clickLabel);
  trayLayout->addWidget(clickAction_);
  trayLayout->addStretch();

  auto* clientBox = new QGroupBox(tr("接続を許可するクライアント(&C)"), this);
  auto* clientLayout = new QHBoxLayout(clientBox);
  auto* buttons = new QVBoxLayout;
  addListButtons(buttons, new_, change_, delete_);
  clientLayout->addWidget(list_);
  clientLayout->addLayout(buttons);

  auto* layout = pageLayout();
  layout->addWidget(logBox);
  layout->addWidget(trayBox);
  // Only this box has a stretch factor, so spare height goes to the client list.
  layout->addWidget(clientBox, 1);

  // clicked fires for user actions but not for setChecked, whereas textChanged also fires for
  // setText, so filling the two edit fields in load reaches setModified as well.
  connect(logActive_, &QCheckBox::clicked, this, [this] { setModified(); });
  connect(accessQueries_, &QCheckBox::clicked, this, [this] { setModified(); });
  connect(logfile_, &QLineEdit::textChanged, this, [this] { setModified(); });
  connect(accessLog_, &QLineEdit::textChanged, this, [this] { setModified(); });
  // A change of the click action is written by every apply; like the list
  // edits it enables Apply at once.
  connect(clickAction_, &QComboBox::activated, this, [this] { setModified(); });
  connect(browse_, &QPushButton::clicked, this, &CLogSettingPage::onBrowseLog);
  connect(browseAccess_, &QPushButton::clicked, this, &CLogSettingPage::onBrowseAccessLog);
  connectListButtons(list_, new_, change_, delete_, &CLogSettingPage::onNewClient, &CLogSettingPage::onChangeClient,
                     &CLogSettingPage::onDeleteClient);
}

// The parser is the only judge of the form, so whatever AddressRange accepts can be entered here.
// The parsed range is dropped; the page keeps the text as typed.
bool CLogSettingPage::IsAddressForm(const QString& text) { return AddressRange::Parse(ToStd(text)).has_value(); }

int CLogSettingPage::load(ProxySettings& settings) {
  // Marks the span in which the widgets are filled by code, because the setText calls below emit
  // textChanged and so call setModified.
  loading_ = true;
  logActive_->setChecked(settings.GetLogActive() != 0);
  logfile_->setText(ToQt(settings.GetLogfileName()));
  accessLog_->setText(ToQt(settings.GetAccessLogName()));
  accessQueries_->setChecked(settings.GetAccessLogQueries() != 0);
  const int action = settings.GetClickAction();
  // A stored value without a matching item leaves the combo empty. With the four items above, 2
  // selects the third one, while 4 or -1 selects nothing.
  clickAction_->setCurrentIndex(action >= 0 && action < clickAction_->count() ? action : -1);
  clients_.clear();
  std::string address;
  // Reads from index 0 until the first index that has no address, so the settings need not report
  // a count.
  for (int i = 0; settings.GetClientAddr(i, address); ++i) clients_ << ToQt(address);
  list_->clear();
  list_->addItems(clients_);
  loading_ = false;
  return 1;
}

int CLogSettingPage::apply(ProxySettings& settings) {
  settings.SetLogActive(logActive_->isChecked() ? 1 : 0);
  settings.SetLogfileName(ToStd(logfile_->text()));
  settings.SetAccessLogName(ToStd(accessLog_->text()));
  settings.SetAccessLogQueries(accessQueries_->isChecked() ? 1 : 0);
  settings.SetClickAction(clickAction_->currentIndex());
  const int n = static_cast<int>(clients_.size());
  for (int i = 0; i < n; ++i) settings.SetClientAddr(i, ToStd(clients_[i]));
  // Drops stored addresses beyond the page's list. The index stays at n because each successful
  // call removes the entry there and the next one moves into its place. With five stored and three
  // listed, two calls at index 3 succeed and the third returns false, which ends the loop.
  while (settings.SetClientAddr(n, std::nullopt)) {
  }
  return 1;
}

void CLogSettingPage::onActivated() { logActive_->setFocus(Qt::OtherFocusReason); }

int CLogSettingPage::findClient(const QString& address) const {
  // Compares the text, not the parsed address; ignoring case makes "fd00::1" and "FD00::1" the
  // same entry.
  for (int i = 0; i < clients_.size(); ++i)
    if (clients_[i].compare(address, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

bool CLogSettingPage::acceptAddress(const QString& address) {
  if (!IsAddressForm(address)) {
    OptionsPlatform::Current().Message(
        this, tr("IPアドレス(例: 192.168.1.10、fd00::1)またはアドレス範囲(例: 192.168.1.0/24、fd00::/8)で指定してください"),
        OptionsPlatform::Icon::kWarning);
    return false;
  }
  if (const int existing = findClient(address); existing >= 0) {
    OptionsPlatform::Current().Message(this, tr("既に同じアドレスが登録されています"),
                                       OptionsPlatform::Icon::kWarning);
    // Selects the entry already present, so the user sees which one the input collided with.
    list_->setCurrentRow(existing);
    return false;
  }
  return true;
}

void CLogSettingPage::onNewClient() {
  CAddressDialog dialog(this);
  dialog.setCaption(tr("アドレスの設定"));
  dialog.setLabel(tr("追加するクライアント(IPアドレスまたはアドレス範囲)"));
  const std::optional<QString> address = dialog.run();
  // Cancel and an empty text both end quietly; testing for empty first keeps the form warning from
  // appearing for it. The order also ensures the optional is dereferenced only when it holds a
  // value.
  if (!address || address->isEmpty() || !acceptAddress(*address)) return;
  clients_ << *address;
  list_->addItem(*address);
  list_->setCurrentRow(list_->count() - 1);
  setModified();
}

void CLogSettingPage::onChangeClient() {
  // The row is fixed before the dialog runs, and a negative result means there is nothing to
  // change. A refused duplicate may move the list's selection, but this value is not affected.
  const int row = selectedListRow(list_, clients_.size());
  if (row < 0) return;
  CAddressDialog dialog(this);
  dialog.setCaption(tr("アドレスの変更"));
  dialog.setLabel(tr("クライアントアドレス(%1)の変更").arg(clients_[row]));
  dialog.setValue(clients_[row]);
  const std::optional<QString> address = dialog.run();
  // The duplicate test also matches the item being changed.
  if (!address || address->isEmpty() || !acceptAddress(*address)) return;
  clients_[row] = *address;
  renameListRow(list_, row, *address);
  setModified();
}

void CLogSettingPage::onDeleteClient() {
  const int row = selectedListRow(list_, clients_.size());
  if (row < 0) return;
  // takeItem hands ownership of the item to the caller, so it must be deleted here. The same row
  // is then removed from clients_ to keep the indexes aligned.
  delete list_->takeItem(row);
  clients_.removeAt(row);
  setModified();
}

void CLogSettingPage::onBrowseLog() { browseInto(logfile_, tr("ログファイルの指定")); }

void CLogSettingPage::onBrowseAccessLog() { browseInto(accessLog_, tr("アクセスログの指定")); }

void CLogSettingPage::browseInto(QLineEdit* field, const QString& title) {
  const std::optional<QString> path = OptionsPlatform::Current().ChooseOpenFile(
      this, title, field->text().left(kMaxPresetPath),
      {{tr("ログファイル", "file chooser filter"), QStringLiteral("*.log *.LOG")},
       {tr("全てのファイル"), QStringLiteral("*")}});
  // A cancelled chooser leaves the field and the modified state as they were.
  if (!path) return;
  field->setText(*path);
  // setText emits textChanged only when the text differs, so this call also marks the page when
  // the same path is chosen again.
  setModified();
}

}  // namespace korvane

/*
 * Edits a private copy of the deny list and hands it to the settings only in apply(). load() fills
 * entries_ and the list widget in the same order, and from then on a row number is the index into
 * both, so a handler that adds or removes an entry must change the two together. Selecting a row
 * shows its extension filter in the field and the two radios. Typing or clicking there changes the
 * selected entry at once and marks the page modified.
 */
#include "shell/options/CAddrSettingPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <new>

#include "config/ProxySettings.h"
#include "shell/options/CAddressDialog.h"
#include "shell/options/OptionsPlatform.h"

namespace korvane {

namespace {

// The change dialog's label shows at most this many characters of a url.
constexpr int kShownUrlLength = 30;

// Maps control ids to their help. tr() is called through the class because a free function has
// none of its own; this keeps the strings in the page's translation context.
QHash<int, QString> HelpTexts() {
  using P = CAddrSettingPage;
  return {
      {P::kUrlList,
       CAddrSettingPage::tr("受信を禁止するURLの先頭部分を指定します。これらのURLと先頭が一致するURLへの要求は破棄されます。\r\n"
                      "【例】「http://ad.example.com/」と指定した場合は、\r\n"
                      "「http://ad.example.com/banner.gif」\r\n"
                      "「http://ad.example.com/images/top.jpg」\r\n"
                      "「http://ad.example.com/cgi-bin/count.cgi」\r\n"
                      "などへの要求が破棄されます。")},
      {P::kExtensions,
       CAddrSettingPage::tr("左のリストボックスで選択したアドレスについて、受信するデータと受信しないデータを拡張子によって"
                      "区別したい場合に指定します。\r\n"
                      "複数の拡張子を指定する場合はセミコロン(；)で区切ります。")},
      {P::kPassOthers,
       CAddrSettingPage::tr("指定した拡張子を持つデータは受信せず、それ以外のデータを通します。\r\n"
                      "【例】「gif」と指定した場合は、特定のURL以下のGIFファイルだけが受信できなくなります。")},
      {P::kPassListed,
       CAddrSettingPage::tr("指定した拡張子を持つデータを通し、それ以外のデータは受信しません\r\n"
                      "【例】「html;htm」と指定した場合は、特定のURL以下のHTMLファイルだけを受信します。")},
  };
}

}  // namespace

CAddrSettingPage::CAddrSettingPage(QWidget* parent)
    : CPalisorPropertyPage(tr("受信禁止URL"), 131, parent) {
  setHelpTexts(HelpTexts());

  list_ = registerControl(new QListWidget(this), kUrlList);
  new_ = registerControl(new QPushButton(tr("新規(&N)"), this), kNewUrl);
  change_ = registerControl(new QPushButton(tr("変更(&E)"), this), kChangeUrl);
  delete_ = registerControl(new QPushButton(tr("削除(&D)"), this), kDeleteUrl);
  extensions_ = registerControl(new QLineEdit(this), kExtensions);
  passOthers_ =
      registerControl(new QRadioButton(tr("指定した拡張子以外のデータを通す(&S)"), this), kPassOthers);
  passListed_ =
      registerControl(new QRadioButton(tr("指定した拡張子のデータを通す(&C)"), this), kPassListed);

  // Both radios may be clear, so the page sets them itself.
  passOthers_->setAutoExclusive(false);
  passListed_->setAutoExclusive(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // No row is selected yet, and the field has an entry to edit only while one is.
  extensions_->setEnabled(false);

  auto* listLabel = new QLabel(tr("受信禁止URL(&U)"), this);
  listLabel->setBuddy(list_);
  auto* buttons = new QHBoxLayout;
  addListButtons(buttons, new_, change_, delete_);
  auto* left = new QVBoxLayout;
  left->addWidget(listLabel);
  left->addWidget(list_, 1);
  left->addLayout(buttons);

  auto* filterBox = new QGroupBox(tr("拡張子による区別"), this);
  auto* filterLayout = new QVBoxLayout(filterBox);
  auto* extLabel = new QLabel(tr("拡張子(&X)"), this);
  extLabel->setBuddy(extensions_);
  filterLayout->addWidget(extLabel);
  filterLayout->addWidget(extensions_);
  filterLayout->addWidget(passOthers_);
  filterLayout->addWidget(passListed_);
  filterLayout->addStretch();

  auto* top = new QHBoxLayout;
  top->addLayout(left, 3);
  top->addWidget(filterBox, 2);

  auto* layout = pageLayout();
  layout->addLayout(top, 1);

  // In Qt the current row and the selection can change separately, so both signals are followed.
  // When both fire, the filter controls are merely refreshed twice.
  connect(list_, &QListWidget::itemSelectionChanged, this, &CAddrSettingPage::onSelectionChanged);
  connect(list_, &QListWidget::currentRowChanged, this, &CAddrSettingPage::onSelectionChanged);
  connectListButtons(list_, new_, change_, delete_, &CAddrSettingPage::onNewUrl, &CAddrSettingPage::onChangeUrl,
                     &CAddrSettingPage::onDeleteUrl);
  // Only the user's edits count: filling the field on a selection change is not one.
  connect(extensions_, &QLineEdit::textEdited, this, &CAddrSettingPage::onExtensionsEdited);
  connect(passOthers_, &QRadioButton::clicked, this, [this] { onPassListedChosen(false); });
  connect(passListed_, &QRadioButton::clicked, this, [this] { onPassListedChosen(true); });
}

// Reads records from index 0 until the settings refuse one. If memory runs out, the copy and the
// list are emptied together, so that rows and entries still match, and 0 is returned instead of 1.
int CAddrSettingPage::load(ProxySettings& settings) {
  loading_ = true;
  entries_.clear();
  DenyEntry entry;
  try {
    for (int i = 0; settings.GetDenyEntry(i, entry); ++i) entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    entries_.clear();
    list_->clear();
    loading_ = false;
    return 0;
  }
  list_->clear();
  for (const DenyEntry& e : entries_) list_->addItem(ToQt(e.url));
  // Adding items selects none of them, so this call empties and disables the filter controls that
  // may still show an entry from before the load.
  onSelectionChanged();
  loading_ = false;
  return 1;
}

int CAddrSettingPage::apply(ProxySettings& settings) {
  const int n = static_cast<int>(entries_.size());
  for (int i = 0; i < n; ++i) {
    const DenyEntry& e = entries_[static_cast<size_t>(i)];
    if (!settings.SetDenyEntry(i, e.url, e.extensions, e.passListed)) break;
  }
  // Drops the records left over from a longer stored list. The index stays at n because the loop
  // relies on each removal bringing the next record down to it: with 3 stored and 1 on the page,
  // index 1 is removed twice and then refused.
  while (settings.SetDenyEntry(n, std::nullopt, {}, 0)) {
  }
  return 1;
}

void CAddrSettingPage::onActivated() { list_->setFocus(Qt::OtherFocusReason); }

// Callers take a negative result as no selection and use any other one directly as an index into
// entries_.
int CAddrSettingPage::selectedRow() const { return selectedListRow(list_, static_cast<qsizetype>(entries_.size())); }

// This works only with auto-exclusion off; otherwise Qt keeps the checked radio of a group
// checked.
void CAddrSettingPage::clearRadios() {
  passOthers_->setChecked(false);
  passListed_->setChecked(false);
}

// The radios mean something only with extensions present. Then passListed 1 checks passListed_ and
// any other value checks passOthers_.
void CAddrSettingPage::showRadioState(const DenyEntry& entry) {
  if (entry.extensions.empty()) {
    clearRadios();
    return;
  }
  passListed_->setChecked(entry.passListed == 1);
  passOthers_->setChecked(entry.passListed != 1);
}

void CAddrSettingPage::onSelectionChanged() {
  const int row = selectedRow();
  if (row < 0) {
    extensions_->clear();
    clearRadios();
    extensions_->setEnabled(false);
    return;
  }
  const DenyEntry& entry = entries_[static_cast<size_t>(row)];
  extensions_->setText(ToQt(entry.extensions));
  showRadioState(entry);
  extensions_->setEnabled(true);
}

// Emptying the field clears both radios but leaves passListed in the entry, so typing an extension
// again brings the earlier choice back.
void CAddrSettingPage::onExtensionsEdited(const QString& text) {
  const int row = selectedRow();
  if (row < 0) return;
  DenyEntry& entry = entries_[static_cast<size_t>(row)];
  entry.extensions = ToStd(text);
  showRadioState(entry);
  setModified();
}

// Without auto-exclusion a click toggles the radio, so clicking a checked one would clear it. Both
// are therefore set again from the entry, whatever the click did. setChecked() does not emit
// clicked, so this does not call itself.
void CAddrSettingPage::onPassListedChosen(bool listed) {
  const int row = selectedRow();
  if (row < 0) {
    clearRadios();
    extensions_->setEnabled(false);
    return;
  }
  DenyEntry& entry = entries_[static_cast<size_t>(row)];
  // Without extensions there is nothing to pass: both radios stay clear.
  const bool hasExtensions = !entry.extensions.empty();
  passListed_->setChecked(listed && hasExtensions);
  passOthers_->setChecked(!listed && hasExtensions);
  entry.passListed = listed && hasExtensions ? 1 : 0;
  setModified();
}

void CAddrSettingPage::onNewUrl() {
  CAddressDialog dialog(this);
  dialog.setCaption(tr("アドレスの設定"));
  dialog.setLabel(tr("追加する受信禁止URL"));
  const std::optional<QString> url = dialog.run();
  if (!url || url->isEmpty()) return;
  // The same url may be listed twice; the first record decides.
  try {
    // The record goes in before the list row. A failed allocation then leaves the list as it was,
    // and setCurrentRow() below runs onSelectionChanged(), which already needs the entry at the
    // new index.
    entries_.emplace_back(ToStd(*url), std::string(), 0);
  } catch (const std::bad_alloc&) {
    OptionsPlatform::Current().Message(this, tr("メモリが不足しています"), OptionsPlatform::Icon::kError);
    return;
  }
  list_->addItem(*url);
  list_->setCurrentRow(list_->count() - 1);
  setModified();
}

// Replaces only the url; the entry keeps its place, its extensions and its passListed value.
// Cancel and an empty value both leave it unchanged.
void CAddrSettingPage::onChangeUrl() {
  const int row = selectedRow();
  if (row < 0) return;
  DenyEntry& entry = entries_[static_cast<size_t>(row)];
  const QString url = ToQt(entry.url);
  QString shown = url.left(kShownUrlLength);
  if (url.size() > kShownUrlLength - 1) shown += QStringLiteral("...");

  CAddressDialog dialog(this);
  dialog.setCaption(tr("アドレスの変更"));
  dialog.setLabel(tr("受信禁止URL(%1)の変更").arg(shown));
  dialog.setValue(url);
  const std::optional<QString> changed = dialog.run();
  if (!changed || changed->isEmpty()) return;
  renameListRow(list_, row, *changed);
  entries_[static_cast<size_t>(row)].url = ToStd(*changed);
  setModified();
}

void CAddrSettingPage::onDeleteUrl() {
  const int row = selectedRow();
  if (row < 0) return;
  entries_.erase(entries_.begin() + row);
  // takeItem() only detaches the item and gives it to the caller, who has to delete it.
  delete list_->takeItem(row);
  setModified();
}

}  // namespace korvane

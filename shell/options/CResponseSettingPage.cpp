#include "shell/options/CResponseSettingPage.h"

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
#include "shell/options/CFieldDialog.h"
#include "shell/options/OptionsPlatform.h"

namespace korvane {

namespace {

QHash<int, QString> HelpTexts() {
  using P = CResponseSettingPage;
  // Shared by the radio and its value field, so both show the same help.
  const QString setValue =
      CResponseSettingPage::tr("左のリストボックスで選択したヘッダオプションに、指定した値を設定します。\r\n"
                     "選択したヘッダオプションが存在すれば値を変更し、存在しなければ追加します。");
  return {
      {P::kFieldList,
       CResponseSettingPage::tr("フィルタ対象のレスポンスヘッダを選択します。\r\n"
                      "オプションヘッダ名のみ（末尾のコロンは不要）を設定してください。"
                      "ヘッダオプション値に関する情報は右側に表示されます。\r\n"
                      "【例】「Accept」、「Content-Encoding」など。")},
      {P::kSetValue, setValue},
      {P::kValue, setValue},
      {P::kRemove, CResponseSettingPage::tr("左のリストボックスで選択したヘッダオプションが存在すれば、削除します。")},
  };
}

void Warn(QWidget* parent, const QString& text) {
  OptionsPlatform::Current().Message(parent, text, OptionsPlatform::Icon::kWarning);
}

// True when the field `name` may be filtered; otherwise warns why and answers
// false. The add and the change dialogs word the refusal of a restricted
// field each their own way, hence `restricted`.
bool AcceptFieldName(QWidget* parent, const QString& name, const QString& restricted) {
  // Refuses every answer but FieldFilterable, including values outside the named ones, which get
  // the general message.
  switch (ProxySettings::ClassifyResponseField(ToStd(name))) {
    case FieldClass::FieldFilterable:
      return true;
    case FieldClass::FieldRequired:
      Warn(parent, CResponseSettingPage::tr("HTTPプロトコルの通信に必要なヘッダは操作できません"));
      return false;
    case FieldClass::FieldRestricted:
      Warn(parent, restricted);
      return false;
    default:
      Warn(parent, CResponseSettingPage::tr("ヘッダを追加できませんでした"));
      return false;
  }
}

}  // namespace

CResponseSettingPage::CResponseSettingPage(QWidget* parent)
    : CPalisorPropertyPage(tr("レスポンスヘッダ"), 135, parent) {
  setHelpTexts(HelpTexts());

  list_ = registerControl(new QListWidget(this), kFieldList);
  new_ = registerControl(new QPushButton(tr("新規(&N)"), this), kNewField);
  change_ = registerControl(new QPushButton(tr("変更(&E)"), this), kChangeField);
  delete_ = registerControl(new QPushButton(tr("削除(&D)"), this), kDeleteField);
  setValue_ =
      registerControl(new QRadioButton(tr("ヘッダオプションに値を設定する(&S)"), this), kSetValue);
  remove_ = registerControl(new QRadioButton(tr("ヘッダオプションを削除する(&R)"), this), kRemove);
  value_ = registerControl(new QLineEdit(this), kValue);

  // Both radios are clear without a selection, so the page sets them itself.
  setValue_->setAutoExclusive(false);
  remove_->setAutoExclusive(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  value_->setEnabled(false);

  auto* group = new QGroupBox(tr("HTTPレスポンスヘッダのフィルタリング"), this);
  auto* buttons = new QHBoxLayout;
  addListButtons(buttons, new_, change_, delete_);
  auto* left = new QVBoxLayout;
  left->addWidget(list_, 1);
  left->addLayout(buttons);

  auto* valueLabel = new QLabel(tr("設定値(&V)"), this);
  valueLabel->setBuddy(value_);
  auto* right = new QVBoxLayout;
  right->addWidget(setValue_);
  right->addWidget(remove_);
  right->addSpacing(8);
  right->addWidget(valueLabel);
  right->addWidget(value_);
  right->addStretch();

  auto* groupLayout = new QHBoxLayout(group);
  groupLayout->addLayout(left, 3);
  groupLayout->addLayout(right, 2);

  auto* layout = pageLayout();
  layout->addWidget(group, 1);

  connect(list_, &QListWidget::itemSelectionChanged, this, &CResponseSettingPage::onSelectionChanged);
  connect(list_, &QListWidget::currentRowChanged, this, &CResponseSettingPage::onSelectionChanged);
  connectListButtons(list_, new_, change_, delete_, &CResponseSettingPage::onNewField,
                     &CResponseSettingPage::onChangeField, &CResponseSettingPage::onDeleteField);
  connect(setValue_, &QRadioButton::clicked, this, [this] { onDeleteFieldChosen(0); });
  connect(remove_, &QRadioButton::clicked, this, [this] { onDeleteFieldChosen(1); });
  // Only the user's edits count: showing an entry's value is not one.
  connect(value_, &QLineEdit::textEdited, this, &CResponseSettingPage::onValueEdited);
}

int CResponseSettingPage::load(ProxySettings& settings) {
  loading_ = true;
  // Emptied before the widget: a signal raised by clearing the list then finds no entry and just
  // resets the radios.
  entries_.clear();
  list_->clear();
  int result = 1;
  try {
    const int count = settings.ResFilterCount();
    HeaderFilterEntry entry;
    for (int i = 0; i < count; ++i)
      if (settings.GetResFilter(i, entry)) entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    // A partial copy is dropped, so the page shows an empty list and load answers 0.
    entries_.clear();
    result = 0;
  }
  for (const HeaderFilterEntry& e : entries_) list_->addItem(ToQt(e.name));
  resetState();
  // resetState leaves the text alone, so the value from an earlier load is cleared here.
  value_->clear();
  loading_ = false;
  return result;
}

int CResponseSettingPage::apply(ProxySettings& settings) {
  // Counts the records stored, not the entries visited. With entries A, B, C and B restricted, A
  // goes to 0, C to 1, and the closing loop starts at 2, so refused entries leave no gap.
  int j = 0;
  for (const HeaderFilterEntry& e : entries_) {
    const QString name = ToQt(e.name);
    const FieldClass answer = ProxySettings::ClassifyResponseField(e.name);
    switch (answer) {
      case FieldClass::FieldFilterable:
        if (settings.SetResFilter(j, e.name, e.value, e.deleteField)) ++j;
        break;
      case FieldClass::FieldRequired:
        Warn(this, tr("HTTPによる通信が不可能になるため %1 はフィルタリングできません").arg(name));
        break;
      case FieldClass::FieldRestricted:
        Warn(this, tr("HTTPにおける制限のため %1 はフィルタリングできません").arg(name));
        break;
      default:
        // Answers 0, 2 and 3 fail the apply; others skip the record.
        if (const int value = static_cast<int>(answer); value >= 0 && value <= 3) return 0;
        break;
    }
  }
  // Drops what the store still holds from j on; the loop ends when the call answers 0, and with no
  // entry stored it starts at 0.
  while (settings.SetResFilter(j, std::nullopt, {}, 0)) {
  }
  return 1;
}

void CResponseSettingPage::onActivated() { list_->setFocus(Qt::OtherFocusReason); }

int CResponseSettingPage::selectedRow() const {
  return selectedListRow(list_, static_cast<qsizetype>(entries_.size()));
}

void CResponseSettingPage::resetState() {
  setValue_->setChecked(false);
  remove_->setChecked(false);
  value_->setEnabled(false);
}

void CResponseSettingPage::showEntry(const HeaderFilterEntry& entry) {
  value_->setText(ToQt(entry.value));
  const bool remove = entry.deleteField != 0;
  setValue_->setChecked(!remove);
  remove_->setChecked(remove);
  value_->setEnabled(!remove);
}

void CResponseSettingPage::onSelectionChanged() {
  const int row = selectedRow();
  if (row < 0) {
    resetState();
    return;
  }
  showEntry(entries_[static_cast<size_t>(row)]);
}

void CResponseSettingPage::onDeleteFieldChosen(int deleteField) {
  const int row = selectedRow();
  if (row < 0) {
    // The click has already changed the radio, so it must be cleared again when no entry is
    // selected.
    resetState();
    return;
  }
  // With auto-exclusion off, a click on a radio that is already on would switch it off, so both
  // are set anew from deleteField. The entry keeps its value while marked for deletion, so
  // choosing to set a value again brings it back into use.
  setValue_->setChecked(deleteField == 0);
  remove_->setChecked(deleteField != 0);
  value_->setEnabled(deleteField == 0);
  entries_[static_cast<size_t>(row)].deleteField = deleteField;
  setModified();
}

void CResponseSettingPage::onValueEdited(const QString& text) {
  const int row = selectedRow();
  if (row < 0) return;
  entries_[static_cast<size_t>(row)].value = ToStd(text);
  setModified();
}

void CResponseSettingPage::onNewField() {
  CFieldDialog dialog(this);
  dialog.setCaption(tr("レスポンスヘッダ設定"));
  dialog.setLabel(tr("追加するフィルタ対象レスポンスヘッダ"));
  const std::optional<QString> name = dialog.run();
  if (!name || name->isEmpty()) return;
  if (!AcceptFieldName(this, *name, tr("HTTPプロトコル上の制約のため、このヘッダは操作できません"))) return;
  // Names are compared without regard to case, so "accept" is a duplicate of "Accept"; the
  // existing row is selected and nothing is added.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (ToQt(entries_[i].name).compare(*name, Qt::CaseInsensitive) == 0) {
      Warn(this, tr("既に同じヘッダオプションが登録されています"));
      list_->setCurrentRow(static_cast<int>(i));
      return;
    }
  }
  // The entry goes in before the list item, so that setCurrentRow below finds it through
  // selectedRow; with the entry missing, the new row would count as out of range. It starts with
  // deleteField 1 and an empty value.
  try {
    entries_.emplace_back(ToStd(*name), 1, std::string());
  } catch (const std::bad_alloc&) {
    OptionsPlatform::Current().Message(this, tr("メモリが不足しています"), OptionsPlatform::Icon::kError);
    return;
  }
  list_->addItem(*name);
  list_->setCurrentRow(list_->count() - 1);
  // A new entry deletes its field until "set a value" is chosen.
  remove_->setChecked(true);
  setValue_->setChecked(false);
  value_->setEnabled(false);
  setModified();
}

void CResponseSettingPage::onChangeField() {
  const int row = selectedRow();
  if (row < 0) return;
  const QString current = ToQt(entries_[static_cast<size_t>(row)].name);
  CFieldDialog dialog(this);
  dialog.setCaption(tr("レスポンスヘッダ変更"));
  dialog.setLabel(tr("フィルタ対象レスポンスヘッダ(%1)の変更").arg(current));
  dialog.setName(current);
  const std::optional<QString> name = dialog.run();
  if (!name || name->isEmpty()) return;
  if (!AcceptFieldName(this, *name, tr("HTTPプロトコルの制約のため、このヘッダは操作できません"))) return;
  renameListRow(list_, row, *name);
  // Only the name changes; value and deleteField stay. Confirming the same name still marks the
  // page as modified.
  entries_[static_cast<size_t>(row)].name = ToStd(*name);
  setModified();
}

void CResponseSettingPage::onDeleteField() {
  const int row = selectedRow();
  if (row < 0) return;
  entries_.erase(entries_.begin() + row);
  // takeItem only detaches the item and passes its ownership to the caller, hence the delete.
  delete list_->takeItem(row);
  setModified();
}

}  // namespace korvane

#include "shell/options/CPalisorCtrlSheet.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/ProxySettings.h"
#include "shell/options/CAddrSettingPage.h"
#include "shell/options/CCacheSettingPage.h"
#include "shell/options/CLogSettingPage.h"
#include "shell/options/CReqEasySettingPage.h"
#include "shell/options/CResponseSettingPage.h"
#include "shell/options/CServerSettingPage.h"
#include "shell/options/OptionsPlatform.h"

namespace korvane {

CPalisorCtrlSheet::CPalisorCtrlSheet(ProxySettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName(QStringLiteral("CPalisorCtrlSheet"));
  setWindowTitle(tr("Korvaneの設定"));
  // No help button on the sheet or on any page.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  tabs_ = new QTabWidget(this);
  // Every tab stays in view: the sheet is as wide as its tabs need.
  tabs_->setUsesScrollButtons(false);
  tabs_->tabBar()->setExpanding(false);
  server_ = new CServerSettingPage(tabs_);
  log_ = new CLogSettingPage(tabs_);
  cache_ = new CCacheSettingPage(tabs_);
  addr_ = new CAddrSettingPage(tabs_);
  req_ = new CReqEasySettingPage(tabs_);
  response_ = new CResponseSettingPage(tabs_);
  pages_ = {server_, log_, cache_, addr_, req_, response_};
  for (CPalisorPropertyPage* page : pages_) {
    tabs_->addTab(page, page->tabTitle());
    connect(page, &CPalisorPropertyPage::modifiedChanged, this, &CPalisorCtrlSheet::onPageModified);
  }

  buttons_ = new QDialogButtonBox(this);
  ok_ = buttons_->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons_->addButton(tr("キャンセル"), QDialogButtonBox::RejectRole);
  apply_ = buttons_->addButton(tr("適用(&A)"), QDialogButtonBox::ApplyRole);
  ok_->setObjectName(QStringLiteral("okButton"));
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  apply_->setObjectName(QStringLiteral("applyButton"));
  ok_->setDefault(true);
  apply_->setEnabled(false);
  connect(buttons_, &QDialogButtonBox::accepted, this, &CPalisorCtrlSheet::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &CPalisorCtrlSheet::reject);
  connect(apply_, &QPushButton::clicked, this, &CPalisorCtrlSheet::onApply);
  connect(tabs_, &QTabWidget::currentChanged, this, &CPalisorCtrlSheet::onTabChanging);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
}

void CPalisorCtrlSheet::fitToScreen() {
  // Pages whose controls ask for more height than a small screen has scroll;
  // where the screen has room the sheet grows so that they need not.
  int hidden = 0;
  for (CPalisorPropertyPage* page : pages_) hidden = std::max(hidden, page->hiddenHeight());
  QSize size = sizeHint() + QSize(0, hidden);
  if (QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen()) {
    // Room for the window frame and its title bar.
    const QRect room = screen->availableGeometry().adjusted(0, 0, -16, -48);
    size = size.boundedTo(room.size()).expandedTo(sizeHint().boundedTo(room.size()));
  }
  resize(size);
}

CPalisorCtrlSheet::~CPalisorCtrlSheet() = default;

int CPalisorCtrlSheet::loadAll() {
  for (CPalisorPropertyPage* page : pages_)
    if (page->load(settings_) != 1) return 0;
  for (CPalisorPropertyPage* page : pages_) page->setModified(false);
  return 1;
}

int CPalisorCtrlSheet::applyAll() {
  for (int i = 0; i < kPageCount; ++i) {
    if (!validatePage(i)) return 0;
  }
  for (CPalisorPropertyPage* page : pages_)
    if (page->apply(settings_) != 1) return 0;
  emit refreshTrayRequested();
  return 1;
}

int CPalisorCtrlSheet::exec() {
  // The tray menu can still be reached while the sheet is open; choosing the
  // options command again brings the open sheet forward and keeps its edits.
  if (isVisible()) {
    raise();
    activateWindow();
    return QDialog::Rejected;
  }
  // The sheet always opens with the current settings, including changes made
  // meanwhile from the menus.
  if (loadAll() != 1) return QDialog::Rejected;
  cancel_->setText(tr("キャンセル"));
  apply_->setEnabled(false);
  showPageQuietly(kServerPage);
  return QDialog::exec();
}

bool CPalisorCtrlSheet::validatePage(int index) {
  CPalisorPropertyPage* page = pages_.at(static_cast<size_t>(index));
  if (page->validate(false)) return true;
  // Bring the page with the bad value forward, then refuse it there so that
  // the focus lands on the field.
  if (tabs_->currentIndex() != index) showPageQuietly(index);
  page->validate(true);
  return false;
}

bool CPalisorCtrlSheet::onApply() {
  // A bad number is refused on its own page; it is not a failure to apply.
  for (int i = 0; i < kPageCount; ++i)
    if (!validatePage(i)) return false;
  if (applyAll() != 1) {
    OptionsPlatform::Current().Message(this, tr("Korvaneプロキシサーバの設定を更新できませんでした"),
                                       OptionsPlatform::Icon::kWarning);
    return false;
  }
  for (CPalisorPropertyPage* page : pages_) page->setModified(false);
  cancelToClose();
  return true;
}

void CPalisorCtrlSheet::accept() {
  for (int i = 0; i < kPageCount; ++i)
    if (!validatePage(i)) return;
  // OK's own apply: its failure is a change that did not happen.
  if (applyAll() != 1) {
    OptionsPlatform::Current().Message(this, tr("Korvaneプロキシサーバの設定を変更できませんでした"),
                                       OptionsPlatform::Icon::kError);
    return;
  }
  for (CPalisorPropertyPage* page : pages_) page->setModified(false);
  QDialog::accept();
}

void CPalisorCtrlSheet::cancelToClose() { cancel_->setText(tr("閉じる")); }

void CPalisorCtrlSheet::showPageQuietly(int index) {
  switchingBack_ = true;
  tabs_->setCurrentIndex(index);
  switchingBack_ = false;
  currentTab_ = index;
}

void CPalisorCtrlSheet::onPageModified() {
  bool any = false;
  for (CPalisorPropertyPage* page : pages_) any = any || page->isModified();
  apply_->setEnabled(any);
}

void CPalisorCtrlSheet::onTabChanging(int index) {
  if (switchingBack_) return;
  const int previous = currentTab_;
  if (previous != index && previous >= 0 && previous < kPageCount &&
      !pages_.at(static_cast<size_t>(previous))->validate(false)) {
    // A page holding a bad number cannot be left.
    showPageQuietly(previous);
    pages_.at(static_cast<size_t>(previous))->validate(true);
    return;
  }
  currentTab_ = index;
  if (index >= 0 && index < kPageCount) pages_.at(static_cast<size_t>(index))->onActivated();
}

void CPalisorCtrlSheet::setVisible(bool visible) {
  // Each time it opens, the sheet takes the size its screen allows.
  if (visible && !isVisible()) fitToScreen();
  QDialog::setVisible(visible);
}

void CPalisorCtrlSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const int index = tabs_->currentIndex();
  if (index >= 0 && index < kPageCount) pages_.at(static_cast<size_t>(index))->onActivated();
}

}  // namespace korvane

#include "shell/CMainFrame.h"

#include <cstdlib>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QSaveFile>
#include <QLabel>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "config/ProxySettings.h"
#include "core/MessageSink.h"
#include "core/ProxyService.h"
#include "shell/AddressWindow.h"
#include "shell/BrowserLauncher.h"
#include "shell/CAboutDlg.h"
#include "shell/CPalisorView.h"
#include "shell/CommandId.h"
#include "shell/HelpPage.h"
#include "shell/MessageBoxSink.h"
#include "shell/ServiceControl.h"
#include "shell/ShellIcons.h"
#include "shell/TrayIcon.h"
#include "shell/WindowPlacement.h"

namespace korvane {

namespace {

const char kTrayRefused[] = QT_TRANSLATE_NOOP("korvane::CMainFrame", "タスクトレイに格納できません");

// The command prompts: the status-bar text, and the tool-bar tooltip. Marked
// for the translation file here, translated where they are used.
struct Prompt {
  int id;
  const char* status;
  // An empty string leaves the action with the tooltip Qt derives from its text.
  const char* tip;
};
const Prompt kPrompts[] = {
    {kCmdCache, QT_TRANSLATE_NOOP("korvane::CMainFrame", "キャッシュ機能の有効/無効"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｷｬｯｼｭ有効/無効")},
    {kCmdOffline, QT_TRANSLATE_NOOP("korvane::CMainFrame", "オフラインモードのON/OFF"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｵﾌﾗｲﾝﾓｰﾄﾞON/OFF")},
    {kCmdUpstream, QT_TRANSLATE_NOOP("korvane::CMainFrame", "上位のプロキシに接続する/しない"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "上位ﾌﾟﾛｷｼに接続")},
    {kCmdProxy, QT_TRANSLATE_NOOP("korvane::CMainFrame", "プロキシ動作のON/OFF"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ﾌﾟﾛｷｼON/OFF")},
    {kCmdOptions, QT_TRANSLATE_NOOP("korvane::CMainFrame", "設定ダイアログを表示する"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｵﾌﾟｼｮﾝ")},
    {kCmdRefreshTray, QT_TRANSLATE_NOOP("korvane::CMainFrame", "タスクトレイのアイコンを最新の状態にする"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｱｲｺﾝ更新")},
    {kCmdTrayAbout, QT_TRANSLATE_NOOP("korvane::CMainFrame", "バージョン情報の表示"), ""},
    {kCmdHelp, QT_TRANSLATE_NOOP("korvane::CMainFrame", "ヘルプ表示する"), QT_TRANSLATE_NOOP("korvane::CMainFrame", "ﾍﾙﾌﾟ")},
    {kCmdExit, QT_TRANSLATE_NOOP("korvane::CMainFrame", "プロキシを終了する"), QT_TRANSLATE_NOOP("korvane::CMainFrame", "終了")},
    {kCmdAbout, QT_TRANSLATE_NOOP("korvane::CMainFrame", "ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝおよび著作権を表示"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ﾊﾞｰｼﾞｮﾝ情報")},
    {kCmdUndo, QT_TRANSLATE_NOOP("korvane::CMainFrame", "直前に行った動作を元に戻す"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "元に戻す")},
    {kCmdCut, QT_TRANSLATE_NOOP("korvane::CMainFrame", "選択範囲を切り取ってｸﾘｯﾌﾟﾎﾞｰﾄﾞに移動する"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "切り取り")},
    {kCmdCopy, QT_TRANSLATE_NOOP("korvane::CMainFrame", "選択範囲をｺﾋﾟｰしてｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存する"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｺﾋﾟｰ")},
    {kCmdPaste, QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｸﾘｯﾌﾟﾎﾞｰﾄﾞの内容を挿入する"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "貼り付け")},
    {kCmdViewToolBar, QT_TRANSLATE_NOOP("korvane::CMainFrame", "ﾂｰﾙ ﾊﾞｰの表示/非表示"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ﾂｰﾙ ﾊﾞｰの表示/非表示")},
    {kCmdViewStatusBar, QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｽﾃｰﾀｽ ﾊﾞｰの表示/非表示"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｽﾃｰﾀｽ ﾊﾞｰの表示/非表示")},
};

const Prompt* FindPrompt(int id) {
  for (const Prompt& p : kPrompts)
    if (p.id == id) return &p;
  return nullptr;
}

// Pane texts, in pane order 1 to 5, and the indicator each pane answers to.
struct PaneDef {
  // Goes into the label's object name, "pane" followed by the number; the pane's place in the bar
  // comes from the row order instead.
  int id;
  const char* text;   // shown while enabled
  // The widest text expected, since the width is fixed once and the shown text changes later.
  const char* sizer;  // the text the pane is sized by
};
const PaneDef kPanes[] = {
    {kPaneConnections, "", "Max 00 connections, 0000 tunnels"},
    {kPaneCache, QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｷｬｯｼｭ"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "ｷｬｯｼｭ")},
    {kPaneOffline, "OFFLINE", "OFFLINE"},
    {kPaneUpstream, QT_TRANSLATE_NOOP("korvane::CMainFrame", "上位ﾌﾟﾛｷｼ"),
     QT_TRANSLATE_NOOP("korvane::CMainFrame", "上位ﾌﾟﾛｷｼ")},
    {kPaneProxy, "Proxy", "Proxy"},
};

}  // namespace

CMainFrame::CMainFrame(ProxySettings& settings, ServiceControl& service, MessageSink& messages,
                       std::unique_ptr<TrayBackend> tray, QWidget* parent)
    : QMainWindow(parent),
      settings_(settings),
      service_(service),
      messages_(messages),
      trayIcon_(std::make_unique<TrayIcon>(std::move(tray))),
      helpDir_(HelpPage::DefaultDirectory()) {
  // The user's browser; when it cannot be had, the program's own window.
  browser_ = new BrowserLauncher(this);
  connect(browser_, &BrowserLauncher::failed, this, &CMainFrame::ShowUrlFallback);
  openUrl_ = [browser = browser_](const QUrl& url) { return browser->Open(url); };
  chooseFile_ = [this](bool forSave) {
    const QString filter = tr("テキスト ファイル (*.txt *.log);;すべてのファイル (*)");
    return forSave ? QFileDialog::getSaveFileName(this, tr("名前を付けて保存"), QString(), filter)
                   : QFileDialog::getOpenFileName(this, tr("開く"), QString(), filter);
  };
}

// Covers a window that goes away without an earlier OnDestroy; a second call does nothing.
CMainFrame::~CMainFrame() { OnDestroy(); }

bool CMainFrame::Create(OptionsFactory makeOptions) {
  if (created_) return false;
  PreCreateWindow();

  // The client area.
  view_ = new CPalisorView(this);
  setCentralWidget(view_);
  CreateMenus();
  CreateKeyCommands();

  if (!CreateToolBar()) return false;
  if (!CreateStatusBar()) return false;

  trayIcon_->AttachWindow(this, [this](TrayBackend::Mouse mouse, QPoint pos) {
    OnTrayEvent(mouse, pos);
  });

  if (makeOptions) optionsSheet_ = makeOptions(this);

  CreateTrayMenu();
  SetCheck(kCmdCache, settings_.GetCacheActive() != 0);
  SetCheck(kCmdOffline, settings_.GetOfflineMode() != 0);
  SetCheck(kCmdProxy, settings_.GetProxyActive() != 0);
  SetCheck(kCmdUpstream, settings_.GetUseProxy() != 0);

  maxConnections_ = settings_.GetParallelProcess();
  panes_[1]->setText(ConnectionsText(0));

  // The idle-time update of the command states and the indicator panes.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            &CMainFrame::UpdateCommandUI);
  // Tunnels open and close, and requests are counted, on the proxy's own
  // threads with no event here: both are looked at once a second as well.
  auto* secondTimer = new QTimer(this);
  connect(secondTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
  connect(secondTimer, &QTimer::timeout, this, &CMainFrame::UpdateSavings);
  secondTimer->start(1000);
  UpdateSavings();
  UpdateCommandUI();

  created_ = true;
  if (settings_.GetInTaskTray()) {
    if (!trayIcon_->ShowInTray(ShellIcons::StateIcon(StateIconId()), TrayTip())) {
      messages_.ShowMessage(tr(kTrayRefused).toStdString(), MessageIcon::kError);
      show();
    }
  }
  return true;
}

void CMainFrame::PreCreateWindow() {
  setWindowTitle(QStringLiteral("Korvane"));
  setWindowIcon(ShellIcons::ApplicationIcon());
  // A width or height of zero or less counts as no stored placement, and the stored position is
  // then ignored too.
  const int w = settings_.GetWidth();
  const int h = settings_.GetHeight();
  if (w > 0 && h > 0) {
    // The stored rectangle may lie on a screen that is no longer there, so it is fitted to the
    // present desktop before use.
    const QRect at = WindowPlacement::FitOnDesktop(QRect(settings_.GetLeft(), settings_.GetTop(), w, h));
    move(at.topLeft());
    resize(at.size());
  } else {
    // The system places the window.
    resize(760, 520);
  }
}

// Each surface passes its own map, so one command can have a menu, a tool bar and a tray action
// side by side. Their check marks are not linked by Qt, which is why SetCheck, SetPressed and
// SetEnabled exist. A second action for the same id in the same map would replace the first entry.
QAction* CMainFrame::MakeAction(std::map<int, QAction*>& into, int commandId, const QString& text,
                                bool checkable) {
  auto* action = new QAction(text, this);
  action->setData(commandId);
  action->setCheckable(checkable);
  // A checkable item keeps its check mark in menus even when it has a picture.
  action->setIconVisibleInMenu(false);
  if (const Prompt* p = FindPrompt(commandId)) {
    action->setStatusTip(tr(p->status));
    if (*p->tip) action->setToolTip(tr(p->tip));
  }
  // triggered comes from user activation, not from setChecked, so bringing marks in step cannot
  // start the command again.
  connect(action, &QAction::triggered, this, [this, commandId] { SendCommand(commandId); });
  into[commandId] = action;
  return action;
}

void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();
  auto add = [&](QMenu* menu, int id, const QString& text, bool checkable = false) {
    QAction* a = MakeAction(menuActions_, id, text, checkable);
    menu->addAction(a);
    return a;
  };

  QMenu* proxy = bar->addMenu(tr("ﾌﾟﾛｷｼ(&P)"));
  add(proxy, kCmdCache, tr("ｷｬｯｼｭ(&C)"), true);
  add(proxy, kCmdOffline, tr("ｵﾌﾗｲﾝﾓｰﾄﾞ(&O)"), true);
  proxy->addSeparator();
  QAction* statusPage = MakeAction(menuActions_, kCmdStatusPage, tr("状況ページを開く(&W)"), false);
  statusPage->setStatusTip(tr("プロキシの状況ページをブラウザで開く"));
  proxy->addAction(statusPage);
  proxy->addSeparator();
  add(proxy, kCmdExit, tr("終了(&X)"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* edit = bar->addMenu(tr("編集(&E)"));
  add(edit, kCmdUndo, tr("元に戻す(&U)\tCtrl+Z"))->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z),
                                                           QKeySequence(Qt::ALT | Qt::Key_Backspace)});
  edit->addSeparator();
  add(edit, kCmdCut, tr("切り取り(&T)\tCtrl+X"))->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X),
                                                           QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
  add(edit, kCmdCopy, tr("ｺﾋﾟｰ(&C)\tCtrl+C"))->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C),
                                                       QKeySequence(Qt::CTRL | Qt::Key_Insert)});
  add(edit, kCmdPaste, tr("貼り付け(&P)\tCtrl+V"))->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V),
                                                            QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
  connect(edit, &QMenu::aboutToShow, this, &CMainFrame::UpdatePasteState);

  QMenu* view = bar->addMenu(tr("表示(&V)"));
  add(view, kCmdViewToolBar, tr("ﾂｰﾙ ﾊﾞｰ(&T)"), true)->setChecked(true);
  add(view, kCmdViewStatusBar, tr("ｽﾃｰﾀｽ ﾊﾞｰ(&S)"), true)->setChecked(true);

  QMenu* setting = bar->addMenu(tr("設定(&S)"));
  add(setting, kCmdProxy, tr("ﾌﾟﾛｷｼ動作(&P)"), true);
  add(setting, kCmdUpstream, tr("上位ﾌﾟﾛｷｼに接続(&U)"), true);
  setting->addSeparator();
  add(setting, kCmdOptions, tr("ｵﾌﾟｼｮﾝ(&O)"));

  QMenu* help = bar->addMenu(tr("ﾍﾙﾌﾟ(&H)"));
  add(help, kCmdHelp, tr("目次(&C)"))->setShortcut(QKeySequence(Qt::Key_F1));
  help->addSeparator();
  add(help, kCmdAbout, tr("ﾊﾞｰｼﾞｮﾝ情報(&A)..."));

  // The command-state rules run whenever a menu opens.
  for (QMenu* menu : {proxy, edit, view, setting, help})
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);

  // The edit commands work on the log view and follow its state.
  menuActions_[kCmdUndo]->setEnabled(false);
  menuActions_[kCmdCut]->setEnabled(false);
  menuActions_[kCmdCopy]->setEnabled(false);
  connect(view_, &QPlainTextEdit::undoAvailable, menuActions_[kCmdUndo], &QAction::setEnabled);
}

bool CMainFrame::CreateToolBar() {
  // The title names the bar's show/hide item in the tool bar's context menu.
  toolBar_ = new QToolBar(tr("ﾂｰﾙ ﾊﾞｰ"), this);
  toolBar_->setObjectName(QStringLiteral("toolBar"));
  toolBar_->setIconSize(QSize(16, 16));
  toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
  toolBar_->setMovable(true);
  auto add = [&](int id, bool checkable) {
    const Prompt* p = FindPrompt(id);
    QAction* a = MakeAction(toolActions_, id, p ? tr(p->tip) : QString(), checkable);
    a->setIcon(ShellIcons::ToolIcon(id, palette()));
    toolBar_->addAction(a);
  };
  add(kCmdCache, true);
  add(kCmdOffline, true);
  toolBar_->addSeparator();
  add(kCmdUpstream, true);
  add(kCmdProxy, true);
  toolBar_->addSeparator();
  add(kCmdCut, false);
  add(kCmdCopy, false);
  add(kCmdPaste, false);
  toolBar_->addSeparator();
  add(kCmdAbout, false);
  addToolBar(Qt::TopToolBarArea, toolBar_);

  toolActions_[kCmdCut]->setEnabled(false);
  toolActions_[kCmdCopy]->setEnabled(false);
  connect(view_, &QPlainTextEdit::copyAvailable, this, [this](bool yes) {
    for (int id : {kCmdCut, kCmdCopy}) {
      menuActions_[id]->setEnabled(yes);
      toolActions_[id]->setEnabled(yes);
    }
  });
  connect(toolBar_, &QToolBar::visibilityChanged, menuActions_[kCmdViewToolBar], &QAction::setChecked);
  // Paste follows the clipboard, for the menu item and the button alike.
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    connect(clipboard, &QClipboard::dataChanged, this, &CMainFrame::UpdatePasteState);
  UpdatePasteState();
  return true;
}

bool CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  // Pane 0: command prompts replace the idle text while they are shown.
  panes_[0] = new QLabel(tr("ﾚﾃﾞｨ"), bar);
  // The stretch of 1 gives this label the space left over, while the permanent panes stay at the
  // right end and are not covered by prompts.
  bar->addWidget(panes_[0], 1);
  for (int i = 0; i < 5; ++i) {
    auto* pane = new QLabel(bar);
    pane->setObjectName(QStringLiteral("pane%1").arg(kPanes[i].id));
    pane->setAlignment(Qt::AlignCenter);
    pane->setFrameShape(QFrame::Panel);
    pane->setFrameShadow(QFrame::Sunken);
    // Measured with the translated sizer text plus 12 pixels of margin. The fixed width keeps the
    // panes from moving when their text is emptied.
    const int width = pane->fontMetrics().horizontalAdvance(tr(kPanes[i].sizer)) + 12;
    pane->setFixedWidth(width);
    bar->addPermanentWidget(pane);
    panes_[i + 1] = pane;
  }
  return true;
}

// Has its own leave-tray and about ids besides the shared switches; the about id leads to the same
// box as the one in the help menu.
void CMainFrame::CreateTrayMenu() {
  trayMenu_ = new QMenu(this);
  auto add = [&](QMenu* menu, int id, const QString& text, bool checkable = false) {
    menu->addAction(MakeAction(trayActions_, id, text, checkable));
  };
  add(trayMenu_, kCmdLeaveTray, tr("タスクトレイから外す(&T)"));
  trayMenu_->addSeparator();
  add(trayMenu_, kCmdCache, tr("ｷｬｯｼｭ(&C)"), true);
  add(trayMenu_, kCmdOffline, tr("ｵﾌﾗｲﾝﾓｰﾄﾞ(&O)"), true);
  QMenu* setting = trayMenu_->addMenu(tr("設定(&S)"));
  add(setting, kCmdProxy, tr("ﾌﾟﾛｷｼ動作(&P)"), true);
  add(setting, kCmdUpstream, tr("上位ﾌﾟﾛｷｼに接続(&U)"), true);
  setting->addSeparator();
  add(setting, kCmdOptions, tr("ｵﾌﾟｼｮﾝ(&O)"));
  trayMenu_->addSeparator();
  add(trayMenu_, kCmdTrayAbout, tr("ﾊﾞｰｼﾞｮﾝ情報(&A)"));
  add(trayMenu_, kCmdExit, tr("終了(&X)"));
  connect(trayMenu_, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateKeyCommands() {
  const struct {
    int id;
    QKeySequence key;
  } kKeys[] = {{kCmdFileNew, QKeySequence(Qt::CTRL | Qt::Key_N)},
               {kCmdFileOpen, QKeySequence(Qt::CTRL | Qt::Key_O)},
               {kCmdFileSave, QKeySequence(Qt::CTRL | Qt::Key_S)}};
  for (const auto& k : kKeys) {
    QAction* a = MakeAction(keyActions_, k.id, QString(), false);
    a->setShortcut(k.key);
    // These actions sit in no menu, and a shortcut works only for an action that belongs to a
    // widget, so they are added to the window itself.
    addAction(a);
  }
}

void CMainFrame::SaveViewText() {
  const QString path = chooseFile_ ? chooseFile_(true) : QString();
  if (path.isEmpty()) return;
  QString text = view_->toPlainText();
  // The view's text has bare line feeds; the file gets CR LF, which OpenIntoView turns back.
  text.replace(QChar('\n'), QStringLiteral("\r\n"));
  // Writes to a temporary file that replaces the target on commit, so a failed save leaves an
  // existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
    messages_.ShowMessage(tr("ファイル(%1)に保存できませんでした。").arg(path).toStdString(),
                          MessageIcon::kWarning);
}

void CMainFrame::OpenIntoView() {
  const QString path = chooseFile_ ? chooseFile_(false) : QString();
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    messages_.ShowMessage(tr("ファイル(%1)を開けませんでした。").arg(path).toStdString(),
                          MessageIcon::kWarning);
    return;
  }
  // No more than the view can hold.
  QString text = QString::fromUtf8(file.read(qint64(CPalisorView::kCapacity) * 4));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.truncate(CPalisorView::kCapacity);
  // The view is cleared only after the file could be opened, so a failed open keeps the text
  // already shown.
  view_->ClearText();
  view_->AppendOnGuiThread(text);
}

// Uses find rather than operator[], which would insert a null entry for an unknown id. The other
// lookups do the same, and callers must expect null.
QAction* CMainFrame::KeyAction(int id) const {
  auto it = keyActions_.find(id);
  return it == keyActions_.end() ? nullptr : it->second;
}

QAction* CMainFrame::MenuAction(int id) const {
  auto it = menuActions_.find(id);
  return it == menuActions_.end() ? nullptr : it->second;
}
QAction* CMainFrame::ToolAction(int id) const {
  auto it = toolActions_.find(id);
  return it == toolActions_.end() ? nullptr : it->second;
}
QAction* CMainFrame::TrayAction(int id) const {
  auto it = trayActions_.find(id);
  return it == trayActions_.end() ? nullptr : it->second;
}

// Valid from 0, the prompt pane, to 5; other indexes give null.
QLabel* CMainFrame::Pane(int index) const {
  return index >= 0 && index < 6 ? panes_[index] : nullptr;
}

// Either action may be missing, since not every surface has been built at every call; the null
// test allows for that.
void CMainFrame::UpdatePasteState() {
  for (QAction* a : {MenuAction(kCmdPaste), ToolAction(kCmdPaste)})
    if (a) a->setEnabled(view_->canPaste());
}

// Marks the menu and tray items; the tool bar button is set by SetPressed, so a toggle has to call
// both.
void CMainFrame::SetCheck(int id, bool on) {
  if (QAction* a = MenuAction(id)) a->setChecked(on);
  if (QAction* a = TrayAction(id)) a->setChecked(on);
}

void CMainFrame::SetPressed(int id, bool on) {
  if (QAction* a = ToolAction(id)) a->setChecked(on);
}

// Reaches whichever of the three surfaces have the command; an id without an action on one of them
// is skipped.
void CMainFrame::SetEnabled(int id, bool on) {
  for (QAction* a : {MenuAction(id), ToolAction(id), TrayAction(id)})
    if (a) a->setEnabled(on);
}

void CMainFrame::SyncToolBar() {
  SetPressed(kCmdOffline, settings_.GetOfflineMode() != 0);
  SetPressed(kCmdProxy, settings_.GetProxyActive() != 0);
  SetPressed(kCmdCache, settings_.GetCacheActive() != 0);
  SetPressed(kCmdUpstream, settings_.GetUseProxy() != 0);
}

// Sets the menu bar's marks alone; RefreshTrayState uses SetCheck to reach the tray menu as well.
void CMainFrame::SyncMenuChecks() {
  for (auto [id, on] : {std::pair{kCmdCache, settings_.GetCacheActive()},
                        std::pair{kCmdOffline, settings_.GetOfflineMode()},
                        std::pair{kCmdProxy, settings_.GetProxyActive()},
                        std::pair{kCmdUpstream, settings_.GetUseProxy()}})
    if (QAction* a = MenuAction(id)) a->setChecked(on != 0);
}

bool CMainFrame::IsInTray() const { return trayIcon_->IsAdded(); }

// A stopped proxy hides the other two switches. While it runs, cache and offline choose among four
// icons: cache on and offline off gives the application's own icon, both on gives the offline
// cache one.
int CMainFrame::StateIconId() const {
  if (!settings_.GetProxyActive()) return kIconStopped;
  const bool cache = settings_.GetCacheActive() != 0;
  const bool offline = settings_.GetOfflineMode() != 0;
  if (cache) return offline ? kIconOfflineCache : kIconApplication;
  return offline ? kIconOfflineNoCache : kIconOnlineNoCache;
}

// The service's summary in the language of the loaded translation.
QString CMainFrame::StateTip() const {
  QString tip = MessageBoxSink::ShownText(service_.StateSummary());
  const int tunnels = service_.OpenTunnelCount();
  if (tunnels > 0) tip += tr("、トンネル %n 本", nullptr, tunnels);
  return tip;
}

QString CMainFrame::TrayTip() const { return StateTip() + QLatin1Char('\n') + savings_.TipLines(); }

QString CMainFrame::ConnectionsText(int tunnels) const {
  QString text = tr("Max %n connections", nullptr, maxConnections_);
  if (tunnels > 0) text += tr(", %n tunnels", nullptr, tunnels);
  return text;
}

void CMainFrame::UpdateSavings() {
  savings_.Update(service_.ReadCacheCounts(), QDate::currentDate());
  const QString lines = savings_.TipLines();
  if (statusBar()->toolTip() != lines) statusBar()->setToolTip(lines);
  RefreshTrayTip();
}

void CMainFrame::RefreshTrayTip() {
  if (!trayIcon_->IsAdded()) return;
  const QString tip = TrayTip();
  if (tip == shownTrayTip_) return;
  shownTrayTip_ = tip;
  trayIcon_->RefreshTray(ShellIcons::StateIcon(StateIconId()), &tip);
}

void CMainFrame::UpdateCommandUI() {
  if (!panes_[0]) return;
  const bool cache = settings_.GetCacheActive() != 0;
  const bool offline = settings_.GetOfflineMode() != 0;
  const bool proxy = settings_.GetProxyActive() != 0;
  const bool upstream = settings_.GetUseProxy() != 0;

  // Offline mode needs the cache: the cache cannot be switched off while
  // offline, offline cannot be switched on without the cache. From offline
  // without cache (a hand-edited profile) both stay enabled to leave it.
  if (offline && cache) {
    SetEnabled(kCmdCache, false);
    MenuAction(kCmdCache)->setChecked(true);
  } else {
    SetEnabled(kCmdCache, true);
  }
  if (!cache && !offline) {
    SetEnabled(kCmdOffline, false);
    MenuAction(kCmdOffline)->setChecked(false);
  } else {
    SetEnabled(kCmdOffline, true);
  }

  // Open tunnels are counted beside the connections while there are any.
  const int tunnels = service_.OpenTunnelCount();
  const QString connections = ConnectionsText(tunnels);
  if (panes_[1]->text() != connections) panes_[1]->setText(connections);
  if (tunnels != shownTunnels_) {
    shownTunnels_ = tunnels;
    RefreshTrayTip();
  }

  const bool on[] = {cache, offline, upstream, proxy};
  for (int i = 1; i < 5; ++i) {
    QLabel* pane = panes_[i + 1];
    pane->setEnabled(on[i - 1]);
    pane->setText(on[i - 1] ? tr(kPanes[i].text) : QString());
  }
}

// The common end of menu, tool bar, tray and key actions. Returns false for an id it does not
// know, without doing anything.
bool CMainFrame::SendCommand(int id) {
  switch (id) {
    case kCmdCache: ToggleCache(); return true;
    case kCmdOffline: ToggleOffline(); return true;
    case kCmdProxy: ToggleProxy(); return true;
    case kCmdUpstream: ToggleUpstream(); return true;
    case kCmdRefreshTray: RefreshTrayState(); return true;
    case kCmdLeaveTray: LeaveTray(); return true;
    case kCmdOptions: ShowOptions(); return true;
    case kCmdAbout:
    case kCmdTrayAbout: ShowAbout(); return true;
    case kCmdHelp: ShowHelp(); return true;
    case kCmdStatusPage: ShowStatusPage(); return true;
    // Goes through closeEvent, so leaving by menu or tray behaves like the window's close button.
    case kCmdExit: close(); return true;
    case kCmdFileNew: view_->ClearText(); return true;
    case kCmdFileOpen: OpenIntoView(); return true;
    case kCmdFileSave: SaveViewText(); return true;
    case kCmdUndo: view_->undo(); return true;
    case kCmdCut: view_->cut(); return true;
    case kCmdCopy: view_->copy(); return true;
    case kCmdPaste: view_->paste(); return true;
    case kCmdViewToolBar:
      toolBar_->setVisible(!toolBar_->isVisible());
      // The click has already flipped the checkable action itself, so the mark is set again from
      // the bar's real state.
      MenuAction(kCmdViewToolBar)->setChecked(!toolBar_->isHidden());
      return true;
    case kCmdViewStatusBar:
      statusBar()->setVisible(statusBar()->isHidden());
      // isHidden asks for the bar's own flag, whereas isVisible would also be false while the
      // whole window is hidden.
      MenuAction(kCmdViewStatusBar)->setChecked(!statusBar()->isHidden());
      return true;
    default:
      return false;
  }
}

void CMainFrame::ToggleCache() {
  const bool on = settings_.GetCacheActive() == 0;
  SetCheck(kCmdCache, on);
  SetPressed(kCmdCache, on);
  settings_.SetCacheActive(on ? 1 : 0);
  const QString tip = TrayTip();
  shownTrayTip_ = tip;
  trayIcon_->RefreshTray(ShellIcons::StateIcon(StateIconId()), &tip);
  UpdateCommandUI();
}

void CMainFrame::ToggleOffline() {
  const bool on = settings_.GetOfflineMode() == 0;
  SetCheck(kCmdOffline, on);
  SetPressed(kCmdOffline, on);
  if (!on) SetPressed(kCmdCache, true);
  settings_.SetOfflineMode(on ? 1 : 0);
  const QString tip = TrayTip();
  shownTrayTip_ = tip;
  trayIcon_->RefreshTray(ShellIcons::StateIcon(StateIconId()), &tip);
  UpdateCommandUI();
}

void CMainFrame::ToggleProxy() {
  const bool on = settings_.GetProxyActive() == 0;
  SetCheck(kCmdProxy, on);
  SetPressed(kCmdProxy, on);
  settings_.SetProxyActive(on ? 1 : 0);
  const QString tip = TrayTip();
  shownTrayTip_ = tip;
  trayIcon_->RefreshTray(ShellIcons::StateIcon(StateIconId()), &tip);
  UpdateCommandUI();
}

// No tray refresh here, since the choice of icon does not depend on this switch.
void CMainFrame::ToggleUpstream() {
  const bool on = settings_.GetUseProxy() == 0;
  SetCheck(kCmdUpstream, on);
  SetPressed(kCmdUpstream, on);
  settings_.SetUseProxy(on ? 1 : 0);
  UpdateCommandUI();
}

void CMainFrame::RefreshTrayState() {
  const QString tip = TrayTip();
  shownTrayTip_ = tip;
  trayIcon_->RefreshTray(ShellIcons::StateIcon(StateIconId()), &tip);
  // The options sheet may have changed any switch: bring the marks, the
  // buttons and the panes in step too.
  for (auto [id, on] : {std::pair{kCmdCache, settings_.GetCacheActive()},
                        std::pair{kCmdOffline, settings_.GetOfflineMode()},
                        std::pair{kCmdProxy, settings_.GetProxyActive()},
                        std::pair{kCmdUpstream, settings_.GetUseProxy()}})
    SetCheck(id, on != 0);
  SyncToolBar();
  UpdateCommandUI();
}

void CMainFrame::LeaveTray() {
  trayIcon_->RemoveFromTray();
  shownTrayTip_.clear();
  // The window comes back as it went into the tray: maximised when it was.
  if (maximizedInTray_)
    showMaximized();
  else
    showNormal();
  raise();
  activateWindow();
  // Lines that came in while the window was hidden: the newest are shown,
  // once the view has its size again.
  view_->ScrollToEnd();
  QTimer::singleShot(0, view_, [view = view_] { view->ScrollToEnd(); });
  settings_.SetInTaskTray(0);
}

void CMainFrame::MinimizeToTray() {
  const QString tip = TrayTip();
  if (!trayIcon_->ShowInTray(ShellIcons::StateIcon(StateIconId()), tip)) {
    messages_.ShowMessage(tr(kTrayRefused).toStdString(), MessageIcon::kError);
    // The window stays on the screen, not minimised, and otherwise as it was
    // (a maximised window stays maximised).
    if (isMinimized()) {
      setWindowState(windowState() & ~Qt::WindowMinimized);
      show();
    }
    return;
  }
  // The minimised state is cleared before the window is hidden, never after:
  // clearing it maps the window at once, hidden or not. While the window
  // manager still holds the window (iconified) that map only restores it,
  // and hiding right after withdraws it, so the manager drops it with its
  // frame. Cleared after hiding, the map would make the manager frame the
  // withdrawn window anew around a window that is never drawn: a dead frame
  // whose close button ends the program. Kept minimised while hidden, the
  // window would come back iconified when it leaves the tray.
  shownTrayTip_ = tip;
  maximizedInTray_ = windowState().testFlag(Qt::WindowMaximized);
  setWindowState(windowState() & ~Qt::WindowMinimized);
  hide();
  settings_.SetInTaskTray(1);
}

void CMainFrame::OnTrayEvent(TrayBackend::Mouse mouse, QPoint globalPos) {
  switch (mouse) {
    case TrayBackend::Mouse::LeftDown:
      // The click setting picks what a left click does: 0 brings the window back, 1 toggles
      // offline mode, 2 toggles the cache. Cases 1 and 2 do nothing when the toggle would break
      // the rule between cache and offline, and other values ignore the click.
      switch (settings_.GetClickAction()) {
        case 0:
          LeaveTray();
          break;
        case 1:
          if (settings_.GetCacheActive()) ToggleOffline();
          break;
        case 2:
          if (!settings_.GetOfflineMode()) ToggleCache();
          break;
        default:
          break;
      }
      break;
    case TrayBackend::Mouse::RightDown:
      ShowTrayMenu(globalPos);
      break;
    case TrayBackend::Mouse::Other:
      break;
  }
}

void CMainFrame::ShowTrayMenu(QPoint globalPos) {
  // Done before the size is asked for, so the marks and enabled states are current when the menu
  // appears.
  UpdateCommandUI();
  // The menu's right edge sits at the cursor.
  const QSize size = trayMenu_->sizeHint();
  // With the cursor at x 1900 and a menu 180 wide, the menu starts at x 1720. popup returns at
  // once, so the tray event is not held up while the menu is open.
  trayMenu_->popup(QPoint(globalPos.x() - size.width(), globalPos.y()));
}

void CMainFrame::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CMainFrame::ShowOptions() {
  if (!optionsSheet_) return;
  // Blocks until the sheet is closed; the panes and the enabled states are then brought up to date
  // without waiting for the next idle pass.
  optionsSheet_->exec();
  UpdateCommandUI();
}

void CMainFrame::ShowHelp() {
  const QString path = HelpPage::Write(helpDir_);
  if (!path.isEmpty() && openUrl_ && openUrl_(QUrl::fromLocalFile(path))) return;
  ShowHelpWindow();
}

void CMainFrame::ShowUrlFallback(const QUrl& url) {
  if (url.isLocalFile())
    ShowHelpWindow();
  else
    ShowAddressWindow(url);
}

void CMainFrame::ShowHelpWindow() {
  // No browser could be started (or the page could not be written): the
  // page is shown in a window of the program's own.
  if (!helpWindow_) {
    helpWindow_ = new QDialog(this);
    helpWindow_->setObjectName(QStringLiteral("helpWindow"));
    helpWindow_->setWindowTitle(tr("Korvane ﾍﾙﾌﾟ"));
    auto* browser = new QTextBrowser(helpWindow_);
    browser->setOpenExternalLinks(false);
    browser->setHtml(QString::fromUtf8(HelpPage::Content()));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, helpWindow_);
    connect(close, &QDialogButtonBox::rejected, helpWindow_, &QDialog::hide);
    auto* layout = new QVBoxLayout(helpWindow_);
    layout->addWidget(browser);
    layout->addWidget(close);
    helpWindow_->resize(640, 520);
  }
  helpWindow_->show();
  helpWindow_->raise();
  helpWindow_->activateWindow();
}

void CMainFrame::ShowStatusPage() {
  // The port actually bound (the setting may have changed since the start).
  unsigned port = service_.Service().pool().ListeningPort();
  if (port == 0) port = static_cast<unsigned>(std::atoi(settings_.GetListenPort().c_str()));
  const QUrl address(QStringLiteral("http://localhost:%1/").arg(port));
  if (openUrl_ && openUrl_(address)) return;
  ShowAddressWindow(address);
}

void CMainFrame::ShowAddressWindow(const QUrl& address) {
  // No browser could be started: the address is shown, ready to be copied.
  if (!addressWindow_) addressWindow_ = new AddressWindow(this);
  addressWindow_->SetAddress(address.toString());
  addressWindow_->show();
  addressWindow_->raise();
  addressWindow_->activateWindow();
}

// Works once, and only for a window that Create completed. The placement is read while the window
// still has it, and the view is detached from the log before it is destroyed as a child, so no log
// text is sent to a view that is gone.
void CMainFrame::OnDestroy() {
  if (destroyed_ || !created_) return;
  destroyed_ = true;
  StorePlacement();
  trayIcon_->RemoveFromTray();
  if (view_) view_->DetachFromLog();
}

void CMainFrame::StorePlacement() {
  // A run spent wholly in the tray has no placement of its own, and storing the defaults would
  // overwrite the one from an earlier run.
  if (!everShown_) return;
  // x() and y() include the frame, as move() expects, and width() and height() leave it out, as
  // resize() does. So the window does not creep from run to run.
  settings_.SetLeft(x());
  settings_.SetTop(y());
  settings_.SetWidth(width());
  settings_.SetHeight(height());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Closing never asks: the log view's text is not kept.
  event->accept();
  // ApplicationSetup turns off quitting with the last window, so this signal is what tells the
  // program that the window was closed.
  emit closed();
}

void CMainFrame::showEvent(QShowEvent* event) {
  everShown_ = true;
  QMainWindow::showEvent(event);
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // A new theme: the tool pictures are drawn anew in its colours.
    for (auto& [id, action] : toolActions_) action->setIcon(ShellIcons::ToolIcon(id, palette()));
    return;
  }
  if (event->type() != QEvent::WindowStateChange || !isMinimized() || minimizing_) return;
  // Minimising goes to the tray instead. The window system has already
  // minimised the window, so this runs once the state change is through.
  minimizing_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        minimizing_ = false;
        // A window already hidden in the tray may still hear of its earlier
        // minimising from the window manager; that is no new minimise.
        if (isMinimized() && isVisible() && !IsInTray()) MinimizeToTray();
      },
      Qt::QueuedConnection);
}

}  // namespace korvane

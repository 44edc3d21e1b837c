#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QIcon>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QUrl>

#include "shell/CacheSavings.h"
#include "shell/TrayBackend.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QToolBar;

namespace korvane {

class AddressWindow;
class BrowserLauncher;
class CPalisorView;
class MessageSink;
class ProxySettings;
class ServiceControl;
class TrayIcon;

// The main window: the log view as client area, the tool bar, the six-pane
// status bar, the main menu and the program's tray entry with its own menu.
// It keeps the four switches (ProxyActive, CacheActive, OfflineMode, UseProxy)
// in step across menu check marks, tool-bar buttons, status panes and the tray
// picture, and it enforces that offline mode needs the cache.
//
// Commands are named by CommandId; each one has up to three actions (main
// menu, tool bar, tray menu), found with MenuAction/ToolAction/TrayAction.
// GUI thread only.
class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // Makes the options sheet shown by command 32783, parented to the frame;
  // none (or a null answer) leaves that command doing nothing.
  using OptionsFactory = std::function<QDialog*(CMainFrame* frame)>;
  // Opens a URL in the user's browser; true when that was started.
  using UrlOpener = std::function<bool(const QUrl& url)>;
  // Asks for a file to write (forSave) or to read; empty when cancelled.
  using FileChooser = std::function<QString(bool forSave)>;

  // Nothing in the constructor can fail; Create() builds the window.
  CMainFrame(ProxySettings& settings, ServiceControl& service, MessageSink& messages,
             std::unique_ptr<TrayBackend> tray, QWidget* parent = nullptr);
  // Runs OnDestroy if it has not run yet.
  ~CMainFrame() override;

  // Placement from the settings, then the window's parts in their order; puts
  // the program into the tray when InTaskTray is on (on refusal the message is
  // shown and the window is shown). False when the window cannot be built.
  bool Create(OptionsFactory makeOptions = {});

  // Stores the placement (Left, Top, Width, Height), leaves the tray. Runs once.
  void OnDestroy();
  // Stores the placement alone. A window that was never on the screen (a run
  // spent in the tray) leaves the stored placement as it was, so a placement
  // left to the system stays so.
  void StorePlacement();

  // Sets the pressed state of the four switch buttons from the settings.
  void SyncToolBar();
  // Sets the main menu's check marks of the four switches from the settings.
  void SyncMenuChecks();
  // True while the tray entry is shown.
  bool IsInTray() const;

  // Runs a command as a menu choice would (disabled commands too: the caller
  // decides). False for an id the frame does not handle.
  bool SendCommand(int commandId);

  // The four switches.
  void ToggleCache();
  void ToggleOffline();
  void ToggleProxy();
  void ToggleUpstream();
  // Command 32785: the tray picture and tip from the current state; the check
  // marks, buttons and panes follow as well.
  void RefreshTrayState();
  // Command 32791 and left-click action 0.
  void LeaveTray();
  // What minimising does: into the tray, or the refusal message.
  void MinimizeToTray();
  // A mouse event on the tray entry.
  void OnTrayEvent(TrayBackend::Mouse mouse, QPoint globalPos);

  // The command-state rules and the status panes, as the idle update runs them.
  void UpdateCommandUI();
  // Paste is possible exactly when the log view can take the clipboard's
  // content: the menu item and the tool-bar button both follow it.
  void UpdatePasteState();

  // The tray picture for the current switches (an IconId) and the tip text.
  int StateIconId() const;
  QString StateTip() const;
  // The tray's tip: the state line, then what the cache saved.
  QString TrayTip() const;
  // Reads the proxy's counters into the status bar's tip and the tray tip.
  void UpdateSavings();

  // Where the help page is written before it is opened, and how it is opened.
  void SetHelpDirectory(const QString& dir) { helpDir_ = dir; }
  void SetUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }
  void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

  // What opens addresses in the browser while no other opener was set.
  BrowserLauncher* Browser() const { return browser_; }
  CPalisorView* View() const { return view_; }
  TrayIcon& Tray() const { return *trayIcon_; }
  QMenu* TrayMenu() const { return trayMenu_; }
  QToolBar* ToolBar() const { return toolBar_; }
  QDialog* OptionsSheet() const { return optionsSheet_; }
  // The program's own help window, made the first time no browser shows the
  // help page; nullptr before.
  QDialog* HelpWindow() const { return helpWindow_; }
  // The window with the status page's address, made the first time no
  // browser could open it; nullptr before.
  AddressWindow* StatusAddressWindow() const { return addressWindow_; }
  // Status pane 0 to 5 (0: the idle text of the message pane).
  QLabel* Pane(int index) const;

  QAction* MenuAction(int commandId) const;
  QAction* ToolAction(int commandId) const;
  QAction* TrayAction(int commandId) const;
  // The keyboard-only commands (new, open, save).
  QAction* KeyAction(int commandId) const;

 signals:
  // The window was closed: the program ends.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void PreCreateWindow();
  bool CreateToolBar();
  bool CreateStatusBar();
  void CreateMenus();
  void CreateTrayMenu();
  void CreateKeyCommands();
  void SaveViewText();
  void OpenIntoView();
  QAction* MakeAction(std::map<int, QAction*>& into, int commandId, const QString& text,
                      bool checkable);
  void SetCheck(int commandId, bool on);       // main menu and tray menu
  void SetPressed(int commandId, bool on);     // tool bar
  void SetEnabled(int commandId, bool on);     // every action of the command
  void ShowAbout();
  void ShowOptions();
  void ShowHelp();
  void ShowHelpWindow();
  void ShowAddressWindow(const QUrl& address);
  // The browser could not open `url` after all: the help window for the
  // help page, the address window for any other address.
  void ShowUrlFallback(const QUrl& url);
  // http://localhost:PORT/ in the browser (the port the proxy listens on).
  void ShowStatusPage();
  void ShowTrayMenu(QPoint globalPos);
  // "Max 8 connections", with ", 1 tunnel" while tunnels are open.
  QString ConnectionsText(int tunnels) const;
  // The tray tip anew when it changed (and the entry is shown).
  void RefreshTrayTip();

  ProxySettings& settings_;
  ServiceControl& service_;
  MessageSink& messages_;
  std::unique_ptr<TrayIcon> trayIcon_;
  QMenu* trayMenu_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  CPalisorView* view_ = nullptr;
  QDialog* optionsSheet_ = nullptr;  // child of the frame; none when not made
  QDialog* helpWindow_ = nullptr;    // child of the frame, made on first need
  AddressWindow* addressWindow_ = nullptr;  // likewise
  QLabel* panes_[6] = {};
  int maxConnections_ = 0;  // ParallelProcess when the frame was made
  int shownTunnels_ = 0;    // the tunnel count the tray tip shows
  QString shownTrayTip_;    // the tip the tray entry has
  CacheSavings savings_;
  bool maximizedInTray_ = false;  // the window was maximised when it went into the tray
  std::map<int, QAction*> menuActions_;
  std::map<int, QAction*> toolActions_;
  std::map<int, QAction*> trayActions_;
  std::map<int, QAction*> keyActions_;
  QString helpDir_;
  UrlOpener openUrl_;
  BrowserLauncher* browser_ = nullptr;  // child of the frame
  FileChooser chooseFile_;
  bool created_ = false;
  bool destroyed_ = false;
  bool minimizing_ = false;
  bool everShown_ = false;  // the window has been on the screen
};

}  // namespace korvane

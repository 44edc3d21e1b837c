#pragma once

namespace korvane {

// Command ids of the desktop program. Menu items, tool-bar buttons, tray menu
// items and status-bar panes are named by these numbers, so the same command
// reached from any of them runs the same handler and obeys the same state rule.
enum CommandId : int {
  kCmdCache = 32774,        // flips CacheActive
  kCmdOffline = 32776,      // flips OfflineMode
  kCmdUpstream = 32781,     // flips UseProxy
  kCmdProxy = 32782,        // flips ProxyActive
  kCmdOptions = 32783,      // opens the options sheet
  kCmdRefreshTray = 32785,  // brings the tray icon and tooltip up to date
  kCmdTrayAbout = 32786,    // about box, from the tray menu
  kCmdHelp = 32789,         // opens the help page
  kCmdLeaveTray = 32791,    // takes the program out of the tray
  kCmdStatusPage = 32792,   // opens the proxy's status page in the browser

  kCmdFileNew = 57600,       // Ctrl+N: empties the log view
  kCmdFileOpen = 57601,      // Ctrl+O: shows a text file in the log view
  kCmdFileSave = 57603,      // Ctrl+S: writes the log view's text to a file
  kCmdUndo = 57643,
  kCmdCut = 57635,
  kCmdCopy = 57634,
  kCmdPaste = 57637,
  kCmdAbout = 57664,        // about box, from the main menu and the tool bar
  kCmdExit = 57665,
  kCmdViewToolBar = 59392,
  kCmdViewStatusBar = 59393,

  // Status-bar indicator panes.
  kPaneProxy = 59143,
  kPaneCache = 59144,
  kPaneUpstream = 59145,
  kPaneOffline = 59146,
  kPaneConnections = 59147,
};

// Icon resources: the four running states, the stopped state and the program.
enum IconId : int {
  kIconOnlineNoCache = 131,
  kIconOfflineNoCache = 132,
  kIconOfflineCache = 133,
  kIconApplication = 134,  // on-line with the cache: the program's own symbol
  kIconStopped = 135,
};

}  // namespace korvane

#pragma once

#include <mutex>
#include <string_view>

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include "log/LogView.h"

namespace korvane {

// The main window's client area: a running trace of the proxy's work. Long
// lines wrap at the window's width; the user may type into it, and what is
// typed stays until trimming removes it.
//
// Texts arrive from worker threads through AppendText (the LogView sink), which
// only queues them for the GUI thread and returns at once, so a worker never
// waits for the GUI. The GUI thread takes whatever has queued up in one go;
// each text still passes the trimming rule on its own, in order. On the GUI thread each text is appended at the end, the
// view scrolls there, and the length stays bounded: once the text has grown
// past half of textLimit() its length is remembered (trimMark), and the first
// append that finds more than textLimit() characters first cuts everything up
// to that remembered length.
//
// Lengths are in characters of the view; the callers' CR LF line ends are
// shown as one line break each.
class CPalisorView : public QPlainTextEdit, public LogView {
  Q_OBJECT

 public:
  // The bound on the text held, in characters.
  static constexpr int kTextLimit = 60000;
  // What the user may bring the text up to by typing or pasting; appends stay
  // below it through trimming.
  static constexpr int kCapacity = 65280;

  explicit CPalisorView(QWidget* parent = nullptr, int textLimit = kTextLimit);
  // Detaches the view from the log if it is attached; no worker is inside
  // AppendText afterwards and texts still queued are dropped.
  ~CPalisorView() override;

  // Makes this view the log's sink / stops being it. GUI thread.
  void AttachToLog();
  void DetachFromLog();

  // LogView: any thread. The text (UTF-8) is queued for the GUI thread.
  void AppendText(std::string_view text) override;

  // The append itself, with trimming. GUI thread.
  void AppendOnGuiThread(const QString& text);
  // Several appends in order, as if made one by one, with one scroll at the end.
  void AppendBatch(const QStringList& texts);

  // Shows the last line: the caret goes to the end and the view scrolls
  // there (a window back from the tray shows the newest lines).
  void ScrollToEnd();
  // Empties the view and forgets the trim mark (a new document).
  void ClearText();

  // Characters currently held.
  int TextLength() const;
  int trimMark() const { return trimMark_; }
  int textLimit() const { return textLimit_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // Characters the user may still add in place of the selection.
  int Room() const;
  // Takes the queued texts and appends them. GUI thread.
  void DrainPending();

  int trimMark_ = 0;  // 0, or the length when the text first grew past textLimit_/2
  const int textLimit_;
  bool attached_ = false;

  std::mutex pendingLock_;
  QStringList pending_;       // guarded by pendingLock_: texts not yet appended
  bool drainPosted_ = false;  // guarded by pendingLock_: a DrainPending is queued
};

}  // namespace korvane

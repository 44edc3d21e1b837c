#include "shell/CPalisorView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace korvane {

namespace {

// The callers end lines with CR LF; the view shows a line break for each.
QString ViewText(std::string_view text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QChar('\r'), QChar('\n'));
  return s;
}

}  // namespace

CPalisorView::CPalisorView(QWidget* parent, int textLimit)
    : QPlainTextEdit(parent), textLimit_(textLimit) {
  setObjectName(QStringLiteral("CPalisorView"));
  // Long lines wrap at the window's width; there is no horizontal scrolling.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

CPalisorView::~CPalisorView() { DetachFromLog(); }

void CPalisorView::AttachToLog() {
  AttachLogView(this);
  attached_ = true;
}

void CPalisorView::DetachFromLog() {
  if (!attached_) return;
  // When this returns no worker is inside AppendText; what it already queued
  // is addressed to this object and is discarded with it.
  DetachLogView(this);
  attached_ = false;
}

void CPalisorView::AppendText(std::string_view text) {
  QString s = ViewText(text);
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    pending_.append(std::move(s));
    post = !drainPosted_;
    drainPosted_ = true;
  }
  // One queued call however many texts arrive before the GUI thread gets to
  // them. Addressed to this object, so it is dropped if the view goes first.
  if (post) QMetaObject::invokeMethod(this, &CPalisorView::DrainPending, Qt::QueuedConnection);
}

void CPalisorView::DrainPending() {
  QStringList texts;
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    texts.swap(pending_);
    drainPosted_ = false;
  }
  AppendBatch(texts);
}

int CPalisorView::TextLength() const { return document()->characterCount() - 1; }

void CPalisorView::AppendOnGuiThread(const QString& text) { AppendBatch(QStringList{text}); }

void CPalisorView::AppendBatch(const QStringList& texts) {
  if (texts.isEmpty()) return;
  QTextDocument* doc = document();
  // Appends are not undoable; dropping the undo history here also keeps it
  // from growing with every line of the log.
  auto insertAtEnd = [doc](const QString& run) {
    if (run.isEmpty()) return;
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    doc->setUndoRedoEnabled(false);
    end.insertText(run);
    doc->setUndoRedoEnabled(true);
  };

  // Texts whose turn has come but that are not in the document yet: the
  // length the rule sees counts them, and they go in before any cut.
  QString run;
  int len = TextLength();
  for (const QString& text : texts) {
    if (trimMark_ != 0) {
      if (len > textLimit_) {
        insertAtEnd(run);
        run.clear();
        // The user may have deleted text since the mark was taken.
        const int cut = std::min(trimMark_, TextLength());
        QTextCursor head(doc);
        head.setPosition(0);
        head.setPosition(cut, QTextCursor::KeepAnchor);
        doc->setUndoRedoEnabled(false);
        head.removeSelectedText();
        doc->setUndoRedoEnabled(true);
        trimMark_ = 0;
        len = TextLength();
      }
    } else if (len > textLimit_ / 2) {
      trimMark_ = len;
    }
    run += text;
    len += static_cast<int>(text.size());
  }
  insertAtEnd(run);

  // The caret, and with it any selection the user made, moves to the end.
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  setTextCursor(end);
  ensureCursorVisible();
  doc->setModified(false);
}

void CPalisorView::ScrollToEnd() {
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  setTextCursor(end);
  ensureCursorVisible();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CPalisorView::ClearText() {
  document()->setUndoRedoEnabled(false);
  clear();
  document()->setUndoRedoEnabled(true);
  trimMark_ = 0;
  document()->setModified(false);
}

int CPalisorView::Room() const {
  const QTextCursor c = textCursor();
  return kCapacity - (TextLength() - (c.selectionEnd() - c.selectionStart()));
}

void CPalisorView::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool adds = !typed.isEmpty() && (typed[0].isPrint() || event->key() == Qt::Key_Return ||
                                         event->key() == Qt::Key_Enter || event->key() == Qt::Key_Tab);
  if (adds && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
      Room() < typed.size()) {
    QApplication::beep();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void CPalisorView::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  QString text = source->text();
  const int room = std::max(0, Room());
  if (text.size() > room) {
    QApplication::beep();
    text.truncate(room);
  }
  QTextCursor c = textCursor();
  c.insertText(text);
  setTextCursor(c);
  ensureCursorVisible();
}

}  // namespace korvane

/*
 * Turns a message into a modal box on the GUI thread. ShowMessage translates the text first, on
 * the calling thread, then either runs the box directly or queues it to the application object. On
 * the GUI thread the call returns only once the user closes the box.
 */
#include "shell/MessageBoxSink.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include "core/MessageLanguage.h"

namespace korvane {

namespace {

void ShowBox(QWidget* parent, const QString& text, MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::Warning,
                  QStringLiteral("Korvane"), text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

QString MessageBoxSink::ShownText(const std::string& text) {
  return QString::fromStdString(MessageLanguage::Translate(text, [](const char* format) {
    return QCoreApplication::translate("MessageSink", format).toStdString();
  }));
}

void MessageBoxSink::ShowMessage(const std::string& text, MessageIcon icon) {
  const QString qtext = ShownText(text);
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object no box can run, so the message is dropped.
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    ShowBox(parent_, qtext, icon);
    return;
  }
  // If the parent is destroyed while the call waits in the queue, this pointer becomes null and
  // the box opens without a parent.
  QPointer<QWidget> parent(parent_);
  QMetaObject::invokeMethod(
      app, [parent, qtext, icon] { ShowBox(parent.data(), qtext, icon); }, Qt::QueuedConnection);
}

}  // namespace korvane

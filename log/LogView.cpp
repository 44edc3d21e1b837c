#include "log/LogView.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/LogMask.h"

namespace korvane {

namespace {

std::recursive_timed_mutex g_viewLock;
// The attached sink; changed only with g_viewLock held, so an append that
// holds the lock sees it stay put.
std::atomic<LogView*> g_view{nullptr};
std::atomic<long> g_appendWaitMs{2000};
std::atomic<long> g_dumpWaitMs{1000};

// Appends an already checked and masked text. Never lets an exception out.
void Append(std::string_view text) {
  if (!g_viewLock.try_lock_for(std::chrono::milliseconds(g_appendWaitMs.load()))) return;
  std::lock_guard<std::recursive_timed_mutex> hold(g_viewLock, std::adopt_lock);
  LogView* view = g_view.load(std::memory_order_acquire);
  if (view == nullptr) return;
  try {
    view->AppendText(text);
  } catch (...) {
    // the caller never learns whether the text was shown
  }
}

}  // namespace

void AttachLogView(LogView* view) {
  std::lock_guard<std::recursive_timed_mutex> hold(g_viewLock);
  g_view.store(view, std::memory_order_release);
}

void DetachLogView(LogView* view) {
  // Waits for an append in progress: appends never block on the GUI, so this
  // wait is short.
  std::lock_guard<std::recursive_timed_mutex> hold(g_viewLock);
  if (g_view.load(std::memory_order_acquire) == view) {
    g_view.store(nullptr, std::memory_order_release);
  }
}

std::recursive_timed_mutex& LogViewLock() { return g_viewLock; }

void SetLogViewLockWaits(std::chrono::milliseconds append, std::chrono::milliseconds dump) {
  g_appendWaitMs.store(static_cast<long>(append.count()));
  g_dumpWaitMs.store(static_cast<long>(dump.count()));
}

void ShowText(std::string_view text) {
  if (g_view.load(std::memory_order_acquire) == nullptr) return;  // nobody to show it to
  if (text.size() >= kLogViewTextLimit) return;
  // Most texts hold no user:password@ at all: they go out without a copy.
  if (text.find('@') == std::string_view::npos) {
    Append(text);
    return;
  }
  try {
    Append(LogMask::MaskUrlPasswords(text));
  } catch (...) {
  }
}

void ShowLine(const char* format, ...) {
  if (format == nullptr || g_view.load(std::memory_order_acquire) == nullptr) return;
  char buffer[kLogViewTextLimit];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Too long for one text: nothing is shown (never a cut-off line).
  if (n < 0 || static_cast<std::size_t>(n) >= kLogViewTextLimit) return;
  ShowText(std::string_view(buffer, static_cast<std::size_t>(n)));
}

void DumpHeader(const char* titleFormat, const char* bytes, long length) {
  if (g_view.load(std::memory_order_acquire) == nullptr) return;
  if (!g_viewLock.try_lock_for(std::chrono::milliseconds(g_dumpWaitMs.load()))) return;
  std::lock_guard<std::recursive_timed_mutex> hold(g_viewLock, std::adopt_lock);
  // The title and the block are appended under one hold of the lock, so no
  // other worker's text comes between them.
  if (titleFormat != nullptr) {
    char title[kLogViewTextLimit];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(title, sizeof title, titleFormat, length);
#pragma GCC diagnostic pop
    if (n >= 0 && static_cast<std::size_t>(n) < kLogViewTextLimit) {
      ShowText(std::string_view(title, static_cast<std::size_t>(n)));
    }
  }
  if (bytes == nullptr || length <= 0) return;
  // The block is shown as literal text; a control byte inside a line (a NUL,
  // a lone CR) is shown escaped, never as a line break of its own.
  std::string_view block(bytes, static_cast<std::size_t>(length));
  if (block.size() >= kLogViewTextLimit) return;
  try {
    Append(LogMask::EscapeBlockLines(LogMask::MaskHeaderBlock(block)));
  } catch (...) {
  }
}

}  // namespace korvane

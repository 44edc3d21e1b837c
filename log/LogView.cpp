#include "log/LogView.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/BriefSpin.h"
#include "log/LogMask.h"

namespace korvane {

namespace {

std::recursive_timed_mutex g_viewLock;
// The attached sink; changed only with g_viewLock held, so an append that
// holds the lock sees it stay put.
std::atomic<LogView*> g_view{nullptr};
std::atomic<long> g_appendWaitMs{2000};
std::atomic<long> g_dumpWaitMs{1000};

// Takes the view lock within `waitMs`, awake for its first moments: the
// lock is held only while finished texts are handed to the sink.
bool TakeViewLock(long waitMs) {
  return brief_spin::TryLockFor(g_viewLock, std::chrono::milliseconds(waitMs));
}

// Hands an already checked and masked text to `view`. Never lets an
// exception out. Called with the view lock held.
void AppendTo(LogView* view, std::string_view text) {
  try {
    view->AppendText(text);
  } catch (...) {
    // the caller never learns whether the text was shown
  }
}

// Appends an already checked and masked text.
void Append(std::string_view text) {
  if (!TakeViewLock(g_appendWaitMs.load())) return;
  std::lock_guard<std::recursive_timed_mutex> hold(g_viewLock, std::adopt_lock);
  LogView* view = g_view.load(std::memory_order_acquire);
  if (view != nullptr) AppendTo(view, text);
}

// `text` as a sink receives it (URL passwords masked) into `out`; false
// when it is too long to be shown.
bool Masked(std::string_view text, std::string& out) {
  if (text.size() >= kLogViewTextLimit) return false;
  try {
    out = text.find('@') == std::string_view::npos ? std::string(text)
                                                    : LogMask::MaskUrlPasswords(text);
  } catch (...) {
    return false;
  }
  return true;
}

// The title of a dump, formatted with `length` and masked; false when it is
// not shown.
bool DumpTitle(const char* titleFormat, long length, std::string& out) {
  if (titleFormat == nullptr) return false;
  char title[kLogViewTextLimit];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(title, sizeof title, titleFormat, length);
#pragma GCC diagnostic pop
  if (n < 0 || static_cast<std::size_t>(n) >= kLogViewTextLimit) return false;
  return Masked(std::string_view(title, static_cast<std::size_t>(n)), out);
}

// The block of a dump as literal text: a control byte inside a line (a NUL,
// a lone CR) shown escaped, never as a line break of its own, secrets
// hidden; false when it is not shown.
bool DumpBlock(const char* bytes, long length, std::string& out) {
  if (bytes == nullptr || length <= 0) return false;
  const std::string_view block(bytes, static_cast<std::size_t>(length));
  if (block.size() >= kLogViewTextLimit) return false;
  try {
    out = LogMask::EscapeBlockLines(LogMask::MaskHeaderBlock(block));
    return true;
  } catch (...) {
    return false;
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
  // Both texts are made before the lock is taken, so that other workers
  // wait only for the two appends.
  std::string title, block;
  const bool showTitle = DumpTitle(titleFormat, length, title);
  const bool showBlock = DumpBlock(bytes, length, block);
  if (!showTitle && !showBlock) return;
  if (!TakeViewLock(g_dumpWaitMs.load())) return;
  std::lock_guard<std::recursive_timed_mutex> hold(g_viewLock, std::adopt_lock);
  // The title and the block are appended under one hold of the lock, so no
  // other worker's text comes between them.
  LogView* view = g_view.load(std::memory_order_acquire);
  if (view == nullptr) return;
  if (showTitle) AppendTo(view, title);
  if (showBlock) AppendTo(view, block);
}

}  // namespace korvane

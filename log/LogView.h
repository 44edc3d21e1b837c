#pragma once
// The log view: a running trace of the proxy's work ("-- " lines and raw
// header blocks), appended from worker threads to whichever sink is attached.
// With no sink attached (start-up, shut-down) texts are dropped.
//
// The sink side: the desktop program attaches its view widget, whose
// AppendText only queues the text onto the GUI thread and never waits for it;
// the headless server attaches a writer to standard output. Because an
// AppendText never blocks on the GUI, a worker holding the view lock can never
// deadlock against a GUI thread that is stopping the service.
//
// Secrets never reach a sink: header dumps show Authorization,
// Proxy-Authorization, Cookie and Set-Cookie as the field name and the value's
// length only, and a URL's password (user:password@) is masked in every text.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace korvane {

class LogView {
 public:
  virtual ~LogView() = default;
  // Appends one text at the end of the view. Called with the view lock held,
  // from any thread; must not block on the GUI thread.
  virtual void AppendText(std::string_view text) = 0;
};

// Longest text shown by one call: a formatted text of this many bytes or more
// is dropped whole.
inline constexpr std::size_t kLogViewTextLimit = 2048;

// Makes `view` the sink (replacing any other). Any thread.
void AttachLogView(LogView* view);
// Removes `view` if it is the sink. When this returns, no thread is inside
// `view->AppendText` and none will enter it again.
void DetachLogView(LogView* view);

// The view's recursive lock: ShowLine waits for it at most 2 s, DumpHeader
// at most 1 s and then holds it across the title and the block.
std::recursive_timed_mutex& LogViewLock();

// printf-style; the text appears as one append, or not at all.
void ShowLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends an already formatted text (same limit and masking as ShowLine).
void ShowText(std::string_view text);
// Shows `titleFormat` formatted with `length` as its only (long) argument, then
// the block's bytes as literal text, with no other worker's text between them.
void DumpHeader(const char* titleFormat, const char* bytes, long length);

// Lock waits (2 s and 1 s); tests shorten them.
void SetLogViewLockWaits(std::chrono::milliseconds append, std::chrono::milliseconds dump);

}  // namespace korvane

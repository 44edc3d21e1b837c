#pragma once

#include <algorithm>
#include <atomic>

namespace korvane {

// The main window's place and tray state kept between runs: the [Window]
// section of the profile (InTaskTray, Left, Top, Width, Height).
//
// Each value is one atomic, read by any thread without a lock; the settings
// store writes them under its lock so that Load and Save see one set.
class WindowSettings {
 public:
  // The furthest right or down a window's origin is placed at start.
  static constexpr int kMaxOrigin = 2048;

  // An origin read from the profile: at most kMaxOrigin. Negative origins
  // (a window on a screen left of or above the primary one, or a maximised
  // one) are kept for the shell to bring onto a screen.
  static int LimitOrigin(int value) { return std::min(value, kMaxOrigin); }

  WindowSettings() = default;
  WindowSettings(const WindowSettings&) = delete;
  WindowSettings& operator=(const WindowSettings&) = delete;
  virtual ~WindowSettings() = default;

  int InTaskTray() const { return inTaskTray_.load(std::memory_order_relaxed); }
  void SetInTaskTray(int value) { inTaskTray_.store(value, std::memory_order_relaxed); }
  int Left() const { return left_.load(std::memory_order_relaxed); }
  void SetLeft(int value) { left_.store(value, std::memory_order_relaxed); }
  int Top() const { return top_.load(std::memory_order_relaxed); }
  void SetTop(int value) { top_.store(value, std::memory_order_relaxed); }
  // 0 (or less) in either Width or Height leaves the placement to the system.
  int Width() const { return width_.load(std::memory_order_relaxed); }
  void SetWidth(int value) { width_.store(value, std::memory_order_relaxed); }
  int Height() const { return height_.load(std::memory_order_relaxed); }
  void SetHeight(int value) { height_.store(value, std::memory_order_relaxed); }

 private:
  // The settings store loads and saves these through its key table.
  friend class ProxySettings;

  std::atomic<int> inTaskTray_{0};
  std::atomic<int> left_{0};
  std::atomic<int> top_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
};

}  // namespace korvane

#pragma once

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace korvane {

// An ordered list edited by index, with the set rule every list of the
// settings shares. Indices count from 0; an index is valid when
// 0 <= i < Count(); a negative index is never valid.
//
// Not thread-safe: the owner guards it (the settings store with its lock).
template <typename T>
class IndexedList {
 public:
  // Tells whether an existing element blocks the append of a new one; null:
  // appends are never refused.
  using SameFn = bool (*)(const T& existing, const T& added);

  explicit IndexedList(SameFn same = nullptr) : same_(same) {}

  int Count() const { return static_cast<int>(items_.size()); }
  bool IsValid(int i) const { return i >= 0 && i < Count(); }
  // Element i, or null when i is not valid. Valid until the list changes.
  const T* At(int i) const { return IsValid(i) ? &items_[static_cast<std::size_t>(i)] : nullptr; }
  const std::vector<T>& Items() const { return items_; }

  // The set rule. `given` false: remove element i, later ones move down;
  // false when i is not valid. Otherwise `make()` builds the element: i at or
  // beyond the end appends it at the end (at Count(), not at i), unless an
  // equal element (SameFn) exists, which gives false; a valid i replaces
  // element i without that test. False, with the list unchanged, when the
  // element cannot be allocated.
  template <typename Make>
  bool Set(int i, bool given, Make make) {
    if (!given) {
      if (!IsValid(i)) return false;
      items_.erase(items_.begin() + i);
      return true;
    }
    if (i < 0) return false;
    try {
      T made = make();
      if (i >= Count()) {
        if (same_ != nullptr &&
            std::any_of(items_.begin(), items_.end(), [&](const T& e) { return same_(e, made); })) {
          return false;
        }
        items_.push_back(std::move(made));
      } else {
        items_[static_cast<std::size_t>(i)] = std::move(made);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // For the profile load: appends without the duplicate test.
  void Append(T item) { items_.push_back(std::move(item)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<T> items_;
  SameFn same_;
};

}  // namespace korvane

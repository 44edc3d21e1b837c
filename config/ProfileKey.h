#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/ProxySettings.h"
#include "config/WindowSettings.h"

namespace korvane {

class ProfileFile;

// One key of the profile as the settings store reads and writes it: its
// section and name, the member that holds it, its default (what a missing
// key gives and what a new store starts with), its limits and its form. A
// list is one row too, read and written with its count key by the store's
// own pair of functions.
struct ProxySettings::ProfileKey {
  enum class Form {
    kSwitch,   // written "1" or "0"; any number but 0 loads as 1
    kNumber,   // a decimal number, taken as read
    kLimited,  // a number brought into [min, max], compared as unsigned numbers
    kOrigin,   // a window origin: signed, at most WindowSettings::kMaxOrigin
    kText,     // written as stored, read with blanks at both ends removed
    kList,     // a list of entries under a count key
  };

  std::string_view section;
  std::string_view key;
  Form form = Form::kNumber;
  // Exactly one of these names the member, by the form.
  std::atomic<int> ProxySettings::*number = nullptr;
  std::atomic<int> WindowSettings::*windowNumber = nullptr;
  std::string ProxySettings::*text = nullptr;
  void (ProxySettings::*loadList)(const ProfileFile&, const ProfileKey&) = nullptr;
  void (ProxySettings::*saveList)(ProfileFile&, const ProfileKey&) const = nullptr;
  int numberDefault = 0;
  std::string_view textDefault;
  std::uint32_t min = 0;
  std::uint32_t max = 0;

  bool IsNumber() const { return form != Form::kText && form != Form::kList; }

  // The rows of the table, one builder per form.
  using NumberMember = std::atomic<int> ProxySettings::*;
  using WindowMember = std::atomic<int> WindowSettings::*;
  using TextMember = std::string ProxySettings::*;
  // A list's pair gets its row: the section, the count key and the most
  // entries a load takes (max).
  using LoadList = void (ProxySettings::*)(const ProfileFile&, const ProfileKey&);
  using SaveList = void (ProxySettings::*)(ProfileFile&, const ProfileKey&) const;

  static constexpr ProfileKey Switch(std::string_view section, std::string_view key,
                                     NumberMember member, int fallback) {
    return Row(section, key, Form::kSwitch).Holding(member, fallback);
  }
  static constexpr ProfileKey Switch(std::string_view section, std::string_view key,
                                     WindowMember member, int fallback) {
    return Row(section, key, Form::kSwitch).Holding(member, fallback);
  }
  static constexpr ProfileKey Number(std::string_view section, std::string_view key,
                                     NumberMember member, int fallback) {
    return Row(section, key, Form::kNumber).Holding(member, fallback);
  }
  static constexpr ProfileKey Number(std::string_view section, std::string_view key,
                                     WindowMember member, int fallback) {
    return Row(section, key, Form::kNumber).Holding(member, fallback);
  }
  static constexpr ProfileKey Limited(std::string_view section, std::string_view key,
                                      NumberMember member, int fallback, std::uint32_t min,
                                      std::uint32_t max) {
    ProfileKey row = Row(section, key, Form::kLimited).Holding(member, fallback);
    row.min = min;
    row.max = max;
    return row;
  }
  static constexpr ProfileKey Origin(std::string_view section, std::string_view key,
                                     WindowMember member, int fallback) {
    return Row(section, key, Form::kOrigin).Holding(member, fallback);
  }
  static constexpr ProfileKey Text(std::string_view section, std::string_view key,
                                   TextMember member, std::string_view fallback) {
    ProfileKey row = Row(section, key, Form::kText);
    row.text = member;
    row.textDefault = fallback;
    return row;
  }
  static constexpr ProfileKey List(std::string_view section, std::string_view countKey,
                                   LoadList load, SaveList save, std::uint32_t max) {
    ProfileKey row = Row(section, countKey, Form::kList);
    row.loadList = load;
    row.saveList = save;
    row.max = max;
    return row;
  }

 private:
  static constexpr ProfileKey Row(std::string_view section, std::string_view key, Form form) {
    ProfileKey row;
    row.section = section;
    row.key = key;
    row.form = form;
    return row;
  }
  constexpr ProfileKey Holding(NumberMember member, int fallback) const {
    ProfileKey row = *this;
    row.number = member;
    row.numberDefault = fallback;
    return row;
  }
  constexpr ProfileKey Holding(WindowMember member, int fallback) const {
    ProfileKey row = *this;
    row.windowNumber = member;
    row.numberDefault = fallback;
    return row;
  }
};

}  // namespace korvane

#pragma once

#include <QHash>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <string>

class QLineEdit;
class QBoxLayout;
class QScrollArea;
class QVBoxLayout;
class QListWidget;
class QPlainTextEdit;

namespace korvane {

class ProxySettings;

// Control id of the read-only description box every page carries.
inline constexpr int kDescriptionBoxId = 1034;

// Base of the six options pages. A page copies its values out of the settings
// store (load), lets the user edit them, and writes them back (apply). Every
// control that matters carries its dialog control id as the object name
// "ctl<id>" and as the property "controlId", so that it can be found by id.
//
// Description box rule: when a registered control gets the keyboard focus, the
// page writes that control's help text into box 1034 (the empty text when the
// control has none); focus on the box itself changes nothing.
class CPalisorPropertyPage : public QWidget {
  Q_OBJECT

 public:
  CPalisorPropertyPage(const QString& tabTitle, int templateId, QWidget* parent = nullptr);
  ~CPalisorPropertyPage() override;

  const QString& tabTitle() const { return tabTitle_; }
  int templateId() const { return templateId_; }

  // 1 on success, 0 on failure.
  virtual int load(ProxySettings& settings) = 0;
  virtual int apply(ProxySettings& settings) = 0;

  // Checks the page's number fields the way leaving or applying the page does.
  // With `report`, an out-of-range value shows a warning naming the range and
  // puts the focus back on the field; either way the answer is false then.
  virtual bool validate(bool report) {
    (void)report;
    return true;
  }

  // Called each time the page becomes the visible one (after load); the page
  // puts the focus on its first control.
  virtual void onActivated() {}

  // The control registered with `id`, or nullptr.
  QWidget* control(int id) const;
  template <typename T>
  T* control(int id) const {
    return qobject_cast<T*>(control(id));
  }

  QPlainTextEdit* descriptionBox() const { return description_; }
  // The help text for control `id` (empty when it has none).
  virtual QString helpText(int id) const;

  // How much taller than its size hint the page would be without scrolling
  // (0 when its controls fit the height a page asks for).
  int hiddenHeight() const;

  // The most height the controls of a page ask for; a page with more scrolls.
  static constexpr int kMaxBodyHeight = 300;

  bool isModified() const { return modified_; }
  void setModified(bool modified = true);

 signals:
  void modifiedChanged(bool modified);

 protected:
  // Gives `w` its control id and makes its focus update the description box.
  template <typename T>
  T* registerControl(T* w, int id) {
    registerWidget(w, id);
    return w;
  }
  void registerWidget(QWidget* w, int id);

  // Calls `handler` on a left double click anywhere in `list`: on an item or
  // on the empty space below the items. The handler decides by the selection.
  void onDoubleClick(QListWidget* list, std::function<void()> handler);

  // The list pages' three buttons ("新規", "変更", "削除") each call their
  // handler; a double click on the list changes the selected entry, or adds
  // one when no item is selected.
  template <typename Page>
  void connectListButtons(QListWidget* list, QPushButton* add, QPushButton* change, QPushButton* remove,
                          void (Page::*onAdd)(), void (Page::*onChange)(), void (Page::*onRemove)()) {
    Page* page = static_cast<Page*>(this);
    connect(add, &QPushButton::clicked, page, onAdd);
    connect(change, &QPushButton::clicked, page, onChange);
    connect(remove, &QPushButton::clicked, page, onRemove);
    onDoubleClick(list, [list, page, onAdd, onChange] {
      if (hasSelectedItem(list))
        (page->*onChange)();
      else
        (page->*onAdd)();
    });
  }

  // Stacks a list's three buttons in `box`, the spare room after them.
  static void addListButtons(QBoxLayout* box, QPushButton* add, QPushButton* change, QPushButton* remove);

  // The current row of `list` when its item is selected and the row is one of
  // the page's `count` entries; otherwise -1.
  static int selectedListRow(const QListWidget* list, qsizetype count);

  // Gives item `row` of `list` its new text in a single repaint.
  static void renameListRow(QListWidget* list, int row, const QString& text);

  // Tab visits `controls` in this order (the order they are laid out in,
  // whatever the order they were made in).
  static void setTabOrderAsListed(std::initializer_list<QWidget*> controls);

  // Sets the help texts of this page, by control id.
  void setHelpTexts(QHash<int, QString> texts) { helpTexts_ = std::move(texts); }

  // The layout a page puts its own controls into, made on first use: it lies
  // in an area that scrolls when the page's controls do not fit the height
  // the sheet gives them, with the description box (label "説明") below it,
  // always in view.
  QVBoxLayout* pageLayout();

  // True when `edit` holds a decimal number in [lo, hi]. Otherwise, with
  // `report`, shows the standard refusal naming the range, focuses and selects
  // the field; answers false.
  bool checkRange(QLineEdit* edit, unsigned lo, unsigned hi, bool report);

  // The decimal number in `edit` (only after checkRange said yes).
  static int numberIn(const QLineEdit* edit);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static bool hasSelectedItem(const QListWidget* list);
  // The description box with its label "説明".
  QWidget* makeDescriptionArea();

 protected:

  // While loading, edits caused by filling the controls do not mark the page.
  bool loading_ = false;

 private:
  QString tabTitle_;
  int templateId_;
  QPlainTextEdit* description_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QHash<int, QString> helpTexts_;
  bool modified_ = false;
};

// Text helpers shared by the pages.
QString ToQt(const std::string& text);
std::string ToStd(const QString& text);

}  // namespace korvane

#pragma once

#include <QStringList>

#include "shell/options/CPalisorPropertyPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;

namespace korvane {

// Third page, "キャッシュ": cache reading and offline mode (interlocked), the
// main cache directory, the ordered read-only directories, the two extension
// lists and how stored copies are judged.
class CCacheSettingPage : public CPalisorPropertyPage {
  Q_OBJECT

 public:
  enum ControlId : int {
    kCacheActive = 1002,     // check
    kOfflineMode = 1003,     // check
    kAlwaysSend = 1009,      // radio: always serve the stored copy
    kJudgeExpiry = 1010,     // radio: judge by expiry
    kRateSlider = 1011,      // 0 to 100, mirrors 1014
    kBrowseCacheDir = 1012,  // "参照"
    kDeleteDir = 1013,       // "削除(&D)"
    kFreshAgeRate = 1014,    // edit, digits only, 0 to 100
    kCacheDir = 1015,        // edit
    kForceCacheExt = 1016,   // edit
    kReadDirList = 1017,     // list, not sorted
    kNoCacheExt = 1018,      // edit
    kRateLabel = 1019,       // "経過時間に対し有効とみなす割合"
    kNewDir = 1020,          // "新規(&N)"
    kChangeDir = 1021,       // "変更(&E)"
    kPercentLabel = 1022,    // "%"
    kConditional = 1023,     // check: ask the server whether a stored copy is still good
    kCacheLimitMB = 1100,    // edit, digits only, 0 to 1048576 (0: no limit)
    kServeStale = 1101,      // check: a stored copy instead of the error page
    kQueryCopies = 1102,     // check: store answers to URLs with a query
    kFetchQueue = 1103,      // check: offline, queue pages to fetch later
    kSearchIndex = 1104,     // check: index stored pages for search
  };

  explicit CCacheSettingPage(QWidget* parent = nullptr);

  int load(ProxySettings& settings) override;
  int apply(ProxySettings& settings) override;
  bool validate(bool report) override;
  void onActivated() override;

  // The page's own copy of the read-only directories, in list order.
  const QStringList& readCacheDirs() const { return dirs_; }
  int alwaysSendCache() const { return alwaysSendCache_; }

  // The button handlers, also reached by double-clicking the list.
  void onNewDir();
  void onChangeDir();
  void onDeleteDir();
  void onBrowseCacheDir();

 private:
  void onCacheActiveClicked();
  void onOfflineClicked();
  // A click on either radio: always send from the cache (true) or judge the
  // expiry (false).
  void onSendRuleChosen(bool alwaysSend);
  void onSliderMoved(int position);
  void onRateTextChanged(const QString& text);
  void enableRateControls(bool enable);
  // Index of the listed directory equal to `dir` (letter case ignored), or -1.
  int findDir(const QString& dir) const;
  ProxySettings* settings_ = nullptr;

  QCheckBox* cacheActive_;
  QCheckBox* offline_;
  QLineEdit* cacheDir_;
  QPushButton* browse_;
  QListWidget* list_;
  QPushButton* new_;
  QPushButton* change_;
  QPushButton* delete_;
  QLineEdit* forceExt_;
  QLineEdit* noCacheExt_;
  QLineEdit* cacheLimit_;
  QRadioButton* alwaysSend_;
  QRadioButton* judgeExpiry_;
  QLabel* rateLabel_;
  QSlider* slider_;
  QLineEdit* rate_;
  QLabel* percent_;
  QCheckBox* conditional_;
  QCheckBox* serveStale_;
  QCheckBox* queryCopies_;
  QCheckBox* fetchQueue_;
  QCheckBox* searchIndex_;

  QStringList dirs_;
  int alwaysSendCache_ = 0;
  bool movingSlider_ = false;
};

}  // namespace korvane

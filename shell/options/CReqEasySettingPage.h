#pragma once

#include "config/FieldClass.h"
#include "shell/options/CPalisorPropertyPage.h"

class QCheckBox;

namespace korvane {

// Fifth page, "リクエストヘッダ": replace the host name by its address, escape
// the request URL, and delete the Referer field. The Referer switch is kept in
// the store as the request-field filter list holding one delete record.
class CReqEasySettingPage : public CPalisorPropertyPage {
  Q_OBJECT

 public:
  enum ControlId : int {
    kConvertHost = 1048,    // check
    kConvertUrl = 1049,     // check
    kRemoveReferer = 1050,  // check
  };

  explicit CReqEasySettingPage(QWidget* parent = nullptr);

  int load(ProxySettings& settings) override;
  int apply(ProxySettings& settings) override;
  void onActivated() override;

  // The classifier the page asks about "Referer"; tests may put another in.
  using Classifier = FieldClass (*)(const char* name);
  void setClassifier(Classifier classifier) { classify_ = classifier; }

 private:
  QCheckBox* convertHost_;
  QCheckBox* convertUrl_;
  QCheckBox* removeReferer_;
  Classifier classify_;
};

}  // namespace korvane

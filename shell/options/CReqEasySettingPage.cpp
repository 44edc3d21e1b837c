#include "shell/options/CReqEasySettingPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "config/ProxySettings.h"
#include "shell/options/OptionsPlatform.h"

namespace korvane {

namespace {

const char kReferer[] = "Referer";

// A plain function of the Classifier type, so classify_ can hold its address by default and
// setClassifier can replace it.
FieldClass ClassifyRequest(const char* name) { return ProxySettings::ClassifyRequestField(name); }

QHash<int, QString> HelpTexts() {
  using P = CReqEasySettingPage;
  return {
      {P::kConvertHost,
       CReqEasySettingPage::tr("チェックすると、このプロキシを通過するHTTPリクエストのURLに含まれるDNSホスト名を、"
                      "TCP/IPアドレスに変換します。\r\n"
                      "【例】「localhost」は「127.0.0.1」に変換されます。\r\n"
                      "【注意】このオプションをONにした場合、一部のWebサーバではアクセスが拒否されるようです。\r\n"
                      "【参考】HTTPヘッダのリクエスト行とHostヘッダを変換します。")},
      {P::kConvertUrl,
       CReqEasySettingPage::tr("チェックすると、このプロキシを通過するHTTPリクエストのURLを16進表記に変更します。\r\n"
                      "【注意】このオプションをONにした場合、多くのWebサーバでアクセスが拒否されるようです。\r\n"
                      "【参考】HTTPヘッダのリクエスト行のみを変換します。")},
      {P::kRemoveReferer,
       CReqEasySettingPage::tr("チェックすると、このプロキシを通過するHTTPリクエストの Referer ヘッダを削除します。\r\n")},
  };
}

// Ignores case but compares the whole name: "REFERER" matches, "Referer2" does not.
bool IsReferer(const std::string& name) { return QString::fromStdString(name).compare(kReferer, Qt::CaseInsensitive) == 0; }

}  // namespace

CReqEasySettingPage::CReqEasySettingPage(QWidget* parent)
    : CPalisorPropertyPage(tr("リクエストヘッダ"), 145, parent), classify_(&ClassifyRequest) {
  setHelpTexts(HelpTexts());

  convertHost_ =
      registerControl(new QCheckBox(tr("ホスト名をIPアドレスに変換する(&H)"), this), kConvertHost);
  convertUrl_ =
      registerControl(new QCheckBox(tr("URLを16進表記(%xx)に変換する(&U)"), this), kConvertUrl);
  removeReferer_ =
      registerControl(new QCheckBox(tr("Referer オプションを削除する(&R)"), this), kRemoveReferer);

  auto* group = new QGroupBox(tr("HTTPリクエストヘッダのフィルタリング"), this);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(convertHost_);
  groupLayout->addWidget(convertUrl_);
  groupLayout->addWidget(removeReferer_);

  auto* layout = pageLayout();
  layout->addWidget(group);
  layout->addStretch();

  for (QCheckBox* c : {convertHost_, convertUrl_, removeReferer_})
    connect(c, &QCheckBox::clicked, this, [this] { setModified(); });
}

int CReqEasySettingPage::load(ProxySettings& settings) {
  loading_ = true;
  convertHost_->setChecked(settings.GetConvertHost() != 0);
  convertUrl_->setChecked(settings.GetConvertURL() != 0);
  bool removeReferer = false;
  std::string name, value;
  int deleteField = 0;
  const int count = settings.ReqFilterCount();
  // The scan ends at the first deleting Referer record. A Referer record with deleteField 0 leaves
  // the box clear and the search goes on; the && order reads name and deleteField only after
  // GetReqFilter succeeded.
  for (int i = 0; i < count && !removeReferer; ++i)
    removeReferer = settings.GetReqFilter(i, name, value, deleteField) && IsReferer(name) && deleteField != 0;
  removeReferer_->setChecked(removeReferer);
  loading_ = false;
  return 1;
}

int CReqEasySettingPage::apply(ProxySettings& settings) {
  settings.SetConvertHost(convertHost_->isChecked() ? 1 : 0);
  settings.SetConvertURL(convertUrl_->isChecked() ? 1 : 0);
  const bool removeReferer = removeReferer_->isChecked();
  if (removeReferer) {
    const FieldClass answer = classify_(kReferer);
    switch (answer) {
      case FieldClass::FieldFilterable:
        settings.SetReqFilter(0, kReferer, "", 1);
        break;
      case FieldClass::FieldRestricted:
        OptionsPlatform::Current().Message(this, tr("HTTPにおける制限により Referer はフィルタリングできません"),
                                           OptionsPlatform::Icon::kWarning);
        break;
      case FieldClass::FieldRequired:
        // The filter list is still untouched here, but both conversion switches have already been
        // stored.
        return 0;
      default:
        // Answers 0, 2 and 3 fail the apply as FieldRequired does; others carry on.
        if (const int value = static_cast<int>(answer); value >= 0 && value <= 3) return 0;
        break;
    }
  }
  // Keep either the single Referer record or nothing.
  const int keep = removeReferer ? 1 : 0;
  // The index stays at keep on each pass, and the loop ends when the call answers 0. With the box
  // clear it starts at record 0 and so empties the list.
  while (settings.SetReqFilter(keep, std::nullopt, {}, 0)) {
  }
  return 1;
}

void CReqEasySettingPage::onActivated() { convertHost_->setFocus(Qt::OtherFocusReason); }

}  // namespace korvane

/*
 * Shows the cache settings in widgets and writes them back in apply(). Most values live in the
 * widgets themselves between load() and apply(); the read-only directories and the always-send
 * rule are also held in dirs_ and alwaysSendCache_, and those two are what apply() stores. The
 * click handlers keep dependent controls consistent: offline mode needs cache reading, and the
 * rate counts only when expiry is judged. The rate has two views, slider and text field, which
 * update each other under the movingSlider_ flag. validate() belongs before apply(), which does no
 * range checks of its own.
 */
#include "shell/options/CCacheSettingPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdlib>

#include "config/ProxySettings.h"
#include "shell/options/CPathDialog.h"
#include "shell/options/OptionsPlatform.h"

namespace korvane {

namespace {

// Shared by the slider's range, the clamp in onRateTextChanged() and the check in validate(), so
// the three cannot disagree.
constexpr int kMaxRate = 100;
constexpr unsigned kMaxCacheLimitMB = 1048576;  // 1 TiB
// The change dialog's label shows at most this many characters of an entry.
constexpr int kShownNameLength = 30;

const QString kDirSeparator = QStringLiteral("/");

// Maps control ids to their help. The directory field and its browse button share one text, as do
// the slider and the rate field, so those two texts are built once up front.
QHash<int, QString> HelpTexts() {
  using P = CCacheSettingPage;
  const QString cacheDir =
      CCacheSettingPage::tr("メインキャッシュのトップディレクトリを指定します。書きこみ/読込みが可能なディレクトリを指定してください。\r\n"
                     "【注意】指定したディレクトリが存在しない場合は、キャッシュが働きません。");
  const QString rate =
      CCacheSettingPage::tr("ブラウザやサーバにより有効期限が指定されない場合に、キャッシュの有効期限を推測するパラメタを指定します。\r\n"
                     "データが作成されてからキャッシュに保存されるまでの経過時間に、この割合を掛けた時間だけ、"
                     "保存したデータを有効とみなします。\r\n"
                     "【例】20%の場合、作成されてから10日後に保存したデータは、保存後さらに2日間有効とみなされます。\r\n"
                     "【参考】0%にすると推測を行いません。有効期限が指定されていないデータは、常にサーバから"
                     "ダウンロードします。");
  return {
      {P::kCacheActive,
       CCacheSettingPage::tr("チェックされている場合、キャッシュしたデータが存在すればキャッシュをブラウザに送ります。")},
      {P::kOfflineMode, CCacheSettingPage::tr("チェックされている場合、ネットワーク上のホストへ接続しないモードとなります。")},
      {P::kBrowseCacheDir, cacheDir},
      {P::kCacheDir, cacheDir},
      {P::kForceCacheExt,
       CCacheSettingPage::tr("ダウンロードするデータが指定した拡張子をもつ場合、ブラウザによる再読込みの指示があっても無視して、"
                      "常にキャッシュを送信します。\r\n"
                      "【注意】このオプションを使用すると、最新のデータが見られなくなる場合があります。"
                      "このオプションの使用によって生じた問題について、作者は一切の責任を負いません。\r\n"
                      "【参考】「キャッシュからデータを読込む」をOFFにするか、拡張子を何も指定しなければ、"
                      "強制的なキャッシュの読込みは行いません。複数の拡張子を指定する場合はセミコロン(；)で区切ります。\r\n"
                      "【例】「jpg;gif;jpeg」")},
      {P::kNoCacheExt,
       CCacheSettingPage::tr("ここで指定した拡張子を持つデータは、必ずサーバからダウンロードします。"
                      "「cgi」などを指定することでリロードの手間を省けます。\r\n"
                      "【注意】強制キャッシュ拡張子とキャッシュ読込み禁止拡張子に同じ拡張子を指定した場合、"
                      "キャッシュ読込み禁止の指定が優先されます。複数の拡張子を指定する場合はセミコロン(；)で区切ります。\r\n"
                      "【例】「html;htm;cgi」とした場合、ほとんどのHTMLデータはキャッシュから読み込まれません。")},
      {P::kReadDirList,
       CCacheSettingPage::tr("読込み専用キャッシュのトップディレクトリを指定します。\r\n"
                      "メインキャッシュにデータが無い場合に、リストの上から順に検索します。"
                      "古いキャッシュほどリストの下に登録してください。\r\n"
                      "【注意】ネットワークドライブや低速なCD-ROMなど、アクセスの遅いメディアを登録すると、"
                      "全ての転送が遅くなる場合があります。")},
      {P::kAlwaysSend,
       CCacheSettingPage::tr("ブラウザやサーバが指定した有効期限を無視して、常にキャッシュデータを送信します。\r\n"
                      "【注意】このオプションを使用すると、最新のデータが見られなくなる場合があります。"
                      "このオプションの使用によって生じた問題について、作者は一切の責任を負いません。")},
      {P::kJudgeExpiry,
       CCacheSettingPage::tr("ブラウザやサーバが設定した有効期限に従ってキャッシュの有効/無効を判定し、"
                      "期限切れの場合はサーバからダウンロードします。")},
      {P::kConditional,
       CCacheSettingPage::tr("チェックされている場合、期限切れのキャッシュを送る前に、データが更新されていないかをサーバに問い合わせます。"
                             "更新されていなければ、データを再びダウンロードせずにキャッシュを送ります。\r\n"
                             "また、ブラウザからの更新確認や部分的な読込み(レジューム)の要求に、キャッシュから答えます。")},
      {P::kServeStale,
       CCacheSettingPage::tr("チェックされている場合、Webサーバ(または上位プロキシ)に接続できない、応答がない、"
             "エラー(5xx)を返したときに、エラーページの代わりにキャッシュを送ります。\r\n"
             "【注意】期限切れのデータが表示される場合があります。")},
      {P::kQueryCopies,
       CCacheSettingPage::tr("チェックされている場合、「?」以降の問い合わせを含むURLの応答も、"
             "有効期限や更新確認の情報があればキャッシュに保存します。問い合わせごとに別のデータとして保存します。")},
      {P::kFetchQueue,
       CCacheSettingPage::tr("チェックされている場合、オフラインモードでキャッシュにないページを開くと、そのページを記録しておき、"
             "オンラインに戻ったときに画像やスタイルシートなどと一緒に取得します。\r\n"
             "【参考】記録したページは状況ページで確認できます。")},
      {P::kSearchIndex,
       CCacheSettingPage::tr("チェックされている場合、キャッシュに保存したHTMLとテキストのページを索引に登録し、"
             "状況ページから全文検索できるようにします。\r\n"
             "【参考】索引はキャッシュディレクトリに作られ、いつでもキャッシュから作り直せます。")},
      {P::kRateSlider, rate},
      {P::kFreshAgeRate, rate},
      {P::kCacheLimitMB,
       CCacheSettingPage::tr("メインキャッシュディレクトリに保存するデータの合計サイズの上限をMB単位で指定します。"
             "上限を超えると、最近使われていないデータから順に、上限の9割になるまで削除します。\r\n"
             "0 を指定すると上限なしになります。読込み専用キャッシュディレクトリのデータは削除しません。")},
  };
}

// Gives directories one spelling before they are compared: "/data/old" becomes "/data/old/", and a
// path that already ends in the separator is returned unchanged. findDir() compares whole strings,
// so without this the two forms would be listed as different entries. An empty path would turn
// into "/", which is why the callers turn empty input away first.
QString WithSeparator(QString path) {
  if (!path.endsWith(kDirSeparator)) path += kDirSeparator;
  return path;
}

}  // namespace

// Creates and registers the controls, gives them starting values, lays them out and connects the
// signals last. settings_ is not set here but by load(), so handlers that can run earlier have to
// allow for its absence.
CCacheSettingPage::CCacheSettingPage(QWidget* parent)
    : CPalisorPropertyPage(tr("キャッシュ"), 130, parent) {
  setHelpTexts(HelpTexts());

  cacheActive_ = registerControl(new QCheckBox(tr("キャッシュからデータを読込む(&C)"), this), kCacheActive);
  offline_ = registerControl(new QCheckBox(tr("オフラインモード(&O)"), this), kOfflineMode);
  cacheDir_ = registerControl(new QLineEdit(this), kCacheDir);
  browse_ = registerControl(new QPushButton(tr("参照"), this), kBrowseCacheDir);
  list_ = registerControl(new QListWidget(this), kReadDirList);
  new_ = registerControl(new QPushButton(tr("新規(&N)"), this), kNewDir);
  change_ = registerControl(new QPushButton(tr("変更(&E)"), this), kChangeDir);
  delete_ = registerControl(new QPushButton(tr("削除(&D)"), this), kDeleteDir);
  forceExt_ = registerControl(new QLineEdit(this), kForceCacheExt);
  noCacheExt_ = registerControl(new QLineEdit(this), kNoCacheExt);
  alwaysSend_ = registerControl(new QRadioButton(tr("常にキャッシュから読み込む(&W)"), this), kAlwaysSend);
  judgeExpiry_ =
      registerControl(new QRadioButton(tr("キャッシュ有効期限を判定する(&S)"), this), kJudgeExpiry);
  rateLabel_ = registerControl(new QLabel(tr("経過時間に対し有効とみなす割合"), this), kRateLabel);
  slider_ = registerControl(new QSlider(Qt::Horizontal, this), kRateSlider);
  rate_ = registerControl(new QLineEdit(this), kFreshAgeRate);
  percent_ = registerControl(new QLabel(QStringLiteral("%"), this), kPercentLabel);
  conditional_ = registerControl(
      new QCheckBox(tr("期限切れのキャッシュをサーバに確認する(&V)"), this), kConditional);
  cacheLimit_ = registerControl(new QLineEdit(this), kCacheLimitMB);
  serveStale_ = registerControl(new QCheckBox(tr("サーバのエラー時にキャッシュを送る(&G)"), this), kServeStale);
  queryCopies_ = registerControl(new QCheckBox(tr("問い合わせ付きのURLも保存する(&Q)"), this), kQueryCopies);
  fetchQueue_ = registerControl(new QCheckBox(tr("オフラインで開いたページを後で取得する(&T)"), this), kFetchQueue);
  searchIndex_ = registerControl(new QCheckBox(tr("保存したページを検索できるようにする(&I)"), this), kSearchIndex);

  // The handlers decide which radio is checked.
  alwaysSend_->setAutoExclusive(false);
  judgeExpiry_->setAutoExclusive(false);
  // Row numbers serve as indexes into dirs_, and the order is the order of search, so the widget
  // must not rearrange its rows.
  list_->setSortingEnabled(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMinimumHeight(70);
  // The pattern keeps out signs and letters but accepts an empty field and sets no upper limit;
  // onRateTextChanged() and validate() deal with those. A validator restrains typing only, not
  // setText().
  rate_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), rate_));
  rate_->setMaximumWidth(48);
  cacheLimit_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), cacheLimit_));
  cacheLimit_->setMaximumWidth(80);
  slider_->setRange(0, kMaxRate);
  slider_->setTickInterval(20);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setPageStep(10);

  // The values a page has before its first load.
  cacheActive_->setChecked(true);
  // Set before the signals are connected below, so these starting values neither mark the page
  // modified nor run the rate handlers.
  forceExt_->setText(QStringLiteral("gif;jpg;jpeg;"));
  rate_->setText(QStringLiteral("0"));
  cacheLimit_->setText(QStringLiteral("0"));

  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(cacheActive_);
  modeRow->addWidget(offline_);
  modeRow->addStretch();

  auto* dirLabel = new QLabel(tr("メインキャッシュディレクトリ(&M)"), this);
  dirLabel->setBuddy(cacheDir_);
  auto* dirRow = new QHBoxLayout;
  dirRow->addWidget(cacheDir_);
  dirRow->addWidget(browse_);

  auto* limitLabel = new QLabel(tr("キャッシュの上限(&L)"), this);
  limitLabel->setBuddy(cacheLimit_);
  auto* limitRow = new QHBoxLayout;
  limitRow->addWidget(limitLabel);
  limitRow->addWidget(cacheLimit_);
  limitRow->addWidget(new QLabel(tr("MB (0: 上限なし)"), this));
  limitRow->addStretch();

  auto* listLabel = new QLabel(tr("読込み専用キャッシュディレクトリ(&R)"), this);
  listLabel->setBuddy(list_);
  auto* listButtons = new QVBoxLayout;
  addListButtons(listButtons, new_, change_, delete_);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(list_);
  listRow->addLayout(listButtons);

  auto* forceLabel = new QLabel(tr("強制的にキャッシュを読む拡張子(&F)"), this);
  forceLabel->setBuddy(forceExt_);
  auto* noCacheLabel = new QLabel(tr("キャッシュから読込まない拡張子(&X)"), this);
  noCacheLabel->setBuddy(noCacheExt_);
  auto* extGrid = new QGridLayout;
  extGrid->addWidget(forceLabel, 0, 0);
  extGrid->addWidget(noCacheLabel, 0, 1);
  extGrid->addWidget(forceExt_, 1, 0);
  extGrid->addWidget(noCacheExt_, 1, 1);

  auto* judgeBox = new QGroupBox(tr("キャッシュの判定"), this);
  auto* judgeGrid = new QGridLayout(judgeBox);
  judgeGrid->addWidget(alwaysSend_, 0, 0, 1, 4);
  judgeGrid->addWidget(judgeExpiry_, 1, 0, 1, 4);
  judgeGrid->addWidget(rateLabel_, 2, 0);
  judgeGrid->addWidget(slider_, 2, 1);
  judgeGrid->addWidget(rate_, 2, 2);
  judgeGrid->addWidget(percent_, 2, 3);
  judgeGrid->addWidget(conditional_, 3, 0, 1, 4);
  judgeGrid->setColumnStretch(1, 1);

  auto* moreBox = new QGroupBox(tr("保存と検索"), this);
  auto* moreLayout = new QVBoxLayout(moreBox);
  for (QCheckBox* c : {serveStale_, queryCopies_, fetchQueue_, searchIndex_}) moreLayout->addWidget(c);

  // Two columns, so that the page fits a small screen: where the copies
  // live on the left, how they are used on the right.
  auto* left = new QVBoxLayout;
  left->addLayout(modeRow);
  left->addWidget(dirLabel);
  left->addLayout(dirRow);
  left->addLayout(limitRow);
  left->addWidget(listLabel);
  left->addLayout(listRow, 1);
  auto* right = new QVBoxLayout;
  right->addLayout(extGrid);
  right->addWidget(judgeBox);
  right->addWidget(moreBox);
  right->addStretch();
  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  auto* layout = pageLayout();
  layout->addLayout(columns, 1);

  // The order of creation differs from the order on screen: cacheLimit_ is created after the
  // controls of the right column but stands under the main directory. The list therefore spells
  // out the tab order, left column first and then the right.
  setTabOrderAsListed({cacheActive_, offline_, cacheDir_, browse_, cacheLimit_, list_, new_, change_, delete_,
                       forceExt_, noCacheExt_, alwaysSend_, judgeExpiry_, slider_, rate_, conditional_,
                       serveStale_, queryCopies_, fetchQueue_, searchIndex_});

  // clicked is used and not toggled because load() sets these boxes with setChecked(), which emits
  // toggled but never clicked. The handlers thus answer the user only, and load() has to settle
  // the enabled states itself.
  connect(cacheActive_, &QCheckBox::clicked, this, &CCacheSettingPage::onCacheActiveClicked);
  connect(offline_, &QCheckBox::clicked, this, &CCacheSettingPage::onOfflineClicked);
  for (QCheckBox* c : {conditional_, serveStale_, queryCopies_, fetchQueue_, searchIndex_})
    connect(c, &QCheckBox::clicked, this, [this] { setModified(); });
  connect(alwaysSend_, &QRadioButton::clicked, this, [this] { onSendRuleChosen(true); });
  connect(judgeExpiry_, &QRadioButton::clicked, this, [this] { onSendRuleChosen(false); });
  // These two signals feed each other: the slider writes the field and the field moves the slider.
  // movingSlider_ breaks the circle.
  connect(slider_, &QSlider::valueChanged, this, &CCacheSettingPage::onSliderMoved);
  connect(rate_, &QLineEdit::textChanged, this, &CCacheSettingPage::onRateTextChanged);
  // Unlike clicked, textChanged also fires for setText(), so load() reaches setModified() through
  // these connections while loading_ is set.
  for (QLineEdit* e : {cacheDir_, forceExt_, noCacheExt_, cacheLimit_})
    connect(e, &QLineEdit::textChanged, this, [this] { setModified(); });
  connect(browse_, &QPushButton::clicked, this, &CCacheSettingPage::onBrowseCacheDir);
  connectListButtons(list_, new_, change_, delete_, &CCacheSettingPage::onNewDir, &CCacheSettingPage::onChangeDir,
                     &CCacheSettingPage::onDeleteDir);
}

// Copies the settings into the widgets and keeps a pointer to them, which onBrowseCacheDir() uses
// later. The page does not own the object, so it must stay alive as long as the page can still be
// used, or until another load() replaces it.
int CCacheSettingPage::load(ProxySettings& settings) {
  settings_ = &settings;
  loading_ = true;
  cacheActive_->setChecked(settings.GetCacheActive() != 0);
  offline_->setChecked(settings.GetOfflineMode() != 0);
  conditional_->setChecked(settings.GetConditional() != 0);
  serveStale_->setChecked(settings.GetServeStaleOnError() != 0);
  queryCopies_->setChecked(settings.GetQueryCopies() != 0);
  fetchQueue_->setChecked(settings.GetFetchQueue() != 0);
  searchIndex_->setChecked(settings.GetSearchIndex() != 0);
  cacheDir_->setText(ToQt(settings.GetCacheDir()));
  forceExt_->setText(ToQt(settings.GetForceCacheExt()));
  noCacheExt_->setText(ToQt(settings.GetNoCacheExt()));
  // Reduced to 0 or 1, since apply() writes this member back as it is.
  alwaysSendCache_ = settings.GetAlwaysSendCache() != 0 ? 1 : 0;
  const int rate = settings.GetFreshAgeRate();
  cacheLimit_->setText(QString::number(settings.GetCacheLimitMB()));
  dirs_.clear();
  for (const std::string& dir : settings.ReadCacheDirs()) dirs_ << ToQt(dir);

  list_->clear();
  list_->addItems(dirs_);

  // Offline mode always comes with cache reading on.
  cacheActive_->setEnabled(true);
  // Both boxes are enabled first because an earlier load or click may have left one of them
  // disabled.
  offline_->setEnabled(true);
  // At most one of the two boxes ends up disabled. Stored values of cache reading off and offline
  // on contradict each other; cache reading wins, and offline is shown cleared and disabled.
  if (!cacheActive_->isChecked()) {
    offline_->setChecked(false);
    offline_->setEnabled(false);
  } else if (offline_->isChecked()) {
    cacheActive_->setEnabled(false);
  }

  alwaysSend_->setChecked(alwaysSendCache_ != 0);
  judgeExpiry_->setChecked(alwaysSendCache_ == 0);
  enableRateControls(alwaysSendCache_ == 0);

  // A stored rate above 100 comes back through the field's change handler as
  // "100", as if it had been typed.
  movingSlider_ = true;
  // With a stored rate of 250 the field's handler replaces the text by "100" and moves the slider
  // to 100. It also leaves movingSlider_ false, but the setValue(250) that follows is limited to
  // 100 by the slider's range and so changes nothing and emits nothing.
  rate_->setText(QString::number(rate));
  slider_->setValue(rate);
  movingSlider_ = false;
  loading_ = false;
  return 1;
}

// The second check does not run when the first fails, so one call reports at most one of the two
// fields. The rate is passed to the check even while its field is disabled, because apply() stores
// it in that case too.
bool CCacheSettingPage::validate(bool report) {
  return checkRange(rate_, 0, kMaxRate, report) && checkRange(cacheLimit_, 0, kMaxCacheLimitMB, report);
}

// Writes every setting of the page, changed or not. numberIn() is used here without a range check,
// so validate() has to succeed first.
int CCacheSettingPage::apply(ProxySettings& settings) {
  settings.SetCacheActive(cacheActive_->isChecked() ? 1 : 0);
  settings.SetOfflineMode(offline_->isChecked() ? 1 : 0);
  settings.SetCacheDir(ToStd(cacheDir_->text()));
  settings.SetForceCacheExt(ToStd(forceExt_->text()));
  settings.SetNoCacheExt(ToStd(noCacheExt_->text()));
  settings.SetAlwaysSendCache(alwaysSendCache_);
  settings.SetFreshAgeRate(numberIn(rate_));
  settings.SetConditional(conditional_->isChecked() ? 1 : 0);
  settings.SetServeStaleOnError(serveStale_->isChecked() ? 1 : 0);
  settings.SetQueryCopies(queryCopies_->isChecked() ? 1 : 0);
  settings.SetFetchQueue(fetchQueue_->isChecked() ? 1 : 0);
  settings.SetSearchIndex(searchIndex_->isChecked() ? 1 : 0);
  settings.SetCacheLimitMB(numberIn(cacheLimit_));
  const int n = static_cast<int>(dirs_.size());
  for (int i = 0; i < n; ++i) settings.SetReadCacheDir(i, ToStd(dirs_[i]));
  // Removes the stored directories beyond the page's list. The index does not advance, as the loop
  // relies on the following entries moving down: with 4 stored and 2 on the page, index 2 is
  // removed twice before the settings refuse and the loop ends.
  while (settings.SetReadCacheDir(n, std::nullopt)) {
  }
  return 1;
}

// Offline mode disables the first checkbox, and a disabled widget cannot take the focus. offline_
// is enabled in that case, since the handlers never leave both disabled.
void CCacheSettingPage::onActivated() {
  if (cacheActive_->isEnabled())
    cacheActive_->setFocus(Qt::OtherFocusReason);
  else
    offline_->setFocus(Qt::OtherFocusReason);
}

// Turning cache reading off also clears offline mode and locks it, as offline mode has nothing but
// the cache to answer from. Turning it on again only unlocks offline mode; an earlier check mark
// does not return.
void CCacheSettingPage::onCacheActiveClicked() {
  if (!cacheActive_->isChecked()) {
    offline_->setChecked(false);
    offline_->setEnabled(false);
  } else {
    offline_->setEnabled(true);
  }
  setModified();
}

// The counterpart of onCacheActiveClicked(): going offline forces cache reading on and locks it
// there. Leaving offline mode unlocks that box but keeps it checked.
void CCacheSettingPage::onOfflineClicked() {
  if (offline_->isChecked()) {
    cacheActive_->setChecked(true);
    cacheActive_->setEnabled(false);
  } else {
    cacheActive_->setEnabled(true);
  }
  setModified();
}

// Sets both radios, the value apply() stores and the rate controls in one place, so they cannot
// drift apart. The rate is used only for judging expiry, hence its controls are disabled under the
// always-send rule; their value is kept.
void CCacheSettingPage::onSendRuleChosen(bool alwaysSend) {
  // A click on a radio button always leaves it checked and its partner clear.
  alwaysSend_->setChecked(alwaysSend);
  judgeExpiry_->setChecked(!alwaysSend);
  alwaysSendCache_ = alwaysSend ? 1 : 0;
  enableRateControls(!alwaysSend);
  setModified();
}

void CCacheSettingPage::enableRateControls(bool enable) {
  // The list type is spelled out because the four pointers have different types, from which the
  // compiler could not deduce a common one.
  for (QWidget* w : std::initializer_list<QWidget*>{rateLabel_, slider_, rate_, percent_}) w->setEnabled(enable);
}

// Handles moves by the user; a move made by the code returns at the flag. Dragging to 40 writes
// "40" into the field, whose handler sets the slider to 40 again. That is no change, so no further
// signal follows.
void CCacheSettingPage::onSliderMoved(int position) {
  if (movingSlider_) return;
  rate_->setText(QString::number(position));
  setModified();
}

// Moves the slider to the typed rate. An empty field counts as 0 for the slider while the field
// itself stays empty, so the user can clear it and type a new number.
void CCacheSettingPage::onRateTextChanged(const QString& text) {
  int value = std::atoi(text.toLatin1().constData());
  if (value > kMaxRate) {
    value = kMaxRate;
    rate_->setText(QString::number(kMaxRate));  // comes back here with "100"
  }
  // Without the flag, onSliderMoved() would rewrite the text being typed: "05" moves the slider to
  // 5, which would turn the field into "5", and an emptied field would fill up with "0".
  movingSlider_ = true;
  slider_->setValue(value);
  movingSlider_ = false;
  setModified();
}

// Returns the index of the first match, or -1. Letter case is ignored, so "/Cache/" and "/cache/"
// count as the same directory.
int CCacheSettingPage::findDir(const QString& dir) const {
  for (int i = 0; i < dirs_.size(); ++i)
    if (dirs_[i].compare(dir, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

void CCacheSettingPage::onNewDir() {
  CPathDialog dialog(this);
  dialog.setCaption(tr("ディレクトリの設定"));
  dialog.setLabel(tr("追加する読込みキャッシュディレクトリ"));
  dialog.setPath(QString());
  const std::optional<QString> path = dialog.run();
  if (!path || path->isEmpty()) return;
  // The separator has to be added before the search for a duplicate, because findDir() compares
  // complete strings.
  const QString dir = WithSeparator(*path);
  if (const int existing = findDir(dir); existing >= 0) {
    OptionsPlatform::Current().Message(this, tr("既に同名のディレクトリが登録されています"),
                                       OptionsPlatform::Icon::kWarning);
    // Selects the entry that is already there, so the user sees which one the new path collided
    // with.
    list_->setCurrentRow(existing);
    return;
  }
  // A new directory goes to the end of both dirs_ and the list, which makes it the last one
  // searched. Appending to only one of them would shift the meaning of later row numbers.
  dirs_ << dir;
  list_->addItem(dir);
  list_->setCurrentRow(list_->count() - 1);
  setModified();
}

// Replaces the selected directory in place, so its position in the search order is kept. Cancel,
// an empty path and a duplicate all leave the list unchanged.
void CCacheSettingPage::onChangeDir() {
  const int row = selectedListRow(list_, dirs_.size());
  if (row < 0) return;
  const QString& entry = dirs_[row];
  QString shown = entry.left(kShownNameLength);
  if (entry.size() >= kShownNameLength) shown += QStringLiteral("...");

  CPathDialog dialog(this);
  dialog.setCaption(tr("ディレクトリの変更"));
  dialog.setLabel(tr("読込みキャッシュディレクトリ(%1)の変更").arg(shown));
  dialog.setPath(entry);
  const std::optional<QString> path = dialog.run();
  if (!path || path->isEmpty()) return;
  // Since the row itself takes part in the search below, a new path that differs only in letter
  // case is refused as well. So is one that lacks just the final separator of the entry.
  const QString dir = WithSeparator(*path);
  // The entry being changed counts too: confirming it unchanged is refused.
  if (findDir(dir) >= 0) {
    OptionsPlatform::Current().Message(this, tr("既に同名のディレクトリが登録されています"),
                                       OptionsPlatform::Icon::kWarning);
    return;
  }
  dirs_[row] = dir;
  renameListRow(list_, row, dir);
  setModified();
}

void CCacheSettingPage::onDeleteDir() {
  const int row = selectedListRow(list_, dirs_.size());
  if (row < 0) return;
  // takeItem() hands the detached item to the caller, so it is deleted here. The same row is then
  // removed from dirs_ to keep the indexes matched.
  delete list_->takeItem(row);
  dirs_.removeAt(row);
  setModified();
}

// Puts a chosen folder into the field only if CheckCacheDir() accepts it; otherwise the field
// keeps its text and a warning names the folder. Text typed straight into the field does not pass
// through this check.
void CCacheSettingPage::onBrowseCacheDir() {
  const std::optional<QString> path =
      OptionsPlatform::Current().ChooseFolder(this, tr("キャッシュディレクトリの指定"));
  if (!path || path->isEmpty()) return;
  // Stands in when the page has not been loaded and settings_ is still null. Both choices are
  // existing objects, so the reference below refers to one of them and makes no copy.
  ProxySettings fallback;
  const ProxySettings& settings = settings_ ? *settings_ : fallback;
  if (settings.CheckCacheDir(ToStd(*path))) {
    cacheDir_->setText(*path);
    // setText() emits textChanged only for a different text, so choosing the folder already shown
    // would not mark the page modified without this call.
    setModified();
    return;
  }
  OptionsPlatform::Current().Message(
      this,
      tr("指定されたディレクトリ(%1)は存在しないか、ルートディレクトリです。\n\n"
                     "キャッシュディレクトリには多数のサブディレクトリが生成されるため、"
                     "ルートディレクトリは指定しないでください。\n"
                     "（ルートディレクトリには、少数のファイルやディレクトリしか作成できないためです。）")
          .arg(*path),
      OptionsPlatform::Icon::kWarning);
}

}  // namespace korvane

// Writes a PNG of every page of the options sheet, and of its small dialogs,
// into the folder given as the first argument (default "screenshots"); with
// "en" as the second argument in English, each file name ending in "-en".
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTabWidget>
#include <QTextStream>

#include <cstdio>

#include "config/ProxySettings.h"
#include "shell/ApplicationSetup.h"
#include "shell/options/CCacheSettingPage.h"
#include "shell/options/CLogSettingPage.h"
#include "shell/options/CAddrSettingPage.h"
#include "shell/options/CAddressDialog.h"
#include "shell/options/CFieldDialog.h"
#include "shell/options/CPalisorCtrlSheet.h"
#include "shell/options/CPathDialog.h"
#include "shell/options/CResponseSettingPage.h"

using namespace korvane;

namespace {

// Entries are numbered from 0 within each kind. Main later selects row 0 of one list and row 1 of
// another, so removing entries here can leave those selections with nothing to show.
void FillSample(ProxySettings& s) {
  s.SetProxyAddr("proxy.example.ne.jp");
  s.SetUseProxy(1);
  s.SetCacheDir("/var/cache/korvane");
  s.SetReadCacheDir(0, "/srv/old-cache/");
  s.SetReadCacheDir(1, "/media/archive/cache/");
  s.SetAlwaysSendCache(0);
  s.SetClientAddr(0, "127.0.0.1");
  s.SetClientAddr(1, "192.168.1.20");
  s.SetDenyEntry(0, "http://ad.example.com/", "gif;jpg", 0);
  s.SetDenyEntry(1, "http://tracker.example.net/", "", 0);
  s.SetReqFilter(0, "Referer", "", 1);
  s.SetResFilter(0, "Server", "", 1);
  s.SetResFilter(1, "X-Frame-Options", "DENY", 0);
}

// Renders the widget into a pixmap and lets Qt pick the image format from the file extension, so
// the name has to end in a supported one such as .png. A failed write is reported on stderr and
// returned, and the caller carries on with the next picture.
bool Save(QWidget* w, const QDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  if (!w->grab().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool english = argc > 2 && QByteArray(argv[2]) == "en";
  ApplicationSetup setup(english);
  const QString suffix = english ? QStringLiteral("-en") : QString();
  const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
  // mkpath also succeeds when the folder already exists, so a repeated run overwrites the earlier
  // pictures.
  if (!QDir().mkpath(dir.path())) return 1;

  ProxySettings settings;
  FillSample(settings);
  CPalisorCtrlSheet sheet(settings);
  if (sheet.loadAll() != 1) return 1;
  sheet.show();
  // Select an entry on the list pages so that their right-hand side shows it.
  sheet.addrPage()->findChild<QListWidget*>("ctl1027")->setCurrentRow(0);
  // Row 1 is the second entry. With rows in the order of FillSample that is X-Frame-Options, which
  // has a value to show, while Server has an empty one.
  sheet.responsePage()->findChild<QListWidget*>("ctl1050")->setCurrentRow(1);
  bool ok = true;
  // One name per tab, in tab order. The loop indexes this array up to kPageCount, so a new page
  // needs a name here too.
  const char* names[] = {"options-1-server.png",  "options-2-client-log.png", "options-3-cache.png",
                         "options-4-deny-url.png", "options-5-request.png",    "options-6-response.png"};
  for (int i = 0; i < CPalisorCtrlSheet::kPageCount; ++i) {
    sheet.tabs()->setCurrentIndex(i);
    app.processEvents();
    // Save stands left of && so that an earlier failure doesn't skip the later pages. With the
    // suffix "-en", options-1-server.png becomes options-1-server-en.png.
    ok = Save(&sheet, dir, QString::fromLatin1(names[i]).replace(".png", suffix + ".png")) && ok;
  }

  CAddressDialog address;
  // Calling tr through the page class looks the text up in that page's translation context.
  address.setCaption(CLogSettingPage::tr("アドレスの設定"));
  address.setLabel(CLogSettingPage::tr("追加するクライアント(ドット区切りIPアドレス形式)"));
  address.setValue("192.168.1.30");
  address.show();
  ok = Save(&address, dir, QStringLiteral("dialog-address%1.png").arg(suffix)) && ok;
  CPathDialog path;
  path.setCaption(CCacheSettingPage::tr("ディレクトリの設定"));
  path.setLabel(CCacheSettingPage::tr("追加する読込みキャッシュディレクトリ"));
  path.setPath("/srv/old-cache/");
  path.show();
  ok = Save(&path, dir, QStringLiteral("dialog-path%1.png").arg(suffix)) && ok;
  CFieldDialog field;
  field.setCaption(CResponseSettingPage::tr("レスポンスヘッダ設定"));
  field.setLabel(CResponseSettingPage::tr("追加するフィルタ対象レスポンスヘッダ"));
  field.setName("Server");
  field.show();
  ok = Save(&field, dir, QStringLiteral("dialog-field%1.png").arg(suffix)) && ok;
  return ok ? 0 : 1;
}

#include "proxy/QueuePage.h"

#include <vector>

#include "cache/CacheCare.h"
#include "config/ProxySettings.h"
#include "core/MessageLanguage.h"
#include "http/HtmlEscape.h"
#include "proxy/StatusAnswers.h"
#include "proxy/StatusPages.h"

namespace korvane {

namespace {

bool QueueKept(const SelfRequest& r) {
  return r.settings.GetFetchQueue() != 0 && r.care.fetchQueue().IsOpen();
}

SelfAnswer NoSuchPage() {
  SelfAnswer a;
  a.status = 404;
  return a;
}

SelfAnswer BackToQueue() {
  SelfAnswer a;
  a.status = 303;
  a.contentType = "text/html; charset=utf-8";
  a.location = "/queue";
  return a;
}

std::string Form(std::string_view action, std::string_view fields, std::string_view token,
                 std::string_view button) {
  std::string out = "<form class=\"inline\" method=\"post\" action=\"";
  out.append(action).append("\">").append(fields);
  out.append("<input type=\"hidden\" name=\"token\" value=\"").append(HtmlEscape(token)).append("\">");
  out.append("<button type=\"submit\">").append(button).append("</button></form>");
  return out;
}

std::string RenderQueuePage(PageLanguage lang, const std::vector<std::string>& urls,
                            std::string_view token, bool offline) {
  auto t = [lang](std::string_view source) { return std::string(PageText::Of(lang, source)); };
  const std::string title = t(MESSAGE_TEXT("StatusPages", "オンラインになったら取得するページ"));
  std::string out = PageHead(lang, "Korvane " + title);
  out += "<h1>" + title + "</h1>\n<p><a href=\"/\">" + t(MESSAGE_TEXT("StatusPages", "状況ページへ")) +
         "</a></p>\n<div class=\"line\">";
  out += PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "%s 件"), {std::to_string(urls.size())});
  out += " ";
  out += offline ? t(MESSAGE_TEXT("StatusPages", "オフラインです。オンラインになると取得します。"))
                 : Form("/queue/fetch", "", token, t(MESSAGE_TEXT("StatusPages", "今すぐ取得")));
  out += "</div>\n";
  out += Form("/queue/add", "<input type=\"url\" name=\"url\" size=\"60\" placeholder=\"http://\"> ",
              token, t(MESSAGE_TEXT("StatusPages", "URLを追加")));
  out += "\n<table>\n";
  for (const std::string& url : urls) {
    out += "<tr>" + UrlCell(url) + "<td>";
    out += Form("/queue/remove",
                "<input type=\"hidden\" name=\"url\" value=\"" + HtmlEscape(url) + "\">", token,
                t(MESSAGE_TEXT("StatusPages", "削除")));
    out += "</td></tr>\n";
  }
  return out + "</table>\n</body></html>\n";
}

}  // namespace

SelfAnswer AnswerQueuePage(const SelfRequest& r) {
  if (!QueueKept(r)) return NoSuchPage();
  SelfAnswer a;
  a.contentType = "text/html; charset=utf-8";
  a.contentLanguage = PageText::Code(r.language);
  a.body = RenderQueuePage(r.language, r.care.fetchQueue().Urls(), r.token,
                           r.settings.GetOfflineMode() != 0);
  return a;
}

SelfAnswer AnswerQueueRemove(const SelfRequest& r) {
  if (!QueueKept(r)) return NoSuchPage();
  r.care.fetchQueue().Remove(FormValue(r.body, "url"));
  return BackToQueue();
}

SelfAnswer AnswerQueueAdd(const SelfRequest& r) {
  if (!QueueKept(r)) return NoSuchPage();
  if (r.care.fetchQueue().Add(FormValue(r.body, "url")) == FetchQueue::AddResult::kAdded &&
      r.settings.GetOfflineMode() == 0) {
    r.care.fetchQueue().FetchNow();
  }
  return BackToQueue();
}

SelfAnswer AnswerQueueFetch(const SelfRequest& r) {
  if (!QueueKept(r)) return NoSuchPage();
  if (r.settings.GetOfflineMode() == 0) r.care.fetchQueue().FetchNow();
  return BackToQueue();
}

}  // namespace korvane

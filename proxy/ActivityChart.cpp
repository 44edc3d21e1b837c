#include "proxy/ActivityChart.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/MessageLanguage.h"

namespace korvane {

namespace {

constexpr int kBarWidth = 10;
constexpr int kLeft = 44;     // room for the scale's numbers
constexpr int kTop = 8;
constexpr int kPlotHeight = 100;
constexpr int kBottom = 36;   // the minute labels and the legend

std::string LocalMinute(std::int64_t minute) {
  const std::time_t seconds = static_cast<std::time_t>(minute * 60);
  std::tm local{};
  char text[16] = "-";
  if (::localtime_r(&seconds, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

std::string Bar(int x, std::uint32_t count, std::uint32_t scale, const char* fill) {
  const int height = static_cast<int>((static_cast<std::uint64_t>(count) * kPlotHeight + scale - 1) / scale);
  char text[160];
  std::snprintf(text, sizeof text, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>",
                x, kTop + kPlotHeight - height, kBarWidth - 2, height, fill);
  return text;
}

void AppendAxes(std::string& out, std::uint32_t scale, int width, PageLanguage language) {
  char text[400];
  std::snprintf(text, sizeof text,
                "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#888\"/>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%u</text>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>",
                kLeft, kTop + kPlotHeight, width, kTop + kPlotHeight, kLeft - 4, kTop + 10, scale,
                kLeft - 4, kTop + kPlotHeight);
  out += text;
  const int labelY = kTop + kPlotHeight + 14;
  const std::string ago = PageText::Filled(language, MESSAGE_TEXT("StatusPages", "%s分前"), {"60"});
  const std::string half = PageText::Filled(language, MESSAGE_TEXT("StatusPages", "%s分前"), {"30"});
  std::snprintf(text, sizeof text,
                "<text x=\"%d\" y=\"%d\">%s</text><text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>"
                "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>",
                kLeft, labelY, ago.c_str(), kLeft + 30 * kBarWidth, labelY, half.c_str(), width, labelY,
                std::string(PageText::Of(language, MESSAGE_TEXT("StatusPages", "現在"))).c_str());
  out += text;
}

void AppendLegend(std::string& out, PageLanguage language) {
  const int y = kTop + kPlotHeight + 30;
  char text[400];
  std::snprintf(text, sizeof text,
                "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#9bb3cc\"/>"
                "<text x=\"%d\" y=\"%d\">%s</text>"
                "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#2e8b57\"/>"
                "<text x=\"%d\" y=\"%d\">%s</text>",
                kLeft, y - 9, kLeft + 14, y,
                std::string(PageText::Of(language, MESSAGE_TEXT("StatusPages", "リクエスト"))).c_str(),
                kLeft + 150, y - 9, kLeft + 164, y,
                std::string(PageText::Of(language, MESSAGE_TEXT("StatusPages", "キャッシュから"))).c_str());
  out += text;
}

}  // namespace

std::string RenderActivityChart(const std::vector<MinuteHistory::Minute>& minutes,
                                PageLanguage language) {
  std::uint32_t scale = 1;
  for (const MinuteHistory::Minute& m : minutes) scale = std::max(scale, m.requests);
  const int width = kLeft + static_cast<int>(minutes.size()) * kBarWidth;
  const int height = kTop + kPlotHeight + kBottom;
  char head[240];
  std::snprintf(head, sizeof head,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 %d %d\" "
                "width=\"%d\" height=\"%d\" font-size=\"11\" role=\"img\">",
                width, height, width, height);
  std::string out = head;
  AppendAxes(out, scale, width, language);
  int x = kLeft;
  for (const MinuteHistory::Minute& m : minutes) {
    out += "<g><title>";
    out += PageText::Filled(language, MESSAGE_TEXT("StatusPages", "%s リクエスト %s 件、キャッシュから %s 件"),
                            {LocalMinute(m.minute), std::to_string(m.requests), std::to_string(m.hits)});
    out += "</title>";
    // An empty minute still gets a transparent bar, so its title shows too.
    out += m.requests > 0 ? Bar(x, m.requests, scale, "#9bb3cc") : Bar(x, scale, scale, "transparent");
    if (m.hits > 0) out += Bar(x, m.hits, scale, "#2e8b57");
    out += "</g>";
    x += kBarWidth;
  }
  AppendLegend(out, language);
  out += "</svg>\n";
  return out;
}

}  // namespace korvane

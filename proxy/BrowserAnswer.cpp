#include "proxy/BrowserAnswer.h"

#include <chrono>
#include <mutex>

#include "core/ProxyWorker.h"
#include "http/ConnectionFields.h"
#include "http/ErrorResponse.h"
#include "http/HtmlEscape.h"
#include "http/HttpMessage.h"
#include "http/HttpResponse.h"
#include "log/LogMask.h"
#include "log/LogView.h"

namespace korvane {

namespace {

// A row's text with its "%s" replaced by `detail`, its "%r" by `reason` and
// its "%a" by `suffix`, in one pass: what is put in is never looked at
// again (a URL may hold "%a" or "%s" of its own).
std::string Filled(std::string_view text, std::string_view detail, std::string_view reason,
                   std::string_view suffix = {}) {
  std::string out;
  out.reserve(text.size() + detail.size() + reason.size() + suffix.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && (next == 's' || next == 'r' || next == 'a')) {
      out += next == 's' ? detail : next == 'r' ? reason : suffix;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void BrowserAnswer::BeginRequest(bool keepAlive, bool browserWants) {
  started_ = false;
  pageStatus_ = 0;
  pageBytes_ = 0;
  keepAlive_ = keepAlive;
  browserWants_ = browserWants;
  persists_ = false;
}

bool BrowserAnswer::SetConnectionField(HttpMessage& answer, bool delimited) {
  persists_ = false;
  if (!keepAlive_) {
    const int index = answer.FindField("Connection");
    return index >= 0 ? answer.SetFieldValue(index, "close") == 1
                      : answer.AddField("Connection: close") >= 0;
  }
  ConnectionFields::RemoveHopByHopFields(answer);
  const bool persists = browserWants_ && delimited;
  if (answer.AddField(persists ? "Connection: keep-alive" : "Connection: close") < 0) return false;
  persists_ = persists;
  return true;
}

void BrowserAnswer::SetConnectionField(std::string& header, std::string_view method) {
  persists_ = false;
  if (!keepAlive_) return;
  HttpResponse answer;
  if (!answer.ReadHeaderFromBytes(header.data(), static_cast<int>(header.size()))) return;
  const std::string_view code = answer.statusCode();
  const bool delimited =
      method == "HEAD" || code == "304" || code == "204" || answer.hasContentLength();
  if (!SetConnectionField(answer, delimited)) return;
  char out[kHeaderBlockCapacity];
  const int length = answer.Serialize(out, sizeof out);
  if (length < 0) {
    persists_ = false;  // the header goes out as it was built
    return;
  }
  header.assign(out, static_cast<std::size_t>(length));
}

void BrowserAnswer::SendError(int code, const char* message) {
  persists_ = false;
  if (started_) return;
  pageStatus_ = code;
  SendErrorResponse(worker_.browser(), worker_.ioBuffer.data(), ProxyWorker::kBufferSize, code,
                    message, &pageBytes_);
}

void BrowserAnswer::SendError(int code, const std::string& message) {
  SendError(code, message.c_str());
}

void BrowserAnswer::Fail(FailureKind kind, const FailureDetail& detail) {
  const FailureRow& row = FailureRowOf(kind);
  if (record_ != nullptr && row.result != AccessResult::kNone) record_->result = row.result;
  if (row.status != 0) {
    SendError(row.status,
              Filled(row.page, HtmlEscape(detail.page), HtmlEscape(detail.reason)));
  }
  if (row.line == nullptr) return;
  const std::string line = Filled(row.line, LogMask::EscapeControls(detail.line),
                                  LogMask::EscapeControls(detail.reason), detail.suffix);
  if (!row.separated) {
    ShowText(line);
    return;
  }
  // Keeps the separator and its line together when several workers log.
  std::unique_lock<std::recursive_timed_mutex> lock(LogViewLock(), std::chrono::seconds(2));
  ShowText(kAdmissionSeparator);
  ShowText(line);
}

}  // namespace korvane

#include "proxy/BrowserAnswer.h"

#include "core/ProxyWorker.h"
#include "http/ConnectionFields.h"
#include "http/ErrorResponse.h"
#include "http/HttpMessage.h"
#include "http/HttpResponse.h"

namespace korvane {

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

}  // namespace korvane

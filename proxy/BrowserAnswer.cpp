#include "proxy/BrowserAnswer.h"

#include "core/ProxyWorker.h"
#include "http/ConnectionFields.h"
#include "http/ErrorResponse.h"
#include "http/HttpMessage.h"

void BrowserAnswer::BeginRequest(bool keepAlive, bool browserWants) {
  started_ = false;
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

void BrowserAnswer::SendError(int code, const char* message) {
  persists_ = false;
  if (started_) return;
  SendErrorResponse(worker_.clientSocket, worker_.ioBuffer.data(), ProxyWorker::kBufferSize, code,
                    message);
}

void BrowserAnswer::SendError(int code, const std::string& message) {
  SendError(code, message.c_str());
}

#include "proxy/BrowserAnswer.h"

#include "core/ProxyWorker.h"
#include "http/ErrorResponse.h"

void BrowserAnswer::SendError(int code, const char* message) {
  if (started_) return;
  pageStatus_ = code;
  SendErrorResponse(worker_.clientSocket, worker_.ioBuffer.data(), ProxyWorker::kBufferSize, code,
                    message, &pageBytes_);
}

void BrowserAnswer::SendError(int code, const std::string& message) {
  SendError(code, message.c_str());
}

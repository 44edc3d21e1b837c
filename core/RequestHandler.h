#pragma once
// The seam between the pool and the request pipeline: what a worker runs for
// each connection it has taken over. The pipeline supplies the real handler
// (`ServeRequest`); tests supply their own. The handler runs on the worker's
// thread, may use the worker's sockets, buffer and server fields freely, and
// returns when the connection's one request is done; the worker then closes
// both sockets. Its result is ignored.

#include <functional>

namespace korvane {

class ProxyWorker;

using RequestHandler = std::function<int(ProxyWorker& worker)>;

}  // namespace korvane

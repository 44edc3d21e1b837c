#pragma once
// The seam between the pool and the request pipeline: what a worker runs for
// each connection it has taken over. The pipeline supplies the real handler
// (`ServeRequest`); tests supply their own. The handler runs on the worker's
// thread and may use the worker's sockets, streams, buffers and server fields
// freely. It serves the connection's requests one after another while the
// connection stays open between them (keep-alive), and returns when the
// connection is done with: its last answer sent, or the connection handed
// on (parked in the event loop until its next request, or given to a
// tunnel's relay), in which case its socket no longer holds it. The worker
// then closes what is still open of both sockets. Its result is ignored.

#include <functional>

namespace korvane {

class ProxyWorker;

using RequestHandler = std::function<int(ProxyWorker& worker)>;

}  // namespace korvane

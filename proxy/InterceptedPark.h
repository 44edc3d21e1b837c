#pragma once
// Where an intercepted browser connection waits for its next request without
// holding a worker. Its descriptor alone cannot carry it on (the TLS session
// with the browser lives in this process), so the session and the tunnel's
// host go with it: the event loop watches the descriptor and, once bytes
// arrive (or the browser leaves), hands the connection back to the workers
// (WorkerPool::Offer) with this object as what it carries
// (ProxyWorker::carried). The worker that takes it goes on with the
// requests inside the session, as the one that parked it would have.
//
// Whoever parks must first make sure the session holds no whole request
// already decrypted or received (TlsStream::BytesAhead, HasBuffered): a wait
// on the descriptor would never see it. Part of a header may wait there
// (`begun`): the header limit then runs from the park.
//
// The limits are those of a parked plain connection (BrowserPark): closed
// when silent for the idle limit, when a header that has begun is not
// complete within the header limit, when the header outgrows the header
// buffer, when the browser leaves, and when the loop stops. The loop looks
// into the session (a peek: nothing is taken) and hands the connection back
// once a whole header is there, or once more than one record has arrived
// or the browser's end follows the first (a look sees only the first: the
// worker reads the rest, and answers what came before the end).

// Threads: Park from any thread; the watch runs on the loop thread; the
// object is then the taking worker's.

#include <chrono>

#include "net/CarriedState.h"
#include "net/NetSocket.h"
#include "net/OpenSslFree.h"
#include "net/TlsSessionPool.h"
#include "proxy/BrowserPark.h"
#include "proxy/TunnelRequest.h"

namespace korvane {

class EventLoop;
class WorkerPool;

class InterceptedPark final : public CarriedState {
 public:
  InterceptedPark(SslPtr session, TunnelTarget target)
      : session(std::move(session)), target(std::move(target)) {}
  ~InterceptedPark() override;  // closes `upstream` when it is still here

  SslPtr session;       // the browser's TLS session, over the parked descriptor
  TunnelTarget target;  // the host and port of the CONNECT it was opened with
  // The server connection kept for the next request when it goes through
  // the upstream proxy (the shared pool keeps direct ones only), or none.
  TlsSessionPool::Kept upstream;

  // Parks `handle` (owned from now on: closed or offered to `pool`) with
  // `carried`, under `limits` (idle and header; wholeBy is not used: only
  // kept connections are parked here); `begun`: part of the next header is
  // in the session already. false when the loop is not running; the
  // connection is closed then.
  static bool Park(EventLoop& loop, WorkerPool& pool, SocketHandle handle,
                   std::unique_ptr<InterceptedPark> carried, BrowserPark::Limits limits,
                   bool begun);
};

}  // namespace korvane

#pragma once
// What a handed-back connection needs besides its descriptor to go on where
// it stopped: an encrypted session, the host its tunnel was opened for.
// Whoever parks such a connection makes it; it travels with the descriptor
// through the hand-back queue (AcceptPoint::Offer) and is given to the
// worker that takes the connection (ProxyWorker::carried), whose request
// road knows the kinds it made. Destroying it frees what it holds but never
// closes the descriptor, which is the queue's or the worker's.

namespace korvane {

class CarriedState {
 public:
  CarriedState() = default;
  virtual ~CarriedState() = default;
  CarriedState(const CarriedState&) = delete;
  CarriedState& operator=(const CarriedState&) = delete;
};

}  // namespace korvane

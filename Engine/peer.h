// What a peer is to the bench: whatever sits at the far end of the modem's lines (the modem link
// and its control lines): the EG91 stand-in, the replay of a captured session, a real serial
// port, or a test's scripted peer. It sees the bench's scheduler and its own lines, nothing of the
// board at their other end.
#ifndef SIM_PEER_H
#define SIM_PEER_H

#include <string>

#include "Engine/device_time.h"

namespace sim {

class Peer {
 public:
  virtual ~Peer() = default;

  // The peer's own power-on, after the bench's (which drops every pending event).
  virtual void Reset() {}
  // Makes the peer the far end of its lines.
  virtual void Attach() = 0;
  // Device time 0 is now: the run begins.
  virtual void Start() {}
  // Whether the peer holds device time to the wall clock (a real serial port), and then the pace:
  // called as device time moves to `t`, it returns once the wall clock is there.
  virtual bool Paces() const { return false; }
  virtual void Pace(Nanos /*t*/) {}
  // What the peer has to say when the run has ended (a real port's bytes dropped); empty for
  // nothing.
  virtual std::string EndNote() const { return {}; }
};

}  // namespace sim

#endif  // SIM_PEER_H

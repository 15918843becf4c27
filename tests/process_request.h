// Processing requests as the daemon sends them to an actor, for tests that play the daemon's
// caller: a processing context and one input whose first fragment is given.

#ifndef VESK_TESTS_PROCESS_REQUEST_H_
#define VESK_TESTS_PROCESS_REQUEST_H_

#include <string>
#include <vector>

#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/envelope_test_fragments.h"

namespace testutils {

// The single fragment of a whole one-event envelope `env` (event `env` + 1): items counted and
// checksummed, Last set, so a receiver needs nothing more from the bus.
inline vesk::api::Envelope WholeEnvelope(uint8_t env, const std::vector<std::string>& items) {
  vesk::api::Envelope whole = vesk::testing::OneEventFragments(
      vesk::testing::TestId(env), vesk::testing::TestId(env + 1), "t", {items})[0];
  whole.Last = true;
  return whole;
}

// A request of processing context 7 with one input `input` starting at `first`.
inline vesk::api::ActorProcessRequest ProcessRequest(std::string input,
                                                     const vesk::api::Envelope& first) {
  vesk::api::ActorProcessRequest req;
  req.Context = vesk::api::ProcessingContext{vesk::testing::TestId(7), "node-1"};
  vesk::api::EnvelopePosition pos;
  pos.EnvelopeID = first.ID;
  pos.Start = true;
  req.Inputs.push_back({.Name = std::move(input), .Envelope = first, .Position = pos});
  return req;
}

}  // namespace testutils

#endif  // VESK_TESTS_PROCESS_REQUEST_H_

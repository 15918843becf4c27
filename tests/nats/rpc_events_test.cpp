// Event subscriptions against a raw publisher on a real nats-server: subjects, the three
// forms, undecodable payloads, time-outs.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "natsio/status.h"
#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk::api {
namespace {

using namespace std::chrono_literals;
using testutils::Bytes;

class RpcEventsTest : public testutils::NatsPeerFixture {
 protected:
  // A failed ASSERT in the base SetUp only returns from that function, so HasFatalFailure has to
  // be asked here before conn_ is used.
  void SetUp() override {
    NatsPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    client_ = std::make_unique<Client>(std::make_shared<NatsConn>(conn_));
    // Event subjects never depend on the encoding.
    client_->SetEncoding("json");
  }

  // Sends from the raw connection what the client's subscriptions on conn_ are to receive. The
  // flush is a round trip on conn_: without it the server could see the publish before the
  // subscription and drop the message. A failed ASSERT leaves only this helper, and the calling
  // test goes on.
  void Publish(const std::string& subject, const Bytes& data) {
    ASSERT_FALSE(conn_->Flush());  // our subscription is active at the server
    testutils::RawPublish(raw_, subject, data);
  }

  std::unique_ptr<Client> client_;
};

TEST_F(RpcEventsTest, SubjectsCarryNoEncoding) {
  EXPECT_EQ(*client_->ProcessState->EnvelopeStatesSubject("E", "V"),
            "vesk.default.processstate.envelopestates.E.V");
  EXPECT_EQ(*client_->CoreEvents->ActorSubject(), "vesk.default.core.events.actor");
  EXPECT_EQ(*client_->CoreEvents->ProcessSubject(), "vesk.default.core.events.process");
  EXPECT_EQ(*client_->CoreEvents->ProcessNodeReadySubject(),
            "vesk.default.core.events.processnodeready");
  EXPECT_EQ(*client_->CoreEvents->EnvelopeSubject(), "vesk.default.core.events.envelope");
  EXPECT_EQ(*client_->Sentinel->SurveySubject(), "vesk.default.sentinel.survey");
  // A wildcard would widen the subscription: refused.
  auto widened = client_->ProcessState->EnvelopeStatesSubscribeSync("*", ">");
  // Both arguments are wildcards, and the error names the first one.
  ASSERT_FALSE(widened.ok());
  EXPECT_EQ(widened.error().Text(), "Invalid subject parameter: \"*\"");
}

TEST_F(RpcEventsTest, CallbackFormDropsWhatDoesNotDecode) {
  std::mutex mu;
  std::vector<SurveyRequest> surveys;
  auto sub = client_->Sentinel->SurveySubscribe([&](SurveyRequest r) {
    std::lock_guard lock(mu);
    surveys.push_back(r);
  });
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  testutils::StderrCapture log;
  // Field 1 as a varint of 1, which decodes to OnlineStatus true.
  Publish("vesk.default.sentinel.survey", Bytes{0x08, 0x01});
  Publish("vesk.default.sentinel.survey", Bytes{0x00});  // not an error reply: a bad record
  Publish("vesk.default.sentinel.survey", Bytes{});
  // Waits up to 5 s (500 times 10 ms) for the two surveys that decode. The bad record was
  // published between them, so once the second survey is in, the bad one has been passed over.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (surveys.size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Overwriting the result destroys the subscription it held. This comes before mu is taken, so
  // that a callback still running can get the lock, and before the locals it refers to go away.
  sub = base::Error::New("unsubscribed");
  std::lock_guard lock(mu);
  ASSERT_EQ(surveys.size(), 2u);
  EXPECT_TRUE(surveys[0].OnlineStatus);
  EXPECT_FALSE(surveys[1].OnlineStatus);  // an empty payload is a survey too
  EXPECT_NE(log.Text().find(" SentinelClient.SurveySubscribe: Error decoding, proto: "
                            "SurveyRequest: illegal tag 0 (wire type 0)\n"),
            std::string::npos)
      << log.Text();
}

TEST_F(RpcEventsTest, CoreEventsInTheirThreeForms) {
  CoreEvent event;
  event.Name = "started";
  event.Process.emplace().Status = Process_Status::RUNNING;
  const Bytes payload = *event.Marshal();

  std::mutex mu;
  std::vector<CoreEvent> called;
  auto cb = client_->CoreEvents->ActorSubscribe([&](CoreEvent e) {
    std::lock_guard lock(mu);
    called.push_back(e);
  });
  // All three subscriptions exist before anything is published, and each gets its own copy of both
  // messages.
  ASSERT_TRUE(cb.ok());
  auto pull = client_->CoreEvents->ActorSubscribeSync();
  ASSERT_TRUE(pull.ok());
  auto chan = client_->CoreEvents->ActorSubscribeChan();
  ASSERT_TRUE(chan.ok());

  testutils::StderrCapture log;
  // 0x0c is field 1 (12 >> 3) with wire type 4 (12 & 7), an end-group tag that no group opened.
  Publish("vesk.default.core.events.actor", Bytes{0x0c});
  Publish("vesk.default.core.events.actor", payload);

  CoreEvent next;
  // The pull form hands the decoding error to its caller and stays usable: the next call returns
  // the event that follows.
  base::Error err = pull->Next(5s, next);
  EXPECT_EQ(err.Text(), "proto: CoreEvent: wiretype end group for non-group");
  EXPECT_FALSE(pull->Next(5s, next));
  EXPECT_EQ(next, event);

  // The queue form hands out no error for the bad record; the first thing received is already the
  // good event.
  base::Result<CoreEvent> received = chan->Receive(5s);
  ASSERT_TRUE(received.ok()) << received.error().Text();
  EXPECT_EQ(*received, event);

  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mu);
      if (!called.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Unsubscribes before mu is taken again, as a running callback needs that lock to finish.
  cb = base::Error::New("unsubscribed");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(called.size(), 1u);
    EXPECT_EQ(called[0], event);
  }
  const std::string line =
      " CoreEventsClient.ActorSubscribe: Error decoding, proto: CoreEvent: wiretype end group "
      "for non-group\n";
  // The first call to Text() ends the capture, so it has to wait until both readers are past the
  // bad record. The received event and the non-empty `called` show that they are.
  const std::string& text = log.Text();
  // Once from the callback form, once from the queue form's reader.
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
}

TEST_F(RpcEventsTest, NextTimesOutOnASilentSubject) {
  auto sub = client_->ProcessState->EnvelopeStatesSubscribeSync("E", "V");
  ASSERT_TRUE(sub.ok());
  EmitterEnvelopeState state;
  // Filled in beforehand so that the comparison with an empty state below shows that Next clears
  // its output even when it fails.
  state.ProcessID = MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000a");
  const auto start = std::chrono::steady_clock::now();
  base::Error err = sub->Next(300ms, state);
  EXPECT_EQ(err.Text(), "nats: timeout");
  // 10 ms of slack below the 300 ms asked for, for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_EQ(state, EmitterEnvelopeState{});  // an empty message with the error

  auto chan = client_->CoreEvents->EnvelopeSubscribeChan();
  ASSERT_TRUE(chan.ok());
  EXPECT_EQ(chan->Receive(50ms).error().Text(), "nats: timeout");
}

}  // namespace
}  // namespace vesk::api

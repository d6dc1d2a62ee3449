// Communication ports, kernel side: a test filter's server port, clients connected the way the kernel
// host connects them, and FltSendMessage against client threads that take and answer messages.
#include "port_fixture.h"

namespace {

using namespace jov::fltmgr::testing;

TEST_F(PortTest, TheOwnerConnectsWithItsContextAndOthersAreRefusedWithoutNotification) {
  // Refused before any notification: another user, an unknown name.
  std::shared_ptr<FilterPortChannel> connection;
  EXPECT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\TESTPORT_1", kStranger, nullptr, 0, &connection), STATUS_ACCESS_DENIED);
  EXPECT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\NOPORT", kOwner, nullptr, 0, &connection), STATUS_OBJECT_NAME_NOT_FOUND);
  std::vector<UCHAR> tooLarge(FLT_PORT_CONTEXT_MAX + 1);
  EXPECT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\TESTPORT_1", kOwner, tooLarge.data(),
                          static_cast<uint32_t>(tooLarge.size()), &connection),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(connects, 0);

  // The owner, by the name in another case, with context bytes.
  const UCHAR context[3] = {1, 2, 3};
  ASSERT_EQ(ConnectToPort(u"\\filesystem\\filters\\testport_1", kOwner, context, sizeof context, &connection),
            STATUS_SUCCESS);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(seenServerCookie, &serverCookie);
  EXPECT_EQ(seenContext, std::vector<UCHAR>(context, context + 3));
  EXPECT_NE(client, nullptr);

  // A second client of a one-connection port: refused without notification.
  std::shared_ptr<FilterPortChannel> second;
  EXPECT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\TESTPORT_1", kOwner, nullptr, 0, &second),
            STATUS_CONNECTION_COUNT_LIMIT);
  EXPECT_EQ(connects, 1);

  // Once the first is gone its place is free again.
  connection->Close();
  EXPECT_EQ(disconnects, 1);
  EXPECT_NE(ConnectOwner(), nullptr);
  EXPECT_EQ(connects, 2);
}

TEST_F(PortTest, AConnectNotificationFailureRefusesTheClientAndFreesItsPlace) {
  connectAnswer = STATUS_INSUFFICIENT_RESOURCES;
  ConnectOwner(STATUS_INSUFFICIENT_RESOURCES);
  connectAnswer = STATUS_SUCCESS;
  EXPECT_NE(ConnectOwner(), nullptr);
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(disconnects, 0);
}

TEST_F(PortTest, PortNamesAreUniqueWithoutCaseAndFreeOnceClosed) {
  PFLT_PORT other = nullptr;
  EXPECT_EQ(CreatePort(u"\\FILESYSTEM\\FILTERS\\TestPort_1", 1, &other), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(other, nullptr);
  FltCloseCommunicationPort(server);
  server = nullptr;
  ConnectOwner(STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(CreatePort(u"\\FILESYSTEM\\FILTERS\\TestPort_1", 1, &server), STATUS_SUCCESS);
}

TEST_F(PortTest, MessagesOfSixteenAndSixtyFiveThousandBytesGoAndComeBack) {
  auto connection = ConnectOwner();
  for (size_t size : {size_t{16}, size_t{65564}}) {
    std::vector<UCHAR> message(size);
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<UCHAR>(i * 7);
    std::thread user([&] {
      Got got = Take(*connection);
      EXPECT_EQ(got.status, STATUS_SUCCESS);
      EXPECT_EQ(got.data, message);
      EXPECT_EQ(got.replyLength, 40u);
      std::vector<UCHAR> answer(20, static_cast<UCHAR>(size));
      EXPECT_EQ(connection->Reply(got.id, answer.data(), 20), STATUS_SUCCESS);
      EXPECT_EQ(connection->Reply(got.id, answer.data(), 20), STATUS_FLT_NO_WAITER_FOR_REPLY);  // answered once
    });
    UCHAR reply[40] = {};
    ULONG replyLength = sizeof reply;
    EXPECT_EQ(Send(message, reply, &replyLength, kNoTimeout), STATUS_SUCCESS);
    user.join();
    EXPECT_EQ(replyLength, 20u);
    EXPECT_EQ(reply[19], static_cast<UCHAR>(size));
    EXPECT_EQ(reply[20], 0);
  }
}

TEST_F(PortTest, AMessageSentBeforeAnyReceiveWaitsForIt) {
  auto connection = ConnectOwner();
  std::promise<NTSTATUS> sent;
  std::thread kernel([&] { sent.set_value(Send({1, 2, 3}, nullptr, nullptr, kNoTimeout)); });
  Got got = Take(*connection);
  EXPECT_EQ(got.data, (std::vector<UCHAR>{1, 2, 3}));
  EXPECT_EQ(got.replyLength, 0u);
  EXPECT_EQ(sent.get_future().get(), STATUS_SUCCESS);  // no reply wanted: taken is enough
  kernel.join();
  // Without a reply buffer there is nothing to answer.
  UCHAR byte = 0;
  EXPECT_EQ(connection->Reply(got.id, &byte, 1), STATUS_FLT_NO_WAITER_FOR_REPLY);
}

TEST_F(PortTest, ALongerReplyIsCutToWhatWasOffered) {
  auto connection = ConnectOwner();
  std::thread user([&] {
    Got got = Take(*connection);
    std::vector<UCHAR> answer(64, 0xAB);
    EXPECT_EQ(connection->Reply(got.id, answer.data(), 64), STATUS_SUCCESS);
  });
  UCHAR reply[24] = {};
  ULONG replyLength = 16;  // less than the buffer: the rest must stay untouched
  EXPECT_EQ(Send({9}, reply, &replyLength, kNoTimeout), STATUS_SUCCESS);
  user.join();
  EXPECT_EQ(replyLength, 16u);
  EXPECT_EQ(reply[15], 0xAB);
  EXPECT_EQ(reply[16], 0);
}

TEST_F(PortTest, AnUntakenMessageTimesOutAndIsWithdrawn) {
  auto connection = ConnectOwner();
  // None waits: at once, a short relative interval, an absolute time already past.
  for (LONGLONG timeout : {LONGLONG{0}, -20 * kMs, jov::Clock::SystemTime() - jov::kTicksPerSecond}) {
    ULONG replyLength = 8;
    UCHAR reply[8];
    EXPECT_EQ(Send({static_cast<UCHAR>(timeout == 0)}, reply, &replyLength, timeout), STATUS_TIMEOUT);
    EXPECT_EQ(replyLength, 0u);
  }
  // The next receive gets the next message, not a withdrawn one.
  std::thread kernel([&] { EXPECT_EQ(Send({42}, nullptr, nullptr, kNoTimeout), STATUS_SUCCESS); });
  EXPECT_EQ(Take(*connection).data, std::vector<UCHAR>{42});
  kernel.join();
}

TEST_F(PortTest, ATakenMessageUnansweredForThePortTimeOutEndsTheSendAndItsLateReplyWritesNothing) {
  jov::ManualClock clock(133'000'000'000'000'000);
  auto connection = ConnectOwner();
  std::promise<NTSTATUS> sent;
  std::thread kernel([&] {
    auto reply = std::make_unique<UCHAR[]>(32);  // gone once the send returned
    ULONG replyLength = 32;
    sent.set_value(Send({1}, reply.get(), &replyLength, -900 * jov::kTicksPerSecond));
  });
  Got got = Take(*connection);
  // The sender may not wait yet when the clock first moves: move it until the send ends.
  std::future<NTSTATUS> result = sent.get_future();
  do {
    clock.Advance(900 * jov::kTicksPerSecond + 1);
    jov::KernelClockChanged();
  } while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready);
  EXPECT_EQ(result.get(), STATUS_TIMEOUT);
  kernel.join();
  UCHAR answer[32] = {};
  EXPECT_EQ(connection->Reply(got.id, answer, sizeof answer), STATUS_FLT_NO_WAITER_FOR_REPLY);
}

TEST_F(PortTest, AClientThatGoesMidMessageEndsTheSendAtOnceThoughTheSenderHoldsTheNotificationsLock) {
  auto connection = ConnectOwner();
  std::future<NTSTATUS> sent = SendHoldingTheNotificationsLock(kNoTimeout);
  Take(*connection);  // the message is out; the client dies before it answers
  connection->Close();
  EXPECT_EQ(sent.get(), STATUS_PORT_DISCONNECTED);
  connection->Close();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(client, nullptr);  // the notification closed the client port
  EXPECT_EQ(Take(*connection).status, STATUS_PORT_DISCONNECTED);
}

TEST_F(PortTest, AClientGoneDuringItsConnectNotificationIsDisconnectedAfterIt) {
  std::shared_ptr<FilterPortChannel> early;
  onConnect = [&] {
    std::thread([&] { early->Close(); }).join();  // the client dies while the notification runs
    EXPECT_EQ(disconnects, 0);
  };
  std::shared_ptr<FilterPortChannel> connection;
  EXPECT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\TESTPORT_1", kOwner, nullptr, 0, &connection,
                          [&](const std::shared_ptr<FilterPortChannel>& c) { early = c; }),
            STATUS_SUCCESS);
  EXPECT_EQ(disconnects, 1);
  connection->Close();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(Take(*connection).status, STATUS_PORT_DISCONNECTED);
}

TEST_F(PortTest, FltCloseClientPortFailsPendingAndLaterReceivesWithoutADisconnectNotification) {
  auto connection = ConnectOwner();
  std::promise<NTSTATUS> pending;
  connection->Receive([&](NTSTATUS status, const FilterPortMessage*) { pending.set_value(status); });
  PFLT_PORT port = client;
  FltCloseClientPort(filter, &client);
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(pending.get_future().get(), STATUS_PORT_DISCONNECTED);
  EXPECT_EQ(Take(*connection).status, STATUS_PORT_DISCONNECTED);
  EXPECT_EQ(FltSendMessage(filter, &port, port, 1, nullptr, nullptr, nullptr), STATUS_PORT_DISCONNECTED);
  connection->Close();
  EXPECT_EQ(disconnects, 0);
  EXPECT_NE(ConnectOwner(), nullptr);  // the place is free
}

TEST_F(PortTest, OnlyAStoppingHostEndsASendWithThreadIsTerminating) {
  auto connection = ConnectOwner();
  std::promise<NTSTATUS> sent;
  std::thread kernel([&] {
    UCHAR reply[4];
    ULONG replyLength = sizeof reply;
    sent.set_value(Send({1}, reply, &replyLength, kNoTimeout));
  });
  Take(*connection);
  jov::fltmgr::StopPorts();
  EXPECT_EQ(sent.get_future().get(), STATUS_THREAD_IS_TERMINATING);
  kernel.join();
  EXPECT_EQ(disconnects, 1);
  connection->Close();
  EXPECT_EQ(disconnects, 1);
}

TEST_F(PortTest, UnregisteringTheFilterEndsWhatItLeftOpenWithoutCallingIt) {
  auto connection = ConnectOwner();
  FltUnregisterFilter(filter);
  filter = nullptr;
  server = nullptr;
  EXPECT_EQ(Take(*connection).status, STATUS_PORT_DISCONNECTED);
  connection->Close();
  EXPECT_EQ(disconnects, 0);
  ConnectOwner(STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(PortTest, UnregisteringTheFilterWaitsForADisconnectNotificationInProgress) {
  auto connection = ConnectOwner();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  onDisconnect = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread client([&] { connection->Close(); });  // the client goes; its notification runs
  entered.get_future().wait();
  auto unregistered = std::async(std::launch::async, [this] { FltUnregisterFilter(filter); });
  // The filter (through which the notification closes its client port) stays until the
  // notification returned.
  EXPECT_EQ(unregistered.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  unregistered.get();
  client.join();
  filter = nullptr;
  server = nullptr;
  EXPECT_EQ(disconnects, 1);
}

TEST_F(PortTest, AConnectionCannotAnswerAnotherConnectionsMessage) {
  PFLT_PORT wide = nullptr;
  ASSERT_EQ(CreatePort(u"\\FileSystem\\Filters\\TESTPORT_2", 2, &wide), STATUS_SUCCESS);
  std::shared_ptr<FilterPortChannel> first, second;
  ASSERT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\TESTPORT_2", kOwner, nullptr, 0, &first), STATUS_SUCCESS);
  PFLT_PORT firstPort = client;
  ASSERT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\TESTPORT_2", kOwner, nullptr, 0, &second), STATUS_SUCCESS);
  std::promise<NTSTATUS> sent;
  UCHAR reply[4] = {};
  std::thread kernel([&] {
    ULONG replyLength = sizeof reply;
    LARGE_INTEGER timeout{.QuadPart = -60 * jov::kTicksPerSecond};
    UCHAR byte = 1;
    sent.set_value(FltSendMessage(filter, &firstPort, &byte, 1, reply, &replyLength, &timeout));
  });
  Got got = Take(*first);
  const UCHAR forged[4] = {9, 9, 9, 9};
  EXPECT_EQ(second->Reply(got.id, forged, 4), STATUS_FLT_NO_WAITER_FOR_REPLY);
  const UCHAR answer[4] = {1, 2, 3, 4};
  EXPECT_EQ(first->Reply(got.id, answer, 4), STATUS_SUCCESS);
  EXPECT_EQ(sent.get_future().get(), STATUS_SUCCESS);
  kernel.join();
  EXPECT_EQ(reply[0], 1);
  first->Close();
  second->Close();
  FltCloseCommunicationPort(wide);
}

TEST_F(PortTest, ACancelledReceiveGetsNoMessage) {
  auto connection = ConnectOwner();
  std::vector<NTSTATUS> seen;
  const uint64_t receive = connection->Receive([&](NTSTATUS status, const FilterPortMessage*) { seen.push_back(status); });
  EXPECT_TRUE(connection->Cancel(receive));
  EXPECT_FALSE(connection->Cancel(receive));
  EXPECT_EQ(seen, std::vector<NTSTATUS>{STATUS_CANCELLED});
  EXPECT_EQ(Send({1}, nullptr, nullptr, 0), STATUS_TIMEOUT);
}

TEST_F(PortTest, BadArgumentsAreRefused) {
  PFLT_PORT port = nullptr;
  UNICODE_STRING empty{};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &empty, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  EXPECT_EQ(FltCreateCommunicationPort(filter, &port, &attributes, nullptr, Connect, Disconnect, nullptr, 1),
            STATUS_INVALID_PARAMETER);
  std::u16string name = u"\\FileSystem\\Filters\\X";
  UNICODE_STRING uname = jov::MakeUnicodeString(name);
  InitializeObjectAttributes(&attributes, &uname, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  EXPECT_EQ(FltCreateCommunicationPort(filter, &port, &attributes, nullptr, Connect, Disconnect, nullptr, 0),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(FltCreateCommunicationPort(filter, &port, &attributes, nullptr, nullptr, Disconnect, nullptr, 1),
            STATUS_INVALID_PARAMETER);
  PFLT_PORT none = nullptr;
  UCHAR byte = 0;
  EXPECT_EQ(FltSendMessage(filter, &none, &byte, 1, nullptr, nullptr, nullptr), STATUS_PORT_DISCONNECTED);
  EXPECT_EQ(FltSendMessage(filter, nullptr, &byte, 1, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  auto connection = ConnectOwner();
  PFLT_PORT live = client;
  EXPECT_EQ(FltSendMessage(filter, &live, &byte, 1, &byte, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(connection->Reply(12345, &byte, 1), STATUS_FLT_NO_WAITER_FOR_REPLY);
}

}  // namespace

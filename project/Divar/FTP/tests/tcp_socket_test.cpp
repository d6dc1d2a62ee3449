// The TCP layer against peer sockets of the test itself on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ASTcpServer.h"
#include "ASTcpSocket.h"

namespace {

int listener(uint16_t& port, const char* address = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  inet_pton(AF_INET, address, &in.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  socklen_t length = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  port = ntohs(in.sin_port);
  return fd;
}

int connectFrom(const char* source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  inet_pton(AF_INET, source, &in.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  in.sin_port = htons(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  return fd;
}

void send(int fd, const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

// A socket connected to a peer descriptor of the test.
struct Pair {
  Pair() {
    uint16_t port = 0;
    const int server = listener(port);
    EXPECT_TRUE(socket.connectToHost("127.0.0.1", port, 5000));
    peer = accept(server, nullptr, nullptr);
    close(server);
  }
  ~Pair() {
    if (peer >= 0) close(peer);
  }
  // The next control line, waiting as long as the peer takes (each wait bounded).
  std::string line(bool& ok) {
    while (!socket.canReadLine(ok) && ok) {
      if (!socket.waitForReadyRead(10000)) return "<none>";
    }
    return ok ? socket.readLine(ok) : std::string("<failed>");
  }
  CASTcpSocket socket;
  int peer = -1;
};

TEST(TcpSocket, SplitsLinesAcrossReadsAndDropsOnlyRealCarriageReturns) {
  Pair pair;
  bool ok = true;
  send(pair.peer, "220-first\r\n22");
  EXPECT_EQ(pair.line(ok), "220-first");
  EXPECT_FALSE(pair.socket.canReadLine(ok));
  send(pair.peer, "0 second\r\nlf only\nmid\rdle\n");
  EXPECT_EQ(pair.line(ok), "220 second");
  EXPECT_EQ(pair.line(ok), "lf only");
  EXPECT_EQ(pair.line(ok), "mid\rdle");
  EXPECT_TRUE(ok);
}

TEST(TcpSocket, AnOverlongControlLineFailsTheRead) {
  Pair pair;
  send(pair.peer, std::string(CASTcpSocket::kMaxLineBytes + 100, 'x'));
  bool ok = true;
  EXPECT_EQ(pair.line(ok), "<failed>");
  EXPECT_FALSE(ok);
}

// Every data line of the peer, until the end of the data.
std::vector<std::string> dataLines(Pair& pair, bool& ok) {
  std::vector<std::string> lines;
  bool more = true;
  while (more && ok) {
    const std::string line = pair.socket.readLine(ok, more);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(TcpSocket, AnOverlongDataLineIsLeftOutAlone) {
  Pair pair;
  const std::string junk(CASTcpSocket::kMaxLineBytes + 1, 'x');
  const std::string longest(CASTcpSocket::kMaxLineBytes, 'y');
  // Overlong lines in the middle and at the end without line end; one at the cap itself is kept.
  // Written beside the reader: the socket buffers may not take it all at once.
  std::thread writer([&pair, text = "first\r\n" + junk + junk + "\r\nsecond\n" + longest + "\n" + junk] {
    send(pair.peer, text);
    close(pair.peer);
  });
  bool ok = true;
  const std::vector<std::string> lines = dataLines(pair, ok);
  writer.join();
  pair.peer = -1;
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", longest}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(pair.socket.takeDroppedLines(), 2u);
  EXPECT_EQ(pair.socket.takeDroppedLines(), 0u);
}

TEST(TcpSocket, TimedReadTimesOutThenWorksAndSeesTheEnd) {
  Pair pair;
  char buffer[16];
  uint32_t status = 0;
  EXPECT_EQ(pair.socket.read(buffer, sizeof buffer, status, 200), 0u);
  EXPECT_EQ(status, CASTcpSocket::kReadTimeout);
  send(pair.peer, "abc");
  EXPECT_EQ(pair.socket.read(buffer, sizeof buffer, status, 10000), 3u);
  EXPECT_EQ(status, CASTcpSocket::kReadOk);
  close(pair.peer);
  pair.peer = -1;
  EXPECT_EQ(pair.socket.read(buffer, sizeof buffer, status, 10000), 0u);
  EXPECT_EQ(status, CASTcpSocket::kReadOk);
  EXPECT_EQ(pair.socket.read(nullptr, 4, status, 10), 0u);
  EXPECT_EQ(status, CASTcpSocket::kReadBadArguments);
}

TEST(TcpSocket, DataLinesDeliverTheLastLineWithoutLineEnd) {
  Pair pair;
  send(pair.peer, "one\r\ntwo\nthree");
  close(pair.peer);
  pair.peer = -1;
  bool ok = true;
  EXPECT_EQ(dataLines(pair, ok), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(ok);
}

TEST(TcpSocket, ConnectTriesEveryAddressAndFailsOnAClosedPort) {
  uint16_t port = 0;
  const int server = listener(port);
  // "localhost" may resolve to ::1 first, where nobody listens.
  CASTcpSocket socket;
  EXPECT_TRUE(socket.connectToHost("localhost", port, 5000));
  EXPECT_EQ(socket.state(), 2);
  close(server);
  CASTcpSocket refused;
  EXPECT_FALSE(refused.connectToHost("127.0.0.1", port, 5000));
  EXPECT_EQ(refused.state(), 3);
  EXPECT_FALSE(refused.errorString().empty());
}

TEST(TcpSocket, ConnectIsBoundedByItsTimeLimit) {
  // A listener whose queue is full answers no further connection request.
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(listen(server, 0), 0);
  socklen_t length = sizeof in;
  getsockname(server, reinterpret_cast<sockaddr*>(&in), &length);
  const int queued = connectFrom("127.0.0.1", ntohs(in.sin_port));
  CASTcpSocket socket;
  EXPECT_FALSE(socket.connectToHost("127.0.0.1", ntohs(in.sin_port), 300));
  EXPECT_EQ(socket.state(), 3);
  close(queued);
  close(server);
}

TEST(TcpServer, ListensOnASystemPortAndAcceptsOnlyTheExpectedPeer) {
  CASTcpServer server;
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  ASSERT_TRUE(server.EmptyPort(loopback, 0));
  EXPECT_NE(server.lastPort(), 0);
  bool timedOut = false;
  EXPECT_FALSE(server.waitForNewConnection(200, &timedOut));
  EXPECT_TRUE(timedOut);

  ASSERT_TRUE(server.EmptyPort(loopback, 0));
  const int rogue = connectFrom("127.0.0.2", server.lastPort());
  const int good = connectFrom("127.0.0.1", server.lastPort());
  EXPECT_TRUE(server.waitForNewConnection(10000, &timedOut, &loopback));
  EXPECT_FALSE(timedOut);
  std::unique_ptr<CASTcpSocket> accepted = server.nextPendingConnection();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->remoteEndpoint().address(), loopback);
  EXPECT_FALSE(server.hasPendingConnections());
  close(rogue);
  close(good);
}

}  // namespace

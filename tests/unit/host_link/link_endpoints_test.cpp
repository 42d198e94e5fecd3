// The far ends of the virtual UART0 line: in-process host, TCP listener on loopback and
// pseudo-terminal, and the link names a command line may give.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host_link.h"
#include "model_test_support.h"

namespace host_link_test {
namespace {

class LinkTest : public ChipModelTest {
 protected:
  // Runs simulated time in slices of half a character until `done`, or gives up after
  // about two seconds of real time (the descriptor links' peers run in real time).
  template <typename Condition>
  bool run_until(Condition done) {
    for (int i = 0; i < 40000 && !done(); ++i) {
      chip.run_for(kCharacterCycles / 2);
      if (i % 8 == 7) usleep(400);
    }
    return done();
  }

  // The board side: the UART receives into RHR; the test reads it as the firmware would,
  // at least once per character.
  std::string board_reads(size_t count) {
    std::string text;
    run_until([&] {
      if (read(kUartSr) & kSrRxReady) text.push_back(static_cast<char>(read(kUartRhr)));
      return text.size() >= count;
    });
    EXPECT_EQ(chip.uart0().overruns(), 0u);
    return text;
  }

  // The host side: reads from `fd` while the board's bytes come out.
  std::string host_reads(int fd, size_t count) {
    std::string text;
    for (int i = 0; i < 2000 && text.size() < count; ++i) {
      chip.run_for(chip.cycles_from_seconds(vchip::DescriptorLink::kPollPeriodSeconds));
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 1) == 1) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
      }
    }
    return text;
  }

  void board_writes(const std::string& text) {
    for (char c : text) {
      while ((read(kUartSr) & kSrTxReady) == 0) {
      }
      write(kUartThr, static_cast<uint8_t>(c));
    }
  }
};

TEST_F(LinkTest, InProcessHostExchangesBytesAtTheLineRate) {
  vchip::InProcessHost host;
  host.attach(chip, chip.uart0(), 468750);
  configure_uart();
  const uint8_t command[] = {'o', 'k'};
  const vchip::Cycles sent_at = chip.now();
  EXPECT_EQ(host.send(command), 2u);
  EXPECT_EQ(board_reads(2), "ok");
  EXPECT_GE(chip.now(), sent_at + 2 * kCharacterCycles);
  board_writes("hi");
  chip.run_for(3 * kCharacterCycles);
  ASSERT_EQ(host.received(), (std::vector<uint8_t>{'h', 'i'}));
  ASSERT_EQ(host.received_at().size(), 2u);
  EXPECT_EQ(host.received_at()[1] - host.received_at()[0], kCharacterCycles);
  EXPECT_EQ(host.take_received().size(), 2u);
  EXPECT_TRUE(host.received().empty());
}

TEST_F(LinkTest, TcpListenerAnnouncesItsPortAndCarriesBothDirections) {
  std::ostringstream announce;
  std::string error;
  auto link = vchip::open_host_link("tcp:0", announce, error);
  ASSERT_TRUE(link) << error;
  link->attach(chip, chip.uart0(), 468750);
  auto* tcp = static_cast<vchip::TcpLink*>(link.get());
  EXPECT_EQ(announce.str(), "listening on 127.0.0.1:" + std::to_string(tcp->port()) + "\n");
  configure_uart();

  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(tcp->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(run_until([&] { return tcp->connected(); }));
  ASSERT_EQ(send(client, "ping", 4, 0), 4);
  EXPECT_EQ(board_reads(4), "ping");
  board_writes("pong");
  EXPECT_EQ(host_reads(client, 4), "pong");
  close(client);

  // The host went away: the listener takes the next one.
  ASSERT_TRUE(run_until([&] { return !tcp->connected(); }));
  const int second = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(run_until([&] { return tcp->connected(); }));
  ASSERT_EQ(send(second, "x", 1, 0), 1);
  EXPECT_EQ(board_reads(1), "x");
  close(second);
}

TEST_F(LinkTest, BoardBytesWithNoTcpClientAreDroppedAndCounted) {
  std::ostringstream announce;
  std::string error;
  auto link = vchip::open_host_link("tcp:0", announce, error);
  ASSERT_TRUE(link) << error;
  link->attach(chip, chip.uart0(), 468750);
  configure_uart();
  board_writes("lost");
  chip.run_for(5 * kCharacterCycles);
  EXPECT_EQ(static_cast<vchip::TcpLink*>(link.get())->bytes_dropped_to_host(), 4u);
}

// A board program watches its own line whatever the far end is: every character the
// board sends, with the end of its stop bit, also when no host takes it.
TEST_F(LinkTest, EveryKindOfLinkShowsTheBoardsBytesToAWatcher) {
  for (const char* name : {"host", "tcp:0", "pty"}) {
    SCOPED_TRACE(name);
    std::ostringstream announce;
    std::string error;
    auto link = vchip::open_host_link(name, announce, error);
    ASSERT_TRUE(link) << error;
    link->attach(chip, chip.uart0(), 468750);
    std::string seen;
    std::vector<vchip::Cycles> times;
    link->on_byte([&](uint8_t byte, vchip::Cycles at) {
      seen.push_back(static_cast<char>(byte));
      times.push_back(at);
    });
    configure_uart();
    board_writes("seen");
    chip.run_for(5 * kCharacterCycles);
    EXPECT_EQ(seen, "seen");
    ASSERT_EQ(times.size(), 4u);
    for (size_t k = 1; k < times.size(); ++k) EXPECT_EQ(times[k] - times[k - 1], kCharacterCycles);
    link.reset();
  }
}

TEST_F(LinkTest, SecondListenerOnTheSamePortFailsWithAMessage) {
  std::ostringstream announce;
  std::string error;
  auto first = vchip::TcpLink::listen(0, error);
  ASSERT_TRUE(first) << error;
  auto second = vchip::open_host_link("tcp:" + std::to_string(first->port()), announce, error);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("listening on 127.0.0.1:" + std::to_string(first->port())),
            std::string::npos)
      << error;
  EXPECT_TRUE(announce.str().empty());
}

TEST_F(LinkTest, PseudoTerminalIsARawSerialPort) {
  std::ostringstream announce;
  std::string error;
  auto link = vchip::open_host_link("pty", announce, error);
  ASSERT_TRUE(link) << error;
  link->attach(chip, chip.uart0(), 468750);
  EXPECT_EQ(announce.str(), "pseudo-terminal " + link->where() + "\n");
  ASSERT_EQ(link->where().rfind("/dev/pts/", 0), 0u) << link->where();
  configure_uart();

  const int port = open(link->where().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(port, 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(port, &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(port, TCSANOW, &mode), 0);
  // Bytes a cooked terminal would change (CR, NL, ^C, DEL) must pass unchanged.
  const std::string binary = std::string("\r\n\x03\x7f\x00\xff", 6);
  ASSERT_EQ(::write(port, binary.data(), binary.size()), static_cast<ssize_t>(binary.size()));
  EXPECT_EQ(board_reads(binary.size()), binary);
  board_writes(binary);
  EXPECT_EQ(host_reads(port, binary.size()), binary);
  close(port);
}

TEST(LinkNames, BadNamesGiveAClearErrorAndNoLink) {
  const char* const kBad[] = {"",       "serial",    "pty0",
                              "tcp:",   "tcp:x",     "tcp:12a",
                              "tcp:-1", "tcp:70000", "tcp:99999999999999999999"};
  for (const char* name : kBad) {
    std::ostringstream announce;
    std::string error;
    EXPECT_FALSE(vchip::open_host_link(name, announce, error)) << name;
    EXPECT_NE(error.find("bad link"), std::string::npos) << name << ": " << error;
    EXPECT_TRUE(announce.str().empty()) << name;
  }
}

TEST(LinkNames, HostNamesTheInProcessLink) {
  std::ostringstream announce;
  std::string error;
  auto link = vchip::open_host_link("host", announce, error);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->where(), "in-process");
}

}  // namespace
}  // namespace host_link_test

// SPDX-License-Identifier: MIT
#include "request.h"
#include "server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <map>
#include <memory>
#include <vector>

#include "unique_fd.h"

namespace {

using Buffer = std::vector<INT8U>;

Buffer ZeroedMessage() { return Buffer(kMessageBufferSize, 0); }

// A loopback UDP socket bound to an ephemeral port.
torav::UniqueFd BoundLoopbackSocket(sockaddr_in& address) {
    torav::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (!sock || ::bind(sock.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(sock.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    // Room for the largest reply at once (215 datagrams); forcing it past the system limit needs
    // privileges, so fall back to the plain request.
    int size = 8 << 20;
    if (::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
        ::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    return sock;
}

// Every datagram that arrives, in arrival order, until none has come for the time-out (loopback
// delivers synchronously, so the time-out only has to catch stray extra datagrams).
std::vector<Buffer> ReceiveAll(int fd, int timeoutMs = 100) {
    std::vector<Buffer> datagrams;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) == 1) {
        Buffer datagram(65536);
        const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (n < 0) break;
        datagram.resize(static_cast<std::size_t>(n));
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

}  // namespace

class ReplySegmentation : public ::testing::TestWithParam<INT32S> {};

// The reply is sent over a real loopback socket and reassembled the way a client does: every
// datagram carries the sequence number, the same total and its index, and the concatenated payloads
// equal the reply as built.
TEST_P(ReplySegmentation, ReassemblesToTheBuiltReply) {
    const INT32S length = GetParam();
    sockaddr_in serverAddress{}, clientAddress{};
    auto server = BoundLoopbackSocket(serverAddress);
    auto client = BoundLoopbackSocket(clientAddress);
    ASSERT_TRUE(server && client);

    Buffer message = ZeroedMessage();
    for (INT32S i = 3; i < length; ++i) message[static_cast<std::size_t>(i)] = static_cast<INT8U>(i * 7 + i / 251);
    const Buffer built(message.begin() + 3, message.begin() + length);

    ServerReplySend(server.Get(), message.data(), length, &clientAddress, sizeof(clientAddress), 0xA5);
    const auto datagrams = ReceiveAll(client.Get());

    const std::size_t total = static_cast<std::size_t>((length - 3 + kSegmentPayload - 1) / kSegmentPayload);
    ASSERT_EQ(datagrams.size(), total);
    Buffer reassembled;
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const Buffer& d = datagrams[k];
        ASSERT_GE(d.size(), 4u);
        EXPECT_LE(d.size(), static_cast<std::size_t>(kDatagramSize));
        if (k + 1 < datagrams.size()) {
            EXPECT_EQ(d.size(), static_cast<std::size_t>(kDatagramSize));
        }
        EXPECT_EQ(d[0], 0xA5);
        EXPECT_EQ(d[1], total);
        EXPECT_EQ(d[2], k);
        reassembled.insert(reassembled.end(), d.begin() + 3, d.end());
    }
    EXPECT_EQ(reassembled, built);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReplySegmentation,
                         ::testing::Values(4, 7, 1400, 1401, 2797, 2798, 4194,
                                           static_cast<INT32S>(kMessageBufferSize)));

TEST(ReplySegmentation, BoundaryDatagramSizes) {
    const std::map<INT32S, std::vector<std::size_t>> cases = {
        {1400, {1400}},
        {1401, {1400, 4}},
        {2797, {1400, 1400}},
        {2798, {1400, 1400, 4}},
        {300000, {}},
    };
    for (const auto& [length, expected] : cases) {
        sockaddr_in serverAddress{}, clientAddress{};
        auto server = BoundLoopbackSocket(serverAddress);
        auto client = BoundLoopbackSocket(clientAddress);
        ASSERT_TRUE(server && client);
        Buffer message = ZeroedMessage();
        ServerReplySend(server.Get(), message.data(), length, &clientAddress, sizeof(clientAddress), 1);
        std::vector<std::size_t> sizes;
        for (const auto& d : ReceiveAll(client.Get())) sizes.push_back(d.size());
        if (expected.empty()) {
            ASSERT_EQ(sizes.size(), 215u) << length;  // the most a reply can take
            EXPECT_EQ(sizes.back(), 300000u - 214u * 1397u);
        } else {
            EXPECT_EQ(sizes, expected) << length;
        }
    }
}

TEST(ReplySegmentation, NothingIsSentForAnEmptyReply) {
    sockaddr_in serverAddress{}, clientAddress{};
    auto server = BoundLoopbackSocket(serverAddress);
    auto client = BoundLoopbackSocket(clientAddress);
    Buffer message = ZeroedMessage();
    ServerReplySend(server.Get(), message.data(), 0, &clientAddress, sizeof(clientAddress), 1);
    ServerReplySend(server.Get(), message.data(), -4, &clientAddress, sizeof(clientAddress), 1);
    EXPECT_TRUE(ReceiveAll(client.Get()).empty());
}

TEST(Dispatch, AnswersVersionInvalidAndUnknownRequests) {
    struct Case {
        std::vector<INT8U> request;
        std::vector<INT8U> reply;  // bytes 3.. of the reply buffer, or empty for a one-byte reply
        const char* printed;
    };
    const std::vector<Case> cases = {
        {{0x11, 0, 0, 0, 9}, {9, 2, 0, 39}, ""},
        {{0x11, 0xFF, 0xFF, 0, 9, 1, 2, 3}, {9, 2, 0, 39}, ""},  // a body is ignored
        {{0x12, 0, 0, 5, 9}, {}, "Invalid message (5) received\n"},
        {{0x13, 0, 0, 0, 1}, {}, ""},
        {{0x14, 0, 0, 0, 200}, {}, ""},
        {{0x15, 0, 0, 0, 255}, {}, ""},
    };
    for (const auto& c : cases) {
        Buffer message = ZeroedMessage();
        std::copy(c.request.begin(), c.request.end(), message.begin());
        ::testing::internal::CaptureStdout();
        const INT32S length = ServerDispatch(static_cast<INT32S>(c.request.size()), message.data());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        if (c.reply.empty()) {
            EXPECT_EQ(length, 1);
        } else {
            ASSERT_EQ(length, static_cast<INT32S>(3 + c.reply.size()));
            EXPECT_EQ(Buffer(message.begin() + 3, message.begin() + length), c.reply);
        }
    }
}

// Fixed-width fields past the received bytes read as zero; variable-length fields must have been
// received whole, down to the last byte.
TEST(RequestReader, FixedFieldsReadZeroButVariableFieldsMustBeReceived) {
    Buffer message = ZeroedMessage();
    const std::array<INT8U, 10> request = {1, 0, 0, 0, 3, /*n*/ 3, 'a', 'b', 'c', 0xF0};
    std::copy(request.begin(), request.end(), message.begin());

    toravhost::RequestReader reader(message.data(), static_cast<INT32S>(request.size()));
    INT8U n = 0;
    std::string name;
    ASSERT_TRUE(reader.U8(n));
    ASSERT_TRUE(reader.Text(n, name));
    EXPECT_EQ(name, "abc");
    INT16U vlan = 0;
    ASSERT_TRUE(reader.VlanId(vlan));  // F0 then a zero past the end: only the low 12 bits count
    EXPECT_EQ(vlan, 0x000);
    INT8U mac[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(reader.Mac(mac));
    EXPECT_EQ(std::vector<INT8U>(mac, mac + 6), std::vector<INT8U>(6, 0));
    std::string beyond;
    EXPECT_FALSE(reader.Text(1, beyond));
    EXPECT_TRUE(reader.Text(0, beyond));

    // The name that ends exactly at the last received byte is accepted; one byte more is not.
    toravhost::RequestReader exact(message.data(), 9);
    ASSERT_TRUE(exact.U8(n));
    EXPECT_TRUE(exact.Text(3, name));
    toravhost::RequestReader shortByOne(message.data(), 8);
    ASSERT_TRUE(shortByOne.U8(n));
    EXPECT_FALSE(shortByOne.Text(3, name));

    // Lengths that would run past the whole buffer are refused as well.
    toravhost::RequestReader whole(message.data(), static_cast<INT32S>(kMessageBufferSize));
    std::span<const INT8U> bytes;
    EXPECT_FALSE(whole.Bytes(0xFFFFFFFFu, bytes));
    EXPECT_TRUE(whole.Bytes(kMessageBufferSize - toravhost::kRequestBodyOffset, bytes));
    INT8U past = 0;
    EXPECT_FALSE(whole.U8(past));

    toravhost::RequestReader empty(message.data(), -1);
    EXPECT_FALSE(empty.Text(1, name));
}

TEST(ReplyWriter, AnOverflowingReplyBecomesAFailureWithoutWritingPastTheBuffer) {
    Buffer message = ZeroedMessage();
    toravhost::ReplyWriter fits(message.data(), SERVER_REPLY_PARAMS);
    fits.Be32(0);
    const std::vector<INT8U> chunk(kMessageBufferSize - 8, 0xAB);
    fits.Bytes(chunk);
    EXPECT_EQ(fits.Length(), static_cast<INT32S>(kMessageBufferSize));
    fits.PatchBe32(4, 0x01020304);
    EXPECT_EQ(message[4], 1);
    EXPECT_EQ(message[7], 4);

    Buffer guarded(kMessageBufferSize + 16, 0x5A);  // bytes past the buffer must stay untouched
    toravhost::ReplyWriter overflows(guarded.data(), SERVER_REPLY_PARAMS);
    overflows.Be32(0).Bytes(chunk).U8(1).Text("more");
    EXPECT_FALSE(overflows.Ok());
    EXPECT_EQ(overflows.Length(), 4);
    EXPECT_EQ(guarded[3], SERVER_REPLY_FAILED);
    for (std::size_t i = kMessageBufferSize; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0x5A);
}

// A failed start-up must leave nothing running: a caller that handles the failure and carries on
// must not be ended later by the watchdog (which exits with status 0, turning the failure into an
// apparent success). The child shortens the watchdog period so that 61 ticks pass within its wait.
TEST(StartServer, AFailedBindStopsTheWatchdog) {
    sockaddr_in taken{};
    const torav::UniqueFd occupant = BoundLoopbackSocket(taken);
    ASSERT_TRUE(occupant);
    const INT32S port = ntohs(taken.sin_port);
    constexpr int kCarriedOn = 42;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WatchdogPeriodSet(2);
            const INT32S result = StartServer(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(61 * 2 * 5));
            std::fflush(stdout);
            std::_Exit(result == -3 ? kCarriedOn : 1);
        },
        ::testing::ExitedWithCode(kCarriedOn), "");
}

// SPDX-License-Identifier: MIT
// The configuration commands' parts that stay off the wire: the parameter block, the parameter
// records of the reply, and requests refused before any device is spoken to.
#include "config_commands.h"
#include "request.h"
#include "server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_bytes.h"
#include "param_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;


Bytes Block(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST(ParamsInputBuild, WalksTheBlockAndNeverPastIt) {
    struct Case {
        std::string block;
        bool withValues;
        std::vector<std::string> expected;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {"a\0b\0"s, false, {"a=-", "b=-"}},
        {"A.B\0"s, false, {"A.B=-"}},
        {"a\0b"s, false, {"a=-", "b=-"}},            // the last name ends with the block
        {"a\0\0b\0"s, false, {"a=-", "=-", "b=-"}},  // an empty name is still a name
        {""s, false, {}},
        {"N1\0v1\0N2\0v2\0"s, true, {"N1=v1", "N2=v2"}},
        {"N1\0\0"s, true, {"N1="}},                // an empty value is a value
        {"N1\0v1"s, true, {"N1=v1"}},
        {"N1\0v1\0N2\0"s, true, {"N1=v1", "N2=-"}},  // a missing value is no value, not garbage
        {"N1"s, true, {"N1=-"}},
    };
    for (const Case& c : cases) {
        // The block sits in a larger buffer whose next bytes must not be read.
        Bytes buffer = Block(c.block);
        const std::size_t blockLength = buffer.size();
        for (char x : std::string("TRAILER\0MORE\0"s)) buffer.push_back(static_cast<std::uint8_t>(x));
        ParamList list;
        ConfiglayerParamsInputBuild(static_cast<INT32S>(blockLength), buffer.data(), c.withValues ? TRUE : FALSE,
                                    &list.head);
        EXPECT_EQ(list.Texts(), c.expected) << testing::PrintToString(c.block);
        for (const t_configlayerParam* p = list.head; p != nullptr; p = p->next) {
            EXPECT_EQ(p->type, p->value ? PARAM_TYPE_STRING : PARAM_TYPE_NOT_DEFINED);
        }
    }
}

TEST(ConfiglayerResponseToMessage, RecordsAreNameValueTypeAndBigEndianCount) {
    ParamList list;
    std::string n1 = "A.B", v1 = "7", n2 = "M", v2 = "02:74:76:44:00:01,";
    ConfiglayerParamAdd(&list.head, n1.data(), v1.data());
    ConfiglayerParamAdd(&list.head, n2.data(), v2.data());
    list.head->type = PARAM_TYPE_INT8U;
    list.head->nElem = 1;
    list.head->next->type = PARAM_TYPE_MAC_ADDR;
    list.head->next->nElem = 0x01020304;
    Bytes out(64, 0xEE);
    INT32U length = 5;  // the records' size is added to what is there
    ASSERT_EQ(ConfiglayerResponseToMessage(list.head, &length, out.data(), out.size()), TRUE);
    const std::string expected = "41 2E 42 00 37 00 02 00 00 00 01 4D 00 30 32 3A 37 34 3A 37 36 3A 34 34 3A 30 30 3A 30 31 2C "
                                 "00 08 01 02 03 04";
    EXPECT_EQ(length, 5 + HexBytes(expected).size());
    EXPECT_EQ(HexString(out.data(), HexBytes(expected).size()), expected);
    EXPECT_EQ(out[HexBytes(expected).size()], 0xEE);
}

TEST(ConfiglayerResponseToMessage, RecordsThatDoNotFitAreRefusedWithoutWritingPastTheEnd) {
    ParamList list;
    std::string name = "NAME", value = "VALUE";
    ConfiglayerParamAdd(&list.head, name.data(), value.data());  // 4+1+5+1+1+4 = 16 bytes
    for (std::size_t capacity : {std::size_t{15}, std::size_t{16}}) {
        Bytes out(32, 0xEE);
        INT32U length = 0;
        const BOOLEAN fitted = ConfiglayerResponseToMessage(list.head, &length, out.data(), capacity);
        EXPECT_EQ(fitted, capacity >= 16 ? TRUE : FALSE);
        EXPECT_EQ(length, capacity >= 16 ? 16u : 0u);
        for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << capacity;
    }
    INT32U untouched = 9;
    Bytes out(4, 0);
    EXPECT_EQ(ConfiglayerResponseToMessage(nullptr, &untouched, out.data(), out.size()), TRUE);
    EXPECT_EQ(untouched, 9u);
}

// Requests answered before anything reaches a device: the kind is not LCMP, a length field
// claims bytes that were not received, or a parameter name is empty.
TEST(ConfigCommands, RefusedRequestsGetReply3) {
    using namespace std::string_literals;
    const std::string mac = "\x02\x74\x76\x44\x00\x00"s;
    struct Case {
        INT8U command;
        std::string body;  // after the command code
    };
    const std::vector<Case> cases = {
        {SERVER_COMMAND_GET_ALL, "\x00\x04lab0\x00\x00"s + mac + "\x00"s},             // kind 0
        {SERVER_COMMAND_GET, "\x01\x04lab0\x00\x0a"s + mac + "\x00\x00\x00\x00\x02x\0"s},  // kind 1
        {SERVER_COMMAND_SET, "\x07\x04lab0\x00\x00"s + mac + "\x00"s},
        {SERVER_COMMAND_FACTORY_RESET, "\xff"s},
        {SERVER_COMMAND_GET_ALL, "\x03\xff"s + "lab0"},                               // name
        {SERVER_COMMAND_FACTORY_RESET, "\x03\x04lab0\x00\x00"s + mac + "\x09pass"s},   // password
        {SERVER_COMMAND_GET, "\x03\x04lab0\x00\x00"s + mac + "\x00\x00\x00\x01\x00"s + "ab\0c"s},  // block
        {SERVER_COMMAND_SET, "\x03\x04lab0\x00\x00"s + mac + "\x00\xff\xff\xff\xff"s + "a\0b\0"s},
        // An empty name, for either protocol: first, among others, or as the name of a pair.
        {SERVER_COMMAND_GET, "\x03\x04lab0\x00\x00"s + mac + "\x00\x00\x00\x00\x03"s + "\0\0\0"s},
        {SERVER_COMMAND_GET, "\x02\x04lab0\x00\x00"s + mac + "\x00\x00\x00\x00\x04"s + "a\0\0b"s},
        {SERVER_COMMAND_SET, "\x03\x04lab0\x00\x00"s + mac + "\x00\x00\x00\x00\x06"s + "a\0\0\0b\0"s},
        {SERVER_COMMAND_SET, "\x02\x04lab0\x00\x00"s + mac + "\x00\x00\x00\x00\x02"s + "\0v"s},
    };
    for (const Case& c : cases) {
        std::vector<INT8U> message(kMessageBufferSize, 0);
        const std::string request = "\x07\x00\x00\x00"s + static_cast<char>(c.command) + c.body;
        std::copy(request.begin(), request.end(), message.begin());
        const INT32S length = ServerDispatch(static_cast<INT32S>(request.size()), message.data());
        EXPECT_EQ(length, 4) << testing::PrintToString(request);
        EXPECT_EQ(message[3], SERVER_REPLY_REJECTED) << testing::PrintToString(request);
    }
}

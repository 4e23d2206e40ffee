// SPDX-License-Identifier: MIT
// toravctl's protocol layer against byte tables written from the UDP protocol's request and reply
// layouts: what it sends, how it puts a segmented reply back together, what it accepts as a reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ctl_output.h"
#include "ctl_protocol.h"
#include "hex_bytes.h"

namespace toravctl {
namespace {

// The device address used by every request and by the reply examples.
const Mac kMac{0x02, 0x74, 0x76, 0x44, 0x00, 0x01};

std::string Hex(const Bytes& bytes) { return HexString(bytes.data(), bytes.size()); }
// Passing expected hex through HexBytes and back puts it into the same spacing and case as the
// encoded bytes, so the grouping spaces in the tables do not matter.
std::string Hex(std::string_view hex) {
    const auto bytes = HexBytes(hex);
    return HexString(bytes.data(), bytes.size());
}

// --- requests -----------------------------------------------------------------------------------

struct RequestCase {
    // Label shown when a case fails.
    const char* what;
    Bytes request;
    // The grouping spaces inside the expected hex do not matter.
    const char* expected;  // hex, header included
};

std::vector<RequestCase> RequestCases() {
    // LCMP target on eth1 with VLAN 10 and password "pw"; its device kind is encoded as 03 and SCP
    // as 02.
    Target lcmp{DeviceKind::Lcmp, "eth1", 10, kMac, "pw"};
    Target scp{DeviceKind::Scp, "lab0", 0, kMac, ""};
    const std::vector<std::string> names{"A", "B"};
    const std::vector<std::pair<std::string, std::string>> pairs{{"A.B", "7"}, {"C", ""}};
    // Each name is followed by a NUL: "A" and "B" give 41 00 42 00.
    const Bytes namesBlock = NamesBlock(names);
    // Each name and value is NUL-terminated, an empty value too: 41 2E 42 00 37 00 43 00 00, nine
    // bytes.
    const Bytes setBlock = SetBlock(pairs);
    // Requests begin with the sequence byte, three zero bytes and the command code; strings carry
    // a 1-byte length, VLANs and block lengths are big-endian, and a get or set adds a 4-byte
    // block length and its block.
    return {
        {"version", EncodeVersion(0x07), "07 00 00 00 09"},
        {"stop", EncodeStopFwServer(0xFF), "FF 00 00 00 07"},
        {"status", EncodeFwServerStatus(0x00), "00 00 00 00 08"},
        {"discover, VLAN 10", EncodeDiscover(0x11, "lab0", 10), "11 00 00 00 00  04 6C 61 62 30  00 0A"},
        {"discover, no interface, untagged", EncodeDiscover(0x12, "", 0), "12 00 00 00 00  00  00 00"},
        {"get all, SCP, empty password", EncodeConfig(0x20, Command::GetAll, scp),
         "20 00 00 00 02  02  04 6C 61 62 30  00 00  02 74 76 44 00 01  00"},
        {"get two names, LCMP", EncodeConfig(0x21, Command::Get, lcmp, namesBlock),
         "21 00 00 00 03  03  04 65 74 68 31  00 0A  02 74 76 44 00 01  02 70 77  00 00 00 04  41 00 42 00"},
        {"set, a value and an empty value", EncodeConfig(0x22, Command::Set, lcmp, setBlock),
         "22 00 00 00 04  03  04 65 74 68 31  00 0A  02 74 76 44 00 01  02 70 77  00 00 00 09  41 2E 42 00 37 00 43 00 00"},
        {"factory reset", EncodeConfig(0x23, Command::FactoryReset, scp),
         "23 00 00 00 05  02  04 6C 61 62 30  00 00  02 74 76 44 00 01  00"},
        {"upgrade: no loader", EncodeStartFwServer(0x30, "lab1", 0, kMac, "/fw", ""),
         "30 00 00 00 06  04 6C 61 62 31  00 00  02 74 76 44 00 01  00 03 2F 66 77  00 00"},
        {"boot: loader path, VLAN 4094", EncodeStartFwServer(0x31, "l", 4094, Mac{}, "/i", "/ld"),
         "31 00 00 00 06  01 6C  0F FE  00 00 00 00 00 00  00 02 2F 69  00 03 2F 6C 64"},
    };
}

TEST(ToravctlRequests, EncodeFieldsInTheirOrderAndWidths) {
    for (const auto& test : RequestCases()) {
        EXPECT_EQ(Hex(test.request), Hex(test.expected)) << test.what;
    }
}

TEST(ToravctlRequests, RefuseWhatTheLengthFieldsCannotCarry) {
    // 256 characters are one more than a 1-byte length field holds.
    const std::string longName(256, 'x');
    Target target{DeviceKind::Lcmp, "eth0", 0, kMac, ""};
    EXPECT_NO_THROW(EncodeDiscover(1, std::string(255, 'x'), 0));  // the longest that fits
    EXPECT_THROW(EncodeDiscover(1, longName, 0), EncodeError);
    // VLAN 4095 is refused, while 4094 is accepted in the boot request.
    EXPECT_THROW(EncodeDiscover(1, "eth0", 4095), EncodeError);
    target.password = longName;
    // An over-long password is refused like an over-long interface name.
    EXPECT_THROW(EncodeConfig(1, Command::GetAll, target), EncodeError);
    target.password = "";
    target.interfaceName = longName;
    EXPECT_THROW(EncodeConfig(1, Command::GetAll, target), EncodeError);
    target.interfaceName = "eth0";
    // Get and set carry a block, get all and factory reset none; other codes are no configuration.
    EXPECT_THROW(EncodeConfig(1, Command::Get, target), EncodeError);
    // A get all takes no block, so even an empty block is refused.
    EXPECT_THROW(EncodeConfig(1, Command::GetAll, target, Bytes{}), EncodeError);
    EXPECT_THROW(EncodeConfig(1, Command::Version, target), EncodeError);
    EXPECT_THROW(EncodeStartFwServer(1, "eth0", 0, kMac, "", ""), EncodeError);
    // The image path has a 2-byte length, so 65536 characters are refused and 65535 accepted; an
    // empty path is refused.
    EXPECT_THROW(EncodeStartFwServer(1, "eth0", 0, kMac, std::string(65536, 'p'), ""), EncodeError);
    EXPECT_NO_THROW(EncodeStartFwServer(1, "eth0", 0, kMac, std::string(65535, 'p'), ""));
    // A zero byte would end a name early on the server's side and shift every later field.
    const std::vector<std::string> withNul{std::string("A\0B", 3)};
    EXPECT_THROW(NamesBlock(withNul), EncodeError);
    const std::vector<std::string> empty{""};
    // An empty name is refused along with a name containing a NUL.
    EXPECT_THROW(NamesBlock(empty), EncodeError);
    const std::vector<std::pair<std::string, std::string>> valueWithNul{{"A", std::string("1\0", 2)}};
    EXPECT_THROW(SetBlock(valueWithNul), EncodeError);
}

TEST(ToravctlRequests, MacTextRoundTripsAndRejectsNearMisses) {
    // Colon- and dash-separated input in either case is accepted; output is always uppercase with
    // colons.
    EXPECT_EQ(FormatMac(*ParseMac("02:74:76:44:00:01")), "02:74:76:44:00:01");
    EXPECT_EQ(FormatMac(*ParseMac("0a-bB-cc-DD-ee-FF")), "0A:BB:CC:DD:EE:FF");
    // Too few fields, a trailing separator, mixed separators, a non-hex digit, dotted groups and a
    // three-digit field are all refused.
    for (const char* bad : {"", "02:74:76:44:00", "02:74:76:44:00:01:", "02:74:76-44:00:01", "02:74:76:44:00:0g",
                            "0274.7644.0001", "2:74:76:44:00:001"}) {
        EXPECT_FALSE(ParseMac(bad)) << bad;
    }
}

// --- reassembly --------------------------------------------------------------------------------

// The datagrams of a reply as the protocol cuts it: datagram k is the 1400 bytes of the reply
// starting at k * 1397, its first 3 bytes replaced by seq, total, k; the last carries what remains.
std::vector<Bytes> Segment(std::uint8_t seq, const Bytes& payload) {
    // Three placeholder bytes in front make offset k * 1397 line up with the datagram starts; each
    // datagram's first 3 bytes are overwritten with its header, so 1397 payload bytes travel in
    // each.
    Bytes message(3, 0);
    message.insert(message.end(), payload.begin(), payload.end());
    // Rounds up, and an empty payload still gives one datagram: 1398 bytes give 2.
    const std::size_t total = std::max<std::size_t>(1, (payload.size() + 1396) / 1397);
    std::vector<Bytes> datagrams;
    for (std::size_t k = 0; k < total; ++k) {
        const std::size_t offset = k * 1397;
        Bytes datagram(message.begin() + static_cast<long>(offset),
                       message.begin() + static_cast<long>(std::min(message.size(), offset + 1400)));
        datagram[0] = seq;
        datagram[1] = static_cast<std::uint8_t>(total);
        // Total and index are single bytes; the largest size used, 299997, needs 215 datagrams and
        // stays below 256.
        datagram[2] = static_cast<std::uint8_t>(k);
        datagrams.push_back(datagram);
    }
    return datagrams;
}

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    // The i / 251 term shifts the 7-step pattern every 251 bytes, so datagrams put in the wrong
    // place change the reassembled bytes.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(ToravctlReassembly, SegmentSizesMatchTheProtocolExamples) {
    // A 1401-byte reply (1398 payload bytes) takes 1400 + 4; 2797 bytes take 1400 + 1400.
    const auto a = Segment(1, Pattern(1398));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].size(), 1400u);
    EXPECT_EQ(a[1].size(), 4u);
    // 2794 is exactly two times 1397, so the second datagram is a full 1400 bytes.
    const auto b = Segment(1, Pattern(2794));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].size(), 1400u);
}

TEST(ToravctlReassembly, PutsDatagramsInIndexOrderWhateverTheArrival) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{1397}, std::size_t{1398}, std::size_t{5000},
                                   std::size_t{299997}}) {
        const Bytes payload = Pattern(size);
        auto datagrams = Segment(0x5A, payload);
        std::reverse(datagrams.begin(), datagrams.end());
        // Reversing and then rotating by half mixes the order; a 1-byte payload has one datagram
        // and completes at once.
        std::rotate(datagrams.begin(), datagrams.begin() + static_cast<long>(datagrams.size() / 2), datagrams.end());
        Reassembler reply(0x5A);
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            const auto outcome = reply.Add(datagrams[i]);
            // Every datagram before the last is accepted, and the last one completes the reply.
            EXPECT_EQ(outcome, i + 1 == datagrams.size() ? Reassembler::Outcome::Complete : Reassembler::Outcome::Accepted);
        }
        ASSERT_TRUE(reply.Complete()) << size;
        EXPECT_EQ(reply.Payload(), payload) << size;
    }
}

TEST(ToravctlReassembly, SetsAsideDuplicatesStrangersAndBrokenHeaders) {
    const Bytes payload = Pattern(4000);
    // 4000 bytes need ceil(4000 / 1397) = 3 datagrams.
    const auto ours = Segment(9, payload);  // 3 datagrams
    const auto other = Segment(8, Pattern(4000));
    Reassembler reply(9);
    EXPECT_EQ(reply.Add(ours[1]), Reassembler::Outcome::Accepted);
    Bytes changed = ours[1];
    changed.back() ^= 0xFF;
    // A second copy with different bytes is counted as a duplicate, and the final payload check
    // shows the first copy was kept.
    EXPECT_EQ(reply.Add(changed), Reassembler::Outcome::Duplicate);  // the first copy stays
    EXPECT_EQ(reply.Add(other[0]), Reassembler::Outcome::Ignored);    // another request's reply
    // The first accepted datagram fixed the total at 3, so a datagram claiming 4 is ignored.
    EXPECT_EQ(reply.Add(Bytes{9, 4, 0, 7}), Reassembler::Outcome::Ignored);  // total differs
    EXPECT_EQ(reply.Add(Bytes{9, 3, 3, 7}), Reassembler::Outcome::Ignored);  // index past total
    EXPECT_EQ(reply.Add(Bytes{9, 0, 0, 7}), Reassembler::Outcome::Ignored);  // total 0
    EXPECT_EQ(reply.Add(Bytes{9, 3}), Reassembler::Outcome::Ignored);        // header cut short
    // Once datagrams have been accepted, a single sequence byte is not taken as a whole reply.
    EXPECT_EQ(reply.Add(Bytes{9}), Reassembler::Outcome::Ignored);  // a bare reply cannot follow datagrams
    EXPECT_EQ(reply.Add(Bytes{}), Reassembler::Outcome::Ignored);
    EXPECT_EQ(reply.Add(ours[0]), Reassembler::Outcome::Accepted);
    EXPECT_FALSE(reply.Complete());
    EXPECT_EQ(reply.Received(), 2u);
    EXPECT_EQ(reply.Expected(), 3u);
    // The third distinct index completes the reply.
    EXPECT_EQ(reply.Add(ours[2]), Reassembler::Outcome::Complete);
    EXPECT_EQ(reply.Payload(), payload);
    // Checked before the last Add: only the changed copy counted, and a duplicate after completion
    // is still reported as Duplicate.
    EXPECT_EQ(reply.Duplicates(), 1u);
    EXPECT_EQ(reply.Add(ours[0]), Reassembler::Outcome::Duplicate);
}

TEST(ToravctlReassembly, ABareSequenceNumberIsTheWholeAnswer) {
    Reassembler reply(0x42);
    EXPECT_EQ(reply.Add(Bytes{0x41}), Reassembler::Outcome::Ignored);
    // A single byte equal to the sequence number is a complete reply with no payload.
    EXPECT_EQ(reply.Add(Bytes{0x42}), Reassembler::Outcome::Complete);
    EXPECT_TRUE(reply.Bare());
    // After a bare reply, segmented datagrams for the same sequence are ignored.
    EXPECT_EQ(reply.Add(Bytes{0x42, 1, 0, 9, 2, 0, 39}), Reassembler::Outcome::Ignored);
}

// --- replies -----------------------------------------------------------------------------------

TEST(ToravctlReplies, Version) {
    // A version reply is exactly 4 bytes: code 09, then major, minor and build.
    const auto version = DecodeVersion(HexBytes("09 02 00 27"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 2);
    EXPECT_EQ(version->minor, 0);
    EXPECT_EQ(version->build, 39);
    // Shorter, longer or with another code, the reply is refused.
    for (const char* bad : {"", "09 02 00", "09 02 00 27 00", "08 02 00 27"}) EXPECT_FALSE(DecodeVersion(HexBytes(bad))) << bad;
}

TEST(ToravctlReplies, DeviceList) {
    // Two SCP devices behind lab0 and a ROM-boot v3 device behind lab1.
    const auto devices = DecodeDeviceList(HexBytes(
        "05 03"
        "02 04 6C 61 62 30 02 74 76 44 00 01"
        "02 04 6C 61 62 30 02 74 76 44 00 02"
        "01 04 6C 61 62 31 02 74 76 44 01 00"));
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 3u);
    EXPECT_EQ((*devices)[1].type, 2);
    EXPECT_EQ((*devices)[1].interfaceName, "lab0");
    EXPECT_EQ(FormatMac((*devices)[1].mac), "02:74:76:44:00:02");
    EXPECT_EQ((*devices)[2].type, 1);
    EXPECT_EQ((*devices)[2].interfaceName, "lab1");
    // A count of 0 with no entries gives an empty list.
    EXPECT_EQ(DecodeDeviceList(HexBytes("05 00"))->size(), 0u);
    for (const char* bad : {"05", "05 02 02 04 6C 61 62 30 02 74 76 44 00 01",  // count says 2, one entry
                            "05 01 02 04 6C 61 62 30 02 74 76 44 00",             // MAC cut short
                            "05 01 02 09 6C 61 62 30 02 74 76 44 00 01",          // name longer than the rest
                            "04"}) {
        EXPECT_FALSE(DecodeDeviceList(HexBytes(bad))) << bad;
    }
}

TEST(ToravctlReplies, DeviceCountIsTheLowByte) {
    // Each entry is type 2, the one-letter name "e" and a MAC ending in its index.
    Bytes payload{5, 0};  // 256 entries: the count byte wraps to 0
    for (int i = 0; i < 256; ++i) {
        const Bytes entry{2, 1, 'e', 2, 0, 0, 0, 0, static_cast<std::uint8_t>(i)};
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    const auto devices = DecodeDeviceList(payload);
    ASSERT_TRUE(devices);
    // All 256 entries are decoded, although the count byte reads 0.
    EXPECT_EQ(devices->size(), 256u);
}

TEST(ToravctlReplies, ParameterRecords) {
    // D = 25: "A.B" "7" INT8U 1, then "MAC" "" ERROR 1.
    const auto params = DecodeParams(HexBytes(
        "07 00 00 00 19"
        "41 2E 42 00 37 00 02 00 00 00 01"
        "4D 41 43 00 00 FF 00 00 00 01 00 00 00"));
    EXPECT_FALSE(params) << "bytes after the last whole record";
    const auto good = DecodeParams(HexBytes(
        "07 00 00 00 15"
        "41 2E 42 00 37 00 02 00 00 00 01"
        "4D 41 43 00 00 FF 00 01 00 02"));
    ASSERT_TRUE(good);
    ASSERT_EQ(good->size(), 2u);
    EXPECT_EQ((*good)[0].name, "A.B");
    EXPECT_EQ((*good)[0].value, "7");
    EXPECT_EQ((*good)[0].type, 2);
    EXPECT_EQ((*good)[0].elements, 1u);
    EXPECT_EQ((*good)[1].value, "");
    EXPECT_EQ((*good)[1].type, 0xFF);
    EXPECT_EQ((*good)[1].elements, 0x00010002u);  // big-endian
    // D of 0 gives an empty list.
    EXPECT_EQ(DecodeParams(HexBytes("07 00 00 00 00"))->size(), 0u);
    for (const char* bad : {"07 00 00 00", "07 00 00 00 05 41 00 37 00 02",  // D past the end
                            "07 00 00 00 04 41 00 37 00",                     // no type and count
                            "07 00 00 00 03 41 42 43",                        // name without terminator
                            "06 00 00 00 00"}) {
        EXPECT_FALSE(DecodeParams(HexBytes(bad))) << bad;
    }
}

TEST(ToravctlReplies, ScpInformationBlock) {
    // Code 06, a 4-byte big-endian length, then NUL-terminated names and values in turn.
    const auto pairs = DecodeScpData(HexBytes("06 00 00 00 08  41 00 31 00 42 00 32 00"));
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_EQ((*pairs)[1], std::make_pair(std::string("B"), std::string("2")));
    // A name without its value, and a last text whose terminator is missing, are still shown.
    const auto odd = DecodeScpData(HexBytes("06 00 00 00 05  41 00 31 00 42"));
    ASSERT_TRUE(odd);
    ASSERT_EQ(odd->size(), 2u);
    EXPECT_EQ((*odd)[1], std::make_pair(std::string("B"), std::string()));
    // D of 9 with only 8 bytes after it is refused.
    EXPECT_FALSE(DecodeScpData(HexBytes("06 00 00 00 09  41 00 31 00 42 00 32 00")));
}

TEST(ToravctlReplies, FirmwareServerStatus) {
    // Code 08, a state byte, then uploaded and total as 4-byte big-endian counts: 00 00 04 00 is
    // 1024.
    const auto status = DecodeFwStatus(HexBytes("08 02 00 00 04 00 00 00 08 00"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, 2);
    EXPECT_EQ(status->uploaded, 1024u);
    EXPECT_EQ(status->total, 2048u);
    // Exactly 10 bytes are needed; one fewer or one more is refused, as is a lone code byte.
    EXPECT_FALSE(DecodeFwStatus(HexBytes("08 02 00 00 04 00 00 00 08")));
    EXPECT_FALSE(DecodeFwStatus(HexBytes("08 02 00 00 04 00 00 00 08 00 00")));
    EXPECT_FALSE(DecodeFwStatus(HexBytes("01")));
}

// --- presentation ------------------------------------------------------------------------------

TEST(ToravctlOutput, TableColumnsLineUp) {
    // Each column is as wide as its widest cell, so the cells of a column start at the same
    // offset.
    Table table({"NAME", "VALUE", "TYPE"});
    table.Add({"SYSTEM.PRODUCTION.MAC_ADDR", "02:74:76:44:00:01", "MAC_ADDR"});
    // Printable escapes the line break, so each row prints on one line and the table has 3 lines.
    table.Add({"X", Printable("line\nbreak"), "STRING"});
    std::ostringstream out;
    table.Print(out);
    std::istringstream printed(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    Table escaped({"V"});
    escaped.Add({Printable("line\nbreak\x01")});
    std::ostringstream once;
    escaped.Print(once);
    // Newline becomes \n and control byte 0x01 becomes \x01; a single column gets no trailing
    // padding.
    EXPECT_EQ(once.str(), "V\nline\\nbreak\\x01\n");
    for (const auto& line : lines) {
        // In every line the VALUE column position holds a character that is not a space, so each
        // row has a value starting exactly there.
        EXPECT_EQ(line.find_first_not_of(' ', lines[0].find("VALUE")), lines[0].find("VALUE")) << line;
    }
    EXPECT_EQ(lines[1].find("02:74"), lines[0].find("VALUE"));
    EXPECT_EQ(lines[1].rfind("MAC_ADDR"), lines[0].find("TYPE"));
    EXPECT_EQ(lines[2].find("STRING"), lines[0].find("TYPE"));
}

TEST(ToravctlOutput, ProgressLine) {
    // Half of 2048 bytes done, a rate of 2048 bytes per second, and 75 seconds as the time left.
    Progress progress{"uploading", 1024, 2048, 2048, 75};
    const std::string bar = ProgressLine(progress, 10);
    // With width 10, 50 percent fills 5 of the 10 bar cells.
    EXPECT_NE(bar.find("[#####.....]"), std::string::npos) << bar;
    EXPECT_NE(bar.find(" 50%"), std::string::npos) << bar;
    EXPECT_NE(bar.find("1.0 KiB / 2.0 KiB"), std::string::npos) << bar;
    EXPECT_NE(bar.find("2.0 KiB/s"), std::string::npos) << bar;
    // 75 seconds are shown as 1:15.
    EXPECT_NE(bar.find("1:15"), std::string::npos) << bar;
    // Width 0 leaves the bar out.
    EXPECT_EQ(ProgressLine(progress, 0).find('['), std::string::npos);
    progress.rate = -1;  // not known yet: left out rather than shown as 0
    EXPECT_EQ(ProgressLine(progress, 0).find("/s"), std::string::npos);
    EXPECT_EQ(FormatBytes(1023), "1023 B");
    // Below 1024 in bytes; above, one decimal in KiB or MiB.
    EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
    EXPECT_EQ(FormatBytes(3u * 1024 * 1024), "3.0 MiB");
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
    EXPECT_EQ(FormatElapsed(3725), "1:02:05");
}

}  // namespace
}  // namespace toravctl

// SPDX-License-Identifier: MIT
// Requests the configuration layer builds and answers it reads, as value lists made by hand.
#include "configlayer.h"
#include "configlayer_private.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <cstring>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "param_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;


// Owner of one LCMP value list. Each Add appends a nameless value of the given type with the given
// bytes and response time, and the destructor frees the whole list once, which is why copying is
// deleted. Dump reads the list back in order as (type, hex) pairs and is empty when nothing was
// added.
struct ValueList {
    t_lcmpValueList* list = nullptr;
    ValueList() = default;
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;
    ~ValueList() { LCMPValueListDestroy(list); }
    ValueList& Add(t_lcmpValueType type, const Bytes& bytes, INT32U responseTime = 0) {
        // The length goes in as INT16U; the largest payload built here is the 10000-byte one plus
        // its items.
        LCMPFullValueAdd(&list, nullptr, responseTime, type, static_cast<INT16U>(bytes.size()), bytes.data());
        return *this;
    }
    ValueList& Hex(t_lcmpValueType type, std::string_view hex) { return Add(type, HexBytes(hex)); }
    std::vector<std::pair<int, std::string>> Dump() const {
        std::vector<std::pair<int, std::string>> out;
        for (const t_lcmpValue* v = list ? list->head : nullptr; v != nullptr; v = v->next) {
            out.emplace_back(v->type, HexString(v->value, v->valueLength));
        }
        return out;
    }
};

// Short aliases for the value types that the expected dumps and hand-built answers use.
constexpr auto kInfo = LCMP_VALUE_INFO;
constexpr auto kModel = LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE;
constexpr auto kReadReq = LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_REQ;
constexpr auto kReadResp = LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_RESP;
constexpr auto kWriteReq = LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_REQ;
constexpr auto kWriteResp = LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_RESP;
constexpr auto kGetAllReq = LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_REQ;
constexpr auto kGetAllResp = LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_RESP;
constexpr auto kEnd = LCMP_VALUE_VENDOR_KALDOR_TLV_END_MARKER;
// The hex of the INFO value that every built request starts with, reused in the expected dumps and
// in the hand-made answers.
const char* const kInfoHex = "71 3A 02 00 00";

// Builds one item: a two-byte little-endian length that counts control, type and payload (payload
// + 2), then the control byte, the type byte and the payload. For example, NameItem("A") gives 03
// 00 01 0A 41.
Bytes Item(std::uint8_t control, std::uint8_t type, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes item;
    item.reserve(length + 2);
    item.push_back(static_cast<std::uint8_t>(length));
    item.push_back(static_cast<std::uint8_t>(length >> 8));
    item.push_back(control);
    item.push_back(type);
    item.insert(item.end(), payload.begin(), payload.end());
    return item;
}

// A name item uses control 1 and type 10 (0A).
Bytes NameItem(const std::string& name) { return Item(1, 10, Bytes(name.begin(), name.end())); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An answer: INFO, DATAMODEL, then the values given.
ValueList& AnswerHead(ValueList& answer) { return answer.Hex(kInfo, kInfoHex).Hex(kModel, "00"); }

}  // namespace

// ---- requests ----

TEST(GenerateGetValueList, ReadRequestCarriesOneNameItemPerParameter) {
    ParamList names;
    names.Add("A.B", nullptr);
    // A read request sends names only, so the value "ignored" never reaches the request.
    names.Add("C", "ignored");
    ValueList request;
    ASSERT_EQ(GenerateGetValueList(FALSE, names.head, &request.list), CONFIGLAYER_ERROR_NONE);
    // With FALSE the DATAMODEL value is 00, and each name becomes one READ_REQ holding a single
    // name item. "A.B" has 3 characters, so its length is 5, followed by 01 0A and the ASCII bytes
    // 41 2E 42.
    EXPECT_EQ(request.Dump(), (std::vector<std::pair<int, std::string>>{
                                  {kInfo, kInfoHex}, {kModel, "00"}, {kReadReq, "05 00 01 0A 41 2E 42"},
                                  {kReadReq, "03 00 01 0A 43"}}));
}

TEST(GenerateGetValueList, WithoutParametersAsksForEverythingOfTheDataModel) {
    ValueList request;
    // With TRUE and no names, the data model byte becomes 01 and a single GET_ALL request replaces
    // the per-name reads.
    ASSERT_EQ(GenerateGetValueList(TRUE, nullptr, &request.list), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(request.Dump(), (std::vector<std::pair<int, std::string>>{
                                  {kInfo, kInfoHex}, {kModel, "01"}, {kGetAllReq, "01"}}));
}

TEST(GenerateGetValueList, NameLongerThanARequestCarriesIsRefusedNotCut) {
    ParamList fits, tooLong;
    // A name at the limit fits, and its value is one name item of 2 length bytes + control + type
    // + name = limit + 4. One character more is refused with an error line and no READ_REQ.
    fits.Add(std::string(CONFIGLAYER_MAX_NAME_LENGTH, 'N'), nullptr);
    tooLong.Add(std::string(CONFIGLAYER_MAX_NAME_LENGTH + 1, 'N'), nullptr);
    ValueList a, b;
    ASSERT_EQ(GenerateGetValueList(FALSE, fits.head, &a.list), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(a.list->tail->valueLength, CONFIGLAYER_MAX_NAME_LENGTH + 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GenerateGetValueList(FALSE, tooLong.head, &b.list), CONFIGLAYER_ERROR_BAD_ARGS);
    // The error line quotes the refused length, which is the limit plus one.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: parameter name of 397 characters"), std::string::npos);
    for (const auto& [type, hex] : b.Dump()) EXPECT_NE(type, kReadReq) << "a cut name went into the request";
}

TEST(GenerateSetValueList, ValueIsEncodedWithTheDevicesTypeByPosition) {
    ParamList input, types;
    input.Add("A.B", "7");
    input.Add("S", "hi");
    types.Add("A.B", nullptr);
    types.Add("S", nullptr);
    // Device types are matched to the input by position, not by name: the first types record gives
    // A.B its INT8U encoding and the second gives S its string encoding.
    types.head->type = PARAM_TYPE_INT8U;
    types.head->next->type = PARAM_TYPE_STRING;
    ValueList request;
    ASSERT_EQ(GenerateSetValueList(FALSE, input.head, types.head, &request.list), CONFIGLAYER_ERROR_NONE);
    // Each WRITE_REQ is the name item followed by a value item. "7" becomes the single byte 07
    // with item length 3, and "hi" becomes 68 69 with item length 4, both with control 0.
    EXPECT_EQ(request.Dump(), (std::vector<std::pair<int, std::string>>{
                                  {kInfo, kInfoHex},
                                  {kModel, "00"},
                                  {kWriteReq, "05 00 01 0A 41 2E 42 03 00 00 02 07"},
                                  {kWriteReq, "03 00 01 0A 53 04 00 00 0A 68 69"}}));
}

// One refused write: the input value, the type the device reported, whether the device's types
// list covers every input parameter, and the text expected on stderr.
struct RefusedWrite {
    const char* value;          // null: a name without a value
    t_paramType deviceType;
    bool typeEntry;             // false: a second parameter the device did not answer for
    const char* message;
};

class GenerateSetValueListRefuses : public testing::TestWithParam<RefusedWrite> {};

TEST_P(GenerateSetValueListRefuses, WithItsErrorLineAndNoWriteValue) {
    const RefusedWrite& c = GetParam();
    ParamList input, types;
    input.Add("P", c.value);
    types.Add("P", nullptr);
    types.head->type = c.deviceType;
    // With a second input Q but only one types record, Q has no device type to encode with.
    if (!c.typeEntry) input.Add("Q", "1");  // the device answered for P only
    ValueList request;
    testing::internal::CaptureStderr();
    const t_configlayerErrorCode result = GenerateSetValueList(FALSE, input.head, types.head, &request.list);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, CONFIGLAYER_ERROR_BAD_ARGS);
    EXPECT_NE(stderrText.find(c.message), std::string::npos) << stderrText;
}

// The refused cases are 70000, beyond the range of INT16U; "yes", which is not accepted for BOOL;
// the INT64U and ERROR types, for which conversion fails; a name without a value; and an input
// with no matching type entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateSetValueListRefuses,
    testing::Values(RefusedWrite{"70000", PARAM_TYPE_INT16U, true, "Error: conversion from string to value failed\n"},
                    RefusedWrite{"yes", PARAM_TYPE_BOOL, true, "Error: conversion from string to value failed\n"},
                    RefusedWrite{"1", PARAM_TYPE_INT64U, true, "Error: conversion from string to value failed\n"},
                    RefusedWrite{"1", PARAM_TYPE_ERROR, true, "Error: conversion from string to value failed\n"},
                    RefusedWrite{nullptr, PARAM_TYPE_INT8U, true, "Error: Input type is not string\n"},
                    RefusedWrite{"1", PARAM_TYPE_INT8U, false, "Error: Input type is not string\n"}));

// ---- answers ----

TEST(FillParams, ValuesBecomeTextsWithTypeCountAndResponseTime) {
    ValueList answer;
    // Traced results: INT16S bytes FF FF 01 00 read as -1 and 1, giving "-1,1" with nElem 2 and
    // the value's response time 17. Control 2 with four zero bytes in a WRITE_RESP becomes "OK" of
    // type SET_OK. Control 5 becomes an error text. The end marker stops reading, so AFTER is
    // never returned.
    AnswerHead(answer)
        .Add(kReadResp, Concat(NameItem("A"), Item(0, PARAM_TYPE_INT16S, HexBytes("FF FF 01 00"))), 17)
        .Add(kReadResp, Concat(NameItem("S"), Item(0, PARAM_TYPE_STRING, {})))
        .Add(kWriteResp, Concat(NameItem("W"), Item(2, PARAM_TYPE_INT8U, HexBytes("00 00 00 00"))))
        .Add(kReadResp, Concat(NameItem("C"), Item(5, PARAM_TYPE_INT8U, HexBytes("01"))))
        .Add(kEnd, {0})
        .Add(kReadResp, Concat(NameItem("AFTER"), Item(0, PARAM_TYPE_INT8U, HexBytes("01"))));
    ParamList out;
    ASSERT_EQ(FillParams(answer.list, &out.head, FALSE), CONFIGLAYER_ERROR_NONE);
    const auto r = out.Records();
    ASSERT_EQ(r.size(), 4u) << "what follows the end marker is not read";
    EXPECT_STREQ(r[0]->name, "A");
    EXPECT_STREQ(r[0]->value, "-1,1");
    EXPECT_EQ(r[0]->type, PARAM_TYPE_INT16S);
    EXPECT_EQ(r[0]->nElem, 2);
    EXPECT_EQ(r[0]->responseTime, 17);
    EXPECT_STREQ(r[1]->value, "");
    EXPECT_EQ(r[1]->type, PARAM_TYPE_STRING);
    EXPECT_STREQ(r[2]->value, "OK");
    EXPECT_EQ(r[2]->type, PARAM_TYPE_SET_OK);
    EXPECT_EQ(r[2]->nElem, 1);
    EXPECT_STREQ(r[3]->value, "ERROR INVALID CONTROL TYPE");
    EXPECT_EQ(r[3]->type, PARAM_TYPE_ERROR);
}

TEST(FillParams, DeviceErrorIsTheLastParameterAppended) {
    struct Case {
        const char* errorValue;
        t_configlayerErrorCode result;
        const char* text;
    };
    // The error bytes read as 32-bit little-endian signed numbers: FC FF FF FF is -4 and B3 FF FF
    // FF is -77, each mapped to its own result code and text.
    for (const Case& c : {Case{"FC FF FF FF", CONFIGLAYER_ERROR_PARAM, "ERROR -4 Wrong parameter"},
                          Case{"B3 FF FF FF", CONFIGLAYER_ERROR_RFA, "ERROR -77 LCMP failed due Remote File Access"}}) {
        ValueList answer;
        AnswerHead(answer)
            .Add(kReadResp, Concat(NameItem("OK1"), Item(0, PARAM_TYPE_INT8U, HexBytes("05"))))
            .Add(kReadResp, Concat(NameItem("BAD"), Item(2, PARAM_TYPE_INT8U, HexBytes(c.errorValue))))
            .Add(kReadResp, Concat(NameItem("NEXT"), Item(0, PARAM_TYPE_INT8U, HexBytes("06"))))
            .Add(kEnd, {0});
        ParamList out;
        testing::internal::CaptureStderr();
        // The device error stops the reading: OK1 and the error record are appended, NEXT is not,
        // and the call returns the error's code.
        EXPECT_EQ(FillParams(answer.list, &out.head, FALSE), c.result);
        testing::internal::GetCapturedStderr();
        const auto r = out.Records();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_STREQ(r[0]->value, "5");
        EXPECT_STREQ(r[1]->value, c.text);
        EXPECT_EQ(r[1]->type, PARAM_TYPE_ERROR);
    }
}

// Each case breaks one structural rule of an answer: the INFO/DATAMODEL head, the value type, a
// missing value item, item lengths that run past the value or fall below 2, and an error value
// shorter than its four bytes. Every case must give CONFIGLAYER_ERROR_BAD_FORMAT.
TEST(FillParams, MalformedAnswersAreRejected) {
    const Bytes good = Concat(NameItem("A"), Item(0, PARAM_TYPE_INT8U, HexBytes("01")));
    struct Case {
        const char* what;
        std::vector<std::pair<t_lcmpValueType, Bytes>> values;
    };
    const std::vector<Case> cases = {
        {"first value not INFO", {{kModel, {0}}, {kInfo, HexBytes(kInfoHex)}, {kReadResp, good}}},
        {"second value not DATAMODEL", {{kInfo, HexBytes(kInfoHex)}, {kReadResp, good}}},
        {"only INFO", {{kInfo, HexBytes(kInfoHex)}}},
        {"another value type", {{kInfo, HexBytes(kInfoHex)}, {kModel, {0}}, {kGetAllResp, good}}},
        {"no value item", {{kInfo, HexBytes(kInfoHex)}, {kModel, {0}}, {kReadResp, NameItem("A")}}},
        {"name item longer than the value",
         {{kInfo, HexBytes(kInfoHex)}, {kModel, {0}}, {kReadResp, HexBytes("40 00 01 0A 41")}}},
        {"item length below 2", {{kInfo, HexBytes(kInfoHex)}, {kModel, {0}}, {kReadResp, HexBytes("01 00 01 0A 41")}}},
        {"value item longer than the value",
         {{kInfo, HexBytes(kInfoHex)}, {kModel, {0}}, {kReadResp, Concat(NameItem("A"), HexBytes("09 00 00 02 01"))}}},
        {"cut error value",
         {{kInfo, HexBytes(kInfoHex)}, {kModel, {0}}, {kReadResp, Concat(NameItem("A"), Item(2, 2, HexBytes("00 00")))}}},
    };
    for (const Case& c : cases) {
        ValueList answer;
        for (const auto& [type, bytes] : c.values) answer.Add(type, bytes);
        ParamList out;
        EXPECT_EQ(FillParams(answer.list, &out.head, FALSE), CONFIGLAYER_ERROR_BAD_FORMAT) << c.what;
    }
}

// 10000 texts of "-128" with 9999 commas make 40000 + 9999 = 49999 = 5 × 10000 − 1 characters, and
// the last 9 characters are "-128,-128".
TEST(FillParams, LongestTextOfAValueIsKeptWhole) {
    // 10000 bytes of -128 read as INT8S: "-128" per byte, joined by commas, far beyond 30000 chars.
    const Bytes payload(10000, 0x80);
    ValueList answer;
    AnswerHead(answer).Add(kReadResp, Concat(NameItem("L"), Item(0, PARAM_TYPE_INT8S, payload))).Add(kEnd, {0});
    ParamList out;
    ASSERT_EQ(FillParams(answer.list, &out.head, FALSE), CONFIGLAYER_ERROR_NONE);
    ASSERT_NE(out.head, nullptr);
    EXPECT_EQ(std::strlen(out.head->value), 5u * payload.size() - 1);
    EXPECT_EQ(out.head->nElem, 10000);
    EXPECT_EQ(std::string(out.head->value).substr(49990), "-128,-128");
}

TEST(FillParams, MacFilterIsPassedToTheConversion) {
    ValueList answer;
    // The value holds two six-byte addresses. With the filter, FillParams leaves the first one
    // out; without it, both are joined by a comma.
    AnswerHead(answer)
        .Add(kReadResp, Concat(NameItem("M"), Item(0, PARAM_TYPE_MAC_ADDR, HexBytes("00 00 00 00 00 00 02 74 76 44 00 01"))))
        .Add(kEnd, {0});
    ParamList filtered, plain;
    ASSERT_EQ(FillParams(answer.list, &filtered.head, TRUE), CONFIGLAYER_ERROR_NONE);
    ASSERT_EQ(FillParams(answer.list, &plain.head, FALSE), CONFIGLAYER_ERROR_NONE);
    EXPECT_STREQ(filtered.head->value, "02:74:76:44:00:01");
    EXPECT_STREQ(plain.head->value, "00:00:00:00:00:00,02:74:76:44:00:01");
}

TEST(AddParamsFromList, NamesInTheDevicesOrder) {
    // A GET_ALL answer gives names only, in the device's order. The INFO/DATAMODEL pair between
    // them is skipped, the end marker stops reading, and each name becomes a record with a null
    // value and type NOT_DEFINED.
    ValueList answer;
    AnswerHead(answer)
        .Add(kGetAllResp, NameItem("Z.FIRST"))
        .Hex(kInfo, kInfoHex)  // the head of a following confirmation
        .Hex(kModel, "00")
        .Add(kGetAllResp, NameItem("A.SECOND"))
        .Add(kEnd, {})
        .Add(kGetAllResp, NameItem("AFTER"));
    ParamList out;
    ASSERT_EQ(AddParamsFromList(answer.list, &out.head), CONFIGLAYER_ERROR_NONE);
    const auto r = out.Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_STREQ(r[0]->name, "Z.FIRST");
    EXPECT_STREQ(r[1]->name, "A.SECOND");
    EXPECT_EQ(r[1]->value, nullptr);
    EXPECT_EQ(r[1]->type, PARAM_TYPE_NOT_DEFINED);

    ValueList wrong;
    // A READ_RESP where a GET_ALL answer is expected, and a name item whose length FF 00 runs past
    // the value, are both rejected as bad format.
    AnswerHead(wrong).Add(kReadResp, NameItem("X"));
    ParamList none;
    EXPECT_EQ(AddParamsFromList(wrong.list, &none.head), CONFIGLAYER_ERROR_BAD_FORMAT);
    ValueList lying;
    AnswerHead(lying).Add(kGetAllResp, HexBytes("FF 00 01 0A 41"));
    EXPECT_EQ(AddParamsFromList(lying.list, &none.head), CONFIGLAYER_ERROR_BAD_FORMAT);
}

TEST(FillDeviceList, EachMacAnswerNamesADevice) {
    // The host address is copied unchanged into each device record next to the device's own
    // address.
    const INT8U hostMac[6] = {2, 0x74, 0x76, 0x48, 0, 0};
    ValueList answer;
    AnswerHead(answer)
        .Add(kReadResp, Concat(NameItem("SYSTEM.PRODUCTION.MAC_ADDR"), Item(0, PARAM_TYPE_MAC_ADDR, HexBytes("02 74 76 44 AB CD"))))
        .Add(kEnd, {0});
    t_device* devices = nullptr;
    ASSERT_EQ(FillDeviceList(answer.list, "lab0", const_cast<INT8U*>(hostMac), &devices), CONFIGLAYER_ERROR_NONE);
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(HexString(devices->deviceMACAddr, 6), "02 74 76 44 AB CD");
    EXPECT_EQ(HexString(devices->hostMACAddr, 6), "02 74 76 48 00 00");
    EXPECT_STREQ(devices->interfaceName, "lab0");
    EXPECT_EQ(devices->type, DEVICE_KALDOR_LCMP);
    EXPECT_EQ(devices->next, nullptr);
    DeviceListFree(devices);

    // Every device on the segment answers the multicast read: the answers follow one another in
    // the collected values, and each is a device, once, however often it answered.
    ValueList several;
    const auto macAnswer = [](const char* mac) {
        return Concat(NameItem("SYSTEM.PRODUCTION.MAC_ADDR"), Item(0, PARAM_TYPE_MAC_ADDR, HexBytes(mac)));
    };
    // The three answers sit in one list, each with its own head and end marker. The repeated
    // address 00 01 yields one device, and the order is not checked, hence the comparison by sets.
    AnswerHead(several).Add(kReadResp, macAnswer("02 74 76 44 00 01")).Add(kEnd, {0});
    AnswerHead(several).Add(kReadResp, macAnswer("02 74 76 44 00 02")).Add(kEnd, {0});
    AnswerHead(several).Add(kReadResp, macAnswer("02 74 76 44 00 01")).Add(kEnd, {0});
    devices = nullptr;
    ASSERT_EQ(FillDeviceList(several.list, "lab0", const_cast<INT8U*>(hostMac), &devices), CONFIGLAYER_ERROR_NONE);
    ASSERT_NE(devices, nullptr);
    ASSERT_NE(devices->next, nullptr);
    EXPECT_EQ(std::set<std::string>({HexString(devices->deviceMACAddr, 6), HexString(devices->next->deviceMACAddr, 6)}),
              std::set<std::string>({"02 74 76 44 00 01", "02 74 76 44 00 02"}));
    EXPECT_EQ(devices->next->next, nullptr);
    DeviceListFree(devices);

    ValueList other;
    // An answer for a name other than SYSTEM.PRODUCTION.MAC_ADDR gives CONFIGLAYER_ERROR_PARAM and
    // no device list.
    AnswerHead(other).Add(kReadResp, Concat(NameItem("OTHER"), Item(0, PARAM_TYPE_MAC_ADDR, HexBytes("02 74 76 44 AB CD"))));
    devices = nullptr;
    EXPECT_EQ(FillDeviceList(other.list, "lab0", const_cast<INT8U*>(hostMac), &devices), CONFIGLAYER_ERROR_PARAM);
    EXPECT_EQ(devices, nullptr);
}

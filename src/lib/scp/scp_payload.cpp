// SPDX-License-Identifier: MIT
// SCP payload items: building requests from the caller's texts and reading replies into texts.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "byte_io.h"
#include "conversion_legacy.h"
#include "scp_client_private.h"

namespace torav::scp {

namespace {

// Each item is a big-endian length field, a tag byte and a type byte before its content; the
// length field counts the content plus the tag and type bytes, so a 10-byte name is written with
// length 12 and takes 14 bytes.
constexpr INT32U kItemHeaderSize = 4;  // length field, tag, type
// This 32-character name becomes a 36-byte name item in the factory-reset payload.
constexpr char kFactoryResetName[] = "FACTORYRESET.GENERAL.FORCE_RESET";

// The next NUL-terminated text of `in`; one without NUL ends with the data.
std::span<const INT8U> NextText(ByteReader& in) {
    // The text ends at the first NUL, or at the end of the data when there is none.
    const std::span<const INT8U> rest = in.Rest();
    const auto end = std::find(rest.begin(), rest.end(), INT8U{0});
    const auto length = static_cast<std::size_t>(end - rest.begin());
    // The skip passes the NUL too, but never past the data: for "ab\0cd" it returns "ab" and skips
    // 3; for a final "cd" it returns "cd" and skips 2. Two NULs in a row give an empty text.
    in.Skip(std::min(length + 1, rest.size()));
    return rest.first(length);
}

// Appends one item unless the payload would outgrow one frame.
bool AppendItem(ByteWriter& out, ScpItemTag tag, INT8U type, std::span<const INT8U> content) {
    // The check counts the 4 header bytes: at position 1470, a 5-byte content needs 1479 bytes and
    // is refused. Because content is at most 1478 bytes here, content plus 2 always fits the
    // 16-bit length field.
    if (content.size() + out.Position() + kItemHeaderSize > kMaxPayloadSize) return false;
    return out.WriteBe16(static_cast<INT16U>(content.size() + 2)) && out.WriteU8(tag) && out.WriteU8(type) &&
           out.WriteBytes(content);
}

}  // namespace

t_scpErrorCode parse_get_data(const INT8U* data, INT32U data_length, INT8U* parsed_data, INT32U* parsed_data_length) {
    // A null `data` is accepted only with length 0, which yields an empty payload.
    if ((data == nullptr && data_length != 0) || parsed_data == nullptr || parsed_data_length == nullptr) {
        return SCP_ERROR_BAD_ARGS;
    }
    *parsed_data_length = 0;
    ByteReader in(data, data_length);
    ByteWriter out(parsed_data, kMaxPayloadSize);
    while (!in.AtEnd()) {
        // Each text becomes one name item of type 10, an empty text included.
        if (!AppendItem(out, SCP_ITEM_NAME, 10, NextText(in))) return SCP_ERROR_FORMAT;
    }
    *parsed_data_length = static_cast<INT32U>(out.Position());
    return SCP_ERROR_NONE;
}

t_scpErrorCode parse_set_data(const INT8U* data, INT32U data_length, const INT8U* typeOfdata_buffer,
                              INT32U typeOfdata_buffer_size, INT8U* parsed_data, INT32U* parsed_data_length) {
    if ((data == nullptr && data_length != 0) || parsed_data == nullptr || parsed_data_length == nullptr) {
        return SCP_ERROR_BAD_ARGS;
    }
    *parsed_data_length = 0;
    // Values written may be secrets themselves (a new password): their copies are wiped.
    WipedBuffer text(kMaxValueText + 1);
    // No encoded value longer than one frame's payload could be sent, so this buffer bounds the
    // converter.
    WipedBuffer encoded(kMaxPayloadSize);
    ByteReader in(data, data_length);
    ByteWriter out(parsed_data, kMaxPayloadSize);
    INT32U typeIndex = 0;
    while (!in.AtEnd()) {
        if (!AppendItem(out, SCP_ITEM_NAME, 10, NextText(in))) return SCP_ERROR_FORMAT;
        // A name must be followed by its value text; nothing is read past the data.
        if (in.AtEnd()) return SCP_ERROR_FORMAT;
        const std::span<const INT8U> value = NextText(in);
        // The value text is still consumed, so the next name is read from the right place.
        if (typeOfdata_buffer == nullptr) continue;  // the type query names the parameters only

        // The device's reply to the type query has fewer values than the set: its answer does not
        // describe this request.
        if (typeIndex >= typeOfdata_buffer_size) return SCP_ERROR_RX_FORMAT;
        const INT8U type = typeOfdata_buffer[typeIndex++];
        // Value texts longer than kMaxValueText are cut there; `text` has one extra byte for the
        // terminator.
        const std::size_t used = std::min<std::size_t>(value.size(), kMaxValueText);
        std::copy_n(value.begin(), used, text.data());
        text.data()[used] = 0;
        INT32U encodedLength = 0;
        // The value is encoded according to the type the device reported for this position; a
        // conversion failure ends the build.
        if (!stringToValueBounded(type, text.data(), &encodedLength, encoded.data(), encoded.size())) {
            return SCP_ERROR_FORMAT;
        }
        if (!AppendItem(out, SCP_ITEM_VALUE, type, {encoded.data(), encodedLength})) return SCP_ERROR_FORMAT;
    }
    *parsed_data_length = static_cast<INT32U>(out.Position());
    return SCP_ERROR_NONE;
}

t_scpErrorCode factory_reset_set_data(INT8U* parsed_data, INT32U* parsed_data_length) {
    if (parsed_data == nullptr || parsed_data_length == nullptr) return SCP_ERROR_BAD_ARGS;
    // "1" is encoded as an INT8U into a small fixed buffer for the value item.
    INT8U one[] = "1";
    std::array<INT8U, 8> value{};
    INT32U valueLength = 0;
    stringToValueBounded(PARAM_TYPE_INT8U, one, &valueLength, value.data(), value.size());
    const std::string_view name = kFactoryResetName;
    ByteWriter out(parsed_data, kMaxPayloadSize);
    AppendItem(out, SCP_ITEM_NAME, PARAM_TYPE_STRING, {reinterpret_cast<const INT8U*>(name.data()), name.size()});
    AppendItem(out, SCP_ITEM_VALUE, PARAM_TYPE_INT8U, {value.data(), valueLength});
    *parsed_data_length = static_cast<INT32U>(out.Position());
    return SCP_ERROR_NONE;
}

t_scpErrorCode parse_scp_info_msg(const INT8U* scp_res, INT32U res_length, INT8U* buffer, INT32U capacity,
                                  INT32U* size, BOOLEAN get_type_param) {
    if ((scp_res == nullptr && res_length != 0) || buffer == nullptr || size == nullptr) return SCP_ERROR_BAD_ARGS;
    *size = 0;
    ByteReader in(scp_res, res_length);
    ByteWriter out(buffer, capacity);
    std::vector<INT8U> content;
    t_scpErrorCode result = SCP_ERROR_NONE;
    while (!in.AtEnd()) {
        INT16U itemLength = 0;
        INT8U tag = 0, type = 0;
        std::span<const INT8U> bytes;
        // `itemLength` includes the tag and type bytes, so it must be at least 2; an item whose
        // content runs past the data fails the view read.
        if (!in.ReadBe16(itemLength) || !in.ReadU8(tag) || !in.ReadU8(type) || itemLength < 2 ||
            !in.ReadView(itemLength - 2u, bytes)) {
            return SCP_ERROR_RX_FORMAT;
        }
        // The converters read a value up to a terminator: give them a copy that has one.
        content.assign(bytes.begin(), bytes.end());
        // The same vector is reused for every item to hold the content plus a terminator.
        content.push_back(0);
        bool written = true;
        switch (tag) {
            case SCP_ITEM_NAME:
                // Name texts are written with a NUL in text mode; in type mode names add nothing.
                if (!get_type_param) written = out.WriteBytes(bytes) && out.WriteU8(0);
                break;
            case SCP_ITEM_VALUE:
                if (get_type_param) {
                    written = out.WriteU8(type);
                } else {
                    // The converter writes the text straight into the output at the current
                    // position, and `textLength` returns its length; the writer is then advanced
                    // past the text and its terminator.
                    INT32U textLength = itemLength;
                    const std::size_t room = out.Remaining();
                    written = room > 0 && valueToStringBounded(type, content.data(), &textLength,
                                                               buffer + out.Position(), room);
                    written = written && out.Skip(textLength + 1);  // the text and its terminator
                }
                break;
            case SCP_ITEM_ERROR: {
                if (get_type_param || bytes.size() < 4) return SCP_ERROR_RX_FORMAT;
                std::array<INT8U, CONVERSION_ERROR_TEXT_SIZE> text{};
                INT32U textLength = 0;
                // A reported failure is remembered but the walk goes on, so the remaining items
                // are still written.
                if (errorToString(content.data(), &textLength, text.data()) != 0) result = SCP_ERROR_PARAM_OP_FAILED;
                written = out.WriteBytes({text.data(), textLength}) && out.WriteU8(0);
                break;
            }
            default:
                return SCP_ERROR_RX_FORMAT;
        }
        // `*size` is updated only after a whole item, so on an overflow it counts only the items
        // that fit entirely.
        if (!written) return SCP_ERROR_GET_TOO_BIG;
        *size = static_cast<INT32U>(out.Position());
    }
    // Only SCP_ERROR_NONE or SCP_ERROR_PARAM_OP_FAILED can reach this point.
    return result;
}

}  // namespace torav::scp

// SPDX-License-Identifier: MIT
// Parameter types of the configuration layer and the conversion of their values between the binary
// encodings carried by LCMP (little-endian) and the texts that the application sees.
//
// The module keeps no state: every function reads only its arguments and constant tables, so all of
// them may run on any thread without a lock.
#pragma once

#include <cstddef>

#include "torav_types.h"

// One byte wherever it travels in a message; 32 bits wide here so that any code read from a message
// or a caller can be held and rejected without leaving the enumeration's range.
typedef enum e_paramType : INT32S {
    PARAM_TYPE_EVENT = 0,
    PARAM_TYPE_INT8S = 1,
    PARAM_TYPE_INT8U = 2,
    PARAM_TYPE_INT16S = 3,
    PARAM_TYPE_INT16U = 4,
    PARAM_TYPE_INT32S = 5,
    PARAM_TYPE_INT32U = 6,
    PARAM_TYPE_BOOL = 7,
    PARAM_TYPE_MAC_ADDR = 8,
    PARAM_TYPE_IP_ADDR = 9,
    PARAM_TYPE_STRING = 10,
    PARAM_TYPE_IPV6_ADDR = 11,
    PARAM_TYPE_FLUP_SRC = 12,
    PARAM_TYPE_NODE_NODE_TYPE = 13,
    PARAM_TYPE_MPP2IGMP_PORT = 14,
    PARAM_TYPE_HW_PROD = 15,
    PARAM_TYPE_HW_REVISION = 16,
    PARAM_TYPE_ASIC = 17,
    PARAM_TYPE_POWERSAVINGMODE = 18,
    PARAM_TYPE_CONSOLE_AUTHMETHOD = 19,
    PARAM_TYPE_FORCE_NODE = 20,
    PARAM_TYPE_ETHIFDRIVER_SPEED = 21,
    PARAM_TYPE_ETHIFDRIVER_DUPLEX = 22,
    PARAM_TYPE_ETHIFDRIVER_IFACETYPE = 23,
    PARAM_TYPE_ETHIFDRIVER_MODE = 24,
    PARAM_TYPE_AKM_MICSIZE = 25,
    PARAM_TYPE_UART_SPEED = 26,
    PARAM_TYPE_UART_DATA_SIZE = 27,
    PARAM_TYPE_UART_STOP_BIT = 28,
    PARAM_TYPE_UART_PARITY = 29,
    PARAM_TYPE_TIME = 30,
    PARAM_TYPE_INT64U = 31,
    PARAM_TYPE_LOGFILE_PROTOCOL = 32,
    PARAM_TYPE_LOGFILE_DESTINATION = 33,
    PARAM_TYPE_HGF_CERTIF_VERSION = 34,
    PARAM_TYPE_FEC_RATE = 35,
    PARAM_TYPE_VLAN_PORT_CONFIG = 36,
    PARAM_TYPE_NOT_DEFINED = 253,  // a name without a value yet
    PARAM_TYPE_SET_OK = 254,       // a write the device confirmed
    PARAM_TYPE_ERROR = 255,        // the value text is an error text
} t_paramType;

// Result of ConversionValueToErrorString.
typedef enum e_conversionError : INT32S {
    CONVERSION_ERROR_NONE = 0,
    CONVERSION_ERROR_OTHER = -1,
    CONVERSION_ERROR_RFA = -77,
} t_conversionError;

// One row of a product table: the name is NUL-padded (at most 11 characters); unused rows are all
// zero.
typedef struct s_flashProduct {
    CHAR prodName[12];
    INT32U prodId;
} t_flashProduct;

inline constexpr std::size_t CONVERSION_PRODUCT_ROWS = 100;

// Room for the encoding that ConversionStringToValue (and the SCP stringToValue) may write: the
// configuration layer's value buffer. Texts whose encoding would not fit are refused.
inline constexpr std::size_t CONVERSION_VALUE_BUFFER_SIZE = 30000;

// Buffer size, terminator included, that holds the text of any value of `param_length` bytes of any
// type code. The widest text per value byte is a PARAM_TYPE_INT8S list ("-128," for every byte, the
// last without separator: 5n - 1 characters); the widest text of a fixed-size type is a TIME text
// (24 characters). Other types stay below: INT8U/BOOL 4n - 1, IP_ADDR 4n - 1, INT16S 3.5n - 1,
// INT16U/INT32S/MAC_ADDR 3n - 1, INT32U 2.75n - 1, INT64U 2.625n - 1, IPV6_ADDR 2.5n - 1,
// STRING n, enumerations 13, HW_REVISION and ASIC 11, HW_PROD 11, "Unknown" 7.
constexpr std::size_t ConversionTextSizeFor(INT32U param_length) {
    const std::size_t arrayText = std::size_t{5} * param_length;  // 5n - 1 characters + terminator
    const std::size_t fixedText = 24 + 1;
    return arrayText > fixedText ? arrayText : fixedText;
}

// Buffer size, terminator included, that holds every text of ConversionValueToErrorString.
inline constexpr std::size_t CONVERSION_ERROR_TEXT_SIZE = 128;

// The printable name of a type code; null for codes without one (37-39 read as the three
// pseudo-types, 40-252 and codes above 255 have none).
const CHAR* ConversionTypeToString(t_paramType type);

// Writes the text of `param_length` bytes of `getItem` into `value`, which must hold
// ConversionTextSizeFor(param_length) characters; the text is always NUL-terminated. `*nElem` (when
// not null) receives the element count, 1 for every non-array type. With `filterMac`, all-zero
// addresses of a PARAM_TYPE_MAC_ADDR list are left out; a separator already written after the
// address before them stays.
#if TORAV_PCAP
// The libpcap build has no switch: all-zero addresses are always left out, separator and count
// included.
void ConversionValueToString(t_paramType type, INT32U param_length, INT8U* getItem, CHAR* value,
                             INT32U* nElem);
#else
void ConversionValueToString(t_paramType type, INT32U param_length, INT8U* getItem, CHAR* value,
                             INT32U* nElem, BOOLEAN filterMac);
#endif

// As ConversionValueToString into a buffer of `valueSize` characters. The text is cut to fit and
// always NUL-terminated (when valueSize > 0); the result is TRUE when the whole text fitted.
BOOLEAN ConversionValueToStringBounded(t_paramType type, INT32U param_length, INT8U* getItem,
                                       CHAR* value, std::size_t valueSize, INT32U* nElem,
                                       BOOLEAN filterMac);

// Encodes the NUL-terminated text `value` as a value of `type` into `valueToSet`, which must hold
// CONVERSION_VALUE_BUFFER_SIZE bytes; `*param_length` receives the number of bytes encoded. FALSE
// when the text cannot be encoded; the encoding is then meaningless. Prints nothing.
BOOLEAN ConversionStringToValue(t_paramType type, CHAR* value, INT8U* valueToSet,
                                INT32U* param_length);

// As ConversionStringToValue into `valueToSetSize` bytes; a text whose encoding does not fit is
// refused (FALSE) and nothing is written past the buffer.
BOOLEAN ConversionStringToValueBounded(t_paramType type, const CHAR* value, INT8U* valueToSet,
                                       std::size_t valueToSetSize, INT32U* param_length);

// As ConversionStringToValueBounded, but strict about numbers: each must be written out whole
// (decimal digits after an optional sign, nothing else) and lie in its type's range. For a client
// that checks a value before it is sent; the commands keep the lenient reading above.
BOOLEAN ConversionStringToValueStrict(t_paramType type, const CHAR* value, INT8U* valueToSet,
                                      std::size_t valueToSetSize, INT32U* param_length);

// Turns the 4-byte little-endian error value of a confirmation into "OK" or an "ERROR -<code> ..."
// text in `errorString` (CONVERSION_ERROR_TEXT_SIZE characters). The device's remote-file-access
// code also writes a line to standard error and gives CONVERSION_ERROR_RFA.
// The libpcap build: an empty text for code 0, no texts for codes 73 and 77, nothing printed, and
// the code negated as the result (0 for code 0).
INT32S ConversionValueToErrorString(INT8U* errorValue, CHAR* errorString);

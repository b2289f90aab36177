#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "device/error_code.h"

namespace tarnic {
namespace {

TEST(ErrorCode, NamesOfKnownAndUnknownCodes) {
    struct Case {
        u32 code;
        const char* name;
    };
    const Case cases[] = {
        {0, "Success"},
        {1, "Failure"},
        {2, "CommandResponseTooShort"},
        {72, "ShuttingDown"},
        {83, "CaptureExpired"},
        {88, "Exception"},
        {106, "TessppUnknownError"},
        {107, "Unknown"},
        {0xFFFFFFFFu, "Unknown"},
    };
    for (const Case& c : cases) {
        const ErrorCode code = static_cast<ErrorCode>(c.code);
        EXPECT_STREQ(errorCodeName(code), c.name) << c.code;
        std::ostringstream os;
        os << code;
        EXPECT_EQ(os.str(), c.name) << c.code;
    }
}

// The codes travel in last-error records and events, so their numbers and
// names are fixed: they are checked against this table, written out here, and
// not against the list that defines them.
constexpr const char* kFixedNames[] = {
    "Success",                                    // 0
    "Failure",                                    // 1
    "CommandResponseTooShort",                    // 2
    "CouldNotOpenDevice",                         // 3
    "NoResponse",                                 // 4
    "NotConnected",                               // 5
    "CannotOpenHandleToDevice",                   // 6
    "InvalidDeviceHandle",                        // 7
    "Kxp10Success",                               // 8
    "Kxp10InvalidSubid",                          // 9
    "Kxp10InvalidAddress",                        // 10
    "Kxp10InvalidValue",                          // 11
    "Kxp10ConnectFail",                           // 12
    "Kxp10TooManyDevices",                        // 13
    "Kxp10AlreadyExists",                         // 14
    "Kxp10Busy",                                  // 15
    "Kxp10UnknownDevice",                         // 16
    "Kxp10ResourceError",                         // 17
    "Kxp10RequestUnavailable",                    // 18
    "Kxp10InvalidParamValue",                     // 19
    "Kxp10WrongPinCode",                          // 20
    "Kxp10UnknownError",                          // 21
    "NotKxp20",                                   // 22
    "PingDidNotMatch",                            // 23
    "NoFeatureSetFeature",                        // 24
    "WriteExceedsCollectionSize",                 // 25
    "CannotPerformBlockingWriteOnReadThread",     // 26
    "CannotPerformWriteWithoutReadThreadRunning", // 27
    "DeviceRemoved",                              // 28
    "NameTruncated",                              // 29
    "FeatureNotPresent",                          // 30
    "DynamicLinkError",                           // 31
    "DevicePathEmpty",                            // 32
    "FailedToOpenDevice",                         // 33
    "CannotGetHidAttributes",                     // 34
    "CannotGetPreparsedData",                     // 35
    "CannotGetHidCaps",                           // 36
    "NonVendorUsagePage",                         // 37
    "NotKxppUsageCode",                           // 38
    "WriteTimeout",                               // 39
    "WriteError",                                 // 40
    "FailedToCreateWindow",                       // 41
    "Win32PnPFailure",                            // 42
    "WrongType",                                  // 43
    "Kxp20NoError",                               // 44
    "Kxp20Unknown",                               // 45
    "Kxp20InvalidArgument",                       // 46
    "Kxp20OutOfRange",                            // 47
    "Kxp20HwError",                               // 48
    "Kxp20NotAllowed",                            // 49
    "Kxp20InvalidFeatureIndex",                   // 50
    "Kxp20InvalidFunctionId",                     // 51
    "Kxp20Busy",                                  // 52
    "Kxp20Unsupported",                           // 53
    "Kxp20UnknownError",                          // 54
    "Abandoned",                                  // 55
    "CommandResponseInvalid",                     // 56
    "NoMoreItems",                                // 57
    "NoCapability",                               // 58
    "WrongSize",                                  // 59
    "InvalidGroupHandle",                         // 60
    "SpuriousWriteError",                         // 61
    "UnexpectedException",                        // 62
    "FailedToRegisterDeviceNotification",         // 63
    "IgnoringBluetoothDevice",                    // 64
    "MeridanFakeArrivalMismatch",                 // 65
    "DataAlreadyInUse",                           // 66
    "FwVersionChanged",                           // 67
    "SwidConflict",                               // 68
    "CannotGetHidLinkCollectionNodes",            // 69
    "NotPendralVendorId",                         // 70
    "WriteTooShort",                              // 71
    "ShuttingDown",                               // 72
    "NoBluetoothRadio",                           // 73
    "CannotGetBluetoothDeviceInfo",               // 74
    "FileHandleClosed",                           // 75
    "InvalidConfigItem",                          // 76
    "MeridanMaxRetryAttempts",                    // 77
    "NotActive",                                  // 78
    "RequestCancelled",                           // 79
    "InternalTooEarly",                           // 80
    "NullRequest",                                // 81
    "RequestAlreadyContinued",                    // 82
    "CaptureExpired",                             // 83
    "CookieMismatch",                             // 84
    "NotConfigured",                              // 85
    "NoRunLoopDelivery",                          // 86
    "UnexpectedResponse",                         // 87
    "Exception",                                  // 88
    "JobQueueStopped",                            // 89
    "BrokenPromise",                              // 90
    "InvalidExecutor",                            // 91
    "TessppNoError",                              // 92
    "TessppInvalidFeature",                       // 93
    "TessppInvalidFunctionId",                    // 94
    "TessppInvalidSize",                          // 95
    "TessppInvalidSwid",                          // 96
    "TessppInvalidParam",                         // 97
    "TessppTimeout",                              // 98
    "TessppLowResource",                          // 99
    "TessppNotConnected",                         // 100
    "TessppBusy",                                 // 101
    "TessppNotAvailable",                         // 102
    "TessppFailed",                               // 103
    "TessppMalformed",                            // 104
    "TessppNotAuthorized",                        // 105
    "TessppUnknownError",                         // 106
};
static_assert(std::size(kFixedNames) == 107);

TEST(ErrorCode, ListIsContiguousWithDistinctNames) {
    for (u32 code = 0; code < std::size(kFixedNames); ++code)
        EXPECT_STREQ(errorCodeName(static_cast<ErrorCode>(code)), kFixedNames[code]) << code;

    // Each enumerator is the name of its own number, and every number has one.
    std::set<u32> numbers;
#define CHECK_ENTRY(number, name)                                                                  \
    EXPECT_EQ(static_cast<u32>(ErrorCode::name), static_cast<u32>(number)) << #name;               \
    if (static_cast<u32>(number) < std::size(kFixedNames))                                         \
        EXPECT_STREQ(#name, kFixedNames[number]) << number;                                        \
    else                                                                                           \
        ADD_FAILURE() << #name << " has no fixed number";                                          \
    EXPECT_TRUE(numbers.insert(static_cast<u32>(number)).second) << #name;
    TARNIC_ERROR_CODES(CHECK_ENTRY)
#undef CHECK_ENTRY
    EXPECT_EQ(numbers.size(), std::size(kFixedNames));
    EXPECT_EQ(kLastErrorCode + 1, std::size(kFixedNames));
}

TEST(ErrorCode, StreamWritesOnlyTheName) {
    std::ostringstream os;
    os << '[' << ErrorCode::NoResponse << ']';
    EXPECT_EQ(os.str(), "[NoResponse]");
}

} // namespace
} // namespace tarnic

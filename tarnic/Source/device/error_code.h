/*
 * Keeps the library's error codes in one macro list of value and name pairs and derives the
 * enumeration from it. A user defines a two-parameter macro, passes its name to the list, which
 * applies it to each pair, and undefines it afterwards. TARNIC_ERROR_CODES emits Success and then
 * hands the same macro to TARNIC_FAILURE_CODES, so code that must skip Success can expand the
 * shorter list. errorCodeName expands the full list as well, so a new entry gets its enumerator
 * and its text in one edit. kLastErrorCode is a separate literal and has to be raised along with
 * the list.
 */
#pragma once

#include <iosfwd>

#include "async/types.h"

// X-list of every library error code: value and name. The name is also the
// enumerator and the suffix of the exception class of the code.
#define TARNIC_ERROR_CODES(X)                                                                      \
    X(0, Success)                                                                                  \
    TARNIC_FAILURE_CODES(X)

// Every code but Success: the codes that have an exception class.
#define TARNIC_FAILURE_CODES(X)                                                                    \
    X(1, Failure)                                                                                  \
    X(2, CommandResponseTooShort)                                                                  \
    X(3, CouldNotOpenDevice)                                                                       \
    X(4, NoResponse)                                                                               \
    X(5, NotConnected)                                                                             \
    X(6, CannotOpenHandleToDevice)                                                                 \
    X(7, InvalidDeviceHandle)                                                                      \
    X(8, Kxp10Success)                                                                             \
    X(9, Kxp10InvalidSubid)                                                                        \
    X(10, Kxp10InvalidAddress)                                                                     \
    X(11, Kxp10InvalidValue)                                                                       \
    X(12, Kxp10ConnectFail)                                                                        \
    X(13, Kxp10TooManyDevices)                                                                     \
    X(14, Kxp10AlreadyExists)                                                                      \
    X(15, Kxp10Busy)                                                                               \
    X(16, Kxp10UnknownDevice)                                                                      \
    X(17, Kxp10ResourceError)                                                                      \
    X(18, Kxp10RequestUnavailable)                                                                 \
    X(19, Kxp10InvalidParamValue)                                                                  \
    X(20, Kxp10WrongPinCode)                                                                       \
    X(21, Kxp10UnknownError)                                                                       \
    X(22, NotKxp20)                                                                                \
    X(23, PingDidNotMatch)                                                                         \
    X(24, NoFeatureSetFeature)                                                                     \
    X(25, WriteExceedsCollectionSize)                                                              \
    X(26, CannotPerformBlockingWriteOnReadThread)                                                  \
    X(27, CannotPerformWriteWithoutReadThreadRunning)                                              \
    X(28, DeviceRemoved)                                                                           \
    X(29, NameTruncated)                                                                           \
    X(30, FeatureNotPresent)                                                                       \
    X(31, DynamicLinkError)                                                                        \
    X(32, DevicePathEmpty)                                                                         \
    X(33, FailedToOpenDevice)                                                                      \
    X(34, CannotGetHidAttributes)                                                                  \
    X(35, CannotGetPreparsedData)                                                                  \
    X(36, CannotGetHidCaps)                                                                        \
    X(37, NonVendorUsagePage)                                                                      \
    X(38, NotKxppUsageCode)                                                                        \
    X(39, WriteTimeout)                                                                            \
    X(40, WriteError)                                                                              \
    X(41, FailedToCreateWindow)                                                                    \
    X(42, Win32PnPFailure)                                                                         \
    X(43, WrongType)                                                                               \
    X(44, Kxp20NoError)                                                                            \
    X(45, Kxp20Unknown)                                                                            \
    X(46, Kxp20InvalidArgument)                                                                    \
    X(47, Kxp20OutOfRange)                                                                         \
    X(48, Kxp20HwError)                                                                            \
    X(49, Kxp20NotAllowed)                                                                         \
    X(50, Kxp20InvalidFeatureIndex)                                                                \
    X(51, Kxp20InvalidFunctionId)                                                                  \
    X(52, Kxp20Busy)                                                                               \
    X(53, Kxp20Unsupported)                                                                        \
    X(54, Kxp20UnknownError)                                                                       \
    X(55, Abandoned)                                                                               \
    X(56, CommandResponseInvalid)                                                                  \
    X(57, NoMoreItems)                                                                             \
    X(58, NoCapability)                                                                            \
    X(59, WrongSize)                                                                               \
    X(60, InvalidGroupHandle)                                                                      \
    X(61, SpuriousWriteError)                                                                      \
    X(62, UnexpectedException)                                                                     \
    X(63, FailedToRegisterDeviceNotification)                                                      \
    X(64, IgnoringBluetoothDevice)                                                                 \
    X(65, MeridanFakeArrivalMismatch)                                                              \
    X(66, DataAlreadyInUse)                                                                        \
    X(67, FwVersionChanged)                                                                        \
    X(68, SwidConflict)                                                                            \
    X(69, CannotGetHidLinkCollectionNodes)                                                         \
    X(70, NotPendralVendorId)                                                                      \
    X(71, WriteTooShort)                                                                           \
    X(72, ShuttingDown)                                                                            \
    X(73, NoBluetoothRadio)                                                                        \
    X(74, CannotGetBluetoothDeviceInfo)                                                            \
    X(75, FileHandleClosed)                                                                        \
    X(76, InvalidConfigItem)                                                                       \
    X(77, MeridanMaxRetryAttempts)                                                                 \
    X(78, NotActive)                                                                               \
    X(79, RequestCancelled)                                                                        \
    X(80, InternalTooEarly)                                                                        \
    X(81, NullRequest)                                                                             \
    X(82, RequestAlreadyContinued)                                                                 \
    X(83, CaptureExpired)                                                                          \
    X(84, CookieMismatch)                                                                          \
    X(85, NotConfigured)                                                                           \
    X(86, NoRunLoopDelivery)                                                                       \
    X(87, UnexpectedResponse)                                                                      \
    X(88, Exception)                                                                               \
    X(89, JobQueueStopped)                                                                         \
    X(90, BrokenPromise)                                                                           \
    X(91, InvalidExecutor)                                                                         \
    X(92, TessppNoError)                                                                           \
    X(93, TessppInvalidFeature)                                                                    \
    X(94, TessppInvalidFunctionId)                                                                 \
    X(95, TessppInvalidSize)                                                                       \
    X(96, TessppInvalidSwid)                                                                       \
    X(97, TessppInvalidParam)                                                                      \
    X(98, TessppTimeout)                                                                           \
    X(99, TessppLowResource)                                                                       \
    X(100, TessppNotConnected)                                                                     \
    X(101, TessppBusy)                                                                             \
    X(102, TessppNotAvailable)                                                                     \
    X(103, TessppFailed)                                                                           \
    X(104, TessppMalformed)                                                                        \
    X(105, TessppNotAuthorized)                                                                    \
    X(106, TessppUnknownError)

namespace tarnic {

// Values run without gaps from 0 to 106, and the protocol results sit in blocks: 8 to 21 for
// Kxp10, 44 to 54 for Kxp20, 92 to 106 for Tesspp. Kxp10Success, Kxp20NoError and TessppNoError
// are distinct values from Success and belong to the failure list, so a comparison with
// ErrorCode::Success is false for them; code that translates a protocol's status has to map its
// good result to Success itself if callers test for that. Because the underlying type is fixed, a
// cast from a u32 outside the list is still a valid ErrorCode, which is why errorCodeName needs a
// fallback.
enum class ErrorCode : u32 {
// Turns a pair such as (4, NoResponse) into "NoResponse = 4,". The value is written out for each
// enumerator, so moving or removing a list line does not renumber the others. A repeated name
// fails to compile here; a repeated value is legal in an enumeration but gives errorCodeName two
// equal case labels, which does not compile. A name must not be spelled like a macro defined by a
// header included earlier, because the preprocessor would replace it before it became an
// enumerator. The comma after the last enumerator is allowed.
#define TARNIC_ERROR_ENUMERATOR(value, name) name = value,
    // The macro's name is passed without parentheses, so it is not expanded as an argument; it
    // takes the place of X, and the preprocessor then expands each X(value, name) on rescanning.
    // The first result is "Success = 0,", followed by "Failure = 1," from the nested failure list
    // and so on to "TessppUnknownError = 106,". The helper macro has to be defined until this
    // point, so its #undef can only follow. The whole list expands into this single line, so a
    // compiler message about a bad entry may point here as well as at the list.
    TARNIC_ERROR_CODES(TARNIC_ERROR_ENUMERATOR)
#undef TARNIC_ERROR_ENUMERATOR
};

// Equals the value of the last list entry, TessppUnknownError, but is not computed from the list:
// adding code 107 means changing this to 107 too. If it stayed at 106, a range check against it
// would reject the new code although the enumerator and its text exist, and the compiler would not
// complain, since errorCodeName does not use this constant. As the values have no gaps, a number n
// is a listed code exactly when n <= kLastErrorCode: 106 passes, 107 does not. It is a plain u32,
// so an ErrorCode must be cast before it is compared with it.
inline constexpr u32 kLastErrorCode = 106;

// The code's name; "Unknown" for a value above the last code. Static text.
const char* errorCodeName(const ErrorCode& code);

// Writes the name, not the number: ErrorCode::NoResponse comes out as "NoResponse". A scoped
// enumeration does not convert to an integer by itself, so a log that wants the number must cast
// to u32; that matters for a value outside the list, where 107 and 200 both print as "Unknown".
// Only <iosfwd> is included here, so a source file that streams a code has to include <ostream>
// itself. Argument-dependent lookup finds the operator from outside the namespace.
std::ostream& operator<<(std::ostream& os, ErrorCode code);

} // namespace tarnic

#pragma once

// The pure halves of the Win32 GATT device: what it reads from an interface
// path and how protocol reports map onto characteristic values. Portable, so
// that they are tested natively too.

#include <cstddef>
#include <string>
#include <vector>

#include "async/types.h"

namespace tarnic::gatt_reports {

inline constexpr std::size_t kReportLength = 20;
inline constexpr std::size_t kShortestReport = 2;

// The product id in an interface path ("..}_dev_vid&02<vid>_pid&<pid>_.."):
// 0 when the path holds none or its digits are not hexadecimal.
u16 product_id_from_path(const std::string& path);

// The 20-byte input report for a notification of `size` bytes. The
// first-form characteristic carries no device index.
std::vector<Byte> input_report(const Byte* data, std::size_t size, bool first_form);

// The characteristic value for a report of 2 to 20 bytes. Second form: the
// payload after report id and device index without its trailing zero bytes,
// at least one byte. First form: the report padded to 20 bytes without its
// report id.
std::vector<Byte> characteristic_value(const std::vector<Byte>& report, bool first_form);

} // namespace tarnic::gatt_reports

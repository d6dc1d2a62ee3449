// Byte sizes as the Divar shows them, in its windows and in its job-group reports. Any thread.
#pragma once

#include <QString>

#include <cstdint>

// "1.50 KB", with " (1536 bytes)" when withBytes: two decimals, cut off, and a blank before the unit.
QString makeSizeText(uint64_t size, bool withBytes);
// The unit is the first of KB, MB, GB, TB whose value stays below 1000 (TB at most); the value is cut
// off after `decimals` digits and written with "." whatever the locale.
QString makeSizeTextEx(uint64_t size, bool withBytes, unsigned decimals, bool spaceBeforeUnit);

// The explanation of a drive alarm (category and code) from the string table, in the given language (0:
// the program's current resource language); empty for an alarm without a text.
#pragma once

#include <cstdint>

#include "ui/mfc.h"

CString getAlarmMessageID(uint8_t category, uint16_t code, LANGID language);

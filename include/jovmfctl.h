// The minifilter jovmf's own file-system control codes (device type 9, METHOD_NEITHER), sent on a
// cartridge volume by the writer handler, the service and the user-mode programs.
#pragma once

#include <cstdint>

constexpr uint32_t DRULPORTCTL_PORT_NAME = 0x00093783;  // RWKPORTCTL_QUERY_PORT_NAME in the programs
constexpr uint32_t RWKPORTCTL_QUERY_PORT_NAME = DRULPORTCTL_PORT_NAME;
constexpr uint32_t DRULPORTCTL_START_SESSION = 0x00093787;
constexpr uint32_t DRULPORTCTL_SET_PATH_THROUGH = 0x0009378B;
constexpr uint32_t DRULMFCTL_EMULATION_WRITE_ERROR = 0x00093E83;
constexpr uint32_t DRULMF_DUMP_LOCAL_DATA = 0x00093F83;
constexpr uint32_t DRULSTABCTL_START_TASK = 0x00093FC3;
constexpr uint32_t RWKFSCTL_SET_FILE_CONTROL_OPTION = 0x0009B60F;

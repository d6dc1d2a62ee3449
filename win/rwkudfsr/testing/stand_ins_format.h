// The medium format and the rewritable maintenance are built: no stand-in is left here. FormatStandIns
// stays for the programs that reset every neighbour's stand-ins.
#pragma once

#include <string>

#include "drive/drive_command.h"
#include "metadata_writer/volume_flush.h"
#include "testing/stand_in_calls.h"
#include "volume/volume_writers.h"

struct FormatStandIns {
  static void Reset() { StandInCalls::calls.clear(); }
};

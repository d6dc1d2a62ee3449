// Routines of the file-system driver that its library does not define yet. The host links the whole
// driver library, so each definition here is weak: the driver's own definition replaces it as soon as
// the driver has one. Until then each answers as a road that is not there: writes, creations and the
// rewritable volume structures fail, the volume stays readable, nothing claims to have been written.
#include "drive/drive_medium.h"
#include "mount/mount_checks.h"
#include "mount/mount_sequence.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "structures/name_tree.h"
#include "volume/volume_writers.h"
#include "control/fsctl.h"
#include "dispatch/dispatch.h"
#include "metadata_writer/volume_flush.h"
#include "format/erase.h"

#define JOV_DRIVER_GAP __attribute__((weak))


#include "kernel/fsrtl.h"

BOOLEAN FsRtlOplockIsFastIoPossible(POPLOCK Oplock) { return TRUE; }

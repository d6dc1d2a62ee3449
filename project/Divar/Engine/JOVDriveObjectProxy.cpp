#include "JOVDriveObjectProxy.h"

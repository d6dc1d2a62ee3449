// The user-mode API substitute: everything a user-mode program of the system calls.
#pragma once

#include "base/status.h"
#include "base/types.h"
#include "win32/codepage.h"
#include "win32/completion.h"
#include "win32/fltuser.h"
#include "win32/handle.h"
#include "win32/pipe.h"
#include "win32/process.h"
#include "win32/synch.h"

// The kernel runtime: everything a driver includes.
#pragma once

#include "kernel/seh.h"
#include "kernel/rtl.h"
#include "kernel/ke.h"
#include "kernel/ex.h"
#include "kernel/ps.h"
#include "kernel/ob.h"
#include "kernel/io.h"
#include "kernel/zw.h"
#include "kernel/fsrtl.h"
#include "kernel/cc.h"

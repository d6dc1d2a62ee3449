// The program's engine: binds the shell's engine calls (JOVExplorerEnginePort.h) before the start-up
// uses them.
#pragma once

void bindFilerEngine();

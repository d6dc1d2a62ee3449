// The road tests' fixture: the road machine (road_machine.h) on the writer library's machine fixture,
// whose helpers read the writer's files on the disc.
#pragma once

#include "front_fixture.h"
#include "road_machine.h"

namespace writer_testing {

using RoadFixture = RoadMachineOn<FrontFixture>;

}  // namespace writer_testing

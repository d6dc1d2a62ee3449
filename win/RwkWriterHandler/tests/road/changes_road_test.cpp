// What ordinary programs may change of a file on a cartridge through the FUSE mount, and the error
// each refusal gives: any file's times and read-only bit change and any file is removed; only the file
// written last takes more data; a file written before it keeps its data (EPERM, as an immutable file);
// a read-only file refuses writing (EACCES) and removal (EPERM). What was changed is there after the
// machine restarts.
#include <sys/stat.h>

#include "fuse_road_fixture.h"

namespace {

using namespace writer_testing;

class ChangesRoad : public FuseRoadFixture {
 protected:
  void SetUp() override {
    if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
    RoadFixture::SetUp();
    MakeLocal();
  }
};

TEST_F(ChangesRoad, EachChangeIsTakenOrRefusedWithTheErrorThatSaysWhy) {
  StartHandler();
  Mount();
  const std::string data = Local("data.bin", Bytes(70'000, 1));
  Run run = Shell("cd " + mount_.string() + " && cp " + data + " kept.bin && cp " + data + " old.bin && echo small > "
                  "small.txt && cp " + data + " last.bin");
  ASSERT_EQ(run.status, 0) << run.out;
  const struct {
    const char* command;
    const char* error;  // nullptr: the command succeeds
  } steps[] = {
      {"touch -m -d @1577934245 kept.bin old.bin", nullptr},
      {"chmod 444 old.bin && chmod 644 old.bin && chmod 444 kept.bin", nullptr},
      {"echo x >> old.bin", "Operation not permitted"},
      {"truncate -s 1 old.bin", "Operation not permitted"},
      {"echo more >> last.bin", nullptr},
      {"chmod 444 last.bin && echo x >> last.bin", "Permission denied"},
      {"rm -f last.bin", "Operation not permitted"},
      {"chmod 644 last.bin && rm last.bin old.bin small.txt", nullptr},
      {"echo y > new.txt && rm new.txt && mkdir d && rmdir d", nullptr},
  };
  for (const auto& step : steps) {
    // In a subshell, so that the shell's own refusals of a redirection are in the output too.
    run = Shell("cd " + mount_.string() + " && (" + step.command + ")");
    if (!step.error) {
      EXPECT_EQ(run.status, 0) << step.command << "\n" << run.out;
    } else {
      EXPECT_NE(run.status, 0) << step.command;
      EXPECT_NE(run.out.find(step.error), std::string::npos) << step.command << "\n" << run.out;
    }
  }

  Restart();
  run = Shell("cd " + mount_.string() + " && ls && cmp " + data + " kept.bin");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "kept.bin\n");
  struct stat st {};
  ASSERT_EQ(stat(In("kept.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1577934245);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only";
}

}  // namespace

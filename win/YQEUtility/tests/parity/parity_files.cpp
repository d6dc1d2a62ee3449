#include "parity_files.h"

#include "machine/foreign_entry.h"
#include "machine/parity_cartridge.h"

namespace utility_test {

class ParityFiles::Machine : public utillib_test::ParityCartridge {
 public:
  explicit Machine(uint8_t medium) { medium_ = medium; }
  void start() { SetUp(); }
  void stop() { TearDown(); }
  void TestBody() override {}
  using ParityCartridge::Damage;
  using ParityCartridge::Drive;
  using ParityCartridge::ParityRubs;
  using ParityCartridge::RubLba;
  using ParityCartridge::WriteAndRemount;
  using ParityCartridge::Boot;
  using ParityCartridge::Halt;
  uint32_t rub() const { return rub_; }
  const std::filesystem::path& root() const { return machine_.root(); }
};

ParityFiles::ParityFiles(uint8_t medium) : m_machine(std::make_unique<Machine>(medium)) { m_machine->start(); }
ParityFiles::~ParityFiles() {
  utillib_test::SetReadRetry(std::nullopt);
  m_machine->stop();
}
void ParityFiles::write(const std::map<std::u16string, Bytes>& files) { m_machine->WriteAndRemount(files); }
void ParityFiles::writeThenLeaveToAnotherSystem(const std::map<std::u16string, Bytes>& files) {
  ASSERT_NO_FATAL_FAILURE(utillib_test::UseEfeCacheFolder(root()));
  ASSERT_NO_FATAL_FAILURE(m_machine->WriteAndRemount(files));
  std::vector<uint32_t> entries;
  ASSERT_NO_FATAL_FAILURE(utillib_test::ListMetadataEntries(u"E:", &entries));
  m_machine->Halt();
  ASSERT_NO_FATAL_FAILURE(utillib_test::MakeNewestEntryAnotherSystems("pr", entries));
  m_machine->Boot();
}
void ParityFiles::damage(const std::u16string& name, uint64_t rub) { m_machine->Damage(m_machine->RubLba(name, false, rub)); }
void ParityFiles::reboot() {
  m_machine->Halt();
  m_machine->Boot();
}
void ParityFiles::clearFaults() { m_machine->Drive().ClearFaults(); }
void ParityFiles::readOnce() { utillib_test::SetReadRetry(0); }
uint32_t ParityFiles::rubBytes() const { return m_machine->rub(); }
uint32_t ParityFiles::parityRubs() const { return m_machine->ParityRubs(); }
const std::filesystem::path& ParityFiles::root() const { return m_machine->root(); }
std::string ParityFiles::md5(const Bytes& bytes) { return utillib_test::Md5(bytes); }
ParityFiles::Bytes ParityFiles::readVolumeFile(const std::u16string& path) { return utillib_test::ReadVolumeFile(path); }
ParityFiles::Bytes ParityFiles::pattern(size_t size, uint32_t seed) { return writer_testing::Pattern(size, seed); }

}  // namespace utility_test

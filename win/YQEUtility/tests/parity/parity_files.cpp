#include "parity_files.h"

#include "machine/parity_cartridge.h"

namespace utility_test {

class ParityFiles::Machine : public utillib_test::ParityCartridge {
 public:
  Machine() { medium_ = 0xE2; }  // a K12 unit, which the Utility lists
  void start() { SetUp(); }
  void stop() { TearDown(); }
  void TestBody() override {}
  using ParityCartridge::Damage;
  using ParityCartridge::Drive;
  using ParityCartridge::ParityRubs;
  using ParityCartridge::RubLba;
  using ParityCartridge::WriteAndRemount;
  uint32_t rub() const { return rub_; }
  const std::filesystem::path& root() const { return machine_.root(); }
};

ParityFiles::ParityFiles() : m_machine(std::make_unique<Machine>()) { m_machine->start(); }
ParityFiles::~ParityFiles() {
  utillib_test::SetReadRetry(std::nullopt);
  m_machine->stop();
}
void ParityFiles::write(const std::map<std::u16string, Bytes>& files) { m_machine->WriteAndRemount(files); }
void ParityFiles::damage(const std::u16string& name, uint64_t rub) { m_machine->Damage(m_machine->RubLba(name, false, rub)); }
void ParityFiles::clearFaults() { m_machine->Drive().ClearFaults(); }
void ParityFiles::readOnce() { utillib_test::SetReadRetry(0); }
uint32_t ParityFiles::rubBytes() const { return m_machine->rub(); }
uint32_t ParityFiles::parityRubs() const { return m_machine->ParityRubs(); }
const std::filesystem::path& ParityFiles::root() const { return m_machine->root(); }
std::string ParityFiles::md5(const Bytes& bytes) { return utillib_test::Md5(bytes); }
ParityFiles::Bytes ParityFiles::pattern(size_t size, uint32_t seed) { return writer_testing::Pattern(size, seed); }

}  // namespace utility_test

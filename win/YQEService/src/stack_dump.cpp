#include "stack_dump.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace YQEServiceGlobal {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
constexpr uint64_t kRedZone = 128;  // below the stack pointer, a leaf function's own
uint64_t StackPointer(const user_regs_struct& regs) { return regs.rsp; }
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
constexpr uint64_t kRedZone = 0;
uint64_t StackPointer(const user_regs_struct& regs) { return regs.sp; }
#else
#error "stack dumps are written for x86-64 and AArch64"
#endif

static_assert(sizeof(elf_gregset_t) == sizeof(user_regs_struct));

constexpr size_t kMaxRanges = 60000;      // program headers stay below the 16-bit count
constexpr size_t kMaxLoadedObjects = 4096;
constexpr size_t kMaxNameBytes = 4096;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Mapping {
  uint64_t start = 0, end = 0, offset = 0;
  bool read = false, write = false;
  std::string path;
};

std::vector<Mapping> Mappings(pid_t pid) {
  std::vector<Mapping> list;
  std::istringstream lines(ReadText("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(lines, line);) {
    Mapping m;
    char perms[5] = {};
    int nameAt = 0;
    if (sscanf(line.c_str(), "%lx-%lx %4s %lx %*x:%*x %*u %n", &m.start, &m.end, perms, &m.offset, &nameAt) < 4) {
      continue;
    }
    m.read = perms[0] == 'r';
    m.write = perms[1] == 'w';
    m.path = line.substr(static_cast<size_t>(nameAt));
    list.push_back(std::move(m));
  }
  return list;  // the kernel lists them by address
}

const Mapping* MappingAt(const std::vector<Mapping>& maps, uint64_t address) {
  auto it = std::upper_bound(maps.begin(), maps.end(), address,
                             [](uint64_t a, const Mapping& m) { return a < m.start; });
  if (it == maps.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

// Memory a pointer's window may take: readable, not a device's, and not what gdb reads from the
// programs' files (their code and read-only data).
bool Pointable(const Mapping& m) {
  if (!m.read) return false;
  if (m.path.rfind("[vvar", 0) == 0 || m.path.rfind("[vsyscall", 0) == 0 || m.path.rfind("/dev/", 0) == 0) {
    return false;
  }
  return m.write || m.path.empty() || m.path[0] != '/';
}

// Address ranges kept merged, with their total size held within a budget.
class RangeSet {
 public:
  explicit RangeSet(uint64_t budget) : budget_(budget) {}

  // Adds [start, end) unless that takes the set past its budget.
  bool Add(uint64_t start, uint64_t end) {
    if (start >= end) return true;
    auto it = ranges_.upper_bound(start);
    if (it != ranges_.begin() && std::prev(it)->second >= start) --it;
    uint64_t covered = 0;
    for (auto o = it; o != ranges_.end() && o->first <= end; ++o) {
      covered += std::min(end, o->second) - std::max(start, o->first);
    }
    const uint64_t growth = end - start - covered;
    if (total_ + growth > budget_ || (growth && ranges_.size() >= kMaxRanges)) return false;
    while (it != ranges_.end() && it->first <= end) {
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_[start] = end;
    total_ += growth;
    return true;
  }
  const std::map<uint64_t, uint64_t>& ranges() const { return ranges_; }

 private:
  uint64_t budget_;
  uint64_t total_ = 0;
  std::map<uint64_t, uint64_t> ranges_;
};

struct Thread {
  pid_t tid = 0;
  int pendingSignal = 0;  // the signal it stopped with, handed back on the detach
  elf_gregset_t regs{};
  bool fpValid = false;
  elf_fpregset_t fp{};
};

std::vector<pid_t> TaskIds(pid_t pid) {
  std::vector<pid_t> ids;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return ids;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.push_back(static_cast<pid_t>(atoi(e->d_name)));
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Every thread of the process stopped under ptrace while this lives; each goes on when it ends.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) {
    // A thread started while the others were being stopped shows up in the next round.
    for (bool added = true; added;) {
      added = false;
      for (pid_t tid : TaskIds(pid)) {
        if (std::any_of(threads_.begin(), threads_.end(), [&](const Thread& t) { return t.tid == tid; })) continue;
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
          if (errno == ESRCH) continue;  // ended meanwhile
          error_ = errno;
          return;
        }
        int status = 0;
        if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || waitpid(tid, &status, __WALL) != tid ||
            !WIFSTOPPED(status)) {
          ptrace(PTRACE_DETACH, tid, nullptr, nullptr);  // ended meanwhile, or never stopped: let it go
          continue;
        }
        Thread thread;
        thread.tid = tid;
        if (status >> 16 != PTRACE_EVENT_STOP) thread.pendingSignal = WSTOPSIG(status);
        threads_.push_back(std::move(thread));
        added = true;
      }
    }
    if (threads_.empty()) error_ = ESRCH;
  }
  ~StoppedProcess() {
    for (const Thread& t : threads_) {
      ptrace(PTRACE_DETACH, t.tid, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(t.pendingSignal)));
    }
  }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

  int error() const { return error_; }
  std::vector<Thread>& threads() { return threads_; }

 private:
  std::vector<Thread> threads_;
  int error_ = 0;
};

bool RegSet(pid_t tid, unsigned type, void* buffer, size_t* size) {
  iovec iov{buffer, *size};
  if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(static_cast<uintptr_t>(type)), &iov) != 0) return false;
  *size = iov.iov_len;
  return true;
}

bool ReadRegisters(Thread& t) {
  size_t size = sizeof t.regs;
  if (!RegSet(t.tid, NT_PRSTATUS, &t.regs, &size) || size != sizeof t.regs) return false;
  size = sizeof t.fp;
  // The floating-point and vector registers of the base set: the extended state's layout differs
  // between processors, and gdb reads only the one layout it knows.
  t.fpValid = RegSet(t.tid, NT_PRFPREG, &t.fp, &size) && size == sizeof t.fp;
  return true;
}

// The process's memory as ptrace lets its tracer read it.
class Memory {
 public:
  explicit Memory(pid_t pid) : fd_(open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Memory() {
    if (fd_ >= 0) close(fd_);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Up to `size` bytes from `address`: fewer where the readable memory ends.
  std::string Read(uint64_t address, uint64_t size) const {
    std::string data(size, '\0');
    size_t got = 0;
    while (got < size) {
      const ssize_t n = pread(fd_, data.data() + got, size - got, static_cast<off_t>(address + got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
  }
  template <typename T>
  bool ReadValue(uint64_t address, T* value) const {
    const std::string data = Read(address, sizeof(T));
    if (data.size() != sizeof(T)) return false;
    memcpy(value, data.data(), sizeof(T));
    return true;
  }

 private:
  int fd_;
};

std::map<uint64_t, uint64_t> AuxVector(const std::string& raw) {
  std::map<uint64_t, uint64_t> aux;
  for (size_t at = 0; at + 16 <= raw.size(); at += 16) {
    uint64_t pair[2];
    memcpy(pair, raw.data() + at, sizeof pair);
    if (pair[0] == AT_NULL) break;
    aux[pair[0]] = pair[1];
  }
  return aux;
}

// What gdb reads to find the loaded objects: the program's headers and dynamic section (whose
// DT_DEBUG entry names the dynamic linker's list), that list's head, its entries and their names.
void AddLoadedObjects(const Memory& memory, const std::map<uint64_t, uint64_t>& aux, RangeSet& keep) {
  const auto at = [&](uint64_t type) { auto it = aux.find(type); return it == aux.end() ? 0 : it->second; };
  const uint64_t phdrAddress = at(AT_PHDR), count = at(AT_PHNUM);
  if (!phdrAddress || !count || count > 256) return;
  keep.Add(phdrAddress, phdrAddress + count * sizeof(Elf64_Phdr));
  const std::string raw = memory.Read(phdrAddress, count * sizeof(Elf64_Phdr));
  std::vector<Elf64_Phdr> phdrs(raw.size() / sizeof(Elf64_Phdr));
  memcpy(phdrs.data(), raw.data(), phdrs.size() * sizeof(Elf64_Phdr));
  uint64_t bias = 0;
  for (const Elf64_Phdr& p : phdrs) {
    if (p.p_type == PT_PHDR) bias = phdrAddress - p.p_vaddr;
  }
  uint64_t debug = 0;
  for (const Elf64_Phdr& p : phdrs) {
    if (p.p_type != PT_DYNAMIC) continue;
    keep.Add(bias + p.p_vaddr, bias + p.p_vaddr + p.p_memsz);
    const std::string dynamic = memory.Read(bias + p.p_vaddr, p.p_memsz);
    for (size_t i = 0; i + sizeof(Elf64_Dyn) <= dynamic.size(); i += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      memcpy(&entry, dynamic.data() + i, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_DEBUG) debug = entry.d_un.d_ptr;
    }
  }
  r_debug head{};
  if (!debug || !memory.ReadValue(debug, &head)) return;
  keep.Add(debug, debug + sizeof head);
  uint64_t node = reinterpret_cast<uintptr_t>(head.r_map);
  for (size_t n = 0; node && n < kMaxLoadedObjects; ++n) {
    link_map entry{};
    if (!memory.ReadValue(node, &entry)) break;
    keep.Add(node, node + sizeof entry);
    const uint64_t name = reinterpret_cast<uintptr_t>(entry.l_name);
    const std::string text = name ? memory.Read(name, kMaxNameBytes) : std::string();
    const size_t end = text.find('\0');
    if (end != std::string::npos) keep.Add(name, name + end + 1);
    node = reinterpret_cast<uintptr_t>(entry.l_next);
  }
}

// The memory the dump keeps: the stacks, the objects the dynamic linker lists, the vDSO (gdb reads
// its symbols from memory), then a window around each address a stack word or a register holds.
RangeSet MemoryToKeep(const Memory& memory, const std::vector<Mapping>& maps, const std::vector<Thread>& threads,
                      const std::map<uint64_t, uint64_t>& aux, const StackDumpLimits& limits) {
  RangeSet keep(limits.maxBytes);
  std::vector<std::pair<uint64_t, uint64_t>> stacks;
  for (const Thread& t : threads) {
    user_regs_struct regs;
    memcpy(&regs, &t.regs, sizeof regs);
    const uint64_t sp = StackPointer(regs);
    const Mapping* m = MappingAt(maps, sp);
    if (!m || !m->read) continue;
    const uint64_t start = std::max(m->start, sp > kRedZone ? (sp - kRedZone) & ~uint64_t{15} : 0);
    const uint64_t end = std::min(m->end, start + limits.stackBytes);
    if (keep.Add(start, end)) stacks.emplace_back(start, end);
  }
  AddLoadedObjects(memory, aux, keep);
  for (const Mapping& m : maps) {
    if (m.path == "[vdso]") keep.Add(m.start, m.end);
  }
  const auto window = [&](uint64_t address) {
    const Mapping* m = MappingAt(maps, address);
    if (!m || !Pointable(*m)) return;
    keep.Add(address - std::min(limits.windowBefore, address - m->start),
             address + std::min(limits.windowAfter, m->end - address));
  };
  for (const Thread& t : threads) {
    uint64_t words[sizeof t.regs / 8];
    memcpy(words, &t.regs, sizeof words);
    for (uint64_t w : words) window(w);
  }
  for (const auto& [start, end] : stacks) {
    const std::string data = memory.Read(start, end - start);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t word;
      memcpy(&word, data.data() + i, 8);
      window(word);
    }
  }
  return keep;
}

// The process-wide facts of the dump's process-information note, from /proc.
struct ProcessFacts {
  char state = 'R';
  int ppid = 0, pgrp = 0, session = 0, nice = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string comm, args;
};

ProcessFacts Facts(pid_t pid) {
  ProcessFacts f;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = ReadText(proc + "/stat");
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    f.comm = stat.substr(open + 1, close - open - 1);
    long fields[16] = {};
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime priority nice
    sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %ld", &f.state,
           &fields[0], &fields[1], &fields[2], &fields[3]);
    f.ppid = static_cast<int>(fields[0]);
    f.pgrp = static_cast<int>(fields[1]);
    f.session = static_cast<int>(fields[2]);
    f.nice = static_cast<int>(fields[3]);
  }
  f.args = ReadText(proc + "/cmdline");
  std::replace(f.args.begin(), f.args.end(), '\0', ' ');
  while (!f.args.empty() && f.args.back() == ' ') f.args.pop_back();
  struct stat info{};
  if (::stat(proc.c_str(), &info) == 0) {
    f.uid = info.st_uid;
    f.gid = info.st_gid;
  }
  return f;
}

void AddNote(std::string& notes, const char* name, uint32_t type, const void* desc, size_t size) {
  const auto pad = [&notes] { notes.resize((notes.size() + 3) & ~size_t{3}, '\0'); };
  Elf64_Nhdr header{static_cast<Elf64_Word>(strlen(name) + 1), static_cast<Elf64_Word>(size), type};
  notes.append(reinterpret_cast<const char*>(&header), sizeof header);
  notes.append(name, header.n_namesz);
  pad();
  notes.append(static_cast<const char*>(desc), size);
  pad();
}

std::string Notes(pid_t pid, const std::vector<Thread>& threads, const std::vector<Mapping>& maps,
                  const std::string& auxRaw) {
  const ProcessFacts facts = Facts(pid);
  std::string notes;
  bool first = true;
  for (const Thread& t : threads) {
    elf_prstatus status{};
    status.pr_pid = t.tid;
    status.pr_ppid = facts.ppid;
    status.pr_pgrp = facts.pgrp;
    status.pr_sid = facts.session;
    memcpy(&status.pr_reg, &t.regs, sizeof status.pr_reg);
    status.pr_fpvalid = t.fpValid;
    AddNote(notes, "CORE", NT_PRSTATUS, &status, sizeof status);
    if (first) {  // the process's own notes follow its first thread's, as in the kernel's cores
      first = false;
      elf_prpsinfo info{};
      info.pr_state = facts.state;
      info.pr_sname = facts.state;
      info.pr_zomb = facts.state == 'Z';
      info.pr_nice = static_cast<char>(facts.nice);
      info.pr_uid = facts.uid;
      info.pr_gid = facts.gid;
      info.pr_pid = pid;
      info.pr_ppid = facts.ppid;
      info.pr_pgrp = facts.pgrp;
      info.pr_sid = facts.session;
      strncpy(info.pr_fname, facts.comm.c_str(), sizeof info.pr_fname - 1);
      strncpy(info.pr_psargs, facts.args.c_str(), sizeof info.pr_psargs - 1);
      AddNote(notes, "CORE", NT_PRPSINFO, &info, sizeof info);
      AddNote(notes, "CORE", NT_AUXV, auxRaw.data(), auxRaw.size());
      // The module list: every file the process maps, where, and from which page of the file.
      std::string files, names;
      uint64_t count = 0;
      const auto put = [&files](uint64_t v) { files.append(reinterpret_cast<const char*>(&v), sizeof v); };
      for (const Mapping& m : maps) {
        if (m.path.empty() || m.path[0] != '/') continue;
        ++count;
        names.append(m.path).push_back('\0');
      }
      put(count);
      put(static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
      for (const Mapping& m : maps) {
        if (m.path.empty() || m.path[0] != '/') continue;
        put(m.start);
        put(m.end);
        put(m.offset / static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
      }
      files += names;
      AddNote(notes, "CORE", NT_FILE, files.data(), files.size());
    }
    if (t.fpValid) AddNote(notes, "CORE", NT_PRFPREG, &t.fp, sizeof t.fp);
  }
  return notes;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Segment {
  uint64_t address;
  std::string data;
  bool write;
};

std::string CoreHeaders(const std::string& notes, const std::vector<Segment>& segments,
                        const std::vector<Mapping>& maps) {
  Elf64_Ehdr ehdr{};
  memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS64;
  ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_ident[EI_OSABI] = ELFOSABI_NONE;
  ehdr.e_type = ET_CORE;
  ehdr.e_machine = kMachine;
  ehdr.e_version = EV_CURRENT;
  ehdr.e_phoff = sizeof ehdr;
  ehdr.e_ehsize = sizeof ehdr;
  ehdr.e_phentsize = sizeof(Elf64_Phdr);
  ehdr.e_phnum = static_cast<Elf64_Half>(segments.size() + 1);
  std::string out(reinterpret_cast<const char*>(&ehdr), sizeof ehdr);
  uint64_t offset = sizeof ehdr + ehdr.e_phnum * sizeof(Elf64_Phdr);
  Elf64_Phdr note{};
  note.p_type = PT_NOTE;
  note.p_offset = offset;
  note.p_filesz = notes.size();
  note.p_align = 4;
  out.append(reinterpret_cast<const char*>(&note), sizeof note);
  offset += notes.size();
  for (const Segment& s : segments) {
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_offset = offset;
    load.p_vaddr = s.address;
    load.p_filesz = load.p_memsz = s.data.size();
    const Mapping* m = MappingAt(maps, s.address);
    load.p_flags = PF_R | (s.write ? PF_W : 0) | (m && m->path == "[vdso]" ? PF_X : 0);
    load.p_align = 1;
    out.append(reinterpret_cast<const char*>(&load), sizeof load);
    offset += s.data.size();
  }
  return out;
}

}  // namespace

StackDumpOutcome WriteStackDump(pid_t pid, int out, const StackDumpLimits& limits) {
  StackDumpOutcome outcome;
  std::vector<Thread> threads;
  std::vector<Mapping> maps;
  std::vector<Segment> segments;
  std::string auxRaw;
  {
    StoppedProcess stopped(pid);
    if (stopped.error()) {
      outcome.error = std::string("ptrace: ") + strerror(stopped.error());
      return outcome;
    }
    threads = stopped.threads();
    // The thread the process is named after comes first: gdb shows it as thread 1.
    std::stable_partition(threads.begin(), threads.end(), [pid](const Thread& t) { return t.tid == pid; });
    threads.erase(std::remove_if(threads.begin(), threads.end(), [](Thread& t) { return !ReadRegisters(t); }),
                  threads.end());
    maps = Mappings(pid);
    auxRaw = ReadText("/proc/" + std::to_string(pid) + "/auxv");
    const Memory memory(pid);
    const RangeSet keep = MemoryToKeep(memory, maps, threads, AuxVector(auxRaw), limits);
    for (const auto& [start, end] : keep.ranges()) {
      Segment s{start, memory.Read(start, end - start), false};
      const Mapping* m = MappingAt(maps, start);
      s.write = m && m->write;
      if (!s.data.empty()) segments.push_back(std::move(s));
    }
  }
  if (threads.empty()) {
    outcome.error = "no thread's registers could be read";
    return outcome;
  }
  const std::string notes = Notes(pid, threads, maps, auxRaw);
  const std::string headers = CoreHeaders(notes, segments, maps);
  bool ok = WriteAll(out, headers.data(), headers.size()) && WriteAll(out, notes.data(), notes.size());
  for (const Segment& s : segments) {
    ok = ok && WriteAll(out, s.data.data(), s.data.size());
    outcome.bytes += s.data.size();
  }
  if (!ok) {
    outcome.error = std::string("write: ") + strerror(errno);
    return outcome;
  }
  outcome.ok = true;
  outcome.threads = threads.size();
  return outcome;
}

}  // namespace YQEServiceGlobal

// The core against an independent Cortex-M: the comparison program (programs/compare.c) runs each
// of its cases on this emulator and on QEMU (qemu-system-arm, a black box: the program prints what
// it recorded through semihosting), and every field is compared. QEMU's netduinoplus2 (a
// Cortex-M4, flash and SRAM where this chip has them) runs the very image the emulator runs;
// mps2-an505 (a Cortex-M33) runs the same source linked for its memory. The differences known and
// explained are listed below with their reasons; any other one fails the test.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Emulator/program_fixture.h"

extern char** environ;

namespace emu {
namespace {

using test::Program;

enum Field : uint32_t {
#define FIELD(name, what) name,
#include "tests/Emulator/programs/compare_fields.h"
#undef FIELD
};

struct FieldName {
  const char* name;
  const char* what;
};
constexpr FieldName kFieldNames[] = {
#define FIELD(name, what) {#name, what},
#include "tests/Emulator/programs/compare_fields.h"
#undef FIELD
};

std::string Describe(uint32_t field) {
  if (field >= std::size(kFieldNames)) {
    return "field " + std::to_string(field);
  }
  return std::string(kFieldNames[field].name) + " (" + kFieldNames[field].what + ")";
}

// The program's cases, by test_mode.
constexpr const char* kModes[] = {
    nullptr,         "frame",         "priorities",    "faultmask-from-handler",
    "faultmask-nmi", "pending-order", "svc-masked",    "wfi-masked",
    "wfi-tick-loop", "process-stack", "scr",           "stir",
    "lazy-stacking", "fpu-off",       "sleep-on-exit", "preemption",
    "svc-taken",
};

struct Machine {
  const char* name;      // QEMU's -M
  const char* qemu_elf;  // the build QEMU runs
  const char* our_elf;   // the build the emulator runs
  uint32_t ram;          // where the QEMU build's RAM starts
};
constexpr Machine kMachines[] = {
    {"netduinoplus2", "compare_m4", "compare_m4", 0x20000000},
    {"mps2-an505", "compare_an505", "compare_m33", 0x38000000},  // SSRAM2, Secure alias
};

// What QEMU does otherwise than this chip, and why. machine nullptr: on both machines.
struct Expected {
  const char* machine;
  const char* mode;
  Field field;
  const char* reason;
};
const Expected kExpected[] = {
    {nullptr, "frame", kFramePc,
     "QEMU takes the pended interrupt at the end of its translation block, after the DSB and ISB "
     "that follow the store; the emulator takes it before the next instruction. The architecture "
     "allows either: the interrupt must be taken by the ISB."},
    {nullptr, "priorities", kPriorityReadBack,
     "QEMU's NVIC implements all 8 priority bits on both machines; this chip implements 4."},
    {nullptr, "priorities", kBasepriReadBack, "8 priority bits in QEMU: BASEPRI keeps 0x05."},
    {nullptr, "priorities", kBasepriLowBitsTaken,
     "8 priority bits in QEMU: BASEPRI 0x05 masks priority 0xFF there."},
    {nullptr, "scr", kScrReadBack,
     "QEMU does not implement deep sleep: SLEEPDEEP is RAZ/WI there, the chip keeps it."},
    {nullptr, "sleep-on-exit", kSleptBetweenTicks,
     "QEMU does not sleep on exit (it takes ignoring SLEEPONEXIT as permitted); the chip does, and "
     "so does the emulator."},
    {"netduinoplus2", "lazy-stacking", kFpccrReset,
     "Armv7-M has no Security Extension: no FPCCR.S, which this Secure core has set."},
    {"netduinoplus2", "lazy-stacking", kFpccrInHandler, "no FPCCR.S on Armv7-M"},
    {"netduinoplus2", "lazy-stacking", kLazyFpccrAfterUse, "no FPCCR.S on Armv7-M"},
};

using Records = std::map<uint32_t, uint32_t>;  // field -> value

std::string Path(const std::string& elf) { return test::ProgramPath(elf); }

// `ending` says how the run ended when it was by a fault.
Records OnEmulator(const std::string& elf, uint32_t mode, std::string& ending) {
  Program p(elf, mode);
  EXPECT_EQ(p.Address("test_mode"), Memory::kSramBase);
  EXPECT_EQ(p.Address("report"), Memory::kSramBase + 4);
  const RunResult r = p.Run(kSecond);
  Records records;
  const uint32_t count = p.Peek("record_count");
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    records[p.Peek("records", 2 * i)] = p.Peek("records", 2 * i + 1);
  }
  if (r.ending == Ending::kFault) {
    // The emulator ends the run at a fault where the chip enters the handler: what the handler
    // would have recorded is in the fault report and the status registers.
    const bool hard = r.fault->message.rfind("HardFault", 0) == 0;
    records[kFaultIpsr] = hard ? exc::kHardFault : 0;
    records[kFaultCfsr] = p.core().scb().Cfsr();
    records[kFaultHfsr] = p.core().scb().Hfsr();
    ending = " (the emulator's run ended: " + r.fault->message + ")";
  } else {
    EXPECT_EQ(r.ending, Ending::kIdle) << elf << " mode " << mode << " did not end in its idle";
  }
  return records;
}

// Runs argv, returns its exit status and what it wrote to stdout and stderr.
std::pair<int, std::string> Spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) {
    return {-1, "no pipe"};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; err == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (err != 0 || waitpid(pid, &status, 0) != pid) {
    return {-1, "cannot run " + args[0]};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string HexArg(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

std::optional<Records> OnQemu(const Machine& m, uint32_t mode, std::string& log) {
  // The mode and the report flag are the first two words of RAM in every build (checked on the
  // emulator's builds, the ones the emulator's loader accepts).
  const uint32_t test_mode = m.ram;
  const uint32_t report = m.ram + 4;
  const auto [status, out] =
      Spawn({"timeout", "20", EMU_QEMU_ARM, "-M", m.name, "-display", "none", "-serial", "null",
             "-monitor", "none", "-semihosting-config", "enable=on,target=native", "-kernel",
             Path(m.qemu_elf), "-device",
             "loader,addr=" + HexArg(test_mode) + ",data=" + std::to_string(mode) + ",data-len=4",
             "-device", "loader,addr=" + HexArg(report) + ",data=1,data-len=4"});
  log = out;
  if (status != 0) {
    return std::nullopt;
  }
  Records records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    unsigned field = 0;
    unsigned value = 0;
    if (std::sscanf(line.c_str(), "%8x %8x", &field, &value) == 2) {
      records[field] = value;
    }
  }
  return records;
}

const Expected* Explained(const Machine& m, const std::string& mode, uint32_t field) {
  for (const Expected& e : kExpected) {
    if ((e.machine == nullptr || m.name == std::string(e.machine)) && mode == e.mode &&
        e.field == field) {
      return &e;
    }
  }
  return nullptr;
}

std::string Value(const Records& r, uint32_t field) {
  const auto it = r.find(field);
  return it == r.end() ? "absent" : HexArg(it->second);
}

TEST(CompareWithQemu, EveryFieldAgreesButTheDifferencesExplained) {
  SKIP_WITHOUT_PROGRAMS();
  if (std::string(EMU_QEMU_ARM).empty()) {
    GTEST_SKIP() << "no qemu-system-arm: nothing to compare with";
  }
  struct Run {
    const Machine* machine;
    uint32_t mode;
    std::future<std::optional<Records>> qemu;
    std::string log;
  };
  // QEMU's runs in parallel (each is mostly start-up), the emulator's meanwhile.
  std::vector<Run> runs;
  for (const Machine& m : kMachines) {
    for (uint32_t mode = 1; mode < std::size(kModes); ++mode) {
      runs.push_back(Run{&m, mode, {}, {}});
    }
  }
  // A few QEMUs at a time, started ahead of the comparison that needs them.
  constexpr size_t kAhead = 4;
  const auto start = [&](size_t i) {
    if (i < runs.size()) {
      Run& r = runs[i];
      r.qemu = std::async(std::launch::async, [&r] { return OnQemu(*r.machine, r.mode, r.log); });
    }
  };
  for (size_t i = 0; i < kAhead; ++i) {
    start(i);
  }
  std::vector<std::string> unexpected;
  std::vector<const Expected*> seen;
  for (size_t i = 0; i < runs.size(); ++i) {
    start(i + kAhead);
    Run& r = runs[i];
    const std::string mode = kModes[r.mode];
    std::string ending;
    const Records ours = OnEmulator(r.machine->our_elf, r.mode, ending);
    const std::optional<Records> theirs = r.qemu.get();
    if (!theirs) {
      ADD_FAILURE() << r.machine->name << " " << mode << ": QEMU failed: " << r.log;
      continue;
    }
    EXPECT_FALSE(theirs->empty()) << r.machine->name << " " << mode << " recorded nothing";
    Records all = ours;
    all.insert(theirs->begin(), theirs->end());
    for (const auto& [field, value] : all) {
      const std::string a = Value(ours, field);
      const std::string b = Value(*theirs, field);
      if (a == b) {
        continue;
      }
      if (const Expected* e = Explained(*r.machine, mode, field)) {
        seen.push_back(e);
        continue;
      }
      unexpected.push_back(std::string(r.machine->name) + " " + mode + ": " + Describe(field) +
                           ": emulator " + a + ", QEMU " + b + ending);
    }
  }
  for (const Expected& e : kExpected) {
    if (std::find(seen.begin(), seen.end(), &e) == seen.end()) {
      std::printf("expected difference not seen (QEMU may have changed): %s %s %s\n",
                  e.machine ? e.machine : "both", e.mode, Describe(e.field).c_str());
    }
  }
  std::string listed;
  for (const std::string& u : unexpected) {
    listed += "\n  " + u;
  }
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " differences not explained:" << listed;
}

}  // namespace
}  // namespace emu

#include "Emulator/debug/gdb_server.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Emulator/debug/target_description.h"
#include "Emulator/wba52/register_dump.h"

namespace emu::debug {

namespace {

constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;

std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof(text), "%02x", value & 0xFFU);
  return text;
}

std::string HexNumber(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%" PRIx64, value);
  return text;
}

// Little-endian bytes of the low `bits` of value.
std::string LittleEndian(uint64_t value, int bits) {
  std::string bytes;
  for (int i = 0; i < bits / 8; ++i) {
    bytes.push_back(static_cast<char>(value >> (8 * i)));
  }
  return bytes;
}

uint64_t FromLittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = value << 8 | static_cast<uint8_t>(bytes[i]);
  }
  return value;
}

// "ADDR,LEN" (followed by `end`, or the packet's end).
bool ParseRange(std::string_view text, uint64_t* address, uint64_t* length) {
  const std::size_t comma = text.find(',');
  return comma != std::string_view::npos && ParseHex(text.substr(0, comma), address) &&
         ParseHex(text.substr(comma + 1), length);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

constexpr const char* kMonitorHelp =
    "monitor time                  device time and instructions executed since power-on\n"
    "monitor registers [MODEL]     the modelled registers (of MODEL only, e.g. USART1), read\n"
    "                              without side effects\n"
    "monitor reset                 power-on reset of the whole bench\n"
    "monitor break time SECONDS    stop as device time reaches SECONDS\n"
    "monitor break LINE            stop as the trace would print LINE: USART1 < TEXT,\n"
    "                              USART1 > TEXT, LPUART1 > TEXT, PB15 1, EG91 off\n"
    "monitor breaks                the monitor breaks, numbered\n"
    "monitor delete N              remove monitor break N\n"
    "monitor help                  this list\n";

}  // namespace

GdbServer::GdbServer(std::unique_ptr<RspConnection> connection, CortexM33& core)
    : connection_(std::move(connection)), core_(core) {}

GdbServer::~GdbServer() {
  if (watched_) {
    watched_->RemoveObserver(&watch_);
  }
}

// ----- the session

GdbServer::Outcome GdbServer::Run(Nanos limit) {
  if (!attached_ && connection_) {
    std::fprintf(stderr, "lte-sim: waiting for the debugger on %s\n",
                 connection_->Where().rfind("unix:", 0) == 0
                     ? connection_->Where().c_str()
                     : ("127.0.0.1:" + connection_->Where()).c_str());
    std::string error;
    if (!connection_->Accept(&error)) {
      return Outcome{Outcome::How::kLost, RunResult{Ending::kTimeLimit, std::nullopt}, error};
    }
    attached_ = true;
    core_.SetHaltPoll([this] { return PollInterrupt(); });
  }
  for (;;) {
    Resume resume = Resume::kNone;
    while (attached_ && resume == Resume::kNone) {
      const std::optional<std::string> packet = NextPacket();
      if (!packet) {
        return Outcome{Outcome::How::kLost, RunResult{Ending::kTimeLimit, std::nullopt},
                       "the debugger went away"};
      }
      resume = Handle(*packet);
    }
    if (resume == Resume::kKill) {
      connection_->Close();
      return Outcome{Outcome::How::kKilled, RunResult{Ending::kTimeLimit, std::nullopt}, {}};
    }
    if (resume == Resume::kDetach) {
      Detach();
    }
    interrupted_ = false;
    ArmBenchBreaks();
    limit_ = limit;
    const uint64_t from = core_.Instructions();
    const RunResult result = from < furthest_ ? RunAgain(resume, limit) : RunOnce(resume, limit);
    NoteHalt(result, from, resume);
    if (lost_) {
      return Outcome{Outcome::How::kLost, result, "the debugger went away"};
    }
    if (result.ending != Ending::kHalted) {
      return Outcome{Outcome::How::kEnded, result, {}};
    }
    if (attached_) {
      if (result.halt->why == Halt::Why::kTime) {
        ReportBenchBreak();
      }
      if (result.halt->why == Halt::Why::kBench) {
        ReportLineBreak();
      }
      Reply(StopReply(*result.halt));
    }
  }
}

RunResult GdbServer::RunOnce(Resume resume, Nanos limit) {
  if (resume == Resume::kStep || resume == Resume::kRange) {
    core_.Step();
  }
  RunResult result = core_.Run(limit);
  // Range stepping: on while the steps stay in the range, so that `next` costs one round trip.
  while (resume == Resume::kRange && result.ending == Ending::kHalted &&
         result.halt->why == Halt::Why::kStep && core_.Pc() >= range_begin_ &&
         core_.Pc() < range_end_ && !interrupted_) {
    core_.Step();
    result = core_.Run(limit);
  }
  return result;
}

void GdbServer::ReportExit(int status) {
  if (attached_) {
    Reply("W" + Hex2(static_cast<unsigned>(status)));
    attached_ = false;
  }
  if (connection_) {
    connection_->Close();
  }
}

void GdbServer::Detach() {
  for (const Breakpoint& b : breakpoints_) {
    core_.SetBreakpoint(b.address, false);
  }
  breakpoints_.clear();
  core_.ClearWatchpoints();
  core_.SetHaltPoll(nullptr);
  watch_.RemoveAll();
  connection_->Close();
  attached_ = false;
}

std::optional<std::string> GdbServer::NextPacket() {
  for (;;) {
    while (reader_.HasEvent()) {
      RspEvent e = reader_.Next();
      switch (e.kind) {
        case RspEvent::Kind::kPacket:
          if (acks_) {
            connection_->Write("+");
          }
          return std::move(e.payload);
        case RspEvent::Kind::kBadChecksum:
        case RspEvent::Kind::kOversized:
          connection_->Write("-");  // GDB sends it again (an oversized one, in smaller parts)
          break;
        case RspEvent::Kind::kInterrupt:  // already halted: the stop is reported as it stands
        case RspEvent::Kind::kAck:
        case RspEvent::Kind::kNak:
          break;
      }
    }
    bool closed = false;
    const std::string bytes = connection_->Read(-1, &closed);
    if (closed) {
      lost_ = true;
      return std::nullopt;
    }
    reader_.Feed(bytes);
  }
}

// Between slices while the image runs: the debugger's interrupt (Ctrl-C), or its going away.
bool GdbServer::PollInterrupt() {
  bool closed = false;
  reader_.Feed(connection_->Read(0, &closed));
  if (closed) {
    lost_ = true;
    return true;
  }
  std::deque<RspEvent> kept;
  bool interrupt = false;
  while (reader_.HasEvent()) {
    RspEvent e = reader_.Next();
    if (e.kind == RspEvent::Kind::kInterrupt) {
      interrupt = true;
    } else if (e.kind == RspEvent::Kind::kPacket) {
      kept.push_back(std::move(e));  // answered once halted
    }
  }
  for (RspEvent& e : kept) {
    reader_.Feed(FramePacket(e.payload));
  }
  interrupted_ = interrupted_ || interrupt;
  return interrupt;
}

void GdbServer::Reply(std::string_view payload) {
  if (!connection_->Write(FramePacket(payload))) {
    lost_ = true;
  }
}

void GdbServer::Output(std::string_view text) { Reply("O" + ToHex(text)); }

std::string GdbServer::StopReply(const Halt& halt) const {
  switch (halt.why) {
    case Halt::Why::kBreakpoint: {
      const auto b = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                  [&](const Breakpoint& x) { return x.address == core_.Pc(); });
      const bool hardware = b != breakpoints_.end() && b->hardware;
      return "T" + Hex2(kSigTrap) + (hardware ? "hwbreak:;" : "swbreak:;");
    }
    case Halt::Why::kWatch: {
      const char* kind = halt.kind == WatchKind::kWrite  ? "watch"
                         : halt.kind == WatchKind::kRead ? "rwatch"
                                                         : "awatch";
      return "T" + Hex2(kSigTrap) + kind + ":" + HexNumber(halt.address) + ";";
    }
    case Halt::Why::kRequest:
      return "T" + Hex2(kSigInt);
    case Halt::Why::kStep:
    case Halt::Why::kPosition:
    case Halt::Why::kTime:
    case Halt::Why::kBench:
      break;
  }
  return "T" + Hex2(kSigTrap);
}

// ----- packets

GdbServer::Resume GdbServer::Handle(const std::string& packet) {
  const std::string_view p = packet;
  uint64_t a = 0;
  uint64_t b = 0;
  if (p.empty()) {
    Reply("");
    return Resume::kNone;
  }
  switch (p[0]) {
    case '?':
      Reply("T" + Hex2(kSigTrap));
      return Resume::kNone;
    case 'g':
      Reply(ReadRegisters());
      return Resume::kNone;
    case 'G':
      Reply(WriteRegisters(p.substr(1)) ? "OK" : "E01");
      return Resume::kNone;
    case 'p': {
      const std::optional<std::string> value =
          ParseHex(p.substr(1), &a) ? ReadRegister(a) : std::nullopt;
      Reply(value ? *value : "E01");
      return Resume::kNone;
    }
    case 'P': {
      const std::size_t eq = p.find('=');
      const bool ok = eq != std::string_view::npos && ParseHex(p.substr(1, eq - 1), &a) &&
                      WriteRegister(a, p.substr(eq + 1));
      Reply(ok ? "OK" : "E01");
      return Resume::kNone;
    }
    case 'm':
      Reply(ParseRange(p.substr(1), &a, &b) && b <= RspReader::kMaxPayload / 2
                ? ReadMemory(static_cast<uint32_t>(a), static_cast<uint32_t>(b))
                : "E01");
      return Resume::kNone;
    case 'M':
    case 'X': {
      const std::size_t colon = p.find(':');
      std::string bytes;
      bool ok = colon != std::string_view::npos && ParseRange(p.substr(1, colon - 1), &a, &b);
      if (ok && p[0] == 'M') {
        ok = FromHex(p.substr(colon + 1), &bytes);
      } else if (ok) {
        bytes = std::string(p.substr(colon + 1));
      }
      ok = ok && bytes.size() == b && WriteMemory(static_cast<uint32_t>(a), bytes);
      Reply(ok ? "OK" : "E01");
      return Resume::kNone;
    }
    case 'c':
    case 's':
      if (p.size() > 1 && ParseHex(p.substr(1), &a)) {
        core_.SetPc(static_cast<uint32_t>(a));
      }
      return p[0] == 'c' ? Resume::kContinue : Resume::kStep;
    case 'Z':
    case 'z':
      Reply(Breakpoints(p, p[0] == 'Z'));
      return Resume::kNone;
    case 'D':
      Reply("OK");
      return Resume::kDetach;
    case 'k':
      return Resume::kKill;
    case 'H':  // any thread: there is one
    case 'T':  // the one thread is alive
      Reply("OK");
      return Resume::kNone;
    default:
      break;
  }
  if (StartsWith(p, "qSupported")) {
    Reply("PacketSize=" + HexNumber(RspReader::kMaxPayload) +
          ";qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;vContSupported+;"
          "QStartNoAckMode+" +
          (CanReverse() ? ";ReverseStep+;ReverseContinue+" : ""));
  } else if ((p == "bs" || p == "bc") && CanReverse()) {
    Reply(p == "bs" ? ReverseStep() : ReverseContinue());
  } else if (StartsWith(p, "qXfer:features:read:")) {
    Reply(Xfer(p.substr(std::string_view("qXfer:features:read:").size()), TargetXml()));
  } else if (StartsWith(p, "qXfer:memory-map:read:")) {
    Reply(Xfer(p.substr(std::string_view("qXfer:memory-map:read:").size()), MemoryMapXml()));
  } else if (p == "QStartNoAckMode") {
    Reply("OK");
    acks_ = false;
  } else if (p == "qAttached") {
    Reply("1");
  } else if (p == "qC") {
    Reply("QC1");
  } else if (p == "qfThreadInfo") {
    Reply("m1");
  } else if (p == "qsThreadInfo") {
    Reply("l");
  } else if (StartsWith(p, "qRcmd,")) {
    std::string command;
    if (!FromHex(p.substr(6), &command)) {
      Reply("E01");
    } else {
      Reply(Monitor(command));
    }
  } else if (p == "vCont?") {
    Reply("vCont;c;C;s;S;r");
  } else if (StartsWith(p, "vCont;")) {
    const Resume r = ParseVCont(p.substr(6));
    if (r == Resume::kNone) {
      Reply("E01");
    }
    return r;
  } else if (StartsWith(p, "vKill")) {
    Reply("OK");
    return Resume::kKill;
  } else {
    Reply("");  // not supported
  }
  return Resume::kNone;
}

// The first action applies to the one thread: c, C (the signal is not delivered), s, S, r.
GdbServer::Resume GdbServer::ParseVCont(std::string_view actions) {
  const std::string_view action = actions.substr(0, actions.find_first_of(";:"));
  if (action.empty()) {
    return Resume::kNone;
  }
  switch (action[0]) {
    case 'c':
    case 'C':
      return Resume::kContinue;
    case 's':
    case 'S':
      return Resume::kStep;
    case 'r': {
      uint64_t begin = 0;
      uint64_t end = 0;
      if (!ParseRange(action.substr(1), &begin, &end)) {
        return Resume::kNone;
      }
      range_begin_ = static_cast<uint32_t>(begin);
      range_end_ = static_cast<uint32_t>(end);
      return Resume::kRange;
    }
    default:
      return Resume::kNone;
  }
}

std::string GdbServer::Xfer(std::string_view annex_and_range, const std::string& document) const {
  const std::size_t colon = annex_and_range.find(':');
  uint64_t offset = 0;
  uint64_t length = 0;
  if (colon == std::string_view::npos ||
      !ParseRange(annex_and_range.substr(colon + 1), &offset, &length)) {
    return "E01";
  }
  const std::string_view annex = annex_and_range.substr(0, colon);
  if (!annex.empty() && annex != "target.xml") {
    return "E00";
  }
  if (offset >= document.size()) {
    return "l";
  }
  const std::string chunk = document.substr(offset, length);
  return (offset + chunk.size() < document.size() ? "m" : "l") + chunk;
}

std::string GdbServer::Breakpoints(std::string_view packet, bool set) {
  // Ztype,addr,kind
  if (packet.size() < 4 || packet[2] != ',') {
    return "E01";
  }
  const char type = packet[1];
  uint64_t address = 0;
  uint64_t kind = 0;
  const std::string_view rest = packet.substr(3, packet.find(';') - 3);
  if (!ParseRange(rest, &address, &kind) || address > UINT32_MAX) {
    return "E01";
  }
  const auto at = static_cast<uint32_t>(address);
  switch (type) {
    case '0':
    case '1': {
      const auto same = [&](const Breakpoint& x) { return x.address == at; };
      breakpoints_.erase(std::remove_if(breakpoints_.begin(), breakpoints_.end(), same),
                         breakpoints_.end());
      if (set) {
        breakpoints_.push_back(Breakpoint{at, type == '1'});
      }
      core_.SetBreakpoint(at, set);
      return "OK";
    }
    case '2':
    case '3':
    case '4': {
      if (kind == 0 || kind > 0x10000) {
        return "E01";
      }
      const WatchKind w = type == '2'   ? WatchKind::kWrite
                          : type == '3' ? WatchKind::kRead
                                        : WatchKind::kAccess;
      core_.SetWatchpoint(at, static_cast<uint32_t>(kind), w, set);
      return "OK";
    }
    default:
      return "";
  }
}

// ----- registers and memory

std::optional<std::string> GdbServer::ReadRegister(std::size_t n) const {
  const std::span<const TargetRegister> regs = TargetRegisters();
  if (n >= regs.size()) {
    return std::nullopt;
  }
  const TargetRegister& r = regs[n];
  uint64_t value = 0;
  if (r.unicorn_id == UC_ARM_REG_PC) {
    value = core_.Pc();
  } else if (r.unicorn_id < 0) {
    value = core_.Msplim();
  } else if (r.bits == 64) {
    value = core_.ReadRegister64(r.unicorn_id);
  } else {
    value = core_.ReadRegister(r.unicorn_id);
  }
  return ToHex(LittleEndian(value, r.bits));
}

bool GdbServer::WriteRegister(std::size_t n, std::string_view hex) {
  const std::span<const TargetRegister> regs = TargetRegisters();
  std::string bytes;
  if (n >= regs.size() || !FromHex(hex, &bytes) ||
      bytes.size() != static_cast<std::size_t>(regs[n].bits / 8)) {
    return false;
  }
  const TargetRegister& r = regs[n];
  const uint64_t value = FromLittleEndian(bytes);
  if (r.unicorn_id < 0) {
    return false;  // MSPLIM: set by the firmware only (Unicorn keeps its own copy)
  }
  if (r.bits == 64) {
    core_.WriteRegister64(r.unicorn_id, value);
  } else {
    core_.WriteRegister(r.unicorn_id, static_cast<uint32_t>(value));
  }
  return true;
}

std::string GdbServer::ReadRegisters() const {
  std::string hex;
  for (std::size_t n = 0; n < TargetRegisters().size(); ++n) {
    hex += *ReadRegister(n);
  }
  return hex;
}

bool GdbServer::WriteRegisters(std::string_view hex) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < TargetRegisters().size(); ++n) {
    const std::size_t digits = static_cast<std::size_t>(TargetRegisters()[n].bits / 4);
    if (at + digits > hex.size()) {
      return false;
    }
    if (TargetRegisters()[n].unicorn_id >= 0 && !WriteRegister(n, hex.substr(at, digits))) {
      return false;
    }
    at += digits;
  }
  return true;
}

// Memory as the core sees it; peripheral registers as they read now, without a read's side
// effects (no flag cleared, no character taken), words with no register in them as zero.
std::string GdbServer::ReadMemory(uint32_t address, uint32_t length) const {
  std::string bytes(length, '\0');
  if (core_.memory().Read(address, std::span(reinterpret_cast<uint8_t*>(bytes.data()), length))) {
    return ToHex(bytes);
  }
  const Bus& bus = core_.bus();
  if (bus.Find(address) == nullptr || length == 0 || bus.Find(address + length - 1) == nullptr) {
    return "E14";  // EFAULT
  }
  for (const RegisterValue& r : bus.Registers()) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t at = r.address + i;
      if (at >= address && at - address < length) {
        bytes[at - address] = static_cast<char>(r.value >> (8 * i));
      }
    }
  }
  return ToHex(bytes);
}

// Stores as the core makes them: SRAM and flash directly, peripheral registers through the bus
// with their write's effects, one access of the size written.
bool GdbServer::WriteMemory(uint32_t address, const std::string& bytes) {
  const std::span data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (bytes.empty() || core_.DebugWrite(address, data)) {
    return true;
  }
  const auto size = static_cast<unsigned>(bytes.size());
  if ((size != 1 && size != 2 && size != 4) || address % size != 0) {
    return false;
  }
  return core_.bus().Write(address, size, static_cast<uint32_t>(FromLittleEndian(bytes))) ==
         Access::kOk;
}

// ----- monitor

std::string GdbServer::Monitor(const std::string& command) {
  const std::string word = command.substr(0, command.find(' '));
  const std::string argument =
      command.size() > word.size() ? command.substr(word.size() + 1) : std::string();
  if (word == "help" || word.empty()) {
    Output(kMonitorHelp);
    return "OK";
  }
  if (word == "time") {
    char text[128];
    std::snprintf(text, sizeof(text), "device time %.9f s, %" PRIu64 " instructions\n",
                  static_cast<double>(core_.Now()) / 1e9, core_.Instructions());
    Output(text);
    return "OK";
  }
  if (word == "registers") {
    std::string text;
    for (const RegisterValue& r : core_.bus().Registers()) {
      if (argument.empty() || StartsWith(r.name, argument + ".")) {
        text += FormatRegister(r) + "\n";
      }
    }
    if (text.empty()) {
      Output("no modelled registers of '" + argument + "'\n");
      return "OK";
    }
    // GDB shows output packets as they come: a few lines at a time keep each one small.
    for (std::size_t at = 0; at < text.size(); at += 1024) {
      Output(text.substr(at, 1024));
    }
    return "OK";
  }
  if (word == "break" || word == "breaks" || word == "delete") {
    Output(BenchBreakCommand(word, argument));
    return "OK";
  }
  if (word == "reset") {
    if (!reset_) {
      Output("reset is not available here\n");
      return "OK";
    }
    reset_();
    watch_.Reset();
    ForgetHistory();
    Output("power-on reset: device time 0, halted at the reset entry\n");
    return "OK";
  }
  Output("unknown monitor command '" + command + "'; monitor help lists them\n");
  return "OK";
}

// ----- monitor break

std::string GdbServer::BenchBreakCommand(const std::string& word, const std::string& argument) {
  const auto seconds = [](Nanos t) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9f", static_cast<double>(t) / 1e9);
    return std::string(text);
  };
  if (word == "breaks") {
    std::string text;
    for (const BenchBreak& b : bench_breaks_) {
      text += std::to_string(b.number) + ": " +
              (b.pattern ? Describe(*b.pattern) : "time " + seconds(b.time)) + "\n";
    }
    return text.empty() ? "no monitor breaks\n" : text;
  }
  if (word == "delete") {
    const auto at =
        std::find_if(bench_breaks_.begin(), bench_breaks_.end(),
                     [&](const BenchBreak& b) { return std::to_string(b.number) == argument; });
    if (at == bench_breaks_.end()) {
      return "no monitor break '" + argument + "'\n";
    }
    watch_.Remove(at->number);
    bench_breaks_.erase(at);
    return "deleted monitor break " + argument + "\n";
  }
  // break time SECONDS
  if (!StartsWith(argument, "time ")) {
    return LineBreakCommand(argument);
  }
  const std::string value = argument.substr(5);
  char* end = nullptr;
  const double s = std::strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size() || !(s >= 0) || s > 1e6) {
    return "monitor break time: '" + value + "' is not a number of seconds\n";
  }
  const BenchBreak b{next_bench_break_++, static_cast<Nanos>(std::llround(s * 1e9)), std::nullopt};
  bench_breaks_.push_back(b);
  return "monitor break " + std::to_string(b.number) + ": time " + seconds(b.time) + "\n";
}

// The next device time a monitor break waits for, from now on.
void GdbServer::ArmBenchBreaks() {
  Nanos next = kNever;
  watch_.ClearStrike();
  for (const BenchBreak& b : bench_breaks_) {
    if (!b.pattern && b.time > core_.Now()) {
      next = std::min(next, b.time);
    }
  }
  core_.HaltAtTime(next);
}

void GdbServer::ReportBenchBreak() {
  for (const BenchBreak& b : bench_breaks_) {
    if (!b.pattern && b.time <= core_.Now() && b.time > core_.Now() - kMillisecond) {
      Output("monitor break " + std::to_string(b.number) + " struck\n");
      return;
    }
  }
}

// ----- monitor break on a line of the trace

void GdbServer::WatchBench(sim::Wiring& wiring) {
  watched_ = &wiring;
  wiring.AddObserver(&watch_);
}

std::string GdbServer::LineBreakCommand(const std::string& argument) {
  if (!watched_) {
    return "monitor break: only 'time SECONDS' is available here (a device time)\n";
  }
  std::string error;
  std::optional<BenchPattern> pattern = ParseBenchPattern(next_bench_break_, argument, &error);
  if (!pattern) {
    return "monitor break: " + error + "\n";
  }
  const BenchBreak b{next_bench_break_++, kNever, *pattern};
  watch_.Add(*pattern);
  bench_breaks_.push_back(b);
  return "monitor break " + std::to_string(b.number) + ": " + Describe(*b.pattern) + "\n";
}

void GdbServer::ReportLineBreak() {
  if (const std::optional<BenchWatch::Strike>& strike = watch_.struck()) {
    Output("monitor break " + std::to_string(strike->number) + " struck: " + strike->line + "\n");
  }
}

}  // namespace emu::debug

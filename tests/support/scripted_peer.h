// A scripted far end of the modem link for the engine's tests: "expect these bytes from the
// board, then send these", step by step. It sees the scheduler and its serial line, nothing else.
// Every byte the board sends is checked against the script as it arrives; at the end, Verify()
// tells whether every expectation was met and nothing unexpected came, so one check covers the
// whole exchange.
#ifndef TESTS_UNIT_SCRIPTED_PEER_H
#define TESTS_UNIT_SCRIPTED_PEER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Engine/escape.h"
#include "Engine/lines.h"
#include "Engine/peer.h"
#include "Engine/scheduler.h"
#include "tests/support/fixture.h"

namespace test {

// Bytes between double quotes, escaped as the trace shows them, so that line ends and zero bytes
// show in a message.
inline std::string Printable(std::string_view bytes) { return '"' + sim::Escape(bytes, '"') + '"'; }

// How the peer cuts each reply into pieces sent with an idle line in between.
struct Cutting {
  enum class Kind { kWhole, kSingleBytes, kRandom };
  Kind kind = Kind::kWhole;
  sim::Nanos gap = 0;    // idle line between pieces; kRandom: up to this much
  size_t max_piece = 1;  // kRandom: pieces of 1 to this many bytes
  uint32_t seed = 1;     // kRandom: the same seed cuts the same way on every run

  static Cutting Whole() { return {}; }
  static Cutting SingleBytes(sim::Nanos gap) { return {Kind::kSingleBytes, gap, 1, 0}; }
  static Cutting Random(size_t max_piece, sim::Nanos max_gap, uint32_t seed) {
    return {Kind::kRandom, max_gap, max_piece, seed};
  }
};

class ScriptedPeer final : public sim::Peer, public sim::UartPeer {
 public:
  struct Step {
    std::string expect;    // from the board; empty: the reply goes out as soon as the step is due
    std::string reply;     // then to the board
    sim::Nanos delay = 0;  // from the expectation met (or the step due) to the reply's first byte
  };

  ScriptedPeer(sim::Scheduler& scheduler, sim::UartWire& wire, Cutting cutting)
      : scheduler_(scheduler), wire_(wire), cutting_(cutting), random_(cutting.seed) {
    Attach();
  }
  // On the modem link of the test program's board.
  explicit ScriptedPeer(Cutting cutting = Cutting::Whole())
      : ScriptedPeer(board().scheduler, board().wiring.modem_link(), cutting) {}
  ~ScriptedPeer() override {
    if (wire_.peer() == this) {
      wire_.AttachPeer(nullptr);
    }
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  ScriptedPeer& Then(std::string_view expect, std::string_view reply, sim::Nanos delay = 0) {
    steps_.push_back(Step{std::string(expect), std::string(reply), delay});
    return *this;
  }

  void Attach() override { wire_.AttachPeer(this); }
  // Plays the steps that wait for nothing; call once the script is written.
  void Start() override { RunUnconditionalSteps(); }

  void OnCharFromBoard(uint8_t value) override {
    if (next_ >= steps_.size()) {
      unexpected_ += static_cast<char>(value);
      return;
    }
    const std::string& expect = steps_[next_].expect;
    if (static_cast<char>(value) != expect[matched_]) {
      unexpected_ += static_cast<char>(value);
      return;
    }
    if (++matched_ < expect.size()) {
      return;
    }
    Play(steps_[next_]);
    ++next_;
    matched_ = 0;
    RunUnconditionalSteps();
  }

  // Empty when every expectation was met and nothing else came from the board; otherwise what
  // went wrong.
  std::string Verify() const {
    std::string problems;
    if (next_ < steps_.size()) {
      const std::string& expect = steps_[next_].expect;
      problems += "step " + std::to_string(next_) + " still expects " + Printable(expect) +
                  " (got " + Printable(std::string_view(expect).substr(0, matched_)) + ")";
      if (next_ + 1 < steps_.size()) {
        problems += ", and " + std::to_string(steps_.size() - next_ - 1) + " more steps";
      }
      problems += "; ";
    }
    if (!unexpected_.empty()) {
      problems += "unexpected from the board: " + Printable(unexpected_);
    }
    return problems;
  }

  // Reply bytes handed to the line so far.
  size_t sent() const { return sent_; }

 private:
  void RunUnconditionalSteps() {
    while (next_ < steps_.size() && steps_[next_].expect.empty()) {
      Play(steps_[next_]);
      ++next_;
    }
  }

  std::vector<std::pair<std::string, sim::Nanos>> Cut(const std::string& reply) {
    std::vector<std::pair<std::string, sim::Nanos>> pieces;  // bytes, idle line before the next
    size_t at = 0;
    while (at < reply.size()) {
      size_t n = reply.size() - at;
      sim::Nanos gap = 0;
      switch (cutting_.kind) {
        case Cutting::Kind::kWhole:
          break;
        case Cutting::Kind::kSingleBytes:
          n = 1;
          gap = cutting_.gap;
          break;
        case Cutting::Kind::kRandom:
          n = std::min(n, std::uniform_int_distribution<size_t>(1, cutting_.max_piece)(random_));
          gap = std::uniform_int_distribution<sim::Nanos>(0, cutting_.gap)(random_);
          break;
      }
      pieces.emplace_back(reply.substr(at, n), gap);
      at += n;
    }
    return pieces;
  }

  // Each piece goes out when the previous one has left the line and its gap has passed.
  void SendPiece(std::shared_ptr<std::vector<std::pair<std::string, sim::Nanos>>> pieces,
                 size_t i) {
    for (const char c : (*pieces)[i].first) {
      wire_.Send(static_cast<uint8_t>(c));
      ++sent_;
    }
    if (i + 1 < pieces->size()) {
      const sim::Nanos at = wire_.FreeAt() + (*pieces)[i].second;
      scheduler_.Schedule(at, [this, pieces, i] { SendPiece(pieces, i + 1); });
    }
  }

  void Play(const Step& step) {
    if (step.reply.empty()) {
      return;
    }
    auto pieces =
        std::make_shared<std::vector<std::pair<std::string, sim::Nanos>>>(Cut(step.reply));
    scheduler_.Schedule(scheduler_.Now() + step.delay, [this, pieces] { SendPiece(pieces, 0); });
  }

  sim::Scheduler& scheduler_;
  sim::UartWire& wire_;
  Cutting cutting_;
  std::mt19937 random_;
  std::vector<Step> steps_;
  size_t next_ = 0;     // the step whose expectation is being matched
  size_t matched_ = 0;  // bytes of that expectation seen so far
  std::string unexpected_;
  size_t sent_ = 0;
};

}  // namespace test

#endif  // TESTS_UNIT_SCRIPTED_PEER_H

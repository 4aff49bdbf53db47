#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Runs one stdcall function of 32-bit x86 code under Unicorn and records
// what the call did to the registers and the stack. The caller side is
// simulated: distinct values in every register, distinct arguments pushed
// right to left, then a return address that points at a sentinel no code
// lives at. Emulation stops when execution reaches the sentinel.
namespace stubtest {

struct CallObservation {
  bool returnedToCaller = false;
  std::string stopReason;  // why it did not return, when it did not

  std::uint32_t eax = 0;
  std::uint32_t espBeforeArguments = 0;  // the caller's ESP before the pushes
  std::uint32_t espAfterReturn = 0;

  struct CalleeSaved {
    std::uint32_t ebx, esi, edi, ebp;
    bool operator==(const CalleeSaved&) const = default;
  };
  CalleeSaved calleeSavedBefore{};
  CalleeSaved calleeSavedAfter{};

  bool readArgumentSlot = false;  // any read touching one of the pushed arguments
  bool wroteCallerStack = false;  // any write at or above the return address slot
  bool builtStackFrame = false;   // EBP once pointed at the saved caller EBP
};

class StdcallEmulator {
 public:
  // memory is mapped at loadAddress (rounded out to whole pages).
  StdcallEmulator(std::uint32_t loadAddress, std::span<const std::uint8_t> memory);

  CallObservation call(std::uint32_t functionAddress, unsigned argumentCount) const;

  // Far more than any function under test runs; stops endless loops.
  static constexpr std::uint64_t kInstructionLimit = 10000;

 private:
  std::uint32_t loadAddress_;
  std::vector<std::uint8_t> memory_;
};

// What a stdcall function owes its caller, and which of it was broken.
struct StdcallContract {
  unsigned argumentCount;
  std::uint32_t result;
  bool requiresStackFrame;
};

enum class Violation {
  DidNotReturn,
  WrongResult,
  WrongStackCleanup,
  ClobberedEbx,
  ClobberedEsi,
  ClobberedEdi,
  ClobberedEbp,
  ReadArgument,
  WroteCallerStack,
  NoStackFrame,
};

std::string toString(Violation violation);

std::vector<Violation> contractViolations(const CallObservation& call, const StdcallContract& contract);

}  // namespace stubtest

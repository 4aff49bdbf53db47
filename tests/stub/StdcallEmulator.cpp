/*
 * Runs one 32-bit x86 function in the Unicorn CPU emulator and judges how it treated its caller.
 * The constructor keeps a copy of the code and checks its placement. Each call then maps code,
 * stack and return page into a new engine, writes the call frame, sets the registers, adds the
 * hooks and starts the run. The hooks record memory use and stack frames while the code runs, and
 * the final registers are read afterwards. contractViolations turns that record into a list of
 * broken rules.
 */
#include "StdcallEmulator.h"

#include <unicorn/unicorn.h>

#include <array>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace stubtest {

namespace {

// Unicorn maps memory only in whole, aligned pages of this size.
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kStackBase = 0x00100000;
constexpr std::uint32_t kStackSize = 0x10000;
// The caller keeps some stack of its own above the call, so that a write
// above the arguments lands in mapped memory and is seen rather than faulting.
constexpr std::uint32_t kCallerEsp = kStackBase + kStackSize - 0x100;
// The return address. Its page holds only HLT, so a function that jumps
// near it instead of returning does not pass by accident.
constexpr std::uint32_t kSentinel = 0x00300000;

// Values no correct function would produce by chance.
constexpr std::uint32_t kCallerEax = 0x0A0B0C0D;
constexpr std::uint32_t kCallerEcx = 0xC1C2C3C4;
constexpr std::uint32_t kCallerEdx = 0x0D1D2D3D;
constexpr CallObservation::CalleeSaved kCallerSaved{0xB1B2B3B4, 0x51525354, 0xD1D2D3D4, 0xE1E2E3E4};
// Argument i is this value plus i, so each slot holds a different number.
constexpr std::uint32_t kFirstArgument = 0xA0A0A001;

// Works in 64 bits so that the addition cannot wrap. 0x1001 becomes 0x2000, while 0x1000 and 0
// stay as they are.
std::uint32_t roundUpToPage(std::uint64_t size) {
  return static_cast<std::uint32_t>((size + kPage - 1) / kPage * kPage);
}

// For the setup steps, where an error means the test rig failed. The result of the run itself does
// not pass through here, because a fault in the emulated code is a finding.
void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// Closes the engine also when a later setup step throws.
struct EngineCloser {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};
using Engine = std::unique_ptr<uc_engine, EngineCloser>;

// Tests an access against the half-open range from begin to end. For begin 0x100, 4 bytes at 0xFE
// touch it, but 4 bytes at 0xFC end just before it.
bool overlaps(std::uint64_t address, int size, std::uint32_t begin, std::uint32_t end) {
  return address < end && address + static_cast<std::uint64_t>(size) > begin;
}

// What the hooks need to know about the call in progress.
struct CallWatch {
  // The arguments fill the range from here up to argumentsEnd, which is excluded. The return
  // address lies right below, so the read made by RET is not counted as reading an argument.
  std::uint32_t argumentsBegin;
  std::uint32_t argumentsEnd;
  std::uint32_t returnAddressSlot;
  // Not owned; both this and the watch must outlive the run, as the hooks write through them.
  CallObservation* observation;
};

void onMemoryAccess(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  auto& watch = *static_cast<CallWatch*>(user);
  if (type == UC_MEM_READ && overlaps(address, size, watch.argumentsBegin, watch.argumentsEnd))
    watch.observation->readArgumentSlot = true;
  // Covers the return address, the arguments and the caller's own stack above them, up to the end
  // of the mapping. Pushes by the function land below the slot and do not count.
  if (type == UC_MEM_WRITE && overlaps(address, size, watch.returnAddressSlot, kStackBase + kStackSize))
    watch.observation->wroteCallerStack = true;
}

// A stack frame exists once EBP points at the slot right below the return
// address and that slot holds the caller's EBP.
void onInstruction(uc_engine* uc, std::uint64_t, std::uint32_t, void* user) {
  // Unicorn calls this before each instruction, so after PUSH EBP and MOV EBP, ESP the frame is
  // seen at the next one. Once set, the flag stays set even though the function later takes the
  // frame down.
  auto& watch = *static_cast<CallWatch*>(user);
  std::uint32_t ebp = 0;
  uc_reg_read(uc, UC_X86_REG_EBP, &ebp);
  const std::uint32_t frameSlot = watch.returnAddressSlot - 4;
  if (ebp != frameSlot) return;
  std::uint32_t saved = 0;
  if (uc_mem_read(uc, frameSlot, &saved, sizeof saved) == UC_ERR_OK && saved == kCallerSaved.ebp)
    watch.observation->builtStackFrame = true;
}

CallObservation::CalleeSaved readCalleeSaved(uc_engine* uc) {
  CallObservation::CalleeSaved regs{};
  uc_reg_read(uc, UC_X86_REG_EBX, &regs.ebx);
  uc_reg_read(uc, UC_X86_REG_ESI, &regs.esi);
  uc_reg_read(uc, UC_X86_REG_EDI, &regs.edi);
  uc_reg_read(uc, UC_X86_REG_EBP, &regs.ebp);
  return regs;
}

std::string hex(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

StdcallEmulator::StdcallEmulator(std::uint32_t loadAddress, std::span<const std::uint8_t> memory)
    : loadAddress_(loadAddress), memory_(memory.begin(), memory.end()) {
  if (loadAddress % kPage != 0) throw std::invalid_argument("load address must be page aligned");
  const std::uint64_t end = std::uint64_t{loadAddress} + roundUpToPage(memory_.size());
  // Both ranges exclude their end, so code that stops exactly at kStackBase is accepted.
  const bool clashesWithStack = loadAddress < kStackBase + kStackSize && end > kStackBase;
  const bool clashesWithSentinel = loadAddress < kSentinel + kPage && end > kSentinel;
  if (clashesWithStack || clashesWithSentinel)
    throw std::invalid_argument("code would overlap the emulated stack or return page");
}

// Every call gets its own engine and a new copy of the code, so nothing a function writes is
// carried over to the next call.
CallObservation StdcallEmulator::call(std::uint32_t functionAddress, unsigned argumentCount) const {
  uc_engine* raw = nullptr;
  check(uc_open(UC_ARCH_X86, UC_MODE_32, &raw), "uc_open");
  Engine uc(raw);

  check(uc_mem_map(uc.get(), loadAddress_, roundUpToPage(memory_.size()), UC_PROT_ALL), "map code");
  check(uc_mem_write(uc.get(), loadAddress_, memory_.data(), memory_.size()), "write code");
  // The stack is not executable, so a jump into it stops the run with an error.
  check(uc_mem_map(uc.get(), kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE), "map stack");
  const std::vector<std::uint8_t> halts(kPage, 0xF4);
  check(uc_mem_map(uc.get(), kSentinel, kPage, UC_PROT_READ | UC_PROT_EXEC), "map return page");
  check(uc_mem_write(uc.get(), kSentinel, halts.data(), halts.size()), "write return page");

  // The caller's side: arguments pushed right to left, then the call.
  std::vector<std::uint32_t> frame{kSentinel};
  // Addresses grow along the vector, so argument 0 lies right above the return address, as it
  // would after pushes from right to left.
  for (unsigned i = 0; i < argumentCount; ++i) frame.push_back(kFirstArgument + i);
  // With two arguments the frame has 3 words, so ESP starts at 0x10FF00 - 12 = 0x10FEF4. RET 8
  // then adds 4 + 8 and brings it back to 0x10FF00.
  const std::uint32_t entryEsp = kCallerEsp - static_cast<std::uint32_t>(4 * frame.size());
  check(uc_mem_write(uc.get(), entryEsp, frame.data(), 4 * frame.size()), "write call frame");

  CallObservation observation;
  // Under stdcall the callee removes the arguments, so ESP after the return must equal this value
  // and not the one at entry.
  observation.espBeforeArguments = kCallerEsp;
  observation.calleeSavedBefore = kCallerSaved;

  std::uint32_t esp = entryEsp;
  check(uc_reg_write(uc.get(), UC_X86_REG_ESP, &esp), "set ESP");
  const std::array<std::pair<int, std::uint32_t>, 7> registers{{
      {UC_X86_REG_EAX, kCallerEax},
      {UC_X86_REG_ECX, kCallerEcx},
      {UC_X86_REG_EDX, kCallerEdx},
      {UC_X86_REG_EBX, kCallerSaved.ebx},
      {UC_X86_REG_ESI, kCallerSaved.esi},
      {UC_X86_REG_EDI, kCallerSaved.edi},
      {UC_X86_REG_EBP, kCallerSaved.ebp},
  }};
  for (auto [id, value] : registers) check(uc_reg_write(uc.get(), id, &value), "set register");

  CallWatch watch{entryEsp + 4, kCallerEsp, entryEsp, &observation};
  uc_hook memoryHook = 0;
  uc_hook codeHook = 0;
  // begin > end: the hooks see every address; the callbacks pick the ranges.
  check(uc_hook_add(uc.get(), &memoryHook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&onMemoryAccess), &watch, 1, 0),
        "add memory hook");
  check(uc_hook_add(uc.get(), &codeHook, UC_HOOK_CODE, reinterpret_cast<void*>(&onInstruction), &watch, 1, 0),
        "add code hook");

  // Stops when EIP reaches kSentinel, before the HLT there executes. The 0 sets no time limit; the
  // instruction limit ends endless loops.
  const uc_err run = uc_emu_start(uc.get(), functionAddress, kSentinel, 0, kInstructionLimit);

  std::uint32_t eip = 0;
  uc_reg_read(uc.get(), UC_X86_REG_EIP, &eip);
  uc_reg_read(uc.get(), UC_X86_REG_EAX, &observation.eax);
  uc_reg_read(uc.get(), UC_X86_REG_ESP, &observation.espAfterReturn);
  observation.calleeSavedAfter = readCalleeSaved(uc.get());

  // Reaching the instruction limit also yields UC_ERR_OK, so EIP must be checked as well.
  observation.returnedToCaller = run == UC_ERR_OK && eip == kSentinel;
  if (run != UC_ERR_OK)
    observation.stopReason = std::string(uc_strerror(run)) + " at EIP " + hex(eip);
  else if (eip != kSentinel)
    observation.stopReason = "still running at EIP " + hex(eip) + " after the instruction limit";
  return observation;
}

std::string toString(Violation violation) {
  switch (violation) {
    case Violation::DidNotReturn:
      return "did not return to the caller";
    case Violation::WrongResult:
      return "wrong result in EAX";
    case Violation::WrongStackCleanup:
      return "ESP after return is not the caller's ESP before the pushes";
    case Violation::ClobberedEbx:
      return "EBX not preserved";
    case Violation::ClobberedEsi:
      return "ESI not preserved";
    case Violation::ClobberedEdi:
      return "EDI not preserved";
    case Violation::ClobberedEbp:
      return "EBP not preserved";
    case Violation::ReadArgument:
      return "read an argument";
    case Violation::WroteCallerStack:
      return "wrote to the caller's stack";
    case Violation::NoStackFrame:
      return "set up no stack frame";
  }
  // Reached only for a value that is none of the enumerators.
  return "unknown violation";
}

std::vector<Violation> contractViolations(const CallObservation& call, const StdcallContract& contract) {
  // The registers of a call that never came back say nothing about the contract, so this is
  // reported alone.
  if (!call.returnedToCaller) return {Violation::DidNotReturn};

  std::vector<Violation> found;
  if (call.eax != contract.result) found.push_back(Violation::WrongResult);
  // A plain RET after two arguments leaves ESP 8 bytes too low and is caught here.
  if (call.espAfterReturn != call.espBeforeArguments) found.push_back(Violation::WrongStackCleanup);
  if (call.calleeSavedAfter.ebx != call.calleeSavedBefore.ebx) found.push_back(Violation::ClobberedEbx);
  if (call.calleeSavedAfter.esi != call.calleeSavedBefore.esi) found.push_back(Violation::ClobberedEsi);
  if (call.calleeSavedAfter.edi != call.calleeSavedBefore.edi) found.push_back(Violation::ClobberedEdi);
  if (call.calleeSavedAfter.ebp != call.calleeSavedBefore.ebp) found.push_back(Violation::ClobberedEbp);
  if (call.readArgumentSlot) found.push_back(Violation::ReadArgument);
  if (call.wroteCallerStack) found.push_back(Violation::WroteCallerStack);
  // A missing frame counts only if the contract asks for one; the other checks apply to all
  // contracts.
  if (contract.requiresStackFrame && !call.builtStackFrame) found.push_back(Violation::NoStackFrame);
  return found;
}

}  // namespace stubtest

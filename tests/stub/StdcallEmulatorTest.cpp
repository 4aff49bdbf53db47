/*
 * Runs small x86 stdcall functions in an emulator and compares what each call did to its registers
 * and stack with a contract. First the checker itself is put on trial: hand-assembled bodies go
 * through StdcallEmulator::call and contractViolations, and the resulting list must equal the one
 * the case expects. Then the same two calls judge the exported function and the entry point of the
 * image at STUB_IMAGE_PATH. A failure among the hand-assembled cases therefore casts doubt on the
 * emulator or checker, and on the image results with them.
 */
#include "FileBytes.h"
#include "PeExportDirectory.h"
#include "PeImage.h"
#include "StdcallEmulator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace stubtest {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in Violation's
// own namespace. With it, a failed comparison of violation lists prints names instead of raw enum
// values.
void PrintTo(Violation violation, std::ostream* out) { *out << toString(violation); }

}  // namespace stubtest

namespace {

using stubtest::CallObservation;
using stubtest::StdcallContract;
using stubtest::StdcallEmulator;
using stubtest::Violation;

// Nine 4-byte arguments make 36 bytes for the callee to remove, which is the 0x24 operand of ret
// in the sound bodies below.
constexpr StdcallContract kUpdateLayeredWindow{9, 0xFFFFFFFF, true};
// Three arguments make 12 bytes (ret 0x0C). No frame is demanded, so a bare mov and ret satisfies
// it.
constexpr StdcallContract kDllEntryPoint{3, 1, false};

// std::hex stays in force for the whole stream, so the values after it print in hexadecimal;
// returnedToCaller prints as 1 or 0.
std::string describe(const CallObservation& call) {
  std::ostringstream out;
  out << std::hex << "returned=" << call.returnedToCaller << " " << call.stopReason << " eax=0x" << call.eax
      << " esp before pushes=0x" << call.espBeforeArguments << " after return=0x" << call.espAfterReturn;
  return out.str();
}

// Hand-assembled function bodies, checked against a contract. The broken
// ones are the faults the checker exists to catch; the sound ones keep it
// from rejecting a correct function for how it is written.
struct BodyCase {
  // Also becomes the suffix of the test's name, so it must be unique in the suite and made of
  // characters GoogleTest accepts there.
  const char* name;
  StdcallContract contract;
  std::vector<std::uint8_t> code;
  // Compared as a whole vector, so order counts once a case lists more than one violation; empty
  // means the body is sound.
  std::vector<Violation> expected;
};

// Without this GoogleTest would print the parameter as a dump of the object's bytes.
void PrintTo(const BodyCase& body, std::ostream* out) { *out << body.name; }

class StdcallChecker : public ::testing::TestWithParam<BodyCase> {};

TEST_P(StdcallChecker, FindsExactlyTheBrokenRules) {
  const BodyCase& body = GetParam();
  // Page-aligned. The bodies hold no absolute addresses, so they do not depend on this value.
  constexpr std::uint32_t kCodeAddress = 0x00400000;
  const StdcallEmulator emulator(kCodeAddress, body.code);
  // The pushes follow the contract, not the body: Ret32 gets 36 bytes of arguments, removes 32 and
  // leaves ESP 4 too low.
  const CallObservation call = emulator.call(kCodeAddress, body.contract.argumentCount);
  // Equality also catches surplus reports. NeverReturns, for one, expects DidNotReturn alone
  // although its code never sets EAX.
  EXPECT_EQ(stubtest::contractViolations(call, body.contract), body.expected) << describe(call);
}

// Each broken body breaks one rule only, so a wrong list points at one check. With a frame,
// argument n lies at ebp + 8 + 4 * (n - 1); the ninth is at 8 + 32 = 0x28, the offset
// ReadsByteOfLastArgument uses.
INSTANTIATE_TEST_SUITE_P(
    HandAssembled, StdcallChecker,
    ::testing::Values(
        // push ebp; mov ebp,esp; mov eax,-1; leave; ret 36
        BodyCase{"Sound",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0xC2, 0x24, 0x00},
                 {}},
        // ... sub esp,4; mov dword [ebp-4],-1; mov eax,[ebp-4]; leave; ret 36
        BodyCase{"SoundWithLocal",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x04, 0xC7, 0x45, 0xFC, 0xFF,
                  0xFF, 0xFF, 0xFF, 0x8B, 0x45, 0xFC, 0xC9, 0xC2, 0x24, 0x00},
                 {}},
        // ... push ebx; xor ebx,ebx; mov eax,-1; pop ebx; leave; ret 36
        BodyCase{"SoundSavingEbx",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0x53, 0x31, 0xDB, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0x5B, 0xC9, 0xC2, 0x24, 0x00},
                 {}},
        BodyCase{"Ret32",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0xC2, 0x20, 0x00},
                 {Violation::WrongStackCleanup}},
        BodyCase{"CdeclRet",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0xC3},
                 {Violation::WrongStackCleanup}},
        // xor eax,eax
        BodyCase{"ReturnsZero",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0x31, 0xC0, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::WrongResult}},
        BodyCase{"ReturnsOne",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::WrongResult}},
        // xor ebx,ebx / xor esi,esi / xor edi,edi before leave
        BodyCase{"ClobbersEbx",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0x31, 0xDB, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::ClobberedEbx}},
        BodyCase{"ClobbersEsi",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0x31, 0xF6, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::ClobberedEsi}},
        BodyCase{"ClobbersEdi",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0x31, 0xFF, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::ClobberedEdi}},
        // leave; xor ebp,ebp; ret 36
        BodyCase{"ClobbersEbpAfterLeave",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x31, 0xED, 0xC2, 0x24, 0x00},
                 {Violation::ClobberedEbp}},
        // mov eax,[ebp+8] (the window handle), then the result
        BodyCase{"ReadsFirstArgument",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::ReadArgument}},
        // cmp byte [ebp+0x28],0 (one byte of the flags)
        BodyCase{"ReadsByteOfLastArgument",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0x80, 0x7D, 0x28, 0x00, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::ReadArgument}},
        // mov [ebp+8],eax
        BodyCase{"WritesArgumentSlot",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0x89, 0x45, 0x08, 0xC9, 0xC2, 0x24, 0x00},
                 {Violation::WroteCallerStack}},
        // mov eax,-1; ret 36
        BodyCase{"NoStackFrame",
                 kUpdateLayeredWindow,
                 {0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x24, 0x00},
                 {Violation::NoStackFrame}},
        // the frame is never torn down, so ret pops the saved EBP
        BodyCase{"FrameLeftInPlace",
                 kUpdateLayeredWindow,
                 {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x24, 0x00},
                 {Violation::DidNotReturn}},
        // jmp $
        BodyCase{"NeverReturns", kUpdateLayeredWindow, {0x55, 0x89, 0xE5, 0xEB, 0xFE}, {Violation::DidNotReturn}},
        // mov eax,1; ret 12
        BodyCase{"EntrySound", kDllEntryPoint, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00}, {}},
        BodyCase{"EntryReturnsFalse", kDllEntryPoint, {0x31, 0xC0, 0xC2, 0x0C, 0x00}, {Violation::WrongResult}},
        BodyCase{
            "EntryCdeclRet", kDllEntryPoint, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}, {Violation::WrongStackCleanup}}),
    [](const auto& Case) { return std::string(Case.param.name); });

// The committed image, laid out as the loader would and run in place.
class StubImageUnderEmulation : public ::testing::Test {
 protected:
  // Must stay declared before exports and emulator, whose initializers read it.
  pe::PeImage image{stubtest::readFileBytes(STUB_IMAGE_PATH)};
  pe::ExportDirectory exports = pe::readExportDirectory(image);
  // Mapped at the image base, so base plus RVA is the address to call.
  StdcallEmulator emulator{image.imageBase(), image.memoryLayout()};
};

TEST_F(StubImageUnderEmulation, UpdateLayeredWindowKeepsItsContract) {
  const auto rva = exports.functionRvaByName("UpdateLayeredWindow");
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(rva.has_value());
  const CallObservation call = emulator.call(image.imageBase() + *rva, kUpdateLayeredWindow.argumentCount);
  EXPECT_EQ(stubtest::contractViolations(call, kUpdateLayeredWindow), std::vector<Violation>{}) << describe(call);
  // This and the next check read the raw observation, so they hold the result and the stack
  // cleanup to account without relying on contractViolations.
  EXPECT_EQ(call.eax, 0xFFFFFFFFu);
  EXPECT_EQ(call.espAfterReturn, call.espBeforeArguments);
}

// Windows treats a zero result from a DLL's entry point on process attach as a failed load.
TEST_F(StubImageUnderEmulation, EntryPointReturnsTrue) {
  const CallObservation call = emulator.call(image.imageBase() + image.entryPointRva(), kDllEntryPoint.argumentCount);
  EXPECT_EQ(stubtest::contractViolations(call, kDllEntryPoint), std::vector<Violation>{}) << describe(call);
}

}  // namespace

// One AArch64 word run both ways: through the dispatcher over the recording state (the IR from
// the harness's builder, the recorded writes replayed on the pre-state) and on unicorn, with
// what differs between the two afterwards: the machine registers unicorn holds (the pc among
// them) and every byte of the data pages.
#ifndef TESTS_DISPATCHER_ARM64_EXECUTION_H
#define TESTS_DISPATCHER_ARM64_EXECUTION_H

#include "Arm64IRBuilder.h"
#include "Assembler.h"
#include "DispatcherARM64TestSupport.h"
#include "UnicornRunner.h"

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ArmTest {

/** What one word did both ways. */
struct Execution {
    std::string differences; // empty when the dispatcher and unicorn agree
    std::vector<SemanticsHarness::Access> accesses;
    SemanticsHarness::StepResult real;
    SemanticsHarness::Replay mine;
};

/** A data page of random bytes at @p base. */
inline SemanticsHarness::Page randomPage(std::uint64_t base, std::mt19937_64 &rng,
                                         std::size_t size = 4096) {
    SemanticsHarness::Page page;
    page.base = base;
    page.bytes.resize(size);
    for (std::uint8_t &b : page.bytes)
        b = std::uint8_t(rng());
    return page;
}

/** Runs @p word at insnAddress from registers @p before and memory @p memory both ways, the
 *  recorded trees evaluated with @p reading. The zero register's area of @p before may hold
 *  anything: the machine has none, and the dispatcher must not read it. */
inline Execution execute(SemanticsHarness::UnicornRunner &runner, std::uint32_t word,
                         const SemanticsHarness::RegisterFile &before,
                         const SemanticsHarness::ByteMemory &memory,
                         SemanticsHarness::Reading reading = SemanticsHarness::Reading::OwnWidth) {
    using namespace SemanticsHarness;
    Execution out;
    auto failed = [&out](const std::string &why) {
        out.differences = why;
        return out;
    };
    std::ostringstream problems;
    std::unique_ptr<QvAsmArmv8Instruction> insn = buildArm64(word, insnAddress);
    if (!insn)
        return failed("the builder takes no such word");
    out.real = runner.step(insnAddress, bytesOf(Isa::AArch64, word), before, memory);
    if (!out.real.ok)
        return failed("unicorn: " + out.real.error);
    Rig rig;
    try {
        rig.d->processInstruction(insn.get());
    } catch (const BS::Exception &e) {
        return failed(std::string("exception: ") + e.what());
    }
    out.accesses = rig.state->accesses();
    out.mine = replay(out.accesses, before, memory, reading);
    for (const std::string &p : out.mine.problems)
        problems << p << "; ";
    for (const MachineRegister &r : machineRegisters(Isa::AArch64)) {
        const u128 mine = out.mine.registers.area(r.major, r.minor) & lowBits(r.width);
        const u128 real = out.real.registers.area(r.major, r.minor);
        if (mine != real)
            problems << r.name << " " << hex(mine) << " (unicorn " << hex(real) << "); ";
    }
    for (const std::string &d : out.mine.memory.differences(out.real.memory))
        problems << "memory " << d << " (mine, unicorn); ";
    out.differences = problems.str();
    if (!out.differences.empty())
        out.differences += "\n" + describe(out.accesses);
    return out;
}

} // namespace ArmTest

#endif

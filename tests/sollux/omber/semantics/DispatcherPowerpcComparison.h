// The differential loop of the PowerPC processor tests: each instruction runs on unicorn and
// through the dispatcher over the recording state, and the dispatcher's writes, replayed on the
// same state before, must give every register the emulator gives.
//
// Readings: the trees are evaluated keeping every bit (Reading::Wide), as a machine wider than
// the word computes them; the reading that cuts invert and negate to their operand's width is
// run beside it, and the mnemonics where the two differ are collected for the tests to list.
#ifndef TESTS_DISPATCHER_POWERPC_COMPARISON_H
#define TESTS_DISPATCHER_POWERPC_COMPARISON_H

#include "DispatcherPowerpcTestSupport.h"

#include "Assembler.h"
#include "PowerpcIRBuilder.h"

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace PpcTest {

const std::uint32_t caBit = 0x20000000;

/** Whether @p page is one the runner keeps its own code on: always mapped, and no data page may
 *  lie there. */
inline bool runnersPage(std::uint64_t page) {
    return page == (insnAddress & ~0xfffu) || page == (SH::powerpcMoveAddress & ~0xfffu);
}

/** Whether @p insn is a move to XER (mtxer), the one instruction here that writes all of it. */
inline bool movesToXer(const QvAsmPowerpcInstruction &insn) {
    const QvAsmExpressionPtrList &operands = insn.get_operandList()->get_operands();
    QvAsmRegisterReferenceExpression *to =
        operands.empty() ? nullptr : isQvAsmRegisterReferenceExpression(operands[0]);
    return to && to->get_descriptor() == xer;
}

struct Comparison {
    SH::UnicornRunner runner{SH::Isa::PowerPC32};
    std::map<std::string, unsigned> compared;
    std::set<std::string> ownWidthDiffers; // mnemonics whose trees the other reading reads apart
    std::vector<std::uint32_t> interrupts;  // the emulator's, of the last instruction checked

    /** Runs @p word from @p before and @p memory both ways; false (with a failure) when the
     *  registers or the memory differ. */
    bool check(std::uint32_t word, const SH::PowerpcState &before, const std::string &label,
               const SH::ByteMemory &memory = SH::ByteMemory(true)) {
        std::unique_ptr<QvAsmPowerpcInstruction> insn = SH::buildPowerpc(word, insnAddress);
        if (!insn) {
            ADD_FAILURE() << label << ": the builder has no instruction for " << SH::hex(word);
            return false;
        }
        const std::string text = SH::powerpcText(insn.get());
        SH::PowerpcStep step =
            SH::stepPowerpc(runner, insnAddress, word, before, memory);
        if (!step.ok) {
            ADD_FAILURE() << text << ": " << step.error;
            return false;
        }
        interrupts = step.interrupts;
        Rig rig;
        rig.d->processInstruction(insn.get());
        const unsigned storeBits = storeBitsOf(*insn);
        SH::PowerpcReplay wideReplay =
            rig.replayWithMemory(before, memory, SH::Reading::Wide, storeBits);
        const SH::PowerpcState &wide = wideReplay.state;
        SH::PowerpcState own =
            rig.replayWithMemory(before, memory, SH::Reading::OwnWidth, storeBits).state;
        const std::string mnemonic = text.substr(0, text.find(' '));
        ++compared[mnemonic];
        if (own != wide)
            ownWidthDiffers.insert(mnemonic);
        if (!movesToXer(*insn)) {
            EXPECT_EQ(wide.xer & ~caBit, before.xer & ~caBit) << text << ": XER beyond CA changed";
        }
        const std::vector<std::string> bytes = wideReplay.memory.differences(step.memory);
        if (wide == step.state && bytes.empty())
            return true;
        for (const std::string &b : bytes)
            ADD_FAILURE() << text << ": memory differs at " << b;
        ADD_FAILURE() << label << ": " << text << "\nbefore: " << SH::describe(before)
                      << "\ndispatcher vs unicorn: " << SH::differences(wide, step.state) << "\n"
                      << SH::describe(rig.state->accesses());
        return false;
    }

    /** Fails for each mnemonic outside @p allowed whose trees the readings evaluate apart. */
    void expectReadingsAgree(const std::set<std::string> &allowed) const {
        for (const std::string &m : ownWidthDiffers)
            EXPECT_TRUE(allowed.count(m)) << "the readings differ for " << m;
    }
};

struct Fixture {
    const char *line;
    std::vector<std::pair<unsigned, std::uint32_t>> gprs;
    std::uint32_t xer;
    std::uint32_t cr;
};

inline SH::PowerpcState stateOf(const Fixture &f, std::mt19937_64 &rng) {
    SH::PowerpcState s = SH::randomPowerpcState(rng);
    for (const auto &g : f.gprs)
        s.gpr[g.first] = g.second;
    s.xer = f.xer;
    s.cr = f.cr;
    return s;
}

inline void runFixtures(const std::vector<Fixture> &fixtures,
                        const std::set<std::string> &allowed = {}) {
    Comparison comparison;
    std::mt19937_64 rng(5);
    for (const Fixture &f : fixtures)
        comparison.check(SH::assembleWord(SH::Isa::PowerPC32, f.line), stateOf(f, rng), f.line);
    comparison.expectReadingsAgree(allowed);
}

/** Makes ready the state and memory a random word runs from (they come random and empty);
 *  false leaves the word out. */
using Prepare = std::function<bool(const QvAsmPowerpcInstruction &, std::uint32_t word,
                                   SH::PowerpcState &, SH::ByteMemory &, std::mt19937_64 &)>;

/** Random words of each form named in @p mnemonics (the builder's plain-form mnemonics) over
 *  random states that @p prepare makes ready, 100 per form. */
inline void runRandomWordsWith(const std::set<std::string> &mnemonics, std::uint64_t seed,
                               const std::set<std::string> &allowed, const Prepare &prepare) {
    Comparison comparison;
    std::mt19937_64 rng(seed);
    const unsigned perForm = 100;
    Rig table;
    std::set<std::string> seen;
    for (const SH::PowerpcForm &form : SH::powerpcForms()) {
        if (!mnemonics.count(form.mnemonic))
            continue;
        seen.insert(form.mnemonic);
        unsigned done = 0, failures = 0;
        for (unsigned attempt = 0; attempt < 2000000 && done < perForm && failures < 3; ++attempt) {
            const std::uint32_t word =
                form.word | (std::uint32_t(rng()) & SH::operandBits(form));
            std::unique_ptr<QvAsmPowerpcInstruction> insn = SH::buildPowerpc(word, insnAddress);
            // Record forms without a processor are the other forms' business.
            if (!insn || !table.d->iproc_get(insn->get_kind()))
                continue;
            SH::PowerpcState before = SH::randomPowerpcState(rng);
            SH::ByteMemory memory(true);
            if (prepare && !prepare(*insn, word, before, memory, rng))
                continue;
            if (!comparison.check(word, before, "random", memory))
                ++failures;
            ++done;
        }
        EXPECT_EQ(done, perForm) << form.mnemonic;
    }
    EXPECT_EQ(seen, mnemonics) << "forms the builder does not know";
    comparison.expectReadingsAgree(allowed);
}

/** The same over plain random states without memory, leaving out those @p skip accepts. */
inline void runRandomWords(
    const std::set<std::string> &mnemonics, std::uint64_t seed,
    const std::set<std::string> &allowed,
    const std::function<bool(const QvAsmPowerpcInstruction &, const SH::PowerpcState &)> &skip =
        nullptr) {
    runRandomWordsWith(mnemonics, seed, allowed,
                       [&](const QvAsmPowerpcInstruction &insn, std::uint32_t, SH::PowerpcState &state,
                           SH::ByteMemory &, std::mt19937_64 &) { return !skip || !skip(insn, state); });
}

} // namespace PpcTest

#endif

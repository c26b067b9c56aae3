/*
 * Converts the architectural PowerPC state to and from the runner's register file, replays
 * recorded accesses on it, and runs single instructions on unicorn. Descriptor reads and writes
 * both go through one mapping to a word and a bit range, so CR, its fields and its bits all alias
 * the same word. A replay evaluates trees against the state before the instruction and writes into
 * a copy. An emulator run takes three steps on the same runner, because XER's flags have to be
 * moved in and out through r0.
 */
#include "PowerpcMachine.h"

#include "Assembler.h"

#include <cstdio>
#include <sstream>

namespace SemanticsHarness {

namespace {

// Where the two XER moves run: a page of its own, apart from the instruction's and the data.
const std::uint64_t moveAddress = powerpcMoveAddress;
const std::uint32_t mtxerR0 = 0x7c0103a6; // mtxer 0
const std::uint32_t mfxerR0 = 0x7c0102a6; // mfxer 0
// CA, OV and SO, which only the moves carry.
const std::uint32_t xerFlags = 0xe0000000;

const RegisterDescriptor xerArea(5, 1, 0, 32);

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// The visiting order is fixed, and differences() depends on it to pair the registers of two
// states.
template <class F>
void eachRegister(const PowerpcState &s, F f) {
    for (unsigned n = 0; n < 32; ++n)
        f("r" + std::to_string(n), s.gpr[n]);
    f("cr", s.cr);
    f("xer", s.xer);
    f("lr", s.lr);
    f("ctr", s.ctr);
    f("iar", s.iar);
}

} // namespace

bool PowerpcState::operator==(const PowerpcState &o) const {
    for (unsigned n = 0; n < 32; ++n)
        if (gpr[n] != o.gpr[n])
            return false;
    return cr == o.cr && xer == o.xer && lr == o.lr && ctr == o.ctr && iar == o.iar;
}

std::string describe(const PowerpcState &state) {
    std::ostringstream out;
    eachRegister(state, [&](const std::string &name, std::uint32_t v) { out << name << "=" << hex32(v) << " "; });
    return out.str();
}

std::string differences(const PowerpcState &got, const PowerpcState &expected) {
    std::vector<std::uint32_t> want;
    eachRegister(expected, [&](const std::string &, std::uint32_t v) { want.push_back(v); });
    std::ostringstream out;
    std::size_t i = 0;
    // This second pass visits the registers in the same order as the first, so want[i] is the
    // expected value of the register at hand.
    eachRegister(got, [&](const std::string &name, std::uint32_t v) {
        if (v != want[i])
            out << name << " " << hex32(v) << " expected " << hex32(want[i]) << "; ";
        ++i;
    });
    return out.str();
}

RegisterFile registerFile(const PowerpcState &s) {
    RegisterFile file;
    for (unsigned n = 0; n < 32; ++n)
        file.setArea(1, n, s.gpr[n]);
    // The runner keeps area bit i as CR bit i counted from the most significant.
    std::uint32_t reversed = 0;
    // Bit i moves to 31 - i: a CR of 0x80000000, LT of field 0, becomes area bit 0. A descriptor's
    // offset can then be used directly as a shift in the register file.
    for (unsigned i = 0; i < 32; ++i)
        if ((s.cr >> i) & 1)
            reversed |= std::uint32_t(1) << (31 - i);
    file.setArea(3, 0, reversed);
    file.setArea(5, 1, s.xer);
    file.setArea(5, 8, s.lr);
    file.setArea(5, 9, s.ctr);
    file.setArea(9, 0, s.iar);
    return file;
}

PowerpcState powerpcState(const RegisterFile &file) {
    PowerpcState s;
    for (unsigned n = 0; n < 32; ++n)
        s.gpr[n] = std::uint32_t(file.area(1, n));
    const std::uint32_t reversed = std::uint32_t(file.area(3, 0));
    // Reversing the bits a second time restores the architectural order, so this undoes
    // registerFile().
    for (unsigned i = 0; i < 32; ++i)
        if ((reversed >> i) & 1)
            s.cr |= std::uint32_t(1) << (31 - i);
    s.xer = std::uint32_t(file.area(5, 1));
    s.lr = std::uint32_t(file.area(5, 8));
    s.ctr = std::uint32_t(file.area(5, 9));
    s.iar = std::uint32_t(file.area(9, 0));
    return s;
}

PowerpcState randomPowerpcState(std::mt19937_64 &rng) {
    // The conversion keeps the low 32 bits of the areas the state has a member for and drops the
    // rest.
    return powerpcState(randomRegisters(Isa::PowerPC32, rng));
}

namespace {

// The place of a descriptor in the state: a whole 32-bit register, or bits of CR.
struct Place {
    // Null means that the state does not hold the descriptor; readPowerpc and writePowerpc test
    // this before using the place.
    std::uint32_t *word = nullptr;
    unsigned shift = 0, nbits = 32;
};

Place place(PowerpcState &s, const RegisterDescriptor &reg) {
    Place p;
    const unsigned major = reg.get_major(), minor = reg.get_minor();
    const unsigned offset = reg.get_offset(), nbits = reg.get_nbits();
    if (major == 1 && minor < 32 && offset == 0 && nbits == 32) {
        p.word = &s.gpr[minor];
    } else if (major == 3 && minor == 0) {
        if (offset == 0 && nbits == 32) {
            p.word = &s.cr;
        } else if (nbits == 4 && offset % 4 == 0 && offset < 32) {
            // Offsets count from the most significant bit, so the shift is mirrored: field 6 has
            // offset 24 and sits at shift 4, field 7 has offset 28 and sits at shift 0.
            p = {&s.cr, 28 - offset, 4};
        } else if (nbits == 1 && offset < 32) {
            // Bit 2, EQ of field 0, sits at shift 29.
            p = {&s.cr, 31 - offset, 1};
        }
    } else if (major == 5 && offset == 0 && nbits == 32) {
        if (minor == 1)
            p.word = &s.xer;
        else if (minor == 8)
            p.word = &s.lr;
        else if (minor == 9)
            p.word = &s.ctr;
    } else if (major == 9 && minor == 0 && offset == 0 && nbits == 32) {
        p.word = &s.iar;
    }
    // A partial view of a register other than CR, such as the low 8 bits of r3, matches no branch
    // and leaves the word null.
    return p;
}

// Shifting a 32-bit value by 32 is undefined, so the full width is handled apart.
std::uint32_t mask(unsigned nbits) { return nbits >= 32 ? ~0u : (1u << nbits) - 1; }

} // namespace

bool readPowerpc(const PowerpcState &state, const RegisterDescriptor &reg, std::uint32_t &value) {
    // The cast lets reads share place() with writes; the state is only read through the pointer.
    Place p = place(const_cast<PowerpcState &>(state), reg);
    if (!p.word)
        return false;
    value = (*p.word >> p.shift) & mask(p.nbits);
    return true;
}

bool writePowerpc(PowerpcState &state, const RegisterDescriptor &reg, std::uint32_t value) {
    Place p = place(state, reg);
    if (!p.word)
        return false;
    // Only the named bits change: writing 2 to CR field 6 uses the mask 0xf0 and stores 0x20.
    const std::uint32_t m = mask(p.nbits) << p.shift;
    *p.word = (*p.word & ~m) | ((value << p.shift) & m);
    return true;
}

Leaves powerpcLeaves(const std::vector<Access> &accesses, const PowerpcState &state,
                     const ByteMemory &memory) {
    // Only the memory callback of leavesOf() is kept. Its register callback refers to the
    // temporary RegisterFile, so it must be replaced, as the next statement does, before anyone
    // calls it.
    Leaves leaves = leavesOf(accesses, RegisterFile(), memory);
    // The callback holds references, so the accesses and the state must outlive the returned
    // leaves.
    leaves.variable = [&accesses, &state](const Travex::AST *node, u128 &value, unsigned &width) {
        for (const Access &a : accesses) {
            // A leaf is recognised by the identity of its node, not by its name or shape, so the
            // trees must be the very ones that were recorded.
            if (a.kind == Access::RegisterRead && a.value.get() == node) {
                std::uint32_t v = 0;
                if (!readPowerpc(state, a.reg, v))
                    return false;
                value = v;
                width = a.reg.get_nbits();
                return true;
            }
        }
        return false;
    };
    return leaves;
}

PowerpcReplay replayPowerpc(const std::vector<Access> &accesses, const PowerpcState &state,
                            const ByteMemory &memory, Reading reading, unsigned storeBits) {
    PowerpcReplay out;
    out.state = state;
    out.memory = memory;
    // The evaluator is bound to the incoming state and memory, not to the copies in out, so an
    // earlier write never changes what a later tree reads.
    TreeEvaluator evaluator(powerpcLeaves(accesses, state, memory));
    for (const Access &a : accesses) {
        if (a.kind == Access::RegisterWrite) {
            const std::uint32_t v = std::uint32_t(evaluator.evaluate(a.value, reading));
            if (!writePowerpc(out.state, a.reg, v))
                out.problems.push_back("write of a register the state does not hold: " +
                                       describe(std::vector<Access>{a}));
        } else if (a.kind == Access::MemoryWrite) {
            const std::uint64_t address = std::uint64_t(evaluator.evaluate(a.address, reading));
            const unsigned nbits = storeBits ? storeBits : unsigned(a.nbits);
            // The width is tested first, so a store of an unusable width is reported without being
            // tried.
            if (nbits == 0 || nbits % 8 != 0 || nbits > 128 ||
                !out.memory.write(address, nbits, evaluator.evaluate(a.value, reading)))
                out.problems.push_back("store of " + std::to_string(nbits) + " bits at " +
                                       hex(address));
        }
    }
    // The evaluator gathers its problems while the loop evaluates trees, so they can be collected
    // only now.
    out.problems.insert(out.problems.end(), evaluator.problems().begin(),
                        evaluator.problems().end());
    return out;
}

PowerpcStep stepPowerpc(UnicornRunner &runner, std::uint64_t address, std::uint32_t word,
                        const PowerpcState &state, const ByteMemory &memory) {
    PowerpcStep out;
    // Every step writes XER through the register interface; only its plain bits go that way,
    // or they would show in mfxer beside the flags the moves keep.
    PowerpcState plain = state;
    // With an XER of 0x40000005 the register interface gets just 0x5, while the whole value
    // travels through r0.
    plain.xer &= ~xerFlags;

    PowerpcState moving = plain;
    // The mtxer reads r0, so r0 is borrowed for this step. The step's resulting registers are not
    // used; what counts is the flags it leaves in the emulator.
    moving.gpr[0] = state.xer;
    StepResult set = runner.step(moveAddress, bytesOf(Isa::PowerPC32, mtxerR0),
                                 registerFile(moving), memory);
    if (!set.ok) {
        out.error = "mtxer: " + set.error;
        return out;
    }
    // Starting again from plain gives the instruction its real r0, and the flags set by the
    // previous step are still in place. No other step may run on this runner in between.
    StepResult run = runner.step(address, bytesOf(Isa::PowerPC32, word), registerFile(plain), memory);
    if (!run.ok) {
        out.error = run.error;
        return out;
    }
    // The result is captured before the mfxer step, which overwrites r0 and runs at another
    // address.
    PowerpcState after = powerpcState(run.registers);
    PowerpcState reading = after;
    reading.xer &= ~xerFlags;
    StepResult get = runner.step(moveAddress, bytesOf(Isa::PowerPC32, mfxerR0),
                                 registerFile(reading), run.memory);
    if (!get.ok) {
        out.error = "mfxer: " + get.error;
        return out;
    }
    // Only XER is taken from the last step, out of r0; the remaining registers, r0 and iar among
    // them, stay as the instruction left them.
    after.xer = powerpcState(get.registers).gpr[0];
    out.state = after;
    out.memory = run.memory;
    out.interrupts = run.interrupts;
    // Set only after all three steps, so on failure the error text is the only member filled in.
    out.ok = true;
    return out;
}

} // namespace SemanticsHarness

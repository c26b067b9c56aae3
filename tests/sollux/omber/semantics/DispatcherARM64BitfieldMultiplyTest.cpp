// The AArch64 bitfield moves, register shifts, leading-bit counts, multiplies and divides against
// unicorn on random pre-states and the edges of each operation; words handed to another
// processor of their family, which the word and not the class decides; the operands each
// bitfield variant reads; and the shapes a symbolic amount or divisor gives.
#include "DispatcherARM64Execution.h"

#include "omber/semantics/InstructionEnumsArmv8.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace ArmTest;
using SemanticsHarness::Isa;
using SemanticsHarness::RegisterFile;
using SemanticsHarness::UnicornRunner;
using SemanticsHarness::assembleWord;
using SemanticsHarness::hex;
namespace K = omber::BinaryAnalysis;

// As signed numbers these are the smallest 64-bit value and -1. Their quotient, 2^63, is the one
// that does not fit in 64 signed bits.
const std::uint64_t intMin64 = 0x8000000000000000ull, ones64 = ~0ull;

// Values of x1, x2 and x3 (the sources of every line below) tried before the random states.
struct Edge {
    std::uint64_t x1, x2, x3;
};

// Runs @p word (as @p kind, 0 for its own) from random states and from @p edges, against unicorn.
void agreesWithUnicorn(std::uint32_t word, const std::string &what,
                       const std::vector<Edge> &edges = {}, int kind = 0, int randomStates = 12) {
    // The generator is shared by all calls, and its seed is fixed, so a full run repeats exactly.
    // The states a line gets depend on the calls made before it, so a test run alone through a
    // filter sees other random states than in a full run.
    static std::mt19937_64 rng(34);
    UnicornRunner runner(Isa::AArch64);
    const int total = int(edges.size()) + randomStates;
    for (int i = 0; i < total; ++i) {
        RegisterFile before = SemanticsHarness::randomRegisters(Isa::AArch64, rng);
        // The first passes use the edges and the rest are purely random. An edge replaces x1, x2
        // and x3 only; the other registers, including the old x0, stay random, so a destination
        // left unwritten or half written shows up.
        if (i < int(edges.size())) {
            before.write(x(1), edges[i].x1);
            before.write(x(2), edges[i].x2);
            before.write(x(3), edges[i].x3);
        }
        std::unique_ptr<QvAsmArmv8Instruction> insn = SemanticsHarness::buildArm64(word, insnAddress, kind);
        // A fatal failure leaves this helper only; the calling test goes on with its next line.
        ASSERT_TRUE(insn) << what;
        // This runs the word both on unicorn and through the dispatcher as its own kind. `e.real`
        // holds unicorn's registers and `e.differences` is empty when the two agree.
        Execution e = execute(runner, word, before, SemanticsHarness::ByteMemory());
        // Unicorn sees only the word and knows nothing of kinds, so its result is the reference
        // whatever `kind` says. `e.differences` describes the word's own kind and is not used on
        // this path.
        if (kind) {
            // The same word as another kind: run again through the dispatcher only.
            Rig rig;
            rig.d->processInstruction(insn.get());
            // The dispatcher ran on symbolic registers, so its recorded accesses are replayed from
            // `before` to get concrete values that can be compared with unicorn's.
            SemanticsHarness::Replay mine = SemanticsHarness::replay(
                rig.state->accesses(), before, SemanticsHarness::ByteMemory(),
                SemanticsHarness::Reading::OwnWidth);
            EXPECT_TRUE(mine.problems.empty()) << what;
            EXPECT_EQ(hex(mine.registers.read(x(0))), hex(e.real.registers.read(x(0))))
                << what << " as kind " << kind << " from x1=" << hex(before.read(x(1)))
                << " x2=" << hex(before.read(x(2))) << " x3=" << hex(before.read(x(3)));
            continue;
        }
        EXPECT_EQ(e.differences, "") << what << " from x1=" << hex(before.read(x(1)))
                                     << " x2=" << hex(before.read(x(2)))
                                     << " x3=" << hex(before.read(x(3)));
    }
}

// Each line runs once per edge and then from twelve random states, and is compared as its own
// kind.
void linesAgree(const std::vector<std::string> &lines, const std::vector<Edge> &edges) {
    for (const std::string &line : lines)
        agreesWithUnicorn(assembleWord(Isa::AArch64, line), line, edges);
}

// ---------------------------------------------------------------------------------------------
// Bitfield moves

const std::vector<Edge> bitfieldEdges = {
    {0, 0, 0}, {ones64, ones64, 0}, {0x80, 0x8000, 0}, {0x80000000, 0x7fffffff, 0},
    {intMin64, 0x0123456789abcdefull, 0}, {0x7f, 0xffffffffffff7fffull, 0}};

// The fields sit at the limits: one bit wide at the top (`#31, #1`), the whole register (`#0,
// #32`), and shifts by 0 and by the width less one. The inserts `bfi` and `bfxil` write x2 instead
// of x0 because they keep the destination's other bits, and the edges set x2, so those kept bits
// are covered too.
TEST(BitfieldMoves, TheAliasesAgreeWithUnicorn) {
    linesAgree({"bfi x2, x1, #8, #4",      "bfi w2, w1, #31, #1",  "bfxil x2, x1, #60, #4",
                "bfxil w2, w1, #0, #32",   "sbfx x0, x1, #3, #9",  "sbfx w0, w1, #31, #1",
                "sbfiz x0, x1, #62, #2",   "sbfiz w0, w1, #4, #28", "ubfx x0, x1, #63, #1",
                "ubfx w0, w1, #7, #9",     "ubfiz x0, x1, #1, #63", "ubfiz w0, w1, #30, #2",
                "asr x0, x1, #0",          "asr x0, x1, #1",       "asr x0, x1, #63",
                "asr w0, w1, #0",          "asr w0, w1, #1",       "asr w0, w1, #31",
                "lsr x0, x1, #0",          "lsr x0, x1, #1",       "lsr x0, x1, #63",
                "lsr w0, w1, #1",          "lsr w0, w1, #31",      "lsl x0, x1, #1",
                "lsl x0, x1, #63",         "lsl w0, w1, #1",       "lsl w0, w1, #31",
                "sxtb x0, w1",             "sxtb w0, w1",          "sxth x0, w1",
                "sxth w0, w1",             "sxtw x0, w1",          "uxtb w0, w1",
                "uxth w0, w1"},
               bitfieldEdges);
}

// These words are built from their fields rather than assembled, so immr and imms can take pairs
// that the list of aliases does not reach, in either order of size.
TEST(BitfieldMoves, RandomFieldsOfEveryEncodingAgreeWithUnicorn) {
    std::mt19937 rng(106);
    // Indexed by `opc`, so the order must stay 0 for sbfm, 1 for bfm and 2 for ubfm.
    static const int encodingKind[3] = {K::armv8_sbfm, K::armv8_bfm, K::armv8_ubfm};
    for (int i = 0; i < 150; ++i) {
        // `opc` changes on each pass and `sf` after every three, so six passes cover each pairing
        // once and 150 passes cover each 25 times. `opc` never reaches 3, which is unallocated.
        const unsigned opc = i % 3, sf = (i / 3) % 2, datasize = sf ? 64 : 32;
        // Both stay below the data size because a 32-bit word with bit 5 of immr or imms set is
        // not a valid encoding.
        const unsigned immr = rng() % datasize, imms = rng() % datasize;
        const unsigned rd = rng() % 2 ? 0 : 2; // bfm's destination is also a source
        // Bit 22, N, has to equal `sf`, or the word is reserved. With sf 1, opc 0, immr 3, imms
        // 11, source x1 and rd 0 this gives 0x93432c20, which is `sbfx x0, x1, #3, #9`.
        const std::uint32_t word = (sf << 31) | (opc << 29) | 0x13000000u | (sf << 22) |
                                   (immr << 16) | (imms << 10) | (1u << 5) | rd;
        // Built here only to learn how many operands the decoder gave this word, which decides on
        // the second run below.
        std::unique_ptr<QvAsmArmv8Instruction> insn = SemanticsHarness::buildArm64(word, insnAddress);
        ASSERT_TRUE(insn);
        const std::string what = "word " + hex(word);
        // Only four random states, since the edges are added to each of the 150 words.
        agreesWithUnicorn(word, what, bitfieldEdges, 0, 4);
        // A word of the four-operand variant runs alike as the encoding's own kind.
        if (insn->get_operandList()->get_operands().size() == 4)
            agreesWithUnicorn(word, what, bitfieldEdges, encodingKind[opc], 2);
    }
}

TEST(BitfieldMoves, UxtbWritesThirtyTwoBitsWhateverSfSays) {
    // ubfx x0, x1, #0, #8 is UBFM with sf set; given to the byte extension it still writes w0.
    const std::uint32_t word = assembleWord(Isa::AArch64, "ubfx x0, x1, #0, #8");
    // The low byte zero-extended is the same number in 32 and in 64 bits, so x0 agrees with
    // unicorn at either width. The recorded accesses below have to show the rest.
    agreesWithUnicorn(word, "ubfx x0, x1, #0, #8 as uxtb", bitfieldEdges, K::armv8_uxtb_ubfm);
    Rig rig;
    std::unique_ptr<QvAsmArmv8Instruction> insn =
        SemanticsHarness::buildArm64(word, insnAddress, K::armv8_uxtb_ubfm);
    rig.d->processInstruction(insn.get());
    // The accesses come in the order they happened, and the destination is expected to be the last
    // register written.
    std::vector<SemanticsHarness::Access> writes = rig.state->accesses(SemanticsHarness::Access::RegisterWrite);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().reg.get_minor(), 0u);
    EXPECT_EQ(writes.back().reg.get_nbits(), 64u); // x0, by the IR's operand
    // The source is the only register read. Merging with the old destination would add a second
    // read.
    EXPECT_EQ(rig.state->accesses(SemanticsHarness::Access::RegisterRead).size(), 1u);
}

// The registers an instruction reads, by number.
std::vector<unsigned> registersRead(const Rig &rig) {
    // Reads of other register classes are left out. Order and repeats are kept, so a comparison
    // with this list also fails when a register is read twice or in another order.
    std::vector<unsigned> out;
    for (const SemanticsHarness::Access &a : rig.state->accesses(SemanticsHarness::Access::RegisterRead))
        if (a.reg.get_major() == armv8_regclass_gpr)
            out.push_back(a.reg.get_minor());
    return out;
}

TEST(BitfieldMoves, TheOpcDecidesWhichOperandsAreRead) {
    // Operand 3 a register here (x9), so that a read of it shows; operand 0 is x0.
    struct Row {
        // The mnemonic serves only to get a word with the wanted opc; the operands come from the
        // hand-made list below, not from the decoder.
        const char *line;
        std::vector<unsigned> reads;
    } rows[] = {{"sbfx x0, x1, #3, #9", {1, 9}},  // opc 0: the sign bit's index from operand 3
                {"bfxil x0, x1, #3, #9", {0, 1}}, // opc 1: the old destination, no operand 3
                {"ubfx x0, x1, #3, #9", {1}}};    // opc 2: neither
    for (const Row &row : rows) {
        const std::uint32_t word = assembleWord(Isa::AArch64, row.line);
        // None of these kinds fits all three rows, so the same reads under each of them show that
        // the opc in the word decides.
        for (int kind : {K::armv8_bfm, K::armv8_sbfx_sbfm, K::armv8_ubfiz_ubfm}) {
            std::vector<std::uint8_t> bytes = SemanticsHarness::bytesOf(Isa::AArch64, word);
            // The bytes carry the opcode fields, while the operand list is free to disagree with
            // them. A decoded instruction would have an immediate as operand 3, and reading that
            // would leave no trace among the register accesses.
            QvAsmArmv8Instruction insn(insnAddress, kind, bytes,
                                       {QvAsmBuild::reg(x(0)), QvAsmBuild::reg(x(1)),
                                        QvAsmBuild::integer(3, 64), QvAsmBuild::reg(x(9))});
            Rig rig;
            rig.d->processInstruction(&insn);
            // The order counts: `bfxil` reads the destination x0 before the source x1, and `sbfx`
            // reads the source before operand 3.
            EXPECT_EQ(registersRead(rig), row.reads) << row.line << " as kind " << kind;
        }
    }
}

// The three instructions go to one rig, so the loop at the end looks at the accesses of all of
// them together.
TEST(BitfieldMoves, ReservedEncodingsAndOperandListsAreRefused) {
    Rig rig;
    // SBFM with N clear and imms all ones: a reserved mask encoding.
    const std::uint32_t reserved = 0x13000000u | (0x3fu << 10) | (1u << 5);
    // The element size of a bitfield mask comes from the highest set bit of N followed by the
    // inverted imms. Here N is 0 and the inverted 0x3f is 0, so there is no such bit and no size.
    QvAsmArmv8Instruction bad(insnAddress, K::armv8_sbfm, SemanticsHarness::bytesOf(Isa::AArch64, reserved),
                              {QvAsmBuild::reg(w(0)), QvAsmBuild::reg(w(1)), QvAsmBuild::integer(0, 32),
                               QvAsmBuild::integer(0x3f, 32)});
    EXPECT_THROW(rig.d->processInstruction(&bad), BS::Exception);
    // opc 3 is unallocated.
    const std::uint32_t opc3 = 0x73000000u | (1u << 5);
    // 0x73000000 is the 0x13000000 of the other words with both opc bits, 29 and 30, set. The kind
    // and the operands are those of a valid ubfm, so only the word can cause the refusal.
    QvAsmArmv8Instruction unallocated(insnAddress, K::armv8_ubfm, SemanticsHarness::bytesOf(Isa::AArch64, opc3),
                                      {QvAsmBuild::reg(w(0)), QvAsmBuild::reg(w(1)),
                                       QvAsmBuild::integer(0, 32), QvAsmBuild::integer(7, 32)});
    EXPECT_THROW(rig.d->processInstruction(&unallocated), BS::Exception);
    // Too few operands for the four-operand variant (more than it reads are accepted).
    const std::uint32_t ubfx = assembleWord(Isa::AArch64, "ubfx x0, x1, #3, #9");
    // `ubfx` reads no more than its source, yet two operands are refused: the length of the list
    // is checked, not just the operands in use.
    QvAsmArmv8Instruction shortList(insnAddress, K::armv8_ubfx_ubfm, SemanticsHarness::bytesOf(Isa::AArch64, ubfx),
                                    {QvAsmBuild::reg(x(0)), QvAsmBuild::reg(x(1))});
    EXPECT_THROW(rig.d->processInstruction(&shortList), BS::Exception);
    // A refusal must come before the destination is written, or the state would keep half an
    // instruction.
    for (const SemanticsHarness::Access &a : rig.state->accesses())
        EXPECT_FALSE(a.kind == SemanticsHarness::Access::RegisterWrite &&
                     a.reg.get_major() == armv8_regclass_gpr)
            << "nothing but the pc is written";
}

// ---------------------------------------------------------------------------------------------
// Register shifts and leading-bit counts

TEST(RegisterShifts, EveryTypeAndWidthAgreesWithUnicornAtTheAmountEdges) {
    // Amounts count modulo the width: 33 shifts a w register by 1 but an x register by 33, 64
    // shifts neither, and all ones shifts by 31 or 63. The first value is negative only as 64 bits
    // and the second only as 32, so `asr` has to take its sign from the right width. Nine amounts
    // and two values make 18 edges.
    std::vector<Edge> edges;
    for (std::uint64_t amount : {0ull, 1ull, 31ull, 32ull, 33ull, 63ull, 64ull, 65ull, ~0ull})
        for (std::uint64_t value : {0x8000000000000001ull, 0x00000000f0000001ull})
            edges.push_back({value, amount, 0});
    linesAgree({"lsl x0, x1, x2", "lsl w0, w1, w2", "lsr x0, x1, x2", "lsr w0, w1, w2",
                "asr x0, x1, x2", "asr w0, w1, w2", "ror x0, x1, x2", "ror w0, w1, w2"},
               edges);
}

TEST(RegisterShifts, TheWordAndNotTheClassChoosesTheShift) {
    // The edges tell the shifts apart. `asr` of w1 = 0x80000001 by 33, which is 1, gives
    // 0xc0000000, where a left shift would give 2 and a logical right shift 0x40000000.
    const std::vector<Edge> edges = {{0x8000000000000001ull, 1, 0}, {0x80000001ull, 33, 0}};
    for (const char *line : {"ror x0, x1, x2", "asr w0, w1, w2"})
        for (int kind : {K::armv8_lslv, K::armv8_lsrv, K::armv8_asrv, K::armv8_rorv})
            agreesWithUnicorn(assembleWord(Isa::AArch64, line), line, edges, kind, 2);
}

TEST(LeadingBitCounts, AgreeWithUnicornAtTheEdges) {
    // Zero gives the full width for `clz`, 64 or 32, but one less for `cls`, which does not count
    // the sign bit itself. 0xffffffff has no leading zeros as 32 bits and 32 of them as 64; `cls`
    // gives 31 for it at both widths. 0x7fffffff gives 1 for `clz w0` and 0 for `cls w0`.
    const std::vector<Edge> edges = {{0, 0, 0},          {1, 0, 0},          {ones64, 0, 0},
                                     {intMin64, 0, 0},   {0x80000000, 0, 0}, {0xffffffff, 0, 0},
                                     {0x7fffffff, 0, 0}, {0x40000000ull, 0, 0}};
    linesAgree({"clz x0, x1", "clz w0, w1", "cls x0, x1", "cls w0, w1"}, edges);
    // Bit 10 decides: a cls word given the clz processor counts sign bits, and the reverse.
    agreesWithUnicorn(assembleWord(Isa::AArch64, "cls w0, w1"), "cls as clz", edges, K::armv8_clz_int, 2);
    agreesWithUnicorn(assembleWord(Isa::AArch64, "clz x0, x1"), "clz as cls", edges, K::armv8_cls_int, 2);
}

// ---------------------------------------------------------------------------------------------
// Multiplies and divides

TEST(Multiplies, AgreeWithUnicornOnSignedEdgesAndRandomStates) {
    const std::uint64_t minus2 = 0xfffffffffffffffeull;
    // x3 is the addend and matters only to the lines that name it. With 0xffffffff, 0xfffffffe and
    // -2, `smaddl` computes -1 * -2 - 2 = 0, while `umaddl` takes the same words as large positive
    // numbers. The smallest value times -1 wraps to itself, so adding it once more makes `madd x0`
    // wrap to 0.
    const std::vector<Edge> edges = {{ones64, ones64, 0},      {ones64, ones64, 5},
                                     {0xffffffff, 0xfffffffe, minus2}, {0x80000000, 0x80000000, 1},
                                     {intMin64, ones64, intMin64}, {0x7fffffff, 0xffffffff, 0},
                                     {3, 0xfffffffffffffffdull, 9}};
    linesAgree({"madd x0, x1, x2, x3",   "madd w0, w1, w2, w3",   "msub x0, x1, x2, x3",
                "msub w0, w1, w2, w3",   "mul x0, x1, x2",        "mul w0, w1, w2",
                "mneg x0, x1, x2",       "mneg w0, w1, w2",       "smaddl x0, w1, w2, x3",
                "smsubl x0, w1, w2, x3", "smull x0, w1, w2",      "smnegl x0, w1, w2",
                "umaddl x0, w1, w2, x3", "umsubl x0, w1, w2, x3", "umull x0, w1, w2",
                "umnegl x0, w1, w2",     "smulh x0, x1, x2",      "umulh x0, x1, x2"},
               edges);
}

// Signed, -1 * -1 is 1 and its high half is 0. Unsigned, the same bits give (2^64 - 1)^2 = 2^128 -
// 2^65 + 1, whose high half is 2^64 - 2. Mixing up the signedness therefore changes the result.
TEST(Multiplies, HighHalvesOfMinusOneSquared) {
    UnicornRunner runner(Isa::AArch64);
    for (auto row : {std::make_pair("smulh x0, x1, x2", 0ull), std::make_pair("umulh x0, x1, x2", 0xfffffffffffffffeull)}) {
        RegisterFile before;
        before.write(x(1), ones64);
        before.write(x(2), ones64);
        Execution e = execute(runner, assembleWord(Isa::AArch64, row.first), before,
                              SemanticsHarness::ByteMemory());
        EXPECT_EQ(e.differences, "") << row.first;
        // The expected number is written out, so this check does not depend on unicorn's answer.
        EXPECT_EQ(hex(e.mine.registers.read(x(0))), hex(row.second)) << row.first;
    }
}

TEST(Divides, ByZeroAndTheOverflowingQuotientAgreeWithUnicorn) {
    // AArch64 does not trap on these: dividing by zero gives 0, and the smallest value divided by
    // -1 gives the smallest value again, at either width. The last edge separates the two divides
    // as 32 bits: signed it is -7 / -2 = 3, and unsigned the dividend is the smaller one, so the
    // quotient is 0.
    const std::vector<Edge> edges = {{7, 0, 0},         {intMin64, 0, 0},     {intMin64, ones64, 0},
                                     {0x80000000, 0xffffffff, 0}, {0xffffffff00000007ull, 2, 0},
                                     {ones64, 2, 0},    {0xfffffff9ull, 0xfffffffeull, 0}};
    linesAgree({"udiv x0, x1, x2", "udiv w0, w1, w2", "sdiv x0, x1, x2", "sdiv w0, w1, w2"}, edges);
    // o1 decides: a word of either divide given either key.
    for (const char *line : {"udiv x0, x1, x2", "sdiv w0, w1, w2"})
        for (int kind : {K::armv8_udiv, K::armv8_sdiv})
            agreesWithUnicorn(assembleWord(Isa::AArch64, line), line, edges, kind, 2);
}

// ---------------------------------------------------------------------------------------------
// Symbolic shapes

bool hasOperation(const Travex::AST::Ptr &t, Travex::Sollux::OMBEROperation::Op op) {
    // Searches the tree depth first and stops at the first match. A null tree counts as not having
    // the operation, so a caller that got no tree fails its expectation instead of crashing.
    if (!t)
        return false;
    // The node's kind has to be tested before the cast, since only this node type carries an
    // operation in `val()`.
    if (t->getID() == Travex::AST::V_OmberAST) {
        const Travex::Sollux::OmberAST &n = static_cast<const Travex::Sollux::OmberAST &>(*t);
        if (n.val().op == op)
            return true;
    }
    for (unsigned i = 0; i < t->numChildren(); ++i)
        if (hasOperation(t->child(i), op))
            return true;
    return false;
}

// The tree written to x0 or w0 last.
Travex::AST::Ptr destinationTree(const char *line) {
    std::unique_ptr<QvAsmArmv8Instruction> insn =
        SemanticsHarness::buildArm64(assembleWord(Isa::AArch64, line), insnAddress);
    Rig rig;
    // No registers are given values first, so the operands stay variables and the tree keeps the
    // operations that constants could fold away.
    rig.d->processInstruction(insn.get());
    std::vector<SemanticsHarness::Access> writes = rig.state->accesses(SemanticsHarness::Access::RegisterWrite);
    // This is not an ASSERT because those return without a value and cannot be used in a function
    // that returns one. The null tree returned below lets the caller go on.
    EXPECT_FALSE(writes.empty());
    return writes.empty() ? Travex::AST::Ptr() : writes.back().value;
}

// A shift keeps the reduction of its amount in the tree as an unsigned modulo. A divide needs a
// choice, because a divisor of zero must give 0 and an unknown divisor may be zero.
TEST(SymbolicShapes, AnAmountStaysAModuloAndADivisorGivesAChoice) {
    for (const char *line : {"lsl x0, x1, x2", "ror w0, w1, w2"})
        EXPECT_TRUE(hasOperation(destinationTree(line), Travex::Sollux::OMBEROperation::opUMod)) << line;
    for (const char *line : {"udiv x0, x1, x2", "sdiv w0, w1, w2"}) {
        Travex::AST::Ptr t = destinationTree(line);
        EXPECT_TRUE(hasOperation(t, Travex::Sollux::OMBEROperation::opIf)) << line;
        // The first letter of the mnemonic, u or s, picks the divide to look for, so a tree with
        // the wrong signedness fails.
        EXPECT_TRUE(hasOperation(t, line[0] == 'u' ? Travex::Sollux::OMBEROperation::opUDiv : Travex::Sollux::OMBEROperation::opSDiv))
            << line;
    }
}

} // namespace

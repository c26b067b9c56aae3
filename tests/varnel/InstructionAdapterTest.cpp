/*
 * Pins down the answers the InstructionAdapter base derives about control flow (return status,
 * unresolved flow, instrumentation level) and its address bookkeeping. A test sets plain fields on
 * a scripted subclass and calls the base's getters, which come back through the overrides for the
 * scripted answers. The overrides count those questions, so a test checks both the result and
 * which questions led to it. The jump-table marks have to be set before the level of an indirect
 * jump is asked, and the last test shows that the process dies otherwise.
 */
#include "InstructionAdapter.h"

#include <gtest/gtest.h>

using namespace Travex;
using namespace Travex::Varnel;
using Travex::InsnAdapter::InstructionAdapter;

namespace {

// An adapter whose derived answers are set by the test; it counts the questions it is asked.
class ScriptedAdapter : public InstructionAdapter {
public:
    ScriptedAdapter(Address a, Block *b = nullptr) : InstructionAdapter(a, nullptr, nullptr, nullptr, b) {}

    // The defaults describe a plain 4-byte instruction: no branch, no known target, no return.
    // Each test switches on just what it needs.
    bool branch = false, known = false, tailCall = false, returns = false, dynamicCall = false;
    std::size_t size = 4;
    // Mutable because the overrides that count are const.
    mutable int tailCallQuestions = 0, returnQuestions = 0;
    mutable Block *askedBlock = nullptr;

    void markJumpTable(bool attempted, bool resolved) {
        jumpTableAttempted = attempted;
        jumpTableResolved = resolved;
    }
    // Sets values and validity separately, so a test can tell voiding an answer from erasing it.
    void setCached(bool a, bool b) {
        cachedAnswerA = a;
        cachedAnswerAValid = true;
        cachedAnswerB = b;
        cachedAnswerBValid = true;
    }
    // Joined by "or", so false proves that both validity flags are clear. cachedValues uses "and",
    // so true proves that both values survived.
    bool cachedValid() const { return cachedAnswerAValid || cachedAnswerBValid; }
    bool cachedValues() const { return cachedAnswerA && cachedAnswerB; }
    bool jumpTableMarks() const { return jumpTableAttempted || jumpTableResolved; }

    void advance() override {
        // Has to run while current still holds the old address: after a step from 0x1000 to
        // 0x1004, getPrevAddr must give 0x1000.
        advanceBase();
        current += size;
    }
    bool retreat() override { return retreatBase(); }
    std::pair<bool, Address> getCFT() const override { return {known, known ? 0x2000 : 0}; }
    bool isBranch() const override { return branch; }
    bool isTailCall(const Function *, EdgeTypeEnum type, unsigned, const std::set<Address> &targets) const override {
        ++tailCallQuestions;
        // These checks run inside the callback, so each query from the base is tested for its edge
        // type and its empty target set.
        EXPECT_EQ(type, INDIRECT);
        EXPECT_TRUE(targets.empty());
        return tailCall;
    }
    bool isReturn(Function *, Block *b) const override {
        ++returnQuestions;
        askedBlock = b;
        return returns;
    }
    bool isDynamicCall() const override { return dynamicCall; }
    std::size_t getSize() const override { return size; }

    const Brennac::Instruction &getInstruction() const override { return insn; }
    bool hasCFT() const override { return branch; }
    bool isFrameSetupInsn() const override { return false; }
    bool isInvalidInsn() const override { return false; }
    bool isAbort() const override { return false; }
    bool isGarbageInsn() const override { return false; }
    void getNewEdges(std::vector<std::pair<Address, EdgeTypeEnum>> &, Function *, Block *, unsigned,
                     const std::set<Address> &) const override {}
    bool isAbsoluteCall() const override { return false; }
    bool simulateJump() const override { return false; }
    bool isNop() const override { return false; }
    bool isLeave() const override { return false; }
    bool isDelaySlot() const override { return false; }
    bool isRelocatable(InstrumentableLevel) const override { return true; }
    bool isStackFramePreamble() const override { return false; }
    bool savesFP() const override { return false; }
    bool cleansStack() const override { return false; }
    bool isConditional() const override { return false; }
    bool isInterruptOrSyscall() const override { return false; }
    bool isCall() const override { return false; }
    bool isReturnAddrSave(Address &) const override { return false; }
    bool isRealCall() const override { return false; }

private:
    Brennac::Instruction insn;
};

// An indirect jump (a branch without a known target), asked with every combination that
// decides the three answers.
struct IndirectCase {
    // Handed on as the last argument of the three getters under test.
    unsigned number;
    bool tailCall, attempted, resolved, returns;
    FuncReturnStatus status;
    InstrumentableLevel level; // for an unattempted non-tail-call with number other than 2: none
    bool unresolved;
    bool asksTailCall;
};

// The rows fix an order of precedence: number 2, tail call, missing attempt, failed attempt, then
// isReturn. For example, {1, true, true, false, true} has a failed table and a true isReturn, yet
// the tail call wins: status UNKNOWN and level NORMAL, not HAS_BR_INDIR.
TEST(InstructionAdapterBase, IndirectJumpAnswersFollowNumberTailCallAndJumpTable) {
    const IndirectCase cases[] = {
        // number 2 decides before any derived question.
        {2, false, false, false, false, UNKNOWN, UNINSTRUMENTABLE, true, false},
        {2, true, true, true, true, UNKNOWN, UNINSTRUMENTABLE, true, false},
        // A tail call is unresolved for the return status and instrumentable.
        {0, true, false, false, false, UNKNOWN, NORMAL, true, true},
        {1, true, true, false, true, UNKNOWN, NORMAL, true, true},
        // Not attempted yet: no finding (the level is a broken contract, see the death test).
        {0, false, false, false, true, UNSET, NORMAL, false, true},
        // A failed attempt is unresolved; a resolved one answers by isReturn.
        {0, false, true, false, false, UNKNOWN, HAS_BR_INDIR, true, true},
        {3, false, true, false, true, UNKNOWN, HAS_BR_INDIR, true, true},
        {0, false, true, true, false, UNSET, NORMAL, false, true},
        {1, false, true, true, true, RETURN, NORMAL, false, true},
    };
    // An invented pointer that the test only compares for identity.
    Block *where = reinterpret_cast<Block *>(0x1234);
    for (const IndirectCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "number " << c.number << " tail " << c.tailCall << " attempted "
                                        << c.attempted << " resolved " << c.resolved << " returns " << c.returns);
        // A new adapter for each row, so the question counters start at zero.
        ScriptedAdapter ia(0x1000, where);
        ia.branch = true;
        ia.tailCall = c.tailCall;
        ia.returns = c.returns;
        ia.markJumpTable(c.attempted, c.resolved);
        EXPECT_EQ(ia.getReturnStatus(nullptr, c.number), c.status);
        EXPECT_EQ(ia.hasUnresolvedControlFlow(nullptr, c.number), c.unresolved);
        // Skips the one row whose level query would end the process.
        if (c.attempted || c.tailCall || c.number == 2) {
            EXPECT_EQ(ia.getInstLevel(nullptr, c.number), c.level);
        }
        // The counter spans all the getter calls above, so only zero or non-zero matters.
        EXPECT_EQ(ia.tailCallQuestions > 0, c.asksTailCall);
        if (ia.returnQuestions) {
            EXPECT_EQ(ia.askedBlock, where) << "isReturn is asked about the current block";
        }
    }
}

// A known target takes precedence even over number 2, which makes an indirect jump
// UNINSTRUMENTABLE but here leaves the level NORMAL.
TEST(InstructionAdapterBase, KnownTargetsAreOnlyAskedWhetherTheyReturn) {
    for (bool branch : {false, true})
        for (bool returns : {false, true}) {
            ScriptedAdapter ia(0x1000);
            ia.branch = branch;
            ia.known = true;
            ia.returns = returns;
            ia.markJumpTable(false, false);
            EXPECT_EQ(ia.getInstLevel(nullptr, 2), NORMAL);
            EXPECT_EQ(ia.getReturnStatus(nullptr, 2), returns ? RETURN : UNSET);
            EXPECT_EQ(ia.tailCallQuestions, 0);
            // One question for two getter calls: the return status needs isReturn, the level does
            // not.
            EXPECT_EQ(ia.returnQuestions, 1);
        }
    // Not a branch at all (a return instruction, say): also only isReturn.
    ScriptedAdapter ret(0x1000);
    ret.returns = true;
    EXPECT_EQ(ret.getReturnStatus(nullptr, 0), RETURN);
    EXPECT_FALSE(ret.hasUnresolvedControlFlow(nullptr, 0));
}

TEST(InstructionAdapterBase, ADynamicCallIsUnresolvedWhateverItsStatus) {
    ScriptedAdapter ia(0x1000);
    ia.dynamicCall = true;
    ia.returns = true;
    EXPECT_TRUE(ia.hasUnresolvedControlFlow(nullptr, 0));
    // The dynamic call settles the answer before isReturn is consulted, although the script would
    // say yes.
    EXPECT_EQ(ia.returnQuestions, 0);
}

TEST(InstructionAdapterBase, AddressesStepAndAdvanceClearsTheCurrentInstructionsMarks) {
    ScriptedAdapter ia(0x1000);
    EXPECT_EQ(ia.getAddr(), 0x1000u);
    // All ones stands for "no previous address" until the first advance, and again after a reset.
    EXPECT_EQ(ia.getPrevAddr(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ia.getNextAddr(), 0x1004u);
    EXPECT_FALSE(ia.isNopJump());
    ia.markJumpTable(true, true);
    ia.setCached(true, true);
    ia.advance();
    EXPECT_EQ(ia.getAddr(), 0x1004u);
    EXPECT_EQ(ia.getPrevAddr(), 0x1000u);
    EXPECT_FALSE(ia.jumpTableMarks());
    EXPECT_FALSE(ia.cachedValid());
    EXPECT_TRUE(ia.cachedValues()) << "advance voids the cached answers without touching them";
    // The base retreat reports failure and leaves the address where it was.
    EXPECT_FALSE(ia.retreat());
    EXPECT_EQ(ia.getAddr(), 0x1004u);

    ia.reset(0x3000, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ia.getAddr(), 0x3000u);
    EXPECT_EQ(ia.getPrevAddr(), 0xFFFFFFFFFFFFFFFFull);
    // Unlike advance, reset also clears cached values, not just their validity.
    EXPECT_FALSE(ia.cachedValues());
}

TEST(InstructionAdapterBaseDeathTest, LevelOfAnUnattemptedJumpTableStops) {
    ScriptedAdapter ia(0x4005d0);
    ia.branch = true;
    // The statement runs in a child process, so the abort doesn't end the test run. The pattern
    // wants the address in hex, then lets any text, newlines included, stand before the assertion
    // message; a build with assertions compiled out would not print it.
    EXPECT_DEATH(ia.getInstLevel(nullptr, 0),
                 "expected jump table parsing attempt for insn at 0x4005d0\n(.|\n)*Assertion `0' failed");
}

} // namespace

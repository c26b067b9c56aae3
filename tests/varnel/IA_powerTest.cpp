// The PowerPC adapter: tail calls, returns and link-register saves on words in memory, the
// judge of a blr's expanded target, and clang-built and hand-written objects checked against
// the cross disassembler's listing of them.
#include "IA_power.h"

#include "CodeSource.h"
#include "InstructionDecoderImpl.h"
#include "entryIDs.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <random>
#include <sstream>

#include <unistd.h>

using namespace Travex;
using namespace Travex::Varnel;
using namespace Travex::InsnAdapter;

namespace {

// Words used below.
const std::uint32_t mflr0 = 0x7c0802a6, mtlr0 = 0x7c0803a6, mfctr0 = 0x7c0902a6;
const std::uint32_t stw0_4r1 = 0x90010004, stw0_20r1 = 0x90010014, stw0_4r3 = 0x90030004;
const std::uint32_t lwz0_4r1 = 0x80010004, lwz0_4r11 = 0x800b0004, lwz0_4r3 = 0x80030004;
const std::uint32_t stwu1 = 0x9421fff0, li0_1 = 0x38000001, blr = 0x4e800020;
const std::uint32_t lwz0_20r1 = 0x80010014, addi1_16 = 0x38210010;
std::uint32_t branch(std::int32_t displacement) { return 0x48000000u | (std::uint32_t(displacement) & 0x03fffffc); }

const Address base = 0x1000;

// A 32-bit big-endian program: one region of words at base, its functions and blocks.
struct Program {
    explicit Program(const std::vector<std::uint32_t> &words, std::size_t bytes = 0)
        : Program(toBytes(words, bytes), base) {}
    Program(std::vector<unsigned char> bytes, Address at)
        : source(Arch_ppc32, true), region(source.addRegion(".text", at, std::move(bytes), true)), obj(&source) {}

    static std::vector<unsigned char> toBytes(const std::vector<std::uint32_t> &words, std::size_t bytes) {
        std::vector<unsigned char> out(std::max(bytes, 4 * words.size()), 0);
        for (std::size_t i = 0; i < words.size(); ++i)
            for (unsigned k = 0; k < 4; ++k)
                out[4 * i + k] = static_cast<unsigned char>(words[i] >> (24 - 8 * k));
        return out;
    }
    void put(Address a, std::uint32_t word) {
        std::vector<unsigned char> one = toBytes({word}, 4);
        unsigned char *at = const_cast<unsigned char *>(region->instructionBytes(a));
        std::copy(one.begin(), one.end(), at);
    }
    Function *function(Address entry, const std::string &name, FuncSource src = HINT) {
        functions.emplace_back(new Function(entry, name, &obj, region, &source));
        functions.back()->set_src(src);
        obj.addFunc(functions.back().get());
        return functions.back().get();
    }
    Block *block(Function *f, Address start, Address end) {
        blocks.emplace_back(new Block(&obj, region, start, f));
        Block *b = blocks.back().get();
        std::vector<Address> addrs;
        for (Address a = start; a < end; a += 4)
            addrs.push_back(a);
        b->setInsns(addrs, end);
        obj.addBlock(b);
        if (f)
            f->addBlock(b);
        return b;
    }
    std::unique_ptr<IA_power> adapter(Address a, Block *b = nullptr) {
        Brennac::InstructionDecoder d(region->instructionBytes(a), region->bytesAvailable(a), Arch_ppc32);
        IA_BRN *made = IA_BRN::makePlatformIA_BRN(Arch_ppc32, d, a, &obj, region, &source, b);
        return std::unique_ptr<IA_power>(dynamic_cast<IA_power *>(made));
    }
    long counter(const char *name) const { return source.getCounter(name); }

    CodeSource source;
    CodeRegion *region;
    CodeObject obj;
    std::vector<std::unique_ptr<Function>> functions;
    std::vector<std::unique_ptr<Block>> blocks;
};

TEST(IA_power, MadeForPowerPcAndAnswersNoToTheX86Questions) {
    Program p({mflr0, blr});
    std::unique_ptr<IA_power> a = p.adapter(base);
    ASSERT_NE(a, nullptr);
    const unsigned char none[1] = {0};
    std::unique_ptr<IA_BRN> wide(IA_BRN::makePlatformIA_BRN(Arch_ppc64, Brennac::InstructionDecoder(none, 0, Arch_ppc64),
                                                             0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(dynamic_cast<IA_power *>(wide.get()), nullptr);
    std::string name;
    EXPECT_FALSE(a->isNop() || a->isNopJump() || a->isStackFramePreamble() || a->savesFP() || a->cleansStack() ||
                 a->isIATcall(name) || a->isThunk() || a->isFrameSetupInsn() || a->isFakeCall() || a->isLinkerStub());
    std::unique_ptr<IA_BRN> copy(a->clone());
    EXPECT_NE(dynamic_cast<IA_power *>(copy.get()), nullptr);
    EXPECT_EQ(copy->getAddr(), base);
    Address stub = 7;
    EXPECT_FALSE(checkLinkerStub(nullptr, stub));
    EXPECT_EQ(stub, 0u);
}

// The layout the tail-call questions run on: the context function f at base (its entry block
// base..base+0x10) and the functions around it.
struct TailCalls : Program {
    TailCalls() : Program(std::vector<std::uint32_t>(), 0x400) {
        f = function(base, "f");
        entry = block(f, base, base + 0x10);
        later = block(f, base + 0x20, base + 0x30);
        function(base + 0x100, "symbol");
        function(base + 0x200, "found_at_runtime", RT);
        function(base + 0x2f8, "eight_before");
        Function *shared = function(base + 0x180, "shared");
        f->addBlock(block(shared, base + 0x180, base + 0x190));
    }
    Function *f;
    Block *entry, *later;
};

TEST(IA_power, TailCallTestsInOrder) {
    struct Case {
        const char *what;
        Address at;            // the branch's address
        Address target;
        Block *TailCalls::*block;
        bool advanceFirst;     // another instruction decoded before the branch
        std::set<Address> known;
        bool expected;
        long failures;
    } cases[] = {
        {"to a symbol's entry", base + 0x24, base + 0x100, &TailCalls::later, false, {}, true, 0},
        {"to a function found at run time", base + 0x24, base + 0x200, &TailCalls::later, false, {}, false, 1},
        {"to a function whose block is also the context's", base + 0x24, base + 0x180, &TailCalls::later, false, {},
         false, 1},
        {"into another region", base + 0x24, base + 0x1000, &TailCalls::later, false, {}, true, 0},
        {"to 8 bytes past a symbol's entry", base + 0x24, base + 0x300, &TailCalls::later, false, {}, true, 0},
        {"to a known target of the function", base + 0x24, base + 0x40, &TailCalls::later, false, {base + 0x40},
         false, 0},
        {"as the only instruction of the entry block", base + 0x4, base + 0x40, &TailCalls::entry, false, {}, true,
         0},
        {"after another instruction of the entry block", base + 0x4, base + 0x40, &TailCalls::entry, true, {},
         false, 1},
        // Target 0 lies outside the region but is never judged by the region test.
        {"to address 0", base + 0x24, 0, &TailCalls::later, false, {}, false, 1},
    };
    for (const Case &c : cases) {
        TailCalls t;
        t.put(c.at, branch(std::int32_t(c.target - c.at)));
        std::unique_ptr<IA_power> a = t.adapter(c.advanceFirst ? c.at - 4 : c.at, t.*c.block);
        if (c.advanceFirst)
            a->advance();
        ASSERT_TRUE(a->getCFT().first) << c.what;
        EXPECT_EQ(a->isTailCall(t.f, DIRECT, 0, c.known), c.expected) << c.what;
        EXPECT_EQ(t.counter(PARSE_TAILCALL_COUNT), 1) << c.what;
        EXPECT_EQ(t.counter(PARSE_TAILCALL_FAIL), c.failures) << c.what;
    }
}

// Edge types share two cache entries; a cached true counts as a failure, catch and types past
// ret are no tail call and count nothing.
TEST(IA_power, TailCallAnswersAreCachedByKey) {
    TailCalls t;
    t.put(base + 0x24, branch(0x100 - 0x24));
    std::unique_ptr<IA_power> a = t.adapter(base + 0x24, t.later);
    struct Step {
        EdgeTypeEnum type;
        long count, failures;
    } steps[] = {
        {DIRECT, 1, 0},        {CALL, 2, 1},     {RET, 3, 2},         {COND_TAKEN, 4, 3}, {INDIRECT, 5, 4},
        {FALLTHROUGH, 6, 4},   {CALL_FT, 7, 5},  {COND_NOT_TAKEN, 8, 6},
        {CATCH, 8, 6},         {NOEDGE, 8, 6},
    };
    for (const Step &s : steps) {
        const bool expected = s.type != CATCH && s.type != NOEDGE;
        EXPECT_EQ(a->isTailCall(t.f, s.type, 0, {}), expected) << s.type;
        EXPECT_EQ(t.counter(PARSE_TAILCALL_COUNT), s.count) << s.type;
        EXPECT_EQ(t.counter(PARSE_TAILCALL_FAIL), s.failures) << s.type;
    }
    // A fresh adapter's cached "no" is returned without a failure.
    std::unique_ptr<IA_power> other = t.adapter(base + 0x24, t.later);
    t.put(base + 0x24, branch(0x200 - 0x24));
    std::unique_ptr<IA_power> runtime = t.adapter(base + 0x24, t.later);
    EXPECT_FALSE(runtime->isTailCall(t.f, DIRECT, 0, {}));
    const long failures = t.counter(PARSE_TAILCALL_FAIL);
    EXPECT_FALSE(runtime->isTailCall(t.f, CALL, 0, {}));
    EXPECT_EQ(t.counter(PARSE_TAILCALL_FAIL), failures);
}

TEST(IA_power, BlrReturnsInALeafOrAfterReloadingTheLinkRegister) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> words; // the block; the adapter stands at the last word
        bool leaf, expected, sliced;
    } cases[] = {
        {"leaf", {blr}, true, true, false},
        {"reload through r1", {lwz0_4r1, li0_1 + 0x00600000 /* li 3,1 */, mtlr0, blr}, false, true, false},
        {"reload through r11", {lwz0_4r11, mtlr0, blr}, false, true, false},
        {"reload after the move", {mtlr0, lwz0_4r1, blr}, false, false, true},
        {"no reload", {li0_1, mtlr0, blr}, false, false, true},
        {"reload through r3", {lwz0_4r3, mtlr0, blr}, false, false, true},
        {"not a blr", {lwz0_4r1, mtlr0, branch(-8)}, false, false, false},
    };
    for (const Case &c : cases) {
        Program p(c.words);
        Function *f = p.function(base, "f");
        f->setLeaf(c.leaf);
        f->sliceFlag() = 1;
        Block *b = p.block(f, base, base + 4 * c.words.size());
        std::unique_ptr<IA_power> a = p.adapter(base + 4 * (c.words.size() - 1), b);
        EXPECT_EQ(a->isReturn(f, b), c.expected) << c.what;
        EXPECT_EQ(f->sliceFlag(), c.sliced ? 0 : 1) << c.what;
    }
}

TEST(IA_power, AnMflrStoredThroughR1SavesTheReturnAddress) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> words; // the adapter stands at the first word
        bool expected;
    } cases[] = {
        {"stored at once", {mflr0, stw0_4r1}, true},
        {"stored after the frame push", {mflr0, stwu1, stw0_20r1}, true},
        {"overwritten first", {mflr0, li0_1, stw0_4r1}, false},
        {"a branch before the store", {mflr0, branch(8), stw0_4r1}, false},
        {"stored through another register until the bytes end", {mflr0, stw0_4r3}, false},
        {"not an mflr", {mtlr0, stw0_4r1}, false},
        {"a move from CTR", {mfctr0, stw0_4r1}, false},
    };
    for (const Case &c : cases) {
        Program p(c.words);
        std::unique_ptr<IA_power> a = p.adapter(base);
        Address saved = 0;
        EXPECT_EQ(a->isReturnAddrSave(saved), c.expected) << c.what;
        if (c.expected)
            EXPECT_EQ(saved, base) << c.what;
    }
}

// A decoder whose mtlr reads two registers and whose mflr writes two: the adapter refuses both.
class TwoRegisterMoves : public Brennac::InstructionDecoderImpl {
public:
    TwoRegisterMoves() : InstructionDecoderImpl(Arch_ppc32), real(Brennac::makePowerDecoderImpl(Arch_ppc32, true)) {}
    Brennac::Instruction decode(Brennac::InstructionDecoder::buffer &b) override {
        const unsigned char *at = b.start;
        Brennac::Instruction i = real->decode(b);
        const unsigned id = i.getOperation().getID();
        if (id != power_op_mtspr && id != power_op_mfspr)
            return i;
        const bool to = id == power_op_mtspr;
        Brennac::Instruction two(i.getOperation(), 4, at, Arch_ppc32);
        auto reg = [](MachRegister r) { return boost::make_shared<Brennac::RegisterAST>(r); };
        two.appendOperand(reg(ppc32::lr), !to, to);
        two.appendOperand(reg(ppc32::r0), to, !to);
        two.appendOperand(reg(ppc32::r3), to, !to);
        return two;
    }
    void doDelayedDecode(const Brennac::Instruction *) override {}
    void setMode(bool) override {}

private:
    Ptr real;
};

TEST(IA_power, MovesOfTheLinkRegisterMustNameOneRegister) {
    Brennac::InstructionDecoderImpl::Factory old = Brennac::InstructionDecoderImpl::setFactory(
        Arch_ppc32, [](Architecture) { return boost::make_shared<TwoRegisterMoves>(); });
    {
        Program p({lwz0_4r1, mtlr0, blr});
        Function *f = p.function(base, "f");
        Block *b = p.block(f, base, base + 12);
        f->sliceFlag() = 1;
        EXPECT_FALSE(p.adapter(base + 8, b)->isReturn(f, b));
        EXPECT_EQ(f->sliceFlag(), 1) << "refused before any slice";
        Program q({mflr0, stw0_4r1});
        Address saved = 0;
        EXPECT_FALSE(q.adapter(base)->isReturnAddrSave(saved));
    }
    Brennac::InstructionDecoderImpl::setFactory(Arch_ppc32, old);
}

// Trees a blr's target expands to.
AST::Ptr linkAt(Address a) { return Sollux::VariableAST::create(AbsRegion(Absloc(ppc32::lr)), a); }
AST::Ptr stackSlot(std::int32_t offset) {
    return Sollux::VariableAST::create(AbsRegion(Absloc(offset, 0, nullptr)), 0);
}
AST::Ptr masked(const AST::Ptr &t, std::uint64_t mask) {
    return Sollux::OmberAST::create(Sollux::OMBEROperation(Sollux::OMBEROperation::opAnd), t,
                                    Sollux::ConstantAST::create(mask, 32));
}

TEST(PPC_BLR_Visitor, JudgesTheExpandedTarget) {
    const Address mflrAt = 0x1000;
    struct Case {
        const char *what;
        AST::Ptr tree;
        int state;
    } cases[] = {
        {"the link register at the mflr", linkAt(mflrAt), 2},
        {"the link register elsewhere", linkAt(mflrAt + 4), 1},
        {"the stack slot at 4", stackSlot(4), 2},
        {"the stack slot at 8", stackSlot(8), 1},
        {"r0", Sollux::VariableAST::create(AbsRegion(Absloc(ppc32::r0)), mflrAt), 1},
        {"the link register masked", masked(linkAt(mflrAt), 0xFFFFFFFCu), 2},
        {"the stack slot masked", masked(stackSlot(4), 0xFFFFFFFCu), 2},
        {"a 64-bit mask", masked(linkAt(mflrAt), 0xFFFFFFFFFFFFFFFCull), 1},
        {"another mask", masked(linkAt(mflrAt), 0xFFFFFFF0u), 1},
        {"another operation",
         Sollux::OmberAST::create(Sollux::OMBEROperation(Sollux::OMBEROperation::opOr), linkAt(mflrAt),
                                  Sollux::ConstantAST::create(0xFFFFFFFCu, 32)),
         1},
        {"a constant", Sollux::ConstantAST::create(0x2000, 32), 3},
        {"bottom", Sollux::BottomAST::create(true), 1},
    };
    for (const Case &c : cases) {
        PPC_BLR_Visitor v(mflrAt);
        c.tree->accept(&v);
        EXPECT_EQ(v.state, c.state) << c.what;
    }
    // A decided visitor leaves an operation alone.
    PPC_BLR_Visitor decided(mflrAt);
    decided.state = 3;
    masked(linkAt(mflrAt), 0xFFFFFFFCu)->accept(&decided);
    EXPECT_EQ(decided.state, 3);
}

TEST(PPC_BLR_VisitorDeathTest, AnAndNeedsTwoChildren) {
    AST::Ptr three = Sollux::OmberAST::create(Sollux::OMBEROperation(Sollux::OMBEROperation::opAnd), linkAt(0),
                                              linkAt(0), linkAt(0));
    PPC_BLR_Visitor v(0);
    EXPECT_DEATH(three->accept(&v), "r->numChildren\\(\\) == 2");
}

TEST(PPCReturnPredicates, WidenWhereAnInputIsMoreThanOneLocation) {
    PPCReturnPredicates p;
    const AbsRegion r1(Absloc(ppc32::r1)), slot(Absloc(4, 0, nullptr)), anything;
    auto with = [](std::vector<AbsRegion> inputs) {
        return boost::make_shared<Assignment>(Assignment::InstructionPtr(), 0x1000, nullptr, nullptr, inputs,
                                              AbsRegion(Absloc(ppc32::pc)));
    };
    EXPECT_FALSE(p.widenAtPoint(with({})));
    EXPECT_FALSE(p.widenAtPoint(with({r1, slot})));
    EXPECT_TRUE(p.widenAtPoint(with({r1, anything})));
    EXPECT_FALSE(p.widenAtPoint(Assignment::Ptr()));
}

// The blr's slice: its target traced back within the block to the link register at the
// function's recorded mflr, in registers or through its stack slot, is a return; a target traced elsewhere, or to the link register at
// another address, is not.
TEST(IA_power, SliceReturnTracesTheTargetToTheSavedLinkRegister) {
    const std::uint32_t mflr12 = 0x7d8802a6, mtlr12 = 0x7d8803a6, addi3 = 0x38630001;
    struct Case {
        const char *what;
        std::vector<std::uint32_t> words; // the block; its last word is the blr
        Address saved;                    // the function's recorded save address
        bool expected;
        bool byScan = false;              // isReturn's scan answers yes before any slice
    } cases[] = {
        {"kept in r0", {mflr0, stw0_4r1, addi3, mtlr0, blr}, base, true},
        {"kept in r12", {mflr12, addi3, mtlr12, blr}, base, true},
        {"kept in r12, copied to r0", {mflr12, addi3, 0x7d806378 /* mr 0,12 */, mtlr0, blr}, base, true},
        {"stored and reloaded through r1", {mflr0, stw0_4r1, lwz0_4r1, mtlr0, blr}, base, true, true},
        {"reloaded from another slot", {mflr0, stw0_4r1, lwz0_20r1, mtlr0, blr},
         base, false, true},
        {"saved at another address", {mflr0, stw0_4r1, mtlr0, blr}, base + 4, false},
        {"r0 overwritten after the mflr", {mflr0, li0_1, mtlr0, blr}, base, false},
        {"reloaded through r3", {mflr0, lwz0_4r3, mtlr0, blr}, base, false},
        {"no move to the link register", {mflr0, addi3, blr}, base, false},
        {"a bctr", {mflr0, mtlr0, 0x4e800420}, base, false},
        // The frame pushed between the save and the reload: the slots meet by their offset
        // from the stack pointer at the entry (4 both times), not by their displacement.
        {"saved before the push, reloaded after it", {mflr0, stw0_4r1, stwu1, lwz0_20r1, mtlr0, blr}, base, true,
         true},
        {"reloaded from the pushed frame's slot 4", {mflr0, stw0_4r1, stwu1, lwz0_4r1, mtlr0, blr}, base, false,
         true},
        {"saved after the push, reloaded after the pop", {mflr0, stwu1, stw0_20r1, addi1_16, lwz0_4r1, mtlr0, blr},
         base, true, true},
    };
    for (const Case &c : cases) {
        Program p(c.words);
        Function *f = p.function(base, "f");
        f->setRetAddrSaveAddr(c.saved);
        f->sliceFlag() = 1;
        const Address last = base + 4 * (c.words.size() - 1);
        Block *b = p.block(f, base, last + 4);
        f->setEntry(b);
        EXPECT_EQ(p.adapter(last, b)->sliceReturn(b, c.saved, f), c.expected) << c.what;
        // isReturn asks the slice when its scan finds no reload, and clears the flag after.
        if (c.words.back() == blr) {
            EXPECT_EQ(p.adapter(last, b)->isReturn(f, b), c.expected || c.byScan) << c.what;
            EXPECT_EQ(f->sliceFlag(), c.byScan ? 1 : 0) << c.what;
        }
    }
    // No function, no block, and a block whose last instruction lies past the bytes.
    Program p({mflr0, mtlr0, blr});
    Function *f = p.function(base, "f");
    Block *b = p.block(f, base, base + 12);
    EXPECT_FALSE(p.adapter(base + 8, b)->sliceReturn(b, base, nullptr));
    EXPECT_FALSE(p.adapter(base + 8, b)->sliceReturn(nullptr, base, f));
    Block *outside = p.block(f, base + 0x100, base + 0x104);
    EXPECT_FALSE(p.adapter(base + 8, b)->sliceReturn(outside, base, f));
}

// An epilogue split over two blocks: the reload in the first, mtlr and blr in the second, so
// that isReturn's scan of the blr's block finds no reload and the slice decides, following the
// slot through the frame pushed in between.
TEST(IA_power, SliceReturnFollowsTheSlotAcrossBlocksAndTheFramePush) {
    const std::uint32_t lwz0_24r1 = 0x80010018;
    for (const auto &c : {std::make_pair(lwz0_20r1, true), std::make_pair(lwz0_24r1, false)}) {
        Program p({mflr0, stw0_4r1, stwu1, c.first, addi1_16, mtlr0, blr});
        Function *f = p.function(base, "f");
        f->setRetAddrSaveAddr(base);
        Block *body = p.block(f, base, base + 20), *exit = p.block(f, base + 20, base + 28);
        f->setEntry(body);
        Varnel::Edge fallthrough(body, exit, FALLTHROUGH);
        body->addTarget(&fallthrough);
        exit->addSource(&fallthrough);
        f->sliceFlag() = 1;
        EXPECT_EQ(p.adapter(base + 24, exit)->isReturn(f, exit), c.second) << std::hex << c.first;
        EXPECT_EQ(f->sliceFlag(), 0) << "the slice decided";
    }
}

#ifdef TRAVEX_POWER_FIXTURES

// One line of the cross disassembler's listing.
struct Line {
    Address addr;
    std::string mnemonic, operands;
};
struct Listing {
    std::map<Address, std::string> functions; // entry -> name
    std::vector<Line> lines;
    std::vector<unsigned char> text;
};

Listing readListing(const std::string &name) {
    Listing l;
    const std::string stem = std::string(TRAVEX_POWER_FIXTURES) + "/power-" + name;
    std::ifstream bin(stem + ".bin", std::ios::binary);
    l.text.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    std::ifstream dump(stem + ".dump");
    const std::regex label("^([0-9a-f]+) <([^>]+)>:$"), insn("^ *([0-9a-f]+):\\s+(\\S+)\\s*(.*)$");
    for (std::string s; std::getline(dump, s);) {
        std::smatch m;
        if (std::regex_match(s, m, label))
            l.functions[std::stoull(m[1], nullptr, 16)] = m[2];
        else if (std::regex_match(s, m, insn))
            l.lines.push_back({std::stoull(m[1], nullptr, 16), m[2], m[3]});
    }
    return l;
}

// The decoder's family of a mnemonic the disassembler prints ("" for one it does not decode).
std::string family(std::string m) {
    while (!m.empty() && (m.back() == '+' || m.back() == '-'))
        m.pop_back();
    static const std::map<std::string, std::string> named = {
        {"mflr", "mfspr"}, {"mfctr", "mfspr"}, {"mfxer", "mfspr"}, {"mtlr", "mtspr"}, {"mtctr", "mtspr"},
        {"mtxer", "mtspr"}, {"lwz", "lwz"}, {"lwzu", "lwzu"}, {"stw", "stw"}, {"stwu", "stwu"},
        {"li", "addi"}, {"addi", "addi"}, {"lis", "addis"}, {"addis", "addis"}, {"mr", "or"}, {"or", "or"},
        {"cmpw", "cmpw"}, {"b", "b"}, {"bl", "bl"}, {"blr", "bclr"}, {"blrl", "bclrl"}, {"bctr", "bcctr"},
        {"bctrl", "bcctrl"}};
    auto found = named.find(m);
    if (found != named.end())
        return found->second;
    if (m.size() < 2 || m[0] != 'b' || m.back() == 'a' || m.find("a") == m.size() - 2)
        return "";
    auto ends = [&](const char *s) {
        const std::string e(s);
        return m.size() > e.size() && m.compare(m.size() - e.size(), e.size(), e) == 0;
    };
    if (ends("ctrl"))
        return "bcctrl";
    if (ends("ctr"))
        return "bcctr";
    if (ends("lrl"))
        return "bclrl";
    if (ends("lr"))
        return "bclr";
    return ends("l") ? "bcl" : "bc";
}
std::string ourFamily(const Brennac::Instruction &i) {
    const std::string m = i.getOperation().mnemonic();
    return m == "mr" ? "or" : m;
}

// The general registers of a text, in order.
std::vector<std::string> registers(const std::string &text) {
    std::vector<std::string> out;
    const std::regex r("\\br([0-9]+)\\b");
    for (std::sregex_iterator it(text.begin(), text.end(), r), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}
// The hexadecimal branch target the disassembler prints before "<symbol>".
bool listedTarget(const std::string &operands, Address &target) {
    std::smatch m;
    static const std::regex t("([0-9a-f]+) <");
    if (!std::regex_search(operands, m, t))
        return false;
    target = std::stoull(m[1], nullptr, 16);
    return true;
}

const char *const fixtureNames[] = {"functions-O2", "functions-Os", "tailcalls"};
const Address fixtureBase = 0x10000;

TEST(IA_powerFixtures, TheDecoderAgreesWithTheDisassembler) {
    for (const char *name : fixtureNames) {
        Listing l = readListing(name);
        ASSERT_FALSE(l.lines.empty()) << name;
        ASSERT_EQ(l.text.size(), 4 * l.lines.size()) << name;
        unsigned claimed = 0;
        for (const Line &line : l.lines) {
            Brennac::InstructionDecoder d(l.text.data() + line.addr, 4, Arch_ppc32);
            Brennac::Instruction i = d.decode();
            const std::string expected = family(line.mnemonic);
            const std::string text = line.mnemonic + " " + line.operands;
            const bool ours = i.getOperation().getID() != Brennac::Operation::invalidID;
            ASSERT_EQ(ours, !expected.empty()) << name << " " << std::hex << line.addr << ": " << text;
            if (!ours)
                continue;
            ++claimed;
            EXPECT_EQ(ourFamily(i), expected) << text;
            // The listing leaves out cr0 of a compare and prints the link register moves by name.
            EXPECT_EQ(registers(i.format()), registers(line.operands)) << text << " vs " << i.format();
            Address target;
            if (listedTarget(line.operands, target)) {
                std::ostringstream hex;
                hex << "0x" << std::hex << target;
                EXPECT_NE(i.format(line.addr).find(hex.str()), std::string::npos) << text << " vs " << i.format(line.addr);
            }
        }
        EXPECT_GT(claimed, l.lines.size() / 3) << name;
    }
}

#ifdef TRAVEX_POWER_OBJDUMP

// Random words of every decoded form (valid BO values, no reserved bits, no invalid update
// forms) against the cross disassembler's listing of them.
TEST(IA_powerFixtures, RandomWordsOfTheDecodedFormsAgreeWithTheDisassembler) {
    std::mt19937 rng(55);
    const unsigned bos[] = {0, 2, 4, 8, 10, 12, 16, 18, 20};
    const unsigned sprs[] = {1, 8, 9};
    std::vector<std::uint32_t> words;
    for (unsigned n = 0; n < 3000; ++n) {
        const std::uint32_t r = rng();
        const unsigned rt = (r >> 21) & 31, ra = (r >> 16) & 31;
        std::uint32_t w = 0;
        switch (n % 12) {
        case 0: w = (14u << 26) | (r & 0x03ffffff); break;                         // addi
        case 1: w = (15u << 26) | (r & 0x03ffffff); break;                         // addis
        case 2: w = ((32u + 4 * (r & 1)) << 26) | (r & 0x03fffffe); break;         // lwz, stw
        case 3:                                                                     // lwzu, stwu
            if (ra == 0 || (!(r & 1) && ra == rt))
                continue;
            w = ((33u + 4 * (r & 1)) << 26) | (r & 0x03fffffe);
            break;
        case 4: w = (18u << 26) | (r & 0x03fffffd); break;                         // b, bl
        case 5: w = (16u << 26) | (bos[r % 9] << 21) | (r & 0x001ffffd); break;    // bc, bcl
        case 6: w = (19u << 26) | (bos[r % 9] << 21) | (r & 0x001f1801) | (16u << 1); break; // bclr
        case 7: w = (19u << 26) | ((4u + 8 * (r % 3)) << 21) | (r & 0x001f1801) | (528u << 1); break; // bcctr
        case 8:                                                                     // mfspr, mtspr
        case 9: {
            const unsigned spr = sprs[r % 3];
            w = (31u << 26) | (rt << 21) | ((spr & 31) << 16) | ((spr >> 5) << 11) | ((n % 12 == 8 ? 339u : 467u) << 1);
            break;
        }
        case 10: w = (31u << 26) | (r & 0x03fff800) | (444u << 1); break;          // or, mr
        default: w = (31u << 26) | (r & 0x039ff800); break;                        // cmpw
        }
        words.push_back(w);
    }
    char path[] = "/tmp/power-wordsXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::vector<unsigned char> bytes = Program::toBytes(words, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    const std::string command = std::string(TRAVEX_POWER_OBJDUMP) +
                                " -D -b binary -m powerpc:common -EB --no-show-raw-insn " + path;
    FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::map<Address, Line> listed;
    const std::regex insn("^ *([0-9a-f]+):\\s+(\\S+)\\s*(.*)$");
    char buf[512];
    while (fgets(buf, sizeof buf, out)) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        std::smatch m;
        if (std::regex_match(s, m, insn))
            listed[std::stoull(m[1], nullptr, 16)] = {std::stoull(m[1], nullptr, 16), m[2], m[3]};
    }
    pclose(out);
    unlink(path);
    ASSERT_EQ(listed.size(), words.size());
    Brennac::InstructionDecoder d(bytes.data(), bytes.size(), Arch_ppc32);
    for (std::size_t k = 0; k < words.size(); ++k) {
        const Line &line = listed.at(4 * k);
        const Brennac::Instruction i = d.decode();
        const std::string text = line.mnemonic + " " + line.operands;
        ASSERT_NE(i.getOperation().getID(), unsigned(Brennac::Operation::invalidID)) << std::hex << words[k] << ": " << text;
        EXPECT_EQ(ourFamily(i), family(line.mnemonic)) << std::hex << words[k] << ": " << text;
        EXPECT_EQ(registers(i.format()), registers(line.operands)) << text << " vs " << i.format();
        // A branch's listed target is its last operand, in hexadecimal.
        const std::string f = family(line.mnemonic);
        if (f == "b" || f == "bl" || f == "bc" || f == "bcl") {
            const std::string last = line.operands.substr(line.operands.find_last_of(',') + 1);
            std::ostringstream hex;
            hex << "0x" << std::hex << std::stoull(last, nullptr, 16);
            EXPECT_NE(i.format(4 * k).find(hex.str()), std::string::npos) << text << " vs " << i.format(4 * k);
        }
    }
}

#endif

// A fixture as a parsed program: every listed function a symbol, its blocks cut after each
// control transfer.
// Whether a listed mnemonic is a conditional branch that can fall through to the next line.
bool fallsThrough(const std::string &m) {
    static const std::set<std::string> unconditional = {"b", "ba", "bl", "bla", "blr", "blrl", "bctr", "bctrl"};
    return m[0] == 'b' && !unconditional.count(m);
}

struct Parsed : Program {
    explicit Parsed(const Listing &l) : Program(l.text, fixtureBase), listing(l) {
        for (auto it = l.functions.begin(); it != l.functions.end(); ++it) {
            Function *f = function(fixtureBase + it->first, it->second);
            auto next = std::next(it);
            const Address end = next == l.functions.end() ? l.text.size() : next->first;
            bool hasMflr = false;
            Address start = it->first;
            for (const Line &line : l.lines) {
                if (line.addr < it->first || line.addr >= end)
                    continue;
                if (line.mnemonic == "mflr" && !hasMflr)
                    f->setRetAddrSaveAddr(fixtureBase + line.addr);
                hasMflr |= line.mnemonic == "mflr";
                blockOf[line.addr] = start;
                if (line.mnemonic[0] == 'b') {
                    block(f, fixtureBase + start, fixtureBase + line.addr + 4);
                    start = line.addr + 4;
                }
                functionOf[line.addr] = f;
            }
            if (start < end)
                block(f, fixtureBase + start, fixtureBase + end);
            f->setLeaf(!hasMflr);
            // The entry, and the edge from each block that ends in a conditional branch to the
            // block after it (the way it falls through).
            const std::vector<Block *> &mine = f->blocks();
            if (!mine.empty())
                f->setEntry(mine.front());
            for (std::size_t k = 0; k + 1 < mine.size(); ++k) {
                const Line *lastLine = nullptr;
                for (const Line &line : l.lines)
                    if (fixtureBase + line.addr == mine[k]->last())
                        lastLine = &line;
                if (!lastLine || !fallsThrough(lastLine->mnemonic))
                    continue;
                edges.emplace_back(new Varnel::Edge(mine[k], mine[k + 1], COND_NOT_TAKEN));
                mine[k]->addTarget(edges.back().get());
                mine[k + 1]->addSource(edges.back().get());
            }
        }
    }
    Block *blockAt(Address a) { return obj.findBlockByEntry(region, fixtureBase + blockOf.at(a)); }

    const Listing &listing;
    std::vector<std::unique_ptr<Varnel::Edge>> edges;
    std::map<Address, Address> blockOf;
    std::map<Address, Function *> functionOf;
};

// What the listing says of a line: an mflr whose register is stored through r1 before any
// branch or other write of it; a blr of a leaf or after "lwz rX,N(r1|r11)" then "mtlr rX" in
// its block; a b to another function's entry.
bool listedSave(const Listing &l, std::size_t i) {
    const std::string reg = l.lines[i].operands;
    for (std::size_t k = i + 1; k < l.lines.size(); ++k) {
        const Line &n = l.lines[k];
        if (l.functions.count(n.addr) || n.mnemonic[0] == 'b')
            return false;
        const std::vector<std::string> regs = registers(n.operands);
        if ((n.mnemonic == "stw" || n.mnemonic == "stwu") && regs.size() == 2 && "r" + regs[0] == reg &&
            regs[1] == "1")
            return true;
        if (!regs.empty() && "r" + regs[0] == reg && n.mnemonic.compare(0, 2, "st") != 0 && n.mnemonic != "cmpw")
            return false;
    }
    return false;
}
// Walks back from the blr at line i, over its block and the blocks that fall through to it
// from a conditional branch. Once the last mtlr is passed, each earlier line goes to decide
// (the line, its registers, the moved register), which answers 1 or 0 to end the walk with that
// answer, -1 to go on. Another branch or a function start ends it with false.
template <class Decide>
bool walkBackFromBlr(const Listing &l, std::size_t i, const Decide &decide) {
    std::string moved;
    for (std::size_t k = i; k-- > 0;) {
        const Line &n = l.lines[k];
        if (l.functions.count(l.lines[k + 1].addr) || (n.mnemonic[0] == 'b' && !fallsThrough(n.mnemonic)))
            return false;
        if (n.mnemonic[0] == 'b')
            continue;
        const std::vector<std::string> regs = registers(n.operands);
        if (n.mnemonic == "mtlr" && moved.empty()) {
            moved = regs.at(0);
        } else if (!moved.empty()) {
            const int answer = decide(n, regs, moved);
            if (answer >= 0)
                return answer == 1;
        }
    }
    return false;
}
bool listedReturn(const Listing &l, std::size_t i, bool leaf) {
    return leaf || walkBackFromBlr(l, i, [](const Line &n, const std::vector<std::string> &regs,
                                            std::string &moved) {
               return n.mnemonic == "lwz" && regs.size() == 2 && regs[0] == moved &&
                              (regs[1] == "1" || regs[1] == "11")
                          ? 1
                          : -1;
           });
}

// A blr whose block moves to the link register a register last written, in the block (or
// through mr copies), by the function's mflr: the slice traces the target to the saved link
// register.
bool listedKept(const Listing &l, std::size_t i, Address saved) {
    return walkBackFromBlr(l, i, [&](const Line &n, const std::vector<std::string> &regs, std::string &moved) {
        if (regs.empty() || regs[0] != moved || n.mnemonic.compare(0, 2, "st") == 0 || n.mnemonic == "cmpw")
            return -1;
        if (n.mnemonic == "mr" && regs.size() == 2) {
            moved = regs[1];
            return -1;
        }
        return n.mnemonic == "mflr" && fixtureBase + n.addr == saved ? 1 : 0;
    });
}

TEST(IA_powerFixtures, SavesReturnsAndTailCallsAgreeWithTheListing) {
    for (const char *name : fixtureNames) {
        Listing l = readListing(name);
        Parsed p(l);
        unsigned saves = 0, returns = 0, tails = 0, sliced = 0, bySlice = 0;
        for (std::size_t i = 0; i < l.lines.size(); ++i) {
            const Line &line = l.lines[i];
            const Address at = fixtureBase + line.addr;
            Function *f = p.functionOf.at(line.addr);
            Block *b = p.blockAt(line.addr);
            const std::string where = std::string(name) + " " + f->name() + " " + line.mnemonic + " " + line.operands;
            if (line.mnemonic == "mflr") {
                Address saved = 0;
                const bool expected = listedSave(l, i);
                EXPECT_EQ(p.adapter(at, b)->isReturnAddrSave(saved), expected) << where;
                saves += expected;
            } else if (line.mnemonic == "blr") {
                const bool kept = listedKept(l, i, f->retAddrSaveAddr());
                const bool expected = listedReturn(l, i, f->isLeaf()) || kept;
                f->sliceFlag() = 1;
                EXPECT_EQ(p.adapter(at, b)->isReturn(f, b), expected) << where;
                returns += expected;
                sliced += kept;
                bySlice += expected && f->sliceFlag() == 0;
            } else if (line.mnemonic == "b") {
                // Walked from the block's start, as the parser does.
                std::unique_ptr<IA_power> a = p.adapter(b->start(), b);
                while (a->getAddr() < at)
                    a->advance();
                Address target = 0;
                ASSERT_TRUE(listedTarget(line.operands, target)) << where;
                const bool expected = l.functions.count(target) && p.functionOf.at(target) != f;
                std::set<Address> known;
                for (const auto &fo : p.functionOf)
                    if (fo.second == f)
                        known.insert(fixtureBase + fo.first);
                EXPECT_EQ(a->isTailCall(f, DIRECT, 0, known), expected) << where;
                tails += expected;
            }
        }
        EXPECT_GT(saves, 0u) << name;
        EXPECT_GT(returns, 0u) << name;
        if (std::string(name) == "tailcalls") {
            EXPECT_EQ(tails, 2u);
            EXPECT_EQ(sliced, 2u);  // kept_in_r0, copied_link
            EXPECT_EQ(bySlice, 3u); // and split_epilogue, whose reload lies in the block before
        }
    }
}

#endif

} // namespace

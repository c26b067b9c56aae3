// The parser core's stand-in on programs built by gcc (and clang) at -O2, against objdump's
// branch targets and nm's symbol ranges; and the loop analysis on the functions it parses,
// against natural loops of Boost.Graph's dominator tree.
#include "CFGFactory.h"
#include "IA_BRN.h"
#include "LoopAnalyzer.h"
#include "Parser.h"
#include "support/NaturalLoops.h"
#include "support/ObjdumpListing.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace Travex;
using namespace Travex::Varnel;

namespace {

// Runs the whole parse of one compiled program for each test, and gathers beside it what objdump
// and the symbol table say about the same file. The parameter is the file name of the program. The
// tests then compare the two views, mostly through listing, symbols and holder.
class ParsedFixture : public ::testing::TestWithParam<const char *> {
protected:
    // The ASSERT checks stop the set-up at once, and googletest then skips the test body, so the
    // tests may rely on these members being filled.
    void SetUp() override {
        path = std::string(TRAVEX_VARNEL_FIXTURES) + "/" + GetParam();
        std::string error;
        source = CodeSource::fromElf(path, error);
        ASSERT_TRUE(source) << error;
        obj.reset(new CodeObject(source.get()));
        parser.reset(new Parser(*obj));
        // Parsing must reach COMPLETE before finalize is called, and the blocks are read only
        // after FINALIZED.
        parser->parse();
        EXPECT_EQ(parser->parse_state(), Parser::COMPLETE);
        parser->finalize();
        EXPECT_EQ(parser->parse_state(), Parser::FINALIZED);
        ASSERT_TRUE(Testing::objdumpInstructions(path, listing)) << "objdump failed on " << path;
        ASSERT_TRUE(Testing::symbolRanges(path, symbols));
        // Indexes the finished blocks. A block shared by two functions is met twice, which only
        // writes the same entries again.
        for (Function *f : obj->funcs())
            for (Block *b : f->blocks()) {
                blockStarts.insert(b->start());
                for (Address a : b->insnAddrs())
                    holder[a] = b;
            }
    }

    // Gives null if no block starts exactly at the address, even if a block covers it. The region
    // has to be looked up first because blocks are found per region.
    Block *blockAt(Address a) const { return obj->findBlockByEntry(source->findRegion(a), a); }

    std::string path;
    // The code object points at the source and the parser refers to the object. Members are
    // destroyed in reverse order, so this order of declaration lets each outlive its user.
    std::unique_ptr<CodeSource> source;
    std::unique_ptr<CodeObject> obj;
    std::unique_ptr<Parser> parser;
    std::vector<Testing::ListedInsn> listing;
    std::vector<Testing::SymbolRange> symbols;
    std::set<Address> blockStarts;
    std::map<Address, Block *> holder; // parsed instruction -> its block
};

TEST_P(ParsedFixture, EveryDirectTargetOfAParsedInstructionStartsABlock) {
    unsigned checked = 0;
    for (const Testing::ListedInsn &i : listing) {
        // Instructions the parser did not reach are left out: objdump lists whole sections,
        // including code that no parsed function contains.
        if (!i.hasTarget || !holder.count(i.addr))
            continue;
        ++checked;
        EXPECT_NE(blockAt(i.target), nullptr)
            << std::hex << i.mnemonic << " at 0x" << i.addr << " to 0x" << i.target << " <" << i.targetName << ">";
    }
    // Guards against an empty pass, for instance if the listing had no targets or the parser found
    // next to nothing.
    EXPECT_GT(checked, 40u);
}

// The parser decodes through the code source's bytes: every instruction it read is one that
// objdump's sweep finds too.
TEST_P(ParsedFixture, ParsedInstructionsAreObjdumpsInstructions) {
    std::set<Address> starts;
    for (const Testing::ListedInsn &i : listing)
        starts.insert(i.addr);
    // Checked in one direction only. Instructions that objdump lists and the parser never reached
    // are no failure here.
    for (const auto &h : holder)
        EXPECT_TRUE(starts.count(h.first)) << "0x" << std::hex << h.first;
    EXPECT_GT(holder.size(), 100u);
}

// Gathers each address at which a block may begin and then looks for blocks that begin elsewhere.
// An extra allowed address does no harm, as not all of them need to have a block.
TEST_P(ParsedFixture, BlocksStartOnlyAtEntriesTargetsAndAfterConditionalsAndCalls) {
    std::set<Address> allowed;
    for (Function *f : obj->funcs())
        allowed.insert(f->addr());
    for (const Testing::ListedInsn &i : listing) {
        if (i.hasTarget)
            allowed.insert(i.target);
        // The instruction after a conditional jump or a call is where the fall-through begins. A
        // next of zero means there is none to add.
        if ((i.isConditional() || i.isCall()) && i.next)
            allowed.insert(i.next);
    }
    // Jump-table targets (whose own checks are the switch corpus's) start blocks too.
    for (Function *f : obj->funcs())
        for (Block *b : f->blocks())
            for (Edge *e : b->targets())
                if (e->type() == INDIRECT)
                    allowed.insert(e->trg()->start());
    for (Address s : blockStarts)
        EXPECT_TRUE(allowed.count(s)) << "block at 0x" << std::hex << s;
}

TEST_P(ParsedFixture, FunctionsLieWithinTheirSymbolOrItsColdPart) {
    std::map<std::string, Testing::SymbolRange> byName;
    for (const Testing::SymbolRange &s : symbols)
        byName[s.name] = s;
    unsigned checked = 0;
    for (const Testing::SymbolRange &s : symbols) {
        // Cold parts are skipped as functions of their own; they are looked up below under the
        // name of the function they belong to.
        if (!source->isCodeAddress(s.start) || s.name.find(".cold") != std::string::npos)
            continue;
        Function *f = obj->findFuncByEntry(source->findRegion(s.start), s.start);
        ASSERT_NE(f, nullptr) << "no function for " << s.name;
        EXPECT_EQ(f->name(), s.name);
        // Both ranges are half open, so an extent may end exactly where the symbol does: a symbol
        // at 0x100 of size 0x20 admits an end of 0x120.
        auto within = [](const Testing::SymbolRange &r, const FuncExtent &e) {
            return r.start <= e.start && e.end <= r.start + r.size;
        };
        auto cold = byName.find(s.name + ".cold");
        // An extent must lie wholly in one of the two ranges; one that starts in the hot part and
        // ends in the cold part would fail.
        for (const FuncExtent &e : f->extents()) {
            ++checked;
            EXPECT_TRUE(within(s, e) || (cold != byName.end() && within(cold->second, e)))
                << s.name << " [0x" << std::hex << e.start << ", 0x" << e.end << ")";
        }
    }
    EXPECT_GT(checked, 10u);
}

// Goes through all edges by type. The counts at the end make sure that each kind really occurred
// in the program, since the checks inside the loops say nothing about a kind that is absent.
TEST_P(ParsedFixture, EdgesCarryTheInterproceduralMarkForCallsReturnsAndTailCalls) {
    unsigned calls = 0, fallthroughs = 0, rets = 0, tailCalls = 0;
    for (Function *f : obj->funcs())
        for (Block *b : f->blocks())
            for (Edge *e : b->targets()) {
                EXPECT_EQ(e->src(), b);
                switch (e->type()) {
                case CALL:
                    ++calls;
                    EXPECT_TRUE(e->interproc());
                    break;
                case RET:
                    ++rets;
                    EXPECT_TRUE(e->interproc());
                    // A return has no known target block, so its edge goes to the sink as well as
                    // being interprocedural.
                    EXPECT_TRUE(e->sinkEdge());
                    break;
                case CALL_FT:
                    ++fallthroughs;
                    EXPECT_FALSE(e->interproc());
                    // After a call, control comes back to the same function, so the block that
                    // follows must be one of its own.
                    EXPECT_TRUE(f->contains(e->trg()));
                    break;
                default:
                    // A jump is interprocedural exactly when it leaves for another function's
                    // entry; every other one stays inside the function.
                    if (e->sinkEdge())
                        break;
                    if (e->interproc()) {
                        // The target must be the entry of another function. A jump back to this
                        // function's own entry is an ordinary branch and must not carry the mark.
                        Function *g = obj->findFuncByEntry(e->trg()->region(), e->trg()->start());
                        EXPECT_TRUE(g && g != f) << "0x" << std::hex << b->last();
                        ++tailCalls;
                    } else {
                        EXPECT_TRUE(f->contains(e->trg())) << "0x" << std::hex << b->last();
                    }
                }
            }
    EXPECT_GT(calls, 10u);
    EXPECT_GT(fallthroughs, 5u);
    EXPECT_GT(rets, 5u);
    EXPECT_GT(tailCalls, 0u) << "the linkage stubs' callers and the tail calls of -O2 code";
}

// Calls to functions that never return end their block without a fall-through; calls to PC
// thunks do not end their block at all.
TEST_P(ParsedFixture, NonReturningCallsAndThunkCalls) {
    // Starts from objdump's calls and finds for each the block that holds it. Calls in code the
    // parser did not reach have no entry in holder and are skipped.
    unsigned noreturn = 0, thunks = 0;
    for (const Testing::ListedInsn &i : listing) {
        auto h = holder.find(i.addr);
        if (!i.isCall() || !i.hasTarget || h == holder.end())
            continue;
        Block *b = h->second;
        // The last comparison is a match on the first three letters, so it also takes targets such
        // as a name that begins with "die" and goes on.
        if (i.targetName == "abort@plt" || i.targetName == "exit@plt" || i.targetName.compare(0, 3, "die") == 0) {
            ++noreturn;
            // The call must be the last instruction of its block, and no edge may lead on to the
            // code after it, which need not belong to the function.
            EXPECT_EQ(b->last(), i.addr);
            for (Edge *e : b->targets())
                EXPECT_NE(e->type(), CALL_FT) << "after the call at 0x" << std::hex << i.addr;
        }
        if (i.targetName.find("get_pc_thunk") != std::string::npos) {
            ++thunks;
            // A thunk call only loads the program counter into a register, so the block has to go
            // on past it.
            EXPECT_NE(b->last(), i.addr) << "a thunk call ends the block at 0x" << std::hex << i.addr;
        }
    }
    EXPECT_GE(noreturn, 3u);
    // 32-bit x86 code cannot address data relative to the instruction pointer and uses thunks for
    // that; x86-64 can, so no thunks are demanded there.
    if (source->codeArchitecture() == Arch_x86) {
        EXPECT_GT(thunks, 3u);
    }
    Function *die = nullptr;
    for (Function *f : obj->funcs())
        if (f->name() == "die")
            die = f;
    ASSERT_NE(die, nullptr);
    EXPECT_EQ(die->retstatus(), NORETURN);
    // Linkage stubs are named for what they call.
    std::set<std::string> stubs;
    for (Function *f : obj->funcs())
        if (f->name().find("@plt") != std::string::npos) {
            stubs.insert(f->name());
            if (f->name() == "abort@plt" || f->name() == "exit@plt") {
                EXPECT_EQ(f->retstatus(), NORETURN) << f->name();
            }
        }
    // strlen is there as a stub for a function that does return, beside abort, which does not.
    EXPECT_TRUE(stubs.count("abort@plt") && stubs.count("strlen@plt")) << stubs.size();
}

// gcc's loops are reducible: the loop analysis finds their natural loops.
TEST_P(ParsedFixture, LoopsOfParsedFunctionsAreTheirNaturalLoops) {
    std::size_t loops = 0;
    for (Function *f : obj->funcs()) {
        SCOPED_TRACE(f->name());
        LoopAnalyzer la(f);
        // Same order as elsewhere: the hierarchy needs the loops that this call finds.
        la.analyzeLoops();
        la.createLoopHierarchy();
        // Numbers the blocks for the comparison graph. The entry is placed first and so gets 0,
        // wherever it stands in blocks(); when the loop below meets it again, emplace refuses it.
        // Thus index and nodes remain exact inverses.
        std::map<Block *, unsigned> index{{f->entry(), 0}};
        std::vector<Block *> nodes{f->entry()};
        for (Block *b : f->blocks())
            if (index.emplace(b, unsigned(nodes.size())).second)
                nodes.push_back(b);
        Testing::Digraph g;
        g.n = unsigned(nodes.size());
        // Keeps only edges that stay inside the function. Calls, returns, interprocedural and sink
        // edges are dropped, and the index.count test comes last so that the indexing after it
        // cannot invent a number for a foreign block.
        for (Block *b : f->blocks())
            for (Edge *e : b->targets())
                if (!e->interproc() && !e->sinkEdge() && e->type() != CALL && e->type() != RET && index.count(e->trg()))
                    g.edges.emplace_back(index[b], index[e->trg()]);
        std::vector<Testing::NaturalLoop> expected = Testing::naturalLoops(g);
        // Fatal, because the comparison below goes from the expected loops to the found ones and
        // would not notice a surplus loop.
        ASSERT_EQ(f->loops().size(), expected.size());
        std::map<Block *, Loop *> byHeader;
        for (Loop *l : f->loops()) {
            ASSERT_EQ(l->entries().size(), 1u);
            byHeader[*l->entries().begin()] = l;
        }
        for (const Testing::NaturalLoop &nl : expected) {
            // A header that the analysis missed yields a null pointer here, caught by the next
            // line.
            Loop *l = byHeader[nodes[nl.header]];
            ASSERT_NE(l, nullptr);
            std::vector<Block *> blocks;
            l->getLoopBasicBlocks(blocks);
            std::set<Block *> body;
            for (unsigned v : nl.body)
                body.insert(nodes[v]);
            // Compared as sets, since the order in which the blocks are delivered does not matter.
            EXPECT_EQ(std::set<Block *>(blocks.begin(), blocks.end()), body);
        }
        loops += expected.size();
    }
    EXPECT_GE(loops, 4u);
}

std::vector<const char *> fixtures() {
    std::vector<const char *> v{"parse-fixture-x86_64", "parse-fixture-i686"};
#ifdef TRAVEX_VARNEL_CLANG_FIXTURE
    v.push_back("parse-fixture-clang-x86_64");
#endif
    return v;
}

INSTANTIATE_TEST_SUITE_P(Compiled, ParsedFixture, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // Drops the common prefix "parse-fixture-", which is 14 characters
                             // long, so "parse-fixture-i686" becomes "i686". A program added to
                             // the list must start with the same prefix.
                             std::string n = i.param + 14;
                             // Googletest allows only letters, digits and underscores in these
                             // names, so "clang-x86_64" becomes "clang_x86_64".
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// x86-64 bytes at 0x1000 in memory, and their parser.
struct BytesParse {
    // Members are initialised in the order of their declaration: r comes from source, obj points
    // at source and p refers to obj. Moving a declaration below would use a member before it
    // exists.
    explicit BytesParse(std::vector<unsigned char> bytes)
        : source(Arch_x86_64), r(source.addRegion(".text", 0x1000, std::move(bytes), true)), obj(&source), p(obj) {}
    // Parses from the address and then looks the function up by its entry; the lookup is what the
    // caller gets.
    Function *at(Address a, FuncSource src) {
        p.parse_at(r, a, true, src);
        return p.findFuncByEntry(r, a);
    }
    CodeSource source;
    CodeRegion *r;
    CodeObject obj;
    Parser p;
};

// Bytes that do not decode still leave a function at the address asked for, with an empty
// entry block; a region's end stops a block, whatever the last instruction.
TEST(Parser, UndecodableBytesStillLeaveAFunction) {
    // The region covers 0x1000 to 0x1005: two bytes that do not decode, two nops at 0x1002 and
    // 0x1003, and one byte at 0x1004.
    BytesParse bp({0xff, 0xff, 0x90, 0x90, 0x48});
    Parser &p = bp.p;
    CodeRegion *r = bp.r;
    Function *f = bp.at(0x1000, GAP);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->src(), GAP);
    ASSERT_NE(f->entry(), nullptr);
    EXPECT_EQ(f->entry()->start(), 0x1000u);
    // End equals start: the entry block exists but covers no bytes.
    EXPECT_EQ(f->entry()->end(), 0x1000u);
    Function *g = bp.at(0x1002, GAP);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->entry()->end(), 0x1004u) << "the two nops; the lone REX byte at the end is no instruction";
    EXPECT_EQ(p.sorted_funcs().size(), 2u);
    // Removal has to show in both places, the lookup by entry and the sorted list.
    p.remove_func(f);
    EXPECT_EQ(p.findFuncByEntry(r, 0x1000), nullptr);
    EXPECT_EQ(p.sorted_funcs().size(), 1u);
}

// A jump into the middle of a block already read splits it; the halves are joined by a
// fall-through and the second keeps the out-edges.
TEST(Parser, AJumpIntoABlockSplitsIt) {
    // 1000: nop; 1001: nop; 1002: jne 1001; 1004: ret
    BytesParse bp({0x90, 0x90, 0x75, 0xfd, 0xc3});
    // The jump's last byte 0xfd is -3, counted from the end of the instruction: 0x1004 - 3 =
    // 0x1001. That lies inside the block being read from 0x1000, so the block is cut there.
    Function *f = bp.at(0x1000, HINT);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->blocks().size(), 3u);
    // Relies on blocks() being in address order; a ends at the cut, b holds the second nop and the
    // jump, and c is the return.
    Block *a = f->blocks()[0], *b = f->blocks()[1], *c = f->blocks()[2];
    EXPECT_EQ(a->start(), 0x1000u);
    EXPECT_EQ(a->end(), 0x1001u);
    ASSERT_EQ(a->targets().size(), 1u);
    EXPECT_EQ(a->targets()[0]->type(), FALLTHROUGH);
    EXPECT_EQ(b->start(), 0x1001u);
    EXPECT_EQ(b->last(), 0x1002u);
    // A set, so that the order of the two out-edges does not matter. After the cut, the taken edge
    // leads from b to its own start.
    std::set<std::pair<Address, EdgeTypeEnum>> outs;
    for (Edge *e : b->targets())
        outs.insert({e->trg()->start(), e->type()});
    EXPECT_EQ(outs, (std::set<std::pair<Address, EdgeTypeEnum>>{{0x1001, COND_TAKEN}, {0x1004, COND_NOT_TAKEN}}));
    EXPECT_EQ(c->start(), 0x1004u);
    std::map<Address, Brennac::Instruction> insns;
    b->getInsns(insns);
    // Only the second half's instructions, at 0x1001 and 0x1002; the nop at 0x1000 belongs to a.
    ASSERT_EQ(insns.size(), 2u);
    EXPECT_EQ(insns.begin()->second.format(), "nop");
    EXPECT_EQ(insns.rbegin()->first, 0x1002u);
    EXPECT_EQ(f->retstatus(), RETURN);
    LoopAnalyzer la(f);
    la.analyzeLoops();
    ASSERT_EQ(f->loops().size(), 1u);
    // The loop is b alone. The first nop runs once before it, so a is no part of the loop.
    EXPECT_EQ(*(*f->loops().begin())->entries().begin(), b);
}

// Bytes from outside: random bytes parse into blocks inside the region, each made of whole
// instructions, with edges only between blocks the parser made.
TEST(Parser, RandomBytesParseIntoBlocksInsideTheRegion) {
    for (Architecture arch : {Arch_x86, Arch_x86_64})
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            // A fixed seed gives the same bytes and the same start addresses on each run, so a
            // failure can be repeated.
            std::mt19937 rng(seed);
            std::vector<unsigned char> bytes(4096);
            for (unsigned char &c : bytes)
                c = static_cast<unsigned char>(rng());
            CodeSource source(arch);
            CodeRegion *r = source.addRegion(".text", 0x400000, bytes, true);
            CodeObject obj(&source);
            Parser p(obj);
            // The remainder is below 4096, so each start address lies in the region, often in the
            // middle of what an earlier parse took for an instruction.
            for (int k = 0; k < 40; ++k)
                p.parse_at(r, 0x400000 + rng() % bytes.size(), true, GAP);
            p.finalize();
            for (Function *f : obj.funcs())
                for (Block *b : f->blocks()) {
                    // A block may start at the region's end, one past its last byte, where it can
                    // hold nothing; the next check rules out any end beyond that.
                    ASSERT_TRUE(r->holdsAddress(b->start()) || b->start() == r->high());
                    ASSERT_LE(b->end(), r->high());
                    for (Address a : b->insnAddrs())
                        ASSERT_TRUE(b->start() <= a && a < b->end());
                    // Looking the target up by its start must give the very same block. A split
                    // that left an edge on an outdated block would show here. The sink is exempt,
                    // as it has no real address.
                    for (Edge *e : b->targets())
                        ASSERT_TRUE(e->trg()->isSink() || obj.findBlockByEntry(r, e->trg()->start()) == e->trg());
                }
            // Nothing is compared; it is enough that the analysis copes with such a graph. Taking
            // the first function needs a non-empty set, which holds because even undecodable bytes
            // leave a function.
            LoopAnalyzer(*obj.funcs().begin()).analyzeLoops();
        }
}

TEST(Parser, TheParsingChannelPrintsOnlyWhenOn) {
    trx_debug_initialized = true;
    // Level 0 turns the channel off, so the formatted text must not reach stderr at all.
    trx_debug_parsing = 0;
    testing::internal::CaptureStderr();
    parsing_printf_int("off %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    trx_debug_parsing = 1;
    // Reading the captured text ended the first capture, so the second message needs one of its
    // own.
    testing::internal::CaptureStderr();
    parsing_printf_int("on %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "on 2\n");
    // The level is shared by the whole process; left at 1, it would make later tests print.
    trx_debug_parsing = 0;
}

} // namespace

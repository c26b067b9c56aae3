// The access check against the frames gcc describes: for every local and parameter that the
// debug information places in the frame of an -O0 function (its frame offset and its type's
// size, read with libdw), an insertion with a boundary strictly inside it makes the accesses to
// it unsafe, and one at either of its edges leaves them safe.
#include "FrameFixtures.h"
#include "Instrumenter.h"
#include "OffsetVector.h"
#include "Snippet.h"
#include "StackLocation.h"
#include "StackModChecker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Travex;
using namespace Travex::Varnel;
typedef StackAnalysis::Height Height;

namespace {

using FrameFixtures::FrameLocal;

// One gcc build of the fixture, parsed, with the frame variables of its functions.
struct Build : FrameFixtures::ParsedFrames {
    Build(const std::string &name, std::int64_t word)
        : ParsedFrames(name), locals(FrameFixtures::frameLocals(path, word)) {}
    std::map<std::string, std::vector<FrameLocal>> locals;
};

} // namespace

TEST(StackModSafetyOnFrames, BoundariesInsideLocalsAreUnsafeAndEdgesSafe) {
    for (auto [build, word] : {std::pair<const char *, std::int64_t>{"O0", 8}, {"O0-m32", 4}}) {
        SCOPED_TRACE(build);
        Build fx(build, word);
        ASSERT_TRUE(fx.source);
        std::map<std::string, std::vector<FrameLocal>> &locals = fx.locals;
        int checked = 0;
        for (const char *name : {"many", "square", "sum", "caller", "vla", "main"}) {
            SCOPED_TRACE(name);
            Function *f = fx.function(name);
            ASSERT_NE(f, nullptr);
            AddressSpace as;
            func_instance fi(&as, f);
            Quorin_function qf;
            qf.ifunc = &fi;
            // The frame offset of fbreg k: the frame base is the call-frame address, one word
            // above the stack pointer at the function's entry.
            std::vector<std::unique_ptr<Quillet::localVar>> vars;
            for (const FrameLocal &l : locals[name]) {
                vars.emplace_back(new Quillet::localVar(l.name, l.fbreg + word, l.size));
                l.param ? fi.addParam(vars.back().get()) : fi.addVar(vars.back().get());
            }
            fi.createOffsetVector();
            ASSERT_TRUE(fi.hasValidOffsetVector());
            StackModChecker checker(&qf, &fi);

            std::map<Address, Brennac::Instruction> insns;
            for (Block *b : f->blocks())
                b->getInsns(insns);
            int localsSeen = 0;
            for (const auto &v : vars) {
                std::int64_t start = v->offset, end = start + v->size;
                // The accesses that the offset vector places in this variable.
                std::vector<std::pair<Address, StackAccess *>> inside;
                for (const auto &i : insns)
                    if (func_instance::Accesses *acc = fi.getAccesses(i.first))
                        for (const auto &r : *acc)
                            for (StackAccess *a : r.second) {
                                StackLocation *loc = nullptr;
                                if (fi.getOffsetVector()->find(a->readHeight, loc) && loc->off.height() == start)
                                    inside.push_back({i.first, a});
                            }
                if (inside.empty())
                    continue;
                ++localsSeen;
                for (std::int64_t b = start; b <= end; ++b) {
                    bool strictlyInside = start < b && b < end;
                    // Either end of the insertion at b, the other one well outside the variable.
                    Insert below(static_cast<int>(start - 16), static_cast<int>(b));
                    Insert above(static_cast<int>(b), static_cast<int>(end + 16));
                    for (Insert *ins : {&below, &above}) {
                        fi.applied = {ins};
                        for (const auto &a : inside) {
                            ++checked;
                            EXPECT_EQ(checker.isAccessSafe(insns.at(a.first), a.second), !strictlyInside)
                                << v->name << " [" << start << ", " << end << ") " << ins->format() << " at 0x"
                                << std::hex << a.first;
                        }
                        if (strictlyInside) {
                            EXPECT_FALSE(checker.areModificationsSafe()) << v->name << " " << ins->format();
                        }
                    }
                }
            }
            fi.applied.clear();
            // Every function but main has named frame variables that it touches.
            if (std::string(name) != "main") {
                EXPECT_GT(localsSeen, 0);
            }
        }
        EXPECT_GT(checked, 200);
    }
}

// A whole request on gcc's square and sum: an insertion clear of every frame variable is placed
// at the entry and taken back at the return; one that cuts the parameter x is refused and
// leaves nothing behind.
TEST(StackModSafetyOnFrames, WholeRequestsOnCompiledFunctions) {
    Build fx("O0", 8);
    ASSERT_TRUE(fx.source);
    std::map<std::string, std::vector<FrameLocal>> &locals = fx.locals;
    Quorin theLibrary;
    Quorin::quorin = &theLibrary;
    for (const char *name : {"square", "sum"}) {
        SCOPED_TRACE(name);
        Function *f = fx.function(name);
        ASSERT_NE(f, nullptr);
        std::int64_t xStart = 0;
        std::vector<std::unique_ptr<Quillet::localVar>> vars;
        std::vector<std::unique_ptr<Quorin_localVar>> publicVars;
        Quorin_function qf;
        for (const FrameLocal &l : locals[name]) {
            vars.emplace_back(new Quillet::localVar(l.name, l.fbreg + 8, l.size));
            publicVars.emplace_back(new Quorin_localVar(vars.back().get()));
            (l.param ? qf.params : qf.vars).push_back(publicVars.back().get());
            if (l.param)
                xStart = l.fbreg + 8;
        }
        ASSERT_LT(xStart, -16);

        AddressSpace as;
        func_instance fi(&as, f);
        Quorin_image image;
        Quorin_addressSpace qas;
        qas.image = &image;
        qf.ifunc = &fi;
        qf.addSpace = &qas;
        std::vector<std::unique_ptr<Quorin_point>> points;
        Address retAt = 0;
        for (Block *b : f->blocks())
            for (Address a : b->insnAddrs()) {
                points.emplace_back(new Quorin_point(&qas, &qf, nullptr, nullptr, nullptr));
                points.back()->address = a;
                image.points.insert({a, points.back().get()});
                if (a == f->addr())
                    qf.entry.push_back(points.back().get());
            }
        for (Block *b : f->returnBlocks()) {
            retAt = b->last();
            qf.exit.push_back(image.points.find(retAt)->second);
        }
        ASSERT_NE(retAt, 0u);
        StackModChecker checker(&qf, &fi);

        Insert clear(-96, -64);
        ASSERT_TRUE(checker.addModsInternal({&clear}));
        ASSERT_EQ(qas.inserted.size(), 2u);
        EXPECT_EQ(qas.inserted[0].at, retAt);
        EXPECT_EQ(qas.inserted[0].node->kind, AstNode::StackRemove);
        EXPECT_EQ(qas.inserted[1].at, f->addr());
        EXPECT_EQ(qas.inserted[1].node->kind, AstNode::StackInsert);
        EXPECT_EQ(qas.inserted[1].node->size, 32);

        Insert cut(static_cast<int>(xStart - 30), static_cast<int>(xStart + 2));
        EXPECT_FALSE(checker.addModsInternal({&cut}));
        EXPECT_EQ(fi.applied, std::set<StackMod *>{&clear});
        // Every snippet of the refused request is deleted (its pair, and padding when the ranges
        // of both requests together need it).
        std::vector<int> second;
        for (int i = 3; i <= static_cast<int>(qas.inserted.size()); ++i)
            second.push_back(i);
        EXPECT_GE(second.size(), 2u);
        EXPECT_EQ(qas.deleted, second);
    }
    Quorin::quorin = nullptr;
}

#include "JumpTableVisitors.h"
#include "support/SyntheticCfg.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Travex;
using Sollux::ConstantAST;
using Sollux::OMBEROperation;
using Sollux::OmberAST;
using Sollux::VariableAST;

namespace {

const Address kTable = 0x4000; // inside the fixture's data
const Address kOutside = 0x9000000;

AST::Ptr K(std::uint64_t v) { return ConstantAST::create(v, 64); }
AST::Ptr V(MachRegister r) { return VariableAST::create(AbsRegion(Absloc(r)), 0); }
AST::Ptr Op(OMBEROperation::Op op, AST::Ptr a) { return OmberAST::create(OMBEROperation(op), a); }
AST::Ptr Op(OMBEROperation::Op op, AST::Ptr a, AST::Ptr b) {
    return OmberAST::create(OMBEROperation(op), a, b);
}
AST::Ptr Deref(AST::Ptr a) { return OmberAST::create(OMBEROperation(OMBEROperation::opDeref, 64), a); }
const auto Add = OMBEROperation::opAdd;
const auto Shl = OMBEROperation::opShl;
const auto UMult = OMBEROperation::opUMult;
const auto SMult = OMBEROperation::opSMult;
const auto Invert = OMBEROperation::opInvert;

struct Fixture {
    Fixture() { g.source.addRegion(".rodata", kTable, std::vector<unsigned char>(0x100), false); }
    Testing::SyntheticCfg g;
};

TEST(JumpTableFormatVisitor, Shapes) {
    const AST::Ptr i = V(x86_64::rdi), j = V(x86_64::rsi);
    struct {
        const char *what;
        AST::Ptr e;
        bool incorrect, base, index;
        MachRegister indexReg;
    } rows[] = {
        {"base plus index shifted", Deref(Op(Add, K(kTable), Op(Shl, i, K(3)))), false, true, true, x86_64::rdi},
        {"index shifted plus base", Deref(Op(Add, Op(Shl, i, K(3)), K(kTable))), false, true, true, x86_64::rdi},
        {"base outside the program", Deref(Op(Add, K(kOutside), Op(Shl, i, K(3)))), true, false, false, MachRegister()},
        {"nested memory read", Deref(Op(Add, K(kTable), Deref(Op(Shl, i, K(3))))), true, false, false, MachRegister()},
        {"multiply by 1 after the base", Deref(Op(Add, K(kTable), Op(UMult, K(1), i))), false, true, true, x86_64::rdi},
        {"multiply by 1 before any base", Deref(Op(SMult, i, K(1))), false, false, false, MachRegister()},
        {"multiply by 2 before any base", Deref(Op(SMult, i, K(2))), false, false, true, x86_64::rdi},
        {"negated index", Deref(Op(Add, K(kTable), Op(Add, Op(Invert, Op(Shl, i, K(2))), K(1)))), false, true, true, x86_64::rdi},
        {"index outside any memory read", Op(Add, K(kTable), Op(Shl, i, K(3))), false, false, false, MachRegister()},
        {"only the first add is examined", Deref(Op(Add, Op(Add, K(kOutside), j), Op(Add, K(kTable), Op(Shl, i, K(3))))), false, false, true, x86_64::rdi},
    };
    for (auto &row : rows) {
        Fixture f;
        JumpTableFormatVisitor v(f.g.block(0x1000));
        row.e->accept(&v);
        EXPECT_EQ(v.incorrectFormat, row.incorrect) << row.what;
        EXPECT_EQ(v.foundTableBase, row.base) << row.what;
        EXPECT_EQ(v.foundIndex, row.index) << row.what;
        if (row.index) {
            EXPECT_EQ(v.indexRegion, AbsRegion(Absloc(row.indexReg))) << row.what;
        }
    }
}

TEST(JumpTableFormatVisitor, PotentialIndexing) {
    Fixture f;
    JumpTableFormatVisitor v(f.g.block(0x1000));
    const AST::Ptr i = V(x86_64::rdi);
    EXPECT_TRUE(v.PotentialIndexing(i));
    EXPECT_TRUE(v.PotentialIndexing(Op(Shl, i, K(3))));
    EXPECT_FALSE(v.PotentialIndexing(Op(Shl, Op(Add, i, K(1)), K(3))));
    EXPECT_TRUE(v.PotentialIndexing(Op(Add, Op(Invert, i), K(1))));
    EXPECT_FALSE(v.PotentialIndexing(Op(Add, Op(Invert, i), K(2))));
    EXPECT_FALSE(v.PotentialIndexing(K(5)));
}

TEST(JumpCondVisitor, FindsAnInversionAnywhere) {
    JumpCondVisitor with, without;
    Op(Add, V(x86_64::rax), Op(Add, Op(Invert, V(x86_64::rcx)), K(1)))->accept(&with);
    Op(Add, V(x86_64::rax), K(1))->accept(&without);
    EXPECT_TRUE(with.invertFound);
    EXPECT_FALSE(without.invertFound);
}

TEST(AbsRegion, CopySharesItsTree) {
    AbsRegion r(Absloc(x86_64::rax));
    r.setTree(K(4));
    AbsRegion copy(r);
    EXPECT_EQ(copy.tree().get(), r.tree().get());
}

TEST(ASTVisitor, DefaultSlotsVisitNothing) {
    // A visitor that overrides nothing returns an empty pointer for every kind.
    ASTVisitor plain;
    EXPECT_FALSE(K(1)->accept(&plain));
    EXPECT_FALSE(V(x86_64::rax)->accept(&plain));
    EXPECT_FALSE(Op(Add, K(1), K(2))->accept(&plain));
    EXPECT_FALSE(Sollux::BottomAST::create(true)->accept(&plain));
}

} // namespace

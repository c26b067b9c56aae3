// Operand trees across threads: the per-thread memory of their nodes (nodes outlive the thread
// that made them, move between threads, and are released safely after their thread's lists are
// gone), and the building of an instruction's trees when several threads first ask for them.
#include "BinaryFunction.h"
#include "Immediate.h"
#include "InstructionDecoder.h"
#include "NodePool.h"
#include "Register.h"

#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>
#include <boost/weak_ptr.hpp>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

Expression::Ptr sum(std::uint64_t disp) {
    return NodePool::make<BinaryFunction>(NodePool::make<RegisterAST>(x86_64::rbx),
                                          NodePool::make<Immediate>(Result(s32, disp)), u64,
                                          BinaryFunction::add);
}

TEST(NodePool, NodesAreWholeSharedNodes) {
    Expression::Ptr e = sum(0x10);
    EXPECT_EQ(1, e.use_count());
    std::vector<Expression::Ptr> kids;
    e->getChildren(kids);
    ASSERT_EQ(2u, kids.size());
    // The node's pointer to itself is set up, so its uses can be collected.
    std::set<InstructionAST::Ptr> uses;
    e->getUses(uses);
    ASSERT_EQ(1u, uses.size());
    EXPECT_EQ(kids[0], *uses.begin());
    EXPECT_EQ("0x10(%rbx)", e->format(Arch_x86_64));
    // A child taken out of the tree keeps working after the tree is gone.
    e.reset();
    kids[1].reset();
    EXPECT_EQ("%rbx", kids[0]->format(Arch_x86_64));
}

TEST(NodePool, NodesGiveTheirOwnersWhenAsked) {
    Expression::Ptr e = sum(0x10);
    // The owner made on request shares the node's count.
    InstructionAST::Ptr self = e->shared_from_this();
    EXPECT_EQ(e, self);
    EXPECT_EQ(2, e.use_count());
    const InstructionAST &constant = *e;
    EXPECT_EQ(e, constant.shared_from_this());
    boost::weak_ptr<InstructionAST> weak = e->weak_from_this();
    EXPECT_EQ(e, weak.lock());
    self.reset();
    EXPECT_EQ(1, e.use_count());
    // A child asked after its parent is gone keeps itself alive.
    std::vector<Expression::Ptr> kids;
    e->getChildren(kids);
    InstructionAST::Ptr leaf = kids[0]->shared_from_this();
    kids.clear();
    e.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ("%rbx", leaf->format(Arch_x86_64));
    EXPECT_EQ(1, leaf.use_count());
    // A copy of a pooled node is a node of its own, which no shared pointer owns; a node owned
    // the usual way gives that owner.
    const RegisterAST copy(*boost::static_pointer_cast<RegisterAST>(leaf));
    EXPECT_THROW(copy.shared_from_this(), boost::bad_weak_ptr);
    EXPECT_TRUE(copy.weak_from_this().expired());
    RegisterAST::Ptr usual(new RegisterAST(x86_64::rcx));
    EXPECT_EQ(usual, usual->shared_from_this());
}

TEST(NodePool, ThreadsAskingForOwnersShareOneCount) {
    Expression::Ptr e = sum(0x20);
    std::vector<Expression::Ptr> kids;
    e->getChildren(kids);
    const Expression *leaf = kids[0].get();
    kids.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([leaf] {
            for (int i = 0; i < 20000; ++i) {
                InstructionAST::Ptr p = boost::const_pointer_cast<InstructionAST>(leaf->shared_from_this());
                ASSERT_EQ(leaf, p.get());
                std::set<InstructionAST::Ptr> uses;
                p->getUses(uses);
                ASSERT_EQ(1u, uses.count(p));
            }
        });
    for (std::thread &t : threads)
        t.join();
    e->getChildren(kids);
    // The tree's pointer to the leaf and the list's.
    EXPECT_EQ(2, kids[0].use_count());
}

TEST(NodePool, NodesMoveBetweenThreadsAndOutliveTheirMaker) {
    // Made on several threads, released on others after their makers ended, with both sides
    // making and releasing more nodes meanwhile.
    const int threads = 4, perThread = 2000;
    std::vector<std::vector<Expression::Ptr>> made(threads);
    {
        std::vector<std::thread> makers;
        for (int t = 0; t < threads; ++t)
            makers.emplace_back([&made, t] {
                for (int i = 0; i < perThread; ++i) {
                    made[t].push_back(sum(static_cast<std::uint64_t>(i)));
                    sum(0); // made and released at once
                }
            });
        for (std::thread &m : makers)
            m.join();
    }
    std::vector<std::thread> releasers;
    for (int t = 0; t < threads; ++t)
        releasers.emplace_back([&made, t] {
            std::vector<Expression::Ptr> mine;
            mine.swap(made[(t + 1) % threads]);
            for (std::size_t i = 0; i < mine.size(); ++i) {
                ASSERT_EQ(1, mine[i].use_count());
                std::vector<Expression::Ptr> kids;
                mine[i]->getChildren(kids);
                ASSERT_EQ(i, kids[1]->eval().val);
                mine[i].reset();
                kids.clear();
                sum(1);
            }
        });
    for (std::thread &r : releasers)
        r.join();
}

// Held by a thread-local object that the thread destroys after the pool's own lists.
struct LateHolder {
    Expression::Ptr node;
    ~LateHolder() { node.reset(); }
};

TEST(NodePool, ReleasedAfterTheThreadsListsAreGone) {
    std::thread t([] {
        thread_local LateHolder holder; // built before the lists' owner, so destroyed after it
        holder.node = sum(1);
        sum(2); // the first release arms the lists' owner
        holder.node = sum(3);
    });
    t.join();
    // Nodes made on a thread that has ended are still released on this one.
    Expression::Ptr e;
    std::thread([&e] { e = sum(4); }).join();
    EXPECT_EQ("0x4(%rbx)", e->format(Arch_x86_64));
    e.reset();
}

// An instruction held by a thread-local object that the thread destroys after its spare
// operand lists.
struct LateInstruction {
    Instruction insn;
};

TEST(OperandTrees, ListsOfGoneInstructionsServeTheNextOnesAndOutliveTheirThread) {
    const unsigned char code[] = {0x48, 0x8b, 0x44, 0x24, 0x08, // mov 0x8(%rsp),%rax
                                  0x4c, 0x8d, 0x64, 0xc3, 0xf8, // lea -0x8(%rbx,%rax,8),%r12
                                  0x48, 0x83, 0xc4, 0x10};       // add $0x10,%rsp
    std::thread t([&code] {
        thread_local LateInstruction late; // built before the spares, so destroyed after them
        InstructionDecoder d(code, sizeof code, Arch_x86_64);
        late.insn = d.decode();
        ASSERT_EQ(2u, late.insn.operands().size());
        // The lists of the instructions stepped over serve the next ones, which still get
        // their own operands.
        for (int round = 0; round < 3; ++round) {
            InstructionDecoder again(code, sizeof code, Arch_x86_64);
            std::string all;
            for (Instruction i = again.decode(); i.size() > 0; i = again.decode()) {
                for (const Operand &o : i.operands())
                    all += o.format(Arch_x86_64) + (o.isRead() ? "r" : "") + (o.isWritten() ? "w" : "") + ",";
                all += ";";
            }
            EXPECT_EQ("%raxw,0x8(%rsp)r,;%r12w,-0x8(%rbx,%rax,8),;%rsprw,$0x10r,;", all) << round;
        }
        late.insn = d.decode(); // keeps the first list's storage, freed after the spares are gone
        EXPECT_EQ("lea -0x8(%rbx,%rax,8),%r12", late.insn.format());
    });
    t.join();
}

TEST(OperandTrees, ThreadsAskingForTheOperandsAtOnceGetTheSameTrees) {
    for (int round = 0; round < 50; ++round) {
        const unsigned char lea[] = {0x4c, 0x8d, 0x64, 0xc3, 0xf8};
        const Instruction shared = InstructionDecoder(lea, sizeof lea, Arch_x86_64).decode();
        std::vector<const Expression *> seen(8);
        std::vector<std::string> texts(8);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t)
            threads.emplace_back([&, t] {
                texts[t] = shared.format();
                seen[t] = shared.operands().at(1).getValue().get();
            });
        for (std::thread &t : threads)
            t.join();
        for (std::size_t t = 0; t < seen.size(); ++t) {
            EXPECT_EQ(seen[0], seen[t]);
            EXPECT_EQ("lea -0x8(%rbx,%rax,8),%r12", texts[t]);
        }
        EXPECT_EQ(2u, shared.operands().size());
    }
}

TEST(OperandTrees, DecodersOnSeveralThreadsPrintAlike) {
    // Each thread keeps its own recent mnemonics, register texts and formatters: one decoder
    // per thread over the same bytes gives the same text and the same trees everywhere.
    const unsigned char code[] = {0x55, 0x48, 0x89, 0xe5, 0x48, 0x8b, 0x44, 0x24, 0x08, 0x8b, 0x04, 0x8d,
                                  0x10, 0x00, 0x00, 0x00, 0xc4, 0xe2, 0x7d, 0x78, 0xc0, 0xe8, 0x00, 0x00,
                                  0x00, 0x00, 0x67, 0x8b, 0x07, 0xc3};
    auto sweep = [&code](Architecture arch) {
        std::string all;
        InstructionDecoder d(code, sizeof code, arch);
        for (Instruction i = d.decode(); i.size() > 0; i = d.decode()) {
            all += i.format(0x1000) + ";";
            for (const Operand &o : i.operands())
                all += o.format(arch) + ",";
            all += i.format() + "\n";
        }
        return all;
    };
    const std::string expected64 = sweep(Arch_x86_64), expected32 = sweep(Arch_x86);
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                seen[t] = sweep(t % 2 ? Arch_x86 : Arch_x86_64);
        });
    for (std::thread &t : threads)
        t.join();
    for (std::size_t t = 0; t < seen.size(); ++t)
        EXPECT_EQ(t % 2 ? expected32 : expected64, seen[t]) << t;
}

} // namespace

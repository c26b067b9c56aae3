/*
 * Finds the targets of the indirect jump that ends a block by treating it as a jump through a
 * table. The blocks leading to the jump are collected first and searched for thunks, because the
 * later steps need the addresses those put into registers. A backward slice then gives the jump
 * target as an expression over an index, and a second slice looks for the range of that index.
 * ReadTable evaluates the expression for one index after another and turns the addresses it
 * accepts into edges. The first two steps pass their results on through members of the analyzer,
 * so their order matters.
 */
#include "IndirectAnalyzer.h"

#include "AssignmentConverter.h"
#include "BoundFactCalculator.h"
#include "IA_BRN.h"
#include "InstructionCategories.h"
#include "InstructionDecoder.h"
#include "JumpTableFormatPred.h"
#include "JumpTableIndexPred.h"
#include "JumpTableVisitors.h"
#include "ReachFact.h"
#include "Register.h"
#include "entryIDs.h"
#include "slicing.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

using Travex::AbsRegion;
using Travex::Address;
using Travex::Assignment;
using Travex::AST;
using Travex::Brennac::Instruction;
using Travex::Brennac::InstructionDecoder;
using Travex::InsnAdapter::IA_BRN;
using Travex::Sollux::OMBEROperation;
using Travex::Sollux::OmberAST;
using Travex::Sollux::VariableAST;
using Travex::Varnel::Block;
using Travex::Varnel::CodeRegion;
using Travex::Varnel::CodeSource;
using Travex::Varnel::Edge;
using Travex::Varnel::parsing_printf_int;

namespace {

/** At most this many bytes of an instruction are decoded at one address. */
const std::size_t insnWindow = 16;

/** The bytes a holds in src, at most want of them (0 when it holds none). */
std::size_t readable(const Travex::InstructionSource *src, Address a, std::size_t want) {
    // No source, or an address the source does not hold, counts as zero readable bytes, which
    // callers use as their only test.
    if (!src || !src->instructionBytes(a))
        return 0;
    return std::min(want, src->bytesAvailable(a));
}

/** One instruction decoded at a from src over at most want bytes; an empty, invalid one when a
 *  holds no bytes. */
Instruction decodeAt(const Travex::InstructionSource *src, Address a, std::size_t want, Travex::Architecture arch) {
    std::size_t n = readable(src, a, want);
    if (n == 0)
        return Instruction();
    InstructionDecoder dec(src->instructionBytes(a), n, arch);
    return dec.decode();
}

/** A variable scaled by a constant: stores the variable's region in region. */
bool IsIndexing(AST::Ptr node, AbsRegion &region) {
    if (!node || node->getID() != AST::V_OmberAST || node->numChildren() < 2)
        return false;
    const OMBEROperation::Op op = static_cast<const OmberAST *>(node.get())->val().op;
    // Scaling by a power of two may show up as a shift, a rotation or a multiplication, so x << 3
    // and x * 8 both count as indexing.
    if (op != OMBEROperation::opRotL && op != OMBEROperation::opShl && op != OMBEROperation::opSMult &&
        op != OMBEROperation::opUMult)
        return false;
    // The order is fixed: the variable must be the first operand and the constant the second.
    if (node->child(0)->getID() != AST::V_VariableAST || node->child(1)->getID() != AST::V_ConstantAST)
        return false;
    region = static_cast<const VariableAST *>(node->child(0).get())->val().region;
    return true;
}

/** The variable-argument dispatch of a variadic function's prologue: a constant plus a scaled
 *  register (or minus one, as add(invert(e), 1)); stores the register's region. */
bool IsVariableArgumentFormat(const AST::Ptr &t, AbsRegion &index) {
    if (!t || t->getID() != AST::V_OmberAST || t->numChildren() < 2)
        return false;
    if (static_cast<const OmberAST *>(t.get())->val().op != OMBEROperation::opAdd)
        return false;
    if (t->child(0)->getID() != AST::V_ConstantAST || t->child(1)->getID() != AST::V_OmberAST)
        return false;
    AST::Ptr candidate = t->child(1);
    const OmberAST *x = static_cast<const OmberAST *>(candidate.get());
    // Negation appears as invert plus one, since -e equals ~e + 1. In 0x401000 + (~(x * 4) + 1)
    // the candidate becomes x * 4, whose region is the index. If the shape does not match, the
    // addition itself stays the candidate and IsIndexing refuses it.
    if (x->val().op == OMBEROperation::opAdd && x->numChildren() >= 2) {
        AST::Ptr y = x->child(0), one = x->child(1);
        if (y->getID() == AST::V_OmberAST && static_cast<const OmberAST *>(y.get())->val().op == OMBEROperation::opInvert &&
            y->numChildren() >= 1 && one->getID() == AST::V_ConstantAST &&
            static_cast<const Travex::Sollux::ConstantAST *>(one.get())->val().value == 1)
            candidate = y->child(0);
    }
    return IsIndexing(candidate, index);
}

} // namespace

bool IndirectControlFlowAnalyzer::NewJumpTableAnalysis(EdgeList &outEdges) {
    parsing_printf_int("Apply indirect control flow analysis at %lx\n", static_cast<unsigned long>(block->last()));
    parsing_printf_int("Looking for thunk\n");
    // Waits until no other thread holds the function; nothing stays locked.
    { std::lock_guard<boost::recursive_mutex> g(func->lockable()); }

    GetAllReachableBlock();
    FindAllThunks();
    // Built from the thunks just found, so it has to come after FindAllThunks.
    ReachFact rf(thunks);

    CodeSource *cs = block->obj()->cs();
    CodeRegion *r = block->region();
    Instruction jump = decodeAt(r, block->last(), insnWindow, cs->codeArchitecture());
    if (!jump.isValid() || jump.size() == 0)
        return false;
    std::vector<Assignment::Ptr> assignments;
    Travex::AssignmentConverter ac(false, false);
    ac.convert(jump, block->last(), func, block, assignments);
    // With no assignment there is no value to slice from, and the jump stays unresolved.
    if (assignments.empty())
        return false;

    // Only the first assignment of the jump is followed.
    Travex::Slicer formatSlicer(assignments[0], block, func, false, false);
    SymbolicExpression se(cs, r);
    JumpTableFormatPred jtfp(func, block, rf, thunks, se);
    Travex::Graph::Ptr formatSlice = formatSlicer.backwardSlice(jtfp);
    // All four parts are needed: the format itself, an index, a table base and the memory read. If
    // one is missing, only the variadic form below can still match.
    const bool isJumpTableFormat =
        jtfp.jumpTableFormat && jtfp.foundIndex && jtfp.foundTableBase && jtfp.memoryReadAssignment;
    parsing_printf_int("In function %s, Address %lx, jump target format %s, index loc %s, index variable %s, memory "
                       "read loc %s, isJumpTableFormat %d\n",
                       func->name().c_str(), static_cast<unsigned long>(block->last()), jtfp.format().c_str(),
                       jtfp.indexAssignment ? jtfp.indexAssignment->format().c_str() : "null",
                       jtfp.indexRegion.format().c_str(),
                       jtfp.memoryReadAssignment ? jtfp.memoryReadAssignment->format().c_str() : "null",
                       isJumpTableFormat ? 1 : 0);

    StridedInterval bound;
    if (isJumpTableFormat) {
        bool found = false;
        if (jtfp.indexAssignment) {
            // An index assignment without a block of its own is taken to lie in the jump's block.
            Block *indexBlock = jtfp.indexAssignment->block() ? jtfp.indexAssignment->block() : block;
            Travex::Slicer indexSlicer(jtfp.indexAssignment, indexBlock, func, false, false);
            JumpTableIndexPred jtip(func, block, jtfp.indexRegion, se);
            jtip.setSearchForControlFlowDep(true);
            Travex::Graph::Ptr indexSlice = indexSlicer.backwardSlice(jtip);
            // The slice may meet the bound on its way. Otherwise, except on aarch64, the edges it
            // visited become a graph and bound facts are computed over that, which costs more and
            // is therefore the second choice.
            if (jtip.boundFound) {
                bound = jtip.bound;
                found = true;
            } else if (cs->codeArchitecture() != Travex::Arch_aarch64) {
                Travex::Graph::Ptr g = jtip.BuildAnalysisGraph(indexSlicer.visitedEdges());
                StridedInterval scratch;
                {
                    BoundFactsCalculator bfc(func, g, func->entry() == block, true, &se);
                    bfc.CalculateBoundedFacts();
                    // The result is read back from jtip, not from scratch.
                    jtip.IsIndexBounded(g, &bfc, scratch);
                }
                if (jtip.boundFound) {
                    bound = jtip.bound;
                    found = true;
                }
            }
        }
        if (found) {
            parsing_printf_int(" find bound %s for %lx\n", bound.format().c_str(),
                               static_cast<unsigned long>(block->last()));
        } else {
            parsing_printf_int(" Cannot find bound, assume there are at most 256 entries and scan the table for "
                               "indirect jump at %lx\n",
                               static_cast<unsigned long>(block->last()));
            // Covers the 256 values from 0 to 255. A shorter table is cut off by ReadTable at the
            // first entry that gives a bad address.
            bound = StridedInterval(1, 0, 255);
        }
    } else {
        // This form belongs to the prologue of a function, so it is accepted only when the jump
        // sits in the entry block.
        if (!jtfp.jumpTarget || func->entry() != block || !IsVariableArgumentFormat(jtfp.jumpTarget, jtfp.indexRegion))
            return false;
        parsing_printf_int("\tVariable number of arguments format, index %s\n", jtfp.indexRegion.format().c_str());
        // Nine index values, 0 to 8, are tried.
        bound = StridedInterval(1, 0, 8);
    }

    // The memory read can be null in the variadic case. The two helpers then answer false and 0.
    const bool zeroExtend = IsZeroExtend(jtfp.memoryReadAssignment);
    const int readSize = GetMemoryReadSize(jtfp.memoryReadAssignment);
    EdgeList found;
    ReadTable(jtfp.jumpTarget, jtfp.indexRegion, bound, readSize, zeroExtend, jtfp.constantTargets, found);
    parsing_printf_int(", find %d edges\n", int(found.size()));
    // Edges are appended, so what the caller already had in outEdges stays. When nothing is found,
    // outEdges is unchanged and the result is false.
    outEdges.insert(outEdges.end(), found.begin(), found.end());
    return !found.empty();
}

// Walks edges backward from the jump, so the set holds the blocks from which the jump can be
// reached, including its own block.
void IndirectControlFlowAnalyzer::GetAllReachableBlock() {
    reachableBlocks.clear();
    std::deque<Block *> work{block};
    while (!work.empty()) {
        Block *b = work.front();
        work.pop_front();
        // insert reports whether the block is new. Skipping known blocks is what ends the walk
        // when the graph has loops.
        if (!b || !reachableBlocks.insert(b).second)
            continue;
        // The list of incoming edges is read under the block's lock. The lock is released before
        // the next block is taken, so two block locks are never held together here.
        std::lock_guard<boost::recursive_mutex> g(b->lockable());
        for (Edge *e : b->sources()) {
            // Calls, returns and other edges between functions are left out, which keeps the walk
            // inside this function.
            if (e->interproc() || e->type() == Travex::Varnel::CALL || e->type() == Travex::Varnel::RET)
                continue;
            if (!e->src()) {
                std::fprintf(stderr, "edge type = %d, target block [%lx, %lx)\n", int(e->type()),
                             static_cast<unsigned long>(b->start()), static_cast<unsigned long>(b->end()));
                continue;
            }
            work.push_back(e->src());
        }
    }
}

// Records calls to thunks, which are tiny functions that put their own return address into a
// register so that position-independent code can find its data. Each entry holds the register, the
// value it has after the call and the block of the call.
void IndirectControlFlowAnalyzer::FindAllThunks() {
    for (Block *b : reachableBlocks) {
        CodeRegion *r = b->region();
        const unsigned char *bytes = r ? r->instructionBytes(b->start()) : nullptr;
        if (!bytes) {
            parsing_printf_int("%s[%d]: failed to get pointer to instruction by offset\n", "IndirectAnalyzer", 214);
            return;
        }
        CodeSource *cs = b->obj()->cs();
        const Travex::Architecture arch = cs->codeArchitecture();
        const std::size_t length = b->end() > b->start() ? std::size_t(b->end() - b->start()) : 0;
        // The decoder sees no more than the block's own bytes, and fewer when the region holds
        // fewer.
        InstructionDecoder dec(bytes, readable(r, b->start(), length), arch);
        std::unique_ptr<IA_BRN> ia(IA_BRN::makePlatformIA_BRN(arch, dec, b->start(), b->obj(), r, cs, b));
        if (!ia)
            continue;
        for (; ia->getAddr() < b->end(); ia->advance()) {
            const Instruction &insn = ia->curInsn();
            if (!insn.isValid() || insn.size() == 0)
                break;
            if (insn.getCategory() != Travex::Brennac::cat_call || !ia->isThunk())
                continue;
            const Address target = ia->getCFT().second;
            // Which register receives the address is learned from the thunk's first instruction,
            // by asking what it writes.
            Instruction thunk = decodeAt(r, target, insnWindow, arch);
            std::set<Travex::Brennac::RegisterAST::Ptr> written;
            if (thunk.isValid())
                thunk.getWriteSet(written);
            // The value a thunk delivers is the address just after the call.
            const Address ret = ia->getAddr() + insn.size();
            Instruction next;
            if (!written.empty())
                next = decodeAt(r, ret, length, arch);
            for (const Travex::Brennac::RegisterAST::Ptr &reg : written) {
                const Travex::MachRegister mr = reg->getID();
                Address value = ret;
                // An add of a constant to the same register often follows, and it is folded in. A
                // 5-byte call at 0x1000 delivers 0x1005, and a following add of 0x2ffb makes the
                // recorded value 0x4000. If the add concerns another register, or its operand has
                // no constant value, the plain return address is kept.
                if (next.isValid() && next.getOperation().getID() == e_add && next.operands().size() >= 2) {
                    auto first = boost::dynamic_pointer_cast<Travex::Brennac::RegisterAST>(
                        next.operands()[0].getValue());
                    const Travex::Brennac::Result &imm = next.operands()[1].getValue()->eval();
                    if (first && first->getID() == mr && imm.defined)
                        value += static_cast<std::uint64_t>(imm.convert());
                }
                thunks.emplace(ia->getAddr(), ThunkInfo{mr, value, b});
                parsing_printf_int("\tfind thunk at %lx, storing value %lx to %s\n",
                                   static_cast<unsigned long>(ia->getAddr()), static_cast<unsigned long>(value),
                                   mr.name().c_str());
            }
        }
    }
}

// Gives the width of a table entry in bytes, taken from the first operand that reads memory: 4 for
// a load of 32-bit offsets, and 0 when there is no such read.
int IndirectControlFlowAnalyzer::GetMemoryReadSize(Assignment::Ptr memLoc) {
    if (!memLoc || !memLoc->insn()) {
        parsing_printf_int("\tmemLoc is null\n");
        return 0;
    }
    const std::vector<Travex::Brennac::Operand> &ops = memLoc->insn()->operands();
    parsing_printf_int("\t there are %d operands\n", int(ops.size()));
    for (const Travex::Brennac::Operand &op : ops)
        if (op.readsMemory() && op.getValue())
            return int(op.getValue()->size());
    return 0;
}

bool IndirectControlFlowAnalyzer::IsZeroExtend(Assignment::Ptr memLoc) {
    if (!memLoc || !memLoc->insn()) {
        parsing_printf_int("\tmemLoc is null\n");
        return false;
    }
    const std::string text = memLoc->insn()->format(0);
    parsing_printf_int("check zero extend %s\n", text.c_str());
    // Decided by the printed mnemonic: movzbl contains movz and counts as zero extending, while
    // movslq does not.
    return text.find("movz") != std::string::npos;
}

// Decodes straight ahead from addr and answers true when the code runs out before any control
// transfer. Real code is expected to reach a branch, call or return sooner or later, so running
// out suggests that the table has ended and addr is not a real target.
bool IndirectControlFlowAnalyzer::FindJunkInstruction(Address addr) {
    CodeRegion *r = block->region();
    Travex::InstructionSource *isrc = func->isrc();
    if (!r || !isrc)
        return true;
    // The rest of the block's region as a 32-bit count, and no more than the source holds.
    const std::uint32_t rest = static_cast<std::uint32_t>(r->codeOffset() + r->codeLength() - addr);
    const std::size_t n = readable(isrc, addr, rest);
    if (n == 0)
        return true;
    InstructionDecoder dec(isrc->instructionBytes(addr), n, r->codeArchitecture());
    std::unique_ptr<IA_BRN> ia(IA_BRN::makePlatformIA_BRN(func->obj()->cs()->codeArchitecture(), dec, addr,
                                                          func->obj(), r, isrc, nullptr));
    // Without a decoder for this architecture nothing can be judged, so the target is kept.
    if (!ia)
        return false;
    for (;; ia->advance()) {
        // Tested before validity, so one control transfer is enough to accept the address,
        // whatever bytes follow it.
        if (ia->hasCFT())
            return false;
        const Instruction &insn = ia->curInsn();
        // Invalid bytes, the end of the region or an instruction of no size: the code runs off
        // before any control transfer.
        if (!insn.isValid() || insn.size() == 0 || insn.getOperation().getID() == No_Entry)
            return true;
        // On x86 two zero bytes decode as a valid add, so zero padding would otherwise pass for
        // code.
        if (insn.size() == 2 && insn.rawByte(0) == 0 && insn.rawByte(1) == 0)
            return true;
    }
}

// Evaluates the target expression for each index in the bound, adds the constant targets and emits
// one edge per distinct address.
void IndirectControlFlowAnalyzer::ReadTable(AST::Ptr jumpTargetExpr, AbsRegion index, StridedInterval &indexBound,
                                            int memoryReadSize, bool isZeroExtend,
                                            std::set<Address> &constantTargets, EdgeList &targetEdges) {
    CodeSource *cs = block->obj()->cs();
    CodeRegion *r = block->region();
    std::set<Address> targets;
    if (indexBound.low > 0)
        indexBound.low = 0;
    // A constant bound {0, v, v} is read as {1, 0, v}, as every other bound is read from 0.
    const std::int64_t stride = indexBound.stride == 0 ? 1 : indexBound.stride;
    const std::int64_t high = indexBound.high;
    // A missing expression or a negative upper bound reads no table entries, but the constant
    // targets further down are still added.
    if (jumpTargetExpr && high >= 0 && stride > 0) {
        // Counting starts at 0 even when the bound starts higher: stride 1 with the range 2 to 5
        // reads the six entries 0 to 5.
        std::int64_t i = 0;
        // The cap keeps a very wide bound from turning into an endless read.
        for (unsigned entries = 0; entries < maxTableEntries; ++entries) {
            JumpTableReadVisitor jtrv(index, i, cs, r, isZeroExtend, memoryReadSize);
            jumpTargetExpr->accept(&jtrv);
            // The first entry that cannot be evaluated, or that points outside the code, is taken
            // as the end of the table. Targets found before it are kept. This is what makes a
            // guessed bound such as 0 to 255 workable.
            if (!jtrv.evaluationValid || !cs->isCodeAddress(jtrv.targetAddress)) {
                parsing_printf_int("WARNING: resolving jump tables leads to a bad address %lx\n",
                                   static_cast<unsigned long>(jtrv.targetAddress));
                break;
            }
            // A target already taken was checked for junk when first read.
            if (cs->codeArchitecture() == Travex::Arch_x86_64 && !targets.count(jtrv.targetAddress) &&
                FindJunkInstruction(jtrv.targetAddress)) {
                parsing_printf_int("WARNING: resolving jump tables leads to junk instruction from %lx\n",
                                   static_cast<unsigned long>(jtrv.targetAddress));
                break;
            }
            parsing_printf_int("\t index %ld, target %lx\n", static_cast<long>(i),
                               static_cast<unsigned long>(jtrv.targetAddress));
            // The set drops duplicates, which are common because several cases of a switch can
            // share one target.
            targets.insert(jtrv.targetAddress);
            // Testing before the addition keeps i from passing high and from overflowing. With
            // stride 4 and high 10 the indices are 0, 4 and 8, and the loop stops at 8 because 8
            // is greater than 6.
            if (i > high - stride)
                break;
            i += stride;
        }
    }
    // These addresses did not come from the table, so they get their own check, against the
    // block's region if there is one and otherwise against the whole source.
    for (Address a : constantTargets)
        if (r ? r->isCodeAddress(a) : cs->isCodeAddress(a))
            targets.insert(a);
    // The set is sorted, so the edges come out in ascending address order.
    for (Address a : targets)
        targetEdges.emplace_back(a, Travex::Varnel::INDIRECT);
}

/*
 * Answers questions about PowerPC control flow for the parser: whether a branch is a tail call,
 * and whether a branch through the link register is a return. A tail call is judged from what is
 * known about the target address, and the answer is cached by edge type. A return is judged in
 * steps of rising cost: the leaf flag of the function, then a backward look through the block for
 * a reload of the link register, then a program slice. The slice yields an expression for the new
 * program counter, which PPC_BLR_Visitor walks to reach a verdict. Scans run on separate IA_power
 * objects, so the position of the one being asked does not change.
 */
#include "IA_power.h"

#include "AssignmentConverter.h"
#include "CodeSource.h"
#include "SymEval.h"
#include "alwaysAssert.h"
#include "entryIDs.h"

#include <algorithm>
#include <memory>

namespace Travex {
namespace InsnAdapter {

using namespace Varnel;
using Brennac::Instruction;
using Brennac::RegisterAST;

const RegisterAST::Ptr ppc32_LR(new RegisterAST(ppc32::lr));
const RegisterAST::Ptr ppc32_SP(new RegisterAST(ppc32::r1));
const RegisterAST::Ptr ppc32_R11(new RegisterAST(ppc32::r11));

namespace {

// Instruction identities and categories the tests below tell apart.
const unsigned mtsprID = power_op_mtspr, mfsprID = power_op_mfspr;

// The cache key of an edge type: the direct kinds share "direct", the fall-through kinds
// "fallthrough"; catch and the types beyond ret have none.
bool tailCallKey(EdgeTypeEnum type, EdgeTypeEnum &key) {
    switch (type) {
    case CALL:
    case COND_TAKEN:
    case INDIRECT:
    case DIRECT:
    case RET:
        key = DIRECT;
        return true;
    case COND_NOT_TAKEN:
    case FALLTHROUGH:
    case CALL_FT:
        key = FALLTHROUGH;
        return true;
    default:
        return false;
    }
}

void count(const CodeObject *obj, const char *name) {
    // Counting is optional: with no object, or one without a code source, the event is dropped.
    if (obj && obj->cs())
        obj->cs()->incrementCounter(name);
}

// The one register of a set, when it holds exactly one.
bool onlyRegister(const std::set<RegisterAST::Ptr> &regs, RegisterAST::Ptr &out) {
    // On failure out keeps its old value, so callers must test the result before they use the
    // register.
    if (regs.size() != 1)
        return false;
    out = *regs.begin();
    return true;
}

} // namespace

IA_power::IA_power(const Brennac::InstructionDecoder &d, Address start, CodeObject *o, CodeRegion *r,
                   InstructionSource *isrc, Block *curBlk)
    : IA_BRN(d, start, o, r, isrc, curBlk) {}

IA_power::~IA_power() = default;

bool IA_power::isTailCall(const Function *context, EdgeTypeEnum type, unsigned,
                          const std::set<Address> &knownTargets) const {
    EdgeTypeEnum key;
    // An edge type without a key is answered at once, with nothing counted or cached.
    if (!tailCallKey(type, key))
        return false;
    // The counters of the context's object are preferred, and those of the object this instruction
    // belongs to are the fallback.
    const CodeObject *stats = context && context->obj() ? context->obj() : codeObject;
    parsing_printf_int("Checking for Tail Call for powerpc\n");
    count(stats, PARSE_TAILCALL_COUNT);

    // The answer is stored per key, not per exact type: once DIRECT has been answered, a query for
    // CALL or RET gets the same result without a new lookup. The context and the known targets are
    // not part of the key.
    auto cached = tailCalls.find(key);
    if (cached != tailCalls.end()) {
        parsing_printf_int("\tReturning cached tail call check result: %d\n", int(cached->second));
        if (cached->second) {
            count(stats, PARSE_TAILCALL_FAIL);
            return true;
        }
        return false;
    }

    const std::pair<bool, Address> cft = getCFT();
    const bool known = cft.first;
    const Address target = cft.second;
    Function *callee = nullptr, *callee8 = nullptr;
    Block *tb = nullptr, *tb8 = nullptr;
    if (codeObject) {
        callee = codeObject->findFuncByEntry(codeRegion, target);
        tb = codeObject->findBlockByEntry(codeRegion, target);
        // A function may also be known by an entry 8 bytes before the address jumped to. For a
        // jump to 0x1008, the entry at 0x1000 is looked up as well.
        callee8 = codeObject->findFuncByEntry(codeRegion, target - 8);
        tb8 = codeObject->findBlockByEntry(codeRegion, target - 8);
    }
    // The earlier entry is used when nothing starts at the target itself, or when it alone came
    // from a hint. Block and function are switched together so that both describe the same
    // address. If neither entry exists, callee is null from here on.
    if (!callee || (callee8 && callee->src() != HINT && callee8->src() == HINT)) {
        callee = callee8;
        tb = tb8;
    }
    const bool branch = category() == Brennac::cat_branch;
    // Each verdict below leaves through this helper, so none is returned without being cached.
    auto answer = [&](bool a) {
        tailCalls[key] = a;
        return a;
    };

    // The target must be the hinted entry of another function. If its block already belongs to the
    // context, the jump stays inside the function and this test does not apply.
    if (known && branch && callee && callee != context && callee->src() == HINT &&
        !(tb && context && context->contains(tb))) {
        parsing_printf_int("\tjump to 0x%lx, TAIL CALL\n", static_cast<unsigned long>(target));
        return answer(true);
    }
    // The region is a half-open range. With offset 0x1000 and length 0x200, a jump to 0x11fc stays
    // inside, while one to 0x1200 leaves it and counts as a tail call. Target 0 is excluded, so it
    // is not taken for a jump out of the region.
    if (known && target != 0 && context && context->region() &&
        (target < context->region()->codeOffset() ||
         target >= context->region()->codeOffset() + context->region()->codeLength())) {
        parsing_printf_int("\tjump to 0x%lx in other regions, TAIL CALL\n", static_cast<unsigned long>(target));
        return answer(true);
    }
    // This is reached after the region test, so a known target outside the region has already been
    // answered as a tail call. A target where a function starts is not settled here either.
    if (known && branch && !callee && knownTargets.count(target)) {
        parsing_printf_int("\tjump to 0x%lx is known target in this function, NOT TAIL CALL\n",
                           static_cast<unsigned long>(target));
        return answer(false);
    }
    // When earlier instructions have been decoded along with this one and no test above matched,
    // the jump is taken to stay in the function.
    if (allInsns.size() > 1) {
        count(stats, PARSE_TAILCALL_FAIL);
        return answer(false);
    }
    // At most one instruction has been decoded at this point. If its block starts at the
    // function's entry, the whole function is just a jump to somewhere else.
    if (currentBlock && context && currentBlock->start() == context->addr() && branch) {
        parsing_printf_int("\tjump as only insn in entry block, TAIL CALL\n");
        return answer(true);
    }
    parsing_printf_int("\ttoo few insns to detect tail call\n");
    count(stats, PARSE_TAILCALL_FAIL);
    return answer(false);
}

// Looks for an mfspr that reads the link register at the current position. The address handed back
// through retAddr is that of the mfspr, not of a store.
bool IA_power::isReturnAddrSave(Address &retAddr) const {
    parsing_printf_int(" Examining address 0x%lx to check if LR is saved on stack \n",
                       static_cast<unsigned long>(getAddr()));
    parsing_printf_int("\t\tchecking insn %s \n", curInsn().format().c_str());
    const Instruction &mflr = curInsn();
    unsigned examined = 1;
    bool result = false;
    RegisterAST::Ptr destination;
    if (mflr.isValid() && mflr.getOperation().getID() == mfsprID && mflr.isRead(ppc32_LR->getID())) {
        std::set<RegisterAST::Ptr> written;
        mflr.getWriteSet(written);
        // The register receiving the link register has to be unique, because the scan follows just
        // that one.
        if (!onlyRegister(written, destination)) {
            parsing_printf_int("mfspr wrote %d registers instead of 1. insn: %s\n", int(written.size()),
                               mflr.format().c_str());
        } else {
            retAddr = getAddr();
            parsing_printf_int("Found MFLR saved in %s at 0x%lx\n", destination->format().c_str(),
                               static_cast<unsigned long>(retAddr));
            // This method is const and the object must stay on its instruction, so the scan
            // advances an object of its own.
            IA_power scan(dec, getAddr(), codeObject, codeRegion, instructionSource, currentBlock);
            for (;;) {
                const Instruction &i = scan.curInsn();
                // The bytes ran out before the question was decided.
                if (i.size() == 0 || scan.hasCFT())
                    break;
                if (i.writesMemory() && i.isRead(ppc32_SP->getID()) && i.isRead(destination->getID())) {
                    result = true;
                    break;
                }
                if (i.isWritten(destination->getID()))
                    break;
                scan.advance();
                ++examined;
            }
        }
    }
    parsing_printf_int("[%s:%d] isReturnAddrSave examined %d instructions - returning %d \n", __FILE__, 328,
                       int(examined), int(result));
    return result;
}

// Decides whether a branch of the return category really goes back to the caller. The same
// instruction can also be used for other jumps through the link register, so the category alone is
// not enough.
bool IA_power::isReturn(Function *context, Block *currBlk) const {
    if (category() != Brennac::cat_return) {
        parsing_printf_int(" Not BLR - returning false \n");
        return false;
    }
    if (!context || !currBlk)
        return false;
    parsing_printf_int("isblrReturn at 0x%lx Addr 0x%lx 0x%lx Function addr 0x%lx leaf %d \n",
                       static_cast<unsigned long>(current), static_cast<unsigned long>(getAddr()),
                       static_cast<unsigned long>(currBlk->start()), static_cast<unsigned long>(context->addr()),
                       int(context->isLeaf()));
    // A leaf function makes no calls, so the link register still holds the address its caller put
    // there.
    if (context->isLeaf()) {
        parsing_printf_int("\t leaf node  RETURNING TRUE \n");
        return true;
    }
    parsing_printf_int("\t LR saved for %s \n", context->name().c_str());

    // The block's instructions, decoded from the bytes the source has of it.
    std::size_t length = currBlk->end() > currBlk->start() ? std::size_t(currBlk->end() - currBlk->start()) : 0;
    const unsigned char *bytes = nullptr;
    if (instructionSource) {
        // The block can claim more bytes than the source holds, so the length is cut to what can
        // be read.
        length = std::min(length, instructionSource->bytesAvailable(currBlk->start()));
        bytes = instructionSource->instructionBytes(currBlk->start());
    }
    if (!bytes)
        length = 0;
    // Gives the decoder a valid address when there are no bytes. The length is then 0, so this
    // byte is not decoded.
    static const unsigned char none = 0;
    const Architecture arch = instructionSource ? instructionSource->codeArchitecture() : curInsn().getArch();
    IA_power scan(Brennac::InstructionDecoder(bytes ? bytes : &none, length, arch), currBlk->start(), codeObject,
                  codeRegion, instructionSource, currentBlock);
    // Decoding stops at the first control transfer or when the bytes run out. The instructions
    // passed on the way are collected in scan and read back below.
    while (!scan.hasCFT() && scan.curInsn().size() != 0)
        scan.advance();
    const std::vector<std::pair<Address, Instruction>> &insns = scan.decodedInsns();

    RegisterAST::Ptr source;
    bool found = false;
    // Walking backward meets the move to the link register before the load that fed it. For lwz
    // r0,20(r1); mtlr r0; blr the walk finds mtlr, takes r0 as the source, then finds the lwz that
    // reads r1 and writes r0, and answers true. A load met before any mtlr does not count, since
    // found is still false.
    for (auto it = insns.rbegin(); it != insns.rend(); ++it) {
        const Instruction &i = it->second;
        if (i.size() == 0)
            continue;
        parsing_printf_int("\t\tchecking insn 0x%x: %s \n", unsigned(it->first), i.format().c_str());
        if (i.isValid() && i.getOperation().getID() == mtsprID && i.isWritten(ppc32_LR->getID())) {
            std::set<RegisterAST::Ptr> read;
            i.getReadSet(read);
            // If the source register is not unique there is nothing to follow, and the answer is
            // no without trying the slice.
            if (!onlyRegister(read, source)) {
                parsing_printf_int("expected mtspr to read 1 register, insn is %s\n", i.format().c_str());
                return false;
            }
            parsing_printf_int("\t\t\t **** Found MTLR saved from %s \n", source->format().c_str());
            // The load may be based on the stack pointer or on r11, and it must write the very
            // register that was moved to the link register.
            found = true;
        } else if (found && i.readsMemory() && (i.isRead(ppc32_SP->getID()) || i.isRead(ppc32_R11->getID())) &&
                   i.isWritten(source->getID())) {
            parsing_printf_int("\t\t\t **** Found lwz - RETURNING TRUE\n");
            return true;
        }
    }

    parsing_printf_int(" Slicing for Addr 0x%lx startAddr 0x%lx ret addr 0x%lx func %s\n",
                       static_cast<unsigned long>(getAddr()), static_cast<unsigned long>(currBlk->start()),
                       static_cast<unsigned long>(context->retAddrSaveAddr()), context->name().c_str());
    // The block alone did not settle it, so the value of the link register is traced beyond the
    // block, back to the address where the function saved it.
    const bool r = sliceReturn(currBlk, context->retAddrSaveAddr(), context);
    context->sliceFlag() = 0;
    parsing_printf_int(r ? "\t\t\t **** Slicing - is a return instruction\n"
                         : "\t\t\t **** Slicing - is not a return instruction\n");
    return r;
}

// Builds an expression for the program counter after the block's last instruction and lets the
// visitor decide whether it is the caller's address. Every step that fails on the way answers
// false, so a branch that cannot be understood is not a return.
bool IA_power::sliceReturn(Block *bit, Address retAddr, Function *func) const {
    if (!bit || !func)
        return false;
    parsing_printf_int(" sliceReturn ret 0x%lx address 0x%lx func %s addr 0x%lx \n",
                       static_cast<unsigned long>(retAddr), static_cast<unsigned long>(bit->last()),
                       func->name().c_str(), static_cast<unsigned long>(func->addr()));
    // The block's last instruction, from at most 16 of the bytes the source has there.
    const Address last = bit->last();
    const unsigned char *bytes = instructionSource ? instructionSource->instructionBytes(last) : nullptr;
    if (!bytes)
        return false;
    const std::size_t length = std::min<std::size_t>(16, instructionSource->bytesAvailable(last));
    // The region's own architecture comes first, and the source is asked only for a block without
    // a region.
    const Architecture arch = bit->region() ? bit->region()->codeArchitecture() : instructionSource->codeArchitecture();
    Brennac::InstructionDecoder decoder(bytes, length, arch);
    const Instruction insn = decoder.decode();

    AssignmentConverter converter(false, true);
    std::vector<Assignment::Ptr> assignments;
    converter.convert(insn, last, func, bit, assignments);
    Assignment::Ptr pc;
    for (const Assignment::Ptr &a : assignments)
        if (a->out().absloc().isPC()) {
            pc = a;
            break;
        }
    // Without an assignment to the program counter there is nothing to slice from.
    if (!pc)
        return false;

    Slicer slicer(pc, bit, func, true, true);
    PPCReturnPredicates predicates;
    boost::shared_ptr<Graph> slice = slicer.backwardSlice(predicates);
    Sollux::SymEval::ResultMap trees;
    // Expanding turns the assignments of the slice into one expression per assignment. The one for
    // pc may be missing or null, and both count as not understood.
    Sollux::SymEval::expand(slice, trees);
    auto target = trees.find(pc);
    if (target == trees.end() || !target->second)
        return false;
    PPC_BLR_Visitor judge(retAddr);
    target->second->accept(&judge);
    // A constant target, a rejected one and one left undecided all give false.
    return judge.state == PPC_BLR_Visitor::isReturn;
}

// Reports no linker stub for any address and clears addr, so the output is defined even though the
// answer is no.
bool checkLinkerStub(void *, Address &addr) {
    addr = 0;
    return false;
}

// A node of another kind leaves the state as it is, so an expression made of such a node ends
// undecided.
PPC_BLR_Visitor::ASTPtr PPC_BLR_Visitor::visit(AST *node) { return node->shared_from_this(); }

PPC_BLR_Visitor::ASTPtr PPC_BLR_Visitor::visit(Sollux::BottomAST *) {
    state = notReturn;
    return ASTPtr();
}

// A fixed target is kept apart from notReturn, although sliceReturn treats both as no return.
PPC_BLR_Visitor::ASTPtr PPC_BLR_Visitor::visit(Sollux::ConstantAST *) {
    state = constant;
    return ASTPtr();
}

PPC_BLR_Visitor::ASTPtr PPC_BLR_Visitor::visit(Sollux::VariableAST *v) {
    const Sollux::Variable &var = v->val();
    const AbsRegion link(Absloc(ppc32::lr));
    const Absloc &loc = var.region.absloc();
    // A region with a type of its own stands for a whole class of locations, so its offset means
    // something only when the type is Unknown.
    const bool singleLocation = var.region.type() == Absloc::Unknown;
    // The link register counts only as it was at the save. With a saved address of 0x1000, its
    // value at 0x1000 is the caller's address, while its value at 0x1040 may already come from a
    // later call.
    if (var.region == link && var.addr == savedReturnAddr)
        state = isReturn;
    else if (singleLocation && loc.type() == Absloc::Stack && loc.off() == 4)
        state = isReturn;
    else
        state = notReturn;
    return ASTPtr();
}

PPC_BLR_Visitor::ASTPtr PPC_BLR_Visitor::visit(Sollux::OmberAST *r) {
    // The first verdict stands, and later nodes cannot overturn it.
    if (state != undecided)
        return ASTPtr();
    if (r->val().op != Sollux::OMBEROperation::opAnd) {
        state = notReturn;
        return ASTPtr();
    }
    TRAVEX_ASSERT(r->numChildren() == 2);
    Sollux::ConstantAST *mask = dynamic_cast<Sollux::ConstantAST *>(r->child(1).get());
    // Instructions are 4-byte aligned, so the branch clears the two low bits of the link register:
    // 0x10001237 becomes 0x10001234. Looking through this mask reaches the value that matters. The
    // mask has to be the second operand, and any other expression is rejected.
    if (mask && mask->val().value == std::uint64_t(0xFFFFFFFC))
        r->child(0)->accept(this);
    else
        state = notReturn;
    return ASTPtr();
}

} // namespace InsnAdapter

// True when at least one input is not a single known location. An input naming one register does
// not widen, while one standing for the whole stack does. A null assignment gives false.
bool PPCReturnPredicates::widenAtPoint(Assignment::Ptr a) {
    if (!a)
        return false;
    for (const AbsRegion &in : a->inputs())
        if (in.type() != Absloc::Unknown || in.absloc().type() == Absloc::Unknown)
            return true;
    return false;
}

} // namespace Travex

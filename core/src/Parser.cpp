/*
 * Follows control flow from the hinted addresses and builds functions, blocks and edges from the
 * code bytes. parse() hands each hint to parse_at(), which drains a queue of functions;
 * parseFunction() keeps a work list of blocks, parseBlock() decodes one and links it to its
 * targets, and calleeEntry() normally parses a new callee before its caller goes on. blockAt()
 * makes and splits the blocks, so a block held across it may have lost its later instructions.
 * finalize() comes last and sorts the blocks of each pending function.
 */
#include "Parser.h"

#include "CFGFactory.h"
#include "IA_BRN.h"
#include "IndirectAnalyzer.h"
#include "InstructionDecoder.h"
#include "entryIDs.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace Travex {
namespace Varnel {

namespace {

// Library functions that never return, by the name their linkage stub calls.
bool isNonReturningName(const std::string &n) {
    static const char *const names[] = {"abort", "exit", "_exit", "_Exit", "__stack_chk_fail", "__assert_fail",
                                        "__fortify_fail", "__chk_fail", "longjmp", "siglongjmp", "__longjmp_chk",
                                        "pthread_exit", "__cxa_throw", "__cxa_rethrow", "_Unwind_Resume",
                                        "quick_exit", "err", "errx", "verr", "verrx", "__libc_start_main",
                                        "_ZSt9terminatev", "__cxa_bad_cast", "__cxa_bad_typeid",
                                        "__cxa_throw_bad_array_new_length"};
    for (const char *x : names)
        if (n == x)
            return true;
    // The number in a mangled name is the length of the identifier after it, so each length needs
    // its own prefix: std::__throw_length_error has 20 characters and starts with _ZSt20__thro.
    return n.compare(0, 12, "_ZSt19__thro") == 0 || n.compare(0, 12, "_ZSt20__thro") == 0 ||
           n.compare(0, 12, "_ZSt16__thro") == 0 || n.compare(0, 12, "_ZSt17__thro") == 0 ||
           n.compare(0, 12, "_ZSt18__thro") == 0 || n.compare(0, 12, "_ZSt21__thro") == 0 ||
           n.compare(0, 12, "_ZSt24__thro") == 0 || n.compare(0, 12, "_ZSt25__thro") == 0;
}

// Functions parsed inside one another (a call parses its callee first) nest at most this deep;
// deeper callees wait in the queue, so no call chain of the input can exhaust the machine stack.
const unsigned maxNesting = 200;

} // namespace

Parser::Parser(CodeObject &obj)
    : _obj(obj), _fact(*obj.fact()), _state(UNPARSED), _sink(nullptr), _depth(0), _recursive(true) {
    for (const CodeSource::Hint &h : obj.cs()->hints())
        _hints.emplace(std::make_pair(h.region, h.addr), h.name);
}

Parser::~Parser() = default;

void Parser::parse() {
    if (_state < PARTIAL)
        _state = PARTIAL;
    for (const CodeSource::Hint &h : _obj.cs()->hints())
        parse_at(h.region, h.addr, true, HINT);
    _state = COMPLETE;
}

void Parser::finalize() {
    ParseList &pending = _obj.parse_data()->pendingFuncs;
    while (!pending.empty()) {
        Function *f = static_cast<Function *>(pending.front());
        ParseList::unlink(f);
        f->sortBlocks();
    }
    if (_state == COMPLETE)
        _state = FINALIZED;
}

// The function is registered with the object before any of its code is decoded, so a recursive
// call back to it finds it instead of making a second one. A hint's name wins over the stub's, and
// an address with neither is named after itself: 0x401000 becomes targ401000.
Function *Parser::makeFunction(CodeRegion *r, Address a, FuncSource src) {
    std::string name;
    auto hint = _hints.find({r, a});
    std::string stub = _obj.cs()->stubName(a);
    if (hint != _hints.end())
        name = hint->second;
    else if (!stub.empty())
        name = stub + "@plt";
    else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "targ%llx", (unsigned long long)a);
        name = buf;
    }
    Function *f = _fact._mkfunc(a, src, name, &_obj, r, _obj.cs());
    _obj.addFunc(f);
    _obj.parse_data()->pendingFuncs.push_front(f);
    // Set before parsing and left alone by settleReturnStatus(), so a stub that merely jumps
    // elsewhere still counts as non-returning.
    if (!stub.empty() && isNonReturningName(stub))
        f->set_retstatus(NORETURN);
    bool joined;
    f->setEntry(blockAt(f, r, a, joined));
    return f;
}

void Parser::parse_at(CodeRegion *r, Address a, bool recursive, FuncSource src) {
    if (!r)
        r = _obj.cs()->findRegion(a);
    if (!r || findFuncByEntry(r, a))
        return;
    _queue.push_back(makeFunction(r, a, src));
    // A nested call only queues the function; the outermost call's loop parses it, under that
    // call's recursive setting.
    if (_depth > 0)
        return;
    bool keep = _recursive;
    _recursive = recursive;
    while (!_queue.empty()) {
        Function *f = _queue.front();
        _queue.erase(_queue.begin());
        ++_depth;
        parseFunction(f);
        --_depth;
    }
    _recursive = keep;
}

Block *Parser::sink() {
    if (!_sink)
        _sink = _fact._mksink(&_obj, nullptr);
    return _sink;
}

Edge *Parser::link(Block *src, Block *trg, EdgeTypeEnum type, bool interproc, bool sinkEdge) {
    Edge *e = _fact._mkedge(src, trg, type);
    e->setInterproc(interproc);
    e->setSink(sinkEdge);
    src->addTarget(e);
    trg->addSource(e);
    return e;
}

// A hinted address counts as an entry even before it is parsed, which keeps one function from
// running into the next. The function's own entry does not count, so a loop back to it stays an
// inner edge.
bool Parser::isOtherEntry(const Function *f, CodeRegion *r, Address a) const {
    if (a == f->addr() && r == f->region())
        return false;
    return _hints.count({r, a}) || findFuncByEntry(r, a);
}

// Returns the block starting at a, making or splitting one if needed, and ensures that f holds it.
// joined is true only when f did not have it before, which tells callers to put the block on the
// work list. If a lies inside h but not at an instruction start, a separate, overlapping block is
// made.
Block *Parser::blockAt(Function *f, CodeRegion *r, Address a, bool &joined) {
    joined = false;
    Block *b = _obj.findBlockByEntry(r, a);
    if (!b) {
        Block *h = _obj.findBlockHolding(r, a);
        const std::vector<Address> *hi = h ? &h->insnAddrs() : nullptr;
        auto at = hi ? std::lower_bound(hi->begin(), hi->end(), a) : std::vector<Address>::const_iterator();
        if (h && at != hi->end() && *at == a) {
            // a starts an instruction inside h: h ends before it, and the new block takes h's
            // instructions from a on and its out-edges.
            b = _fact._mkblock(h->funcs().empty() ? f : h->funcs().front(), r, a);
            // Both halves are copied before either block changes, since at and hi point into h's
            // own list. With h at 0x10, 0x12, 0x15 and a = 0x12, h keeps 0x10 and ends at 0x12,
            // while b gets 0x12 and 0x15 and h's old end.
            std::vector<Address> tail(at, hi->end()), head(hi->begin(), at);
            b->setInsns(tail, h->end());
            h->setInsns(head, a);
            std::vector<Edge *> outs = h->targets();
            for (Edge *e : outs) {
                h->removeTarget(e);
                e->setSource(b);
                b->addTarget(e);
            }
            _obj.addBlock(b);
            for (Function *g : h->funcs()) {
                g->addBlock(b);
                b->addFunc(g);
            }
            // Linked only after the old out-edges have moved, or this edge would move to b with
            // them.
            link(h, b, FALLTHROUGH, false, false);
        } else {
            b = _fact._mkblock(f, r, a);
            _obj.addBlock(b);
            // Membership here tells parseFunction() to decode the block; a block made by a split
            // is already decoded and is only walked.
            _unparsed.insert(b);
        }
    }
    if (!f->contains(b)) {
        f->addBlock(b);
        b->addFunc(f);
        joined = true;
    }
    return b;
}

// A null result means the address is not in code, and callers link to the sink instead. A callee
// that exists already is returned as it is, even if its parse is still running further up the
// stack.
Block *Parser::calleeEntry(CodeRegion *r, Address a, Function *&callee) {
    callee = nullptr;
    if (!r || !r->isCode())
        return nullptr;
    callee = findFuncByEntry(r, a);
    if (callee)
        return callee->entry();
    callee = makeFunction(r, a, RT);
    // Parsing the callee at once lets the caller see NORETURN and stop after the call. A deferred
    // callee's status is known only if its stub name gave it; otherwise the caller takes the call
    // as returning.
    if (!_recursive || _depth >= maxNesting) {
        _queue.push_back(callee);
    } else {
        ++_depth;
        parseFunction(callee);
        --_depth;
    }
    return callee->entry();
}

void Parser::parseFunction(Function *f) {
    std::vector<Block *> work{f->entry()};
    // Indirect jumps wait until everything else reachable is parsed, so the analysis sees every
    // way into them that direct control flow gives.
    std::vector<Address> jumps;
    while (!work.empty() || !jumps.empty()) {
        if (work.empty()) {
            Address j = jumps.back();
            jumps.pop_back();
            resolveIndirect(f, _obj.cs()->findRegion(j), j, work);
            continue;
        }
        Block *b = work.back();
        work.pop_back();
        if (_unparsed.erase(b)) {
            parseBlock(f, b, work, jumps);
            continue;
        }
        // A block another function parsed first: its successors inside the function join f.
        for (Edge *e : std::vector<Edge *>(b->targets())) {
            if (e->interproc() || e->sinkEdge() || !e->trg())
                continue;
            Block *t = e->trg();
            if (!f->contains(t)) {
                f->addBlock(t);
                t->addFunc(f);
                work.push_back(t);
            }
        }
    }
    settleReturnStatus(f);
}

void Parser::resolveIndirect(Function *f, CodeRegion *r, Address addr, std::vector<Block *> &work) {
    // The jump is looked up by address because splits may have moved it to another block since it
    // was met. One that can't be resolved goes into _indirectJumps, which keeps
    // settleReturnStatus() from calling the function non-returning.
    Block *b = r ? _obj.findBlockHolding(r, addr) : nullptr;
    IndirectControlFlowAnalyzer::EdgeList targets;
    if (!b || b->last() != addr || !f->contains(b)) {
        _indirectJumps.insert(addr);
        return;
    }
    {
        IndirectControlFlowAnalyzer analysis(f, b);
        if (!analysis.NewJumpTableAnalysis(targets)) {
            _indirectJumps.insert(addr);
            return;
        }
    }
    for (const auto &t : targets) {
        CodeRegion *tr = _obj.cs()->findRegion(t.first);
        if (tr != r || isOtherEntry(f, r, t.first)) {
            Function *callee;
            Block *entry = calleeEntry(tr, t.first, callee);
            link(_obj.findBlockHolding(r, addr), entry ? entry : sink(), t.second, true, entry == nullptr);
            continue;
        }
        bool joined;
        Block *tb = blockAt(f, r, t.first, joined);
        // A target inside the jump's own block splits it: the jump now ends the new block.
        link(_obj.findBlockHolding(r, addr), tb, t.second, false, false);
        if (joined)
            work.push_back(tb);
    }
}

void Parser::parseBlock(Function *f, Block *b, std::vector<Block *> &work, std::vector<Address> &jumps) {
    CodeRegion *r = b->region();
    Address a = b->start();
    if (!r || !r->isCodeAddress(a))
        return;
    Brennac::InstructionDecoder dec(r->instructionBytes(a), r->bytesAvailable(a), r->codeArchitecture());
    InsnAdapter::IA_BRN ia(dec, a, &_obj, r, _obj.cs(), b);
    std::vector<Address> insns;
    for (;;) {
        Address cur = ia.getAddr();
        if (!insns.empty()) {
            if (Block *e = _obj.findBlockByEntry(r, cur)) {
                b->setInsns(insns, cur);
                link(b, e, FALLTHROUGH, false, false);
                bool joined;
                blockAt(f, r, cur, joined);
                if (joined)
                    work.push_back(e);
                return;
            }
            if (isOtherEntry(f, r, cur)) {
                b->setInsns(insns, cur);
                return;
            }
        }
        const Brennac::Instruction &insn = ia.curInsn();
        // What can't be decoded is left out of the block, which gets no out-edge and stays empty
        // if this was its first instruction.
        if (!insn.isValid() || insn.size() == 0 || insn.getOperation().getID() == No_Entry) {
            b->setInsns(insns, cur);
            return;
        }
        insns.push_back(cur);
        Address next = cur + insn.size();
        if (ia.isCall() && ia.isThunk()) {
            // The thunk is parsed as a function of its own, but its call only loads the
            // program counter: no edge, and the block goes on.
            Function *thunk;
            Address t = ia.getCFT().second;
            calleeEntry(_obj.cs()->findRegion(t), t, thunk);
            ia.advance();
            continue;
        }
        if (ia.hasCFT()) {
            // Stored before targets are followed, so that blockAt() can find and split this block
            // when the jump leads back into it.
            b->setInsns(insns, next);
            break;
        }
        if (ia.isAbort() || next >= r->high()) {
            b->setInsns(insns, next);
            return;
        }
        ia.advance();
    }

    // The block ends in a control transfer at cur.
    Address cur = insns.back();
    Address next = b->end();
    std::pair<bool, Address> cft = ia.getCFT();
    // Splits (a jump back into this block, a callee jumping into it) move the transfer into the
    // block that starts at the last of this block's instructions that now starts a block.
    auto holder = [&] {
        // If b holds 0x10, 0x14 and a jump at 0x18 back to 0x14, blockAt() splits at 0x14; the
        // search from the back then finds the block at 0x14, where the edge belongs.
        for (auto i = insns.rbegin(); i != insns.rend(); ++i)
            if (Block *h = _obj.findBlockByEntry(r, *i))
                return h;
        return b;
    };
    auto inside = [&](Address t, EdgeTypeEnum type) {
        bool joined;
        // blockAt() must run before holder(), because it may split the very block that ends in the
        // transfer.
        Block *tb = blockAt(f, r, t, joined);
        link(holder(), tb, type, false, false);
        if (joined)
            work.push_back(tb);
    };
    // The address after the transfer, unless the region ends there or another function starts.
    auto fallsThrough = [&](EdgeTypeEnum type) {
        if (r->holdsAddress(next) && !isOtherEntry(f, r, next))
            inside(next, type);
    };
    auto follow = [&](Address t, EdgeTypeEnum type) {
        CodeRegion *tr = _obj.cs()->findRegion(t);
        // A jump to another region or another function's entry is treated as a tail call: the edge
        // is interprocedural and the target does not join f.
        if (tr != r || isOtherEntry(f, r, t)) {
            Function *callee;
            Block *entry = calleeEntry(tr, t, callee);
            link(holder(), entry ? entry : sink(), type, true, entry == nullptr);
            return;
        }
        inside(t, type);
    };
    if (ia.isCall()) {
        Function *callee = nullptr;
        Block *entry = cft.first ? calleeEntry(_obj.cs()->findRegion(cft.second), cft.second, callee) : nullptr;
        link(holder(), entry ? entry : sink(), CALL, true, entry == nullptr);
        if (!callee || callee->retstatus() != NORETURN)
            fallsThrough(CALL_FT);
    } else if (ia.isReturn(f, b)) {
        link(holder(), sink(), RET, true, true);
    } else if (!cft.first) {
        jumps.push_back(cur);
    } else if (ia.isConditional()) {
        follow(cft.second, COND_TAKEN);
        fallsThrough(COND_NOT_TAKEN);
    } else {
        follow(cft.second, DIRECT);
    }
}

// A function returns when one of its blocks returns or tail-calls a function that may return;
// an indirect jump leaves it unknown. Callees still being parsed count as returning.
void Parser::settleReturnStatus(Function *f) {
    if (f->retstatus() == NORETURN)
        return;
    FuncReturnStatus s = NORETURN;
    for (Block *b : f->blocks()) {
        // The loop goes on after UNKNOWN, because a return found in a later block still settles
        // the matter as RETURN. If neither turns up, as when each path ends in a call to abort,
        // the result is NORETURN.
        if (_indirectJumps.count(b->last()) && !b->insnAddrs().empty()) {
            s = UNKNOWN;
            continue;
        }
        for (Edge *e : b->targets()) {
            if (e->type() == RET) {
                f->set_retstatus(RETURN);
                return;
            }
            // Plain calls are skipped: whether control comes back from them already shows in the
            // blocks after them.
            if (e->interproc() && e->type() != CALL) {
                std::vector<Function *> g;
                e->trg()->getFuncs(g);
                bool mayReturn = e->sinkEdge();
                for (Function *c : g)
                    if (c->addr() == e->trg()->start() && c->retstatus() != NORETURN)
                        mayReturn = true;
                if (mayReturn) {
                    f->set_retstatus(RETURN);
                    return;
                }
            }
        }
    }
    f->set_retstatus(s);
}

void Parser::remove_func(Function *f) {
    _obj.removeFunc(f);
    _queue.erase(std::remove(_queue.begin(), _queue.end(), f), _queue.end());
    std::set<Block *> dead;
    for (Block *b : f->blocks()) {
        b->removeFunc(f);
        if (b->funcs().empty())
            dead.insert(b);
    }
    for (Block *b : dead) {
        for (Edge *e : std::vector<Edge *>(b->targets())) {
            e->trg()->removeSource(e);
            _fact.destroy_edge(e, destroyed_all);
        }
        for (Edge *e : std::vector<Edge *>(b->sources()))
            if (!dead.count(e->src())) {
                e->src()->removeTarget(e);
                _fact.destroy_edge(e, destroyed_all);
            }
    }
    // Blocks go only after all edges, since the loop above still reads the ends of edges into
    // other dead blocks.
    for (Block *b : dead) {
        _obj.removeBlock(b);
        _unparsed.erase(b);
        _fact.destroy_block(b);
    }
    _fact.destroy_func(f);
}

} // namespace Varnel
} // namespace Travex

// Gap parsing: after the parser has parsed a region from its known entries, the stretches
// between the functions it found are scanned for further entries, by prologue recognition or by
// idiom probability.
#include "Parser-speculative.h"

#include "IA_BRN.h"
#include "InstructionDecoder.h"
#include "Parser.h"
#include "ProbabilisticParser.h"
#include "arch-x86-codegen.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <memory>

using namespace Travex;
using namespace Travex::Varnel;

namespace {

// The name the debug messages give this unit.
const char *const unit = "Parser-speculative";

unsigned long ul(Address a) { return static_cast<unsigned long>(a); }

Address regionEnd(const CodeRegion *cr) { return cr->codeOffset() + cr->codeLength(); }

// The difference is signed because a function may end beyond the next entry: from 0x1010 to 0x1008
// gives -8, which fails the minimum size, where an unsigned result would look huge.
std::int64_t gapSize(Address start, Address end) { return static_cast<std::int64_t>(end - start); }

// Decodes at addr and asks an adapter over the instruction: a frame set-up (after precheck,
// when there is one), or a nop.
bool adapterSays(CodeObject *co, CodeRegion *cr, Address addr, bool (*precheck)(const unsigned char *), bool nop) {
    // No bytes at the address means no match.
    const unsigned char *bytes = cr->instructionBytes(addr);
    if (!bytes)
        return false;
    // The raw byte test spares most addresses the cost of decoding and building an adapter.
    if (precheck && !precheck(bytes))
        return false;
    // The length passed stops the decoder at the end of the region.
    Brennac::InstructionDecoder dec(bytes, regionEnd(cr) - addr, cr->codeArchitecture());
    std::unique_ptr<InsnAdapter::IA_BRN> ia(
        InsnAdapter::IA_BRN::makePlatformIA_BRN(co->cs()->codeArchitecture(), dec, addr, co, cr, cr, nullptr));
    if (!ia)
        return false;
    return nop ? ia->isNop() : ia->isStackFramePreamble();
}

} // namespace

namespace hd {

Address calc_end(Function *f) {
    const std::vector<FuncExtent> extents = f->extents();
    // Without extents the function is taken to be one byte long, so a gap after it starts past its
    // entry.
    if (extents.empty())
        return f->addr() + 1;
    return extents.back().end;
}

// Finds the next gap of more than 5 bytes that ends above addr, moving cursor along the functions.
// After a match at 0x1200 in the gap 0x1180 to 0x1400, the gap before the new function ends at
// addr and is passed over, and the search goes on behind that function.
bool compute_gap(CodeRegion *cr, Address addr, FuncSet &funcs, FuncSet::iterator &cursor, Address &gap_start,
                 Address &gap_end) {
    const Address lowAddr = cr->codeOffset(), highAddr = regionEnd(cr);
    if (cursor == funcs.begin()) {
        gap_start = lowAddr;
        gap_end = funcs.empty() ? highAddr : (*funcs.begin())->addr();
    } else {
        // An empty gap fails the first test below, so the loop works out the real one from the
        // cursor.
        gap_start = gap_end = 0;
    }
    parsing_printf_int("addr: %lx gs: %lx ge: %lx\n", ul(addr), ul(gap_start), ul(gap_end));
    for (;;) {
        if (addr < gap_end && gapSize(gap_start, gap_end) > 5) {
            parsing_printf_int("[%s] found code gap [%lx,%lx) (%ld bytes)\n", unit, ul(gap_start), ul(gap_end),
                               static_cast<long>(gapSize(gap_start, gap_end)));
            return true;
        }
        if (cursor == funcs.end() || (*cursor)->addr() > highAddr)
            return false;
        gap_start = calc_end(*cursor);
        const FuncSet::iterator next = std::next(cursor);
        gap_end = next == funcs.end() || (*next)->addr() > highAddr ? highAddr : (*next)->addr();
        // The cursor moves only past a gap that is too small or already scanned; otherwise it
        // stays on the function before the gap.
        if (gapSize(gap_start, gap_end) <= 5 || addr >= gap_end)
            cursor = next;
    }
}

// Differs from compute_gap() in starting the gap no lower than addr + 1, so that an address
// already tried is not tried again. Gaps after a function must exceed 15 bytes, while the stretch
// before the first function has no minimum. reset tells the caller that the gap lies before the
// first function, where a parse can change the start of the set.
bool compute_gap_new(CodeRegion *cr, Address addr, FuncSet &funcs, FuncSet::iterator &cursor, Address &gap_start,
                     Address &gap_end, bool &reset) {
    const Address lowAddr = cr->codeOffset(), highAddr = regionEnd(cr);
    if (funcs.empty() || addr < (*funcs.begin())->addr()) {
        if (funcs.empty() && addr >= highAddr)
            return false;
        gap_start = std::max(addr + 1, lowAddr);
        gap_end = funcs.empty() ? highAddr : (*funcs.begin())->addr();
        reset = true;
        return true;
    }
    reset = false;
    // (A cursor taken while the set was empty is its end; the set has grown since.)
    if (cursor == funcs.end())
        cursor = funcs.begin();
    for (FuncSet::iterator next = std::next(cursor);; cursor = next++) {
        gap_start = calc_end(*cursor);
        if (next == funcs.end()) {
            gap_end = highAddr;
            // Behind the last function only the rest of the region remains, so a short or used-up
            // rest ends the whole search.
            if (addr >= highAddr || gapSize(gap_start, highAddr) <= 15)
                return false;
            break;
        }
        const Address entry = (*next)->addr();
        gap_end = std::min(entry, highAddr);
        if (addr < gap_end && gapSize(gap_start, gap_end) > 15)
            break;
    }
    // addr lies below gap_end here, so the gap can shrink to nothing but not turn negative. An
    // empty gap makes the caller's scan stop at gap_end, and the next call moves on.
    if (addr + 1 > gap_start)
        gap_start = addr + 1;
    return true;
}

bool gap_heuristic_GCC(CodeObject *co, CodeRegion *cr, Address addr) {
    return adapterSays(co, cr, addr, NS_x86::isStackFramePrecheck_gcc, false);
}

bool gap_heuristic_MSVS(CodeObject *co, CodeRegion *cr, Address addr) {
    return adapterSays(co, cr, addr, NS_x86::isStackFramePrecheck_msvs, false);
}

bool gap_heuristics(CodeObject *co, CodeRegion *cr, Address addr) { return gap_heuristic_GCC(co, cr, addr); }

bool IsNop(CodeObject *co, CodeRegion *cr, Address addr) { return adapterSays(co, cr, addr, nullptr, true); }

} // namespace hd

namespace Travex {
namespace Varnel {

void Parser::parse_gap_heuristic(CodeRegion *cr) {
    // Gaps are measured from function extents, so ordinary parsing has to be complete and
    // finalized before the scan.
    if (parse_state() <= PARTIAL)
        parse();
    finalize();
    hd::FuncSet &funcs = sorted_funcs();
    hd::FuncSet::iterator cursor = funcs.begin();
    // In an empty set the cursor is the end position and stays there when functions are added, so
    // it must be set again after the first parse.
    bool reset = funcs.empty();
    int count = 0;
    Address curAddr = 0, gapStart = 0, gapEnd = 0;
    while (hd::compute_gap(cr, curAddr, funcs, cursor, gapStart, gapEnd)) {
        parsing_printf_int("[%s] scanning for prologues in [%lx,%lx)\n", unit, ul(gapStart), ul(gapEnd));
        for (curAddr = gapStart; curAddr < gapEnd; ++curAddr) {
            if (!cr->isCodeAddress(curAddr) || !hd::gap_heuristic_GCC(&_obj, cr, curAddr))
                continue;
            // A gap holds no function entry.
            assert(!findFuncByEntry(cr,curAddr));
            ++count;
            parse_at(cr, curAddr, true, GAP);
            if (reset) {
                cursor = funcs.begin();
                reset = false;
            }
            // The parse may have added functions inside this gap, so its limits are worked out
            // anew, with curAddr left at the match.
            break;
        }
    }
    parsing_printf_int("[%s] gap parsing matched %d prologues\n", unit, count);
    finalize();
}

void Parser::probabilistic_gap_parsing(CodeRegion *cr) {
    if (parse_state() <= PARTIAL)
        parse();
    finalize();
    hd::ProbabilityCalculator pc(cr, _obj.cs(), this, _obj.cs()->addressBytes() == 8 ? "64-bit" : "32-bit");
    hd::FuncSet &funcs = sorted_funcs();
    hd::FuncSet::iterator cursor = funcs.begin();
    bool reset = funcs.empty();
    Address curAddr = 0, gapStart = 0, gapEnd = 0;
    while (hd::compute_gap_new(cr, curAddr, funcs, cursor, gapStart, gapEnd, reset)) {
        parsing_printf_int("[%s] scanning for FEP in [%lx,%lx)\n", unit, ul(gapStart), ul(gapEnd));
        for (curAddr = gapStart; curAddr < gapEnd; ++curAddr) {
            if (!cr->isCodeAddress(curAddr))
                continue;
            // The probability must be computed for this address before isFEP() is asked about it.
            pc.calcProbByMatchingIdioms(curAddr);
            // A nop is refused even when its score is high enough, since it may be mere padding,
            // and so is an address where a block already starts.
            if (!pc.isFEP(curAddr) || hd::IsNop(&_obj, cr, curAddr) || _obj.findBlockByEntry(cr, curAddr))
                continue;
            parse_at(cr, curAddr, true, GAP);
            // The parse may have put a function ahead of the old first one, so the cursor goes
            // back to the start of the set.
            if (reset && !funcs.empty())
                cursor = funcs.begin();
            break;
        }
    }
    finalize();
}

} // namespace Varnel
} // namespace Travex

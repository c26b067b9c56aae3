/*
 * Scores addresses as possible function entries and hands the accepted ones to the parser. The
 * model turns weighted instruction patterns into two tries, one read forward from a candidate and
 * one read backward from it; the calculator decodes around the address, adds the weights of the
 * patterns that match to a bias, and squashes the sum into a probability. These probabilities sit
 * in fepProb (the address is an entry) and reachingProb (the byte belongs to a function), which
 * the later passes share. Candidates must therefore be scored with calcProbByMatchingIdioms before
 * either gap-parsing pass, which starts from stored scores.
 */
#include "ProbabilisticParser.h"

#include "InstructionDecoder.h"
#include "Operand.h"
#include "Register.h"
#include "arch-x86.h"
#include "entryIDs.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <queue>

using namespace Travex;
using namespace Travex::Varnel;

namespace hd {

namespace {

// Probabilities are equal when they differ by less than this.
const double probEpsilon = 1e-8;
// Every x86 instruction fits this window.
const std::size_t decodeWindow = 30;
// The longest instruction the backward walk looks for before a candidate.
const unsigned longestPredecessor = 15;
const std::uint16_t nopEntryId = e_nop;

// x exceeds y by more than the tolerance.
bool exceeds(double x, double y) { return x - y > probEpsilon; }

const ProbabilityCalculator::DecodeData failedDecode = {NOARG, 0, 0, 0};

} // namespace

// Packs a register into 16 bits so that table rows and decoded operands compare as plain numbers.
// On x86 the family fills the high byte and the number the low one, so family 2, number 5 gives
// 0x205. The instruction pointer is tested first because it has the fixed code 16 instead.
std::uint16_t registerCode(MachRegister r) {
    if (r == x86_64::rip)
        return 16;
    const Architecture a = r.getArchitecture();
    if (a == Arch_x86 || a == Arch_x86_64)
        return static_cast<std::uint16_t>((r.family() << 8) | r.number());
    return static_cast<std::uint16_t>(r.number());
}

// Puts the high byte of the code back into the family bits of a 64-bit x86 register. The result
// counts only if registerCode maps it back to the same code; otherwise the caller gets a default
// register, which argText detects with isValid().
MachRegister codeRegister(std::uint16_t c) {
    if (c == 16)
        return x86_64::rip;
    const MachRegister r(static_cast<std::int32_t>(Arch_x86_64 | (unsigned(c >> 8) << 16) | (c & 0xffu)));
    return r.isValid() && registerCode(r) == c ? r : MachRegister();
}

// ---------------------------------------------------------------------------------------------
// Terms and idioms

const IdiomTerm WILDCARD_TERM(WILDCARD_ENTRY_ID, NOARG, NOARG);

// Matching is looser than equality: a wildcard on either side accepts everything, and a nop
// accepts a nop with any operands. Other terms fall through to full equality, so NOARG in a row
// matches only an instruction that lacks that operand.
bool IdiomTerm::match(const IdiomTerm &it) const {
    if (entryId == WILDCARD_ENTRY_ID || it.entryId == WILDCARD_ENTRY_ID)
        return true;
    if (entryId == nopEntryId)
        return it.entryId == nopEntryId;
    return *this == it;
}

bool IdiomTerm::matchOpcode(std::uint16_t e) const {
    return entryId == WILDCARD_ENTRY_ID || e == WILDCARD_ENTRY_ID || entryId == e;
}

bool IdiomTerm::operator<(const IdiomTerm &it) const {
    if (entryId != it.entryId)
        return entryId < it.entryId;
    if (firstArg != it.firstArg)
        return firstArg < it.firstArg;
    return secondArg < it.secondArg;
}

namespace {

std::string argText(std::uint16_t c) {
    switch (c) {
    case IMMARG: return "IMM";
    case MEMARG: return "MEM";
    case MULTIREG: return "MULTIREG";
    case CALLEESAVED: return "Callee saved reg";
    case ARGUREG: return "Argu passing reg";
    case OTHERREG: return "Other reg";
    default: break;
    }
    const MachRegister r = codeRegister(c);
    if (r.isValid())
        return r.name();
    return ":" + MachRegister(c).name();
}

} // namespace

std::string IdiomTerm::human_format() const {
    if (*this == WILDCARD_TERM)
        return "*";
    auto name = NS_x86::entryNames_BRN.find(static_cast<entryID>(entryId));
    if (name == NS_x86::entryNames_BRN.end()) {
        std::fprintf(stderr, "Found entryID not mapped in entryNames_BRN %d\n", entryId);
        return "[UNMAPED]";
    }
    std::string s = name->second;
    if (firstArg != NOARG)
        s += " " + argText(firstArg);
    if (secondArg != NOARG)
        s += "," + argText(secondArg);
    return s;
}

namespace {

// The numbers of an idiom's text, each as written.
std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> numbers;
    std::size_t s = 0;
    for (std::size_t e = text.find('_'); e != std::string::npos; s = e + 1, e = text.find('_', s)) {
        assert(e-s < 32);
        numbers.push_back(text.substr(s, e - s));
    }
    if (s < text.size())
        numbers.push_back(text.substr(s));
    return numbers;
}

// The leading hexadecimal digits of n; bits above 64 fall away.
std::uint64_t hexValue(const std::string &n) {
    std::uint64_t v = 0;
    for (char c : n) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            break;
        v = (v << 4) | d;
    }
    return v;
}

} // namespace

// The size of each number selects its layout, 16 bits per part with the entry id on top: 0x12 is
// entry id 0x12 alone, 0x120034 adds the first operand code 0x34, and 0x1200340056 adds the second
// operand code 0x56. Parts left out become NOARG.
Idiom::Idiom(const std::string &text, double w, bool pre) : weight(w), prefix(pre) {
    for (const std::string &n : split(text)) {
        const std::uint64_t v = hexValue(n);
        if (v < (1ull << 16))
            terms.emplace_back(static_cast<std::uint16_t>(v), NOARG, NOARG);
        else if (v < (1ull << 32))
            terms.emplace_back(static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v), NOARG);
        else
            terms.emplace_back(static_cast<std::uint16_t>(v >> 32), static_cast<std::uint16_t>(v >> 16),
                               static_cast<std::uint16_t>(v));
    }
    // A prefix idiom is written in address order but matched from the candidate towards lower
    // addresses. A_B_C is therefore stored as C, B, A, and C is the first term the backward walk
    // compares.
    if (prefix)
        std::reverse(terms.begin(), terms.end());
}

bool Idiom::operator<(const Idiom &i) const {
    if (terms.size() != i.terms.size())
        return terms.size() < i.terms.size();
    return std::lexicographical_compare(terms.begin(), terms.end(), i.terms.begin(), i.terms.end());
}

std::string Idiom::human_format() const {
    std::string s;
    for (std::size_t k = 0; k < terms.size(); ++k)
        s += (k ? "|" : "") + terms[k].human_format();
    return s;
}

// ---------------------------------------------------------------------------------------------
// The trie

IdiomPrefixTree::~IdiomPrefixTree() {
    // Each node owns its children through raw pointers, so deleting a child frees its whole
    // subtree. Child lists copied out by the lookups hold the same pointers and must not outlive
    // the tree.
    for (auto &entry : childrenByEntry)
        for (auto &child : entry.second)
            delete child.second;
}

// Follows or grows one trie level per term, with cur as the index of the next term. When the terms
// run out, the node is marked as an end and takes the weight, so adding the same idiom again
// replaces the earlier weight. An end node may have children: in the 32-bit prefix rows, a single
// nop ends on the node that the two-nop idiom passes through.
void IdiomPrefixTree::addIdiom(int cur, const Idiom &idiom) {
    if (cur == static_cast<int>(idiom.terms.size())) {
        endsIdiom = true;
        weight = idiom.weight;
        return;
    }
    const IdiomTerm &t = idiom.terms[static_cast<std::size_t>(cur)];
    ChildrenType &children = childrenByEntry[t.entryId];
    for (auto &child : children)
        if (child.first == t) {
            child.second->addIdiom(cur + 1, idiom);
            return;
        }
    children.emplace_back(t, new IdiomPrefixTree());
    children.back().second->addIdiom(cur + 1, idiom);
}

const IdiomPrefixTree::ChildrenType *IdiomPrefixTree::getChildrenByEntryID(std::uint16_t e) const {
    auto found = childrenByEntry.find(e);
    return found == childrenByEntry.end() ? nullptr : &found->second;
}

// Appends to result without clearing it, so a true return also covers entries the caller had left
// there.
bool IdiomPrefixTree::findChildrenWithOpcode(std::uint16_t e, ChildrenType &result) const {
    if (const ChildrenType *c = getChildrenByEntryID(e))
        result.insert(result.end(), c->begin(), c->end());
    if (const ChildrenType *c = getWildCardChildren())
        result.insert(result.end(), c->begin(), c->end());
    return !result.empty();
}

// Filters on operands alone: the probe term borrows the child's own entry id, so the opcode has to
// be settled beforehand, as findChildrenWithOpcode does.
bool IdiomPrefixTree::findChildrenWithArgs(std::uint16_t arg1, std::uint16_t arg2, const ChildrenType &candidate,
                                           ChildrenType &result) const {
    for (const auto &c : candidate)
        if (c.first.match(IdiomTerm(c.first.entryId, arg1, arg2)))
            result.push_back(c);
    return !result.empty();
}

// ---------------------------------------------------------------------------------------------
// The compiled-in models

namespace {

// An operand of a table term: a register, or one of the special codes.
struct Arg {
    Arg(std::uint16_t c) : code(c) {}
    Arg(MachRegister r) : code(registerCode(r)) {}
    std::uint16_t code;
};

struct Term {
    std::uint16_t entry = NOARG; // NOARG ends a row's terms
    Arg first = NOARG, second = NOARG;
};

Term T(std::uint16_t e, Arg a = NOARG, Arg b = NOARG) { return Term{e, a, b}; }

// A weighted idiom; its terms in address order (a prefix idiom ends at the candidate).
struct Row {
    bool prefix;
    double weight;
    Term terms[3];
};

const bool F = false, P = true;
const Arg IMM = IMMARG, MEM = MEMARG;
const Term ANY = T(WILDCARD_ENTRY_ID);

// Rows marked F start at the candidate address and rows marked P end just before it. A positive
// weight argues for a function entry, a negative one against it. The list is built on the first
// call, and later calls return the same object.
const std::vector<Row> &rows64() {
    using namespace Travex::x86_64;
    static const std::vector<Row> rows = {
        {F, 14.852382, {T(e_push, rbp, rsp), T(e_mov, rbp, rsp)}},
        {P, 13.101528, {T(e_nop), T(e_nop), T(e_nop)}},
        {P, 12.550708, {T(e_pop, rcx, rsp), T(e_ret_near, MEM), T(e_nop)}},
        {P, 12.182198, {T(e_ret_near, MEM), T(e_call, rip), T(e_nop)}},
        {F, 11.952772, {T(e_push, r15, rsp), ANY, T(e_push, r14, rsp)}},
        {F, 11.948603, {T(e_push, r12, rsp), T(e_push, r13, rsp)}},
        {F, 11.900729, {T(e_mov, rax, IMM), T(e_push, rbp, rsp), T(e_sub, rax, IMM)}},
        {F, 11.854945, {T(e_mov, MEM, rbp), T(e_mov, MEM, r12), T(e_lea, rbp, rip)}},
        {F, 11.854454, {T(e_push, r13, rsp), ANY, T(e_push, rsi, rsp)}},
        {F, 11.854041, {T(e_cmp, MEM, IMM), T(e_jnz, rip), T(e_push, rbp, rsp)}},
        {F, 11.814376, {T(e_push, r12, rsp), T(e_push, rbx, rsp), T(e_push, rbp, rsp)}},
        {P, 11.747066, {T(e_add, bl, al), T(e_nop), T(e_nop)}},
        {F, 11.52178, {T(e_push, r12, rsp), ANY, T(e_push, rsi, rsp)}},
        {F, 11.481597, {T(e_xor, ebp, ebp), ANY, T(e_pop, rsi, rsp)}},
        {F, 11.247187, {T(e_push, r12, rsp), T(e_push, r14, rsp)}},
        {P, 11.177761, {T(e_setbe, al), T(e_ret_near, MEM)}},
        {F, 11.137729, {T(e_sub, rsp, IMM), T(e_mov, MEM, r9)}},
        {P, 11.016895, {T(e_mov, rsi, rdi), ANY, T(e_jmp, rip)}},
        {F, 10.908163, {T(e_push, r15, rsp), T(e_push, r14, rsp)}},
        {P, 10.462039, {T(e_mov, MEM, esi), T(e_ret_near, MEM), T(e_nop)}},
        {P, 10.194427, {T(e_jmp, rip), T(e_nop), T(e_nop)}},
        {P, 10.156846, {T(e_mov, MEM, IMM), T(e_ret_near, MEM), T(e_nop)}},
        {F, 9.803962, {T(e_sub, rsp, IMM), T(e_xor, r9d, r9d)}},
        {F, 9.749547, {T(e_push, rbx, rsp), T(e_mov, rbx, rdi), T(e_call, rip)}},
        {F, 9.428662, {T(e_mov, MEM, rbx), T(e_mov, MEM, rbp)}},
        {P, 9.409167, {T(e_shr, eax, IMM), ANY, T(e_nop)}},
        {P, 9.368111, {T(e_add, MEM, ebx), ANY, T(e_ret_near, MEM)}},
        {P, 9.352001, {T(e_dec, MEM), T(No_Entry), T(e_ret_near, MEM)}},
        {P, 9.170271, {T(e_mov, eax, MEM), T(e_ret_near, MEM), T(e_nop)}},
        {F, 8.991899, {T(e_sub, rsp, IMM), T(e_mov, rdx, IMM), T(e_mov, rsi, IMM)}},
        {P, 8.803897, {T(e_pop, r12, rsp), ANY, T(e_nop)}},
        {P, 8.573753, {T(e_mov, MEM, esi), T(e_ret_near, MEM)}},
        {P, 8.555044, {T(e_add, eax, edx), ANY, T(e_nop)}},
        {F, 8.468515, {T(e_push, rax, rsp), T(e_push, rdx, rsp)}},
        {P, 8.464544, {T(e_mov, MEM, rdi), ANY, T(e_nop)}},
        {P, 8.38378, {T(e_jz, rip), T(e_call, rip), T(e_nop)}},
        {P, 8.348538, {T(e_and, al, IMM), T(e_add, rsp, IMM), T(e_ret_near, MEM)}},
        {P, 8.345892, {T(e_xor, eax, eax), T(e_ret_near, MEM), T(e_nop)}},
        {F, 8.015981, {T(e_sub, rsp, IMM), ANY, T(e_test, rax, rax)}},
        {P, 7.947397, {T(e_nop), ANY, T(e_ret_near, MEM)}},
        {P, 7.946556, {T(e_add, MEM, al), T(e_nop), T(e_nop)}},
        {P, 7.937924, {T(e_rcr, MEM, IMM), T(e_nop)}},
        {P, 7.573627, {T(e_mov, rax, IMM), T(e_ret_near, MEM), T(e_nop)}},
        {F, 7.290136, {T(e_push, r15, rsp), ANY, T(e_push, rsi, rsp)}},
        {F, 4.767534, {T(e_sub, rsp, IMM), ANY, T(e_test, rdi, rdi)}},
        {P, -4.140649, {T(e_and, al, IMM), ANY}},
        {F, -4.339725, {T(e_xor, edi, edi)}},
        {P, -6.111701, {T(e_mov, rbp, MEM), ANY}},
        {P, -6.592325, {T(e_jz, rip)}},
        {P, -6.962922, {T(e_ret_near, MEM), T(e_push, rbp, rsp), T(e_mov, rbp, rsp)}},
        {P, -11.891171, {T(e_jnz, rip)}},
        {F, -14.770056, {T(e_nop)}},
    };
    return rows;
}

// Counterpart of rows64 with 32-bit registers. ANY still takes up one instruction, so a forward
// row of ANY, ANY, push ebx asks for the push as the third instruction.
const std::vector<Row> &rows32() {
    using namespace Travex::x86;
    static const std::vector<Row> rows = {
        {P, 17.263666, {T(e_call, eip), ANY, T(e_lea, edi, edi)}},
        {P, 13.156334, {T(e_ret_near, MEM), ANY, T(e_lea, edi, edi)}},
        {P, 11.741889, {T(e_jmp, eip), ANY, T(e_lea, edi, edi)}},
        {F, 11.111479, {T(e_push, esi, esp), T(e_sub, esp, IMM)}},
        {F, 10.179057, {T(e_push, ebp, esp), T(e_mov, ebp, esp)}},
        {F, 9.835183, {T(e_push, esi, esp), T(e_push, ebx, esp), T(e_push, ebp, esp)}},
        {F, 9.399355, {T(e_push, esi, esp), T(e_push, edi, esp)}},
        {F, 8.812445, {T(e_mov, eax, IMM), ANY, T(e_sar, eax, IMM)}},
        {F, 8.616524, {T(e_mov, ebx, MEM), T(e_ret_near, MEM)}},
        {F, 8.410117, {T(e_cmp, MEM, IMM), ANY, T(e_push, ebp, esp)}},
        {P, 8.361151, {T(e_nop)}},
        {P, 8.255001, {T(e_add, ecx, ecx), ANY, T(e_nop)}},
        {P, 7.963622, {T(e_ret_near, MEM)}},
        {P, 7.718187, {T(e_lea, esi, esi)}},
        {F, 7.199909, {T(e_sub, esp, IMM)}},
        {P, 7.155092, {T(e_inc, esp), T(e_and, al, IMM), T(e_mov, edx, MEM)}},
        {F, 7.129911, {T(e_push, esi, esp), ANY, T(e_sub, esp, IMM)}},
        {P, 6.504371, {T(e_mov, eax, MEM), ANY, T(e_mov, ecx, MEM)}},
        {F, 6.003193, {T(e_push, ebx, esp)}},
        {F, 5.968092, {T(e_push, ebp, esp), T(e_push, edi, esp), T(e_push, esi, esp)}},
        {F, 5.564052, {T(e_push, edi, esp)}},
        {P, 5.319274, {T(e_jmp, eip)}},
        {F, 5.225387, {T(e_mov, edx, MEM), T(e_xor, eax, eax)}},
        {F, 5.187184, {T(e_push, ebp, esp)}},
        {P, 4.563738, {T(e_nop), T(e_nop)}},
        {F, 4.370586, {T(e_sub, esp, IMM), T(e_mov, MEM, ebx)}},
        {P, 4.122676, {T(e_pop, esi, esp), ANY, T(e_nop)}},
        {F, 3.877669, {ANY, T(e_mov, eax, MEM), T(e_ret_near, MEM)}},
        {P, 3.705916, {T(e_pop, ax, esp), T(e_inc, esp), ANY}},
        {P, 2.818358, {T(e_add, bl, al), ANY, ANY}},
        {P, 2.724302, {T(e_or, bl, al), ANY}},
        {P, 2.075361, {T(e_jmp, eip), T(e_lea, esi, esi), T(e_lea, edi, edi)}},
        {F, 1.855169, {ANY, ANY, T(e_push, ebx, esp)}},
        {P, 1.539709, {T(e_pop, ax, esp), T(e_add, MEM, IMM), T(e_add, MEM, al)}},
        {F, 1.126969, {T(e_sub, esp, IMM), T(e_mov, eax, MEM), T(e_mov, MEM, IMM)}},
        {P, -3.429759, {T(e_rcr, MEM, IMM), ANY, T(e_lea, edi, edi)}},
        {F, -4.326854, {ANY, T(e_mov, edi, edx)}},
        {P, -4.52207, {T(e_add, esp, IMM)}},
        {F, -5.020421, {ANY, T(e_push, cx, esp)}},
        {P, -5.390782, {T(e_push, ebp, esp), ANY}},
        {F, -5.452389, {ANY, T(e_lea, edi, edi)}},
        {F, -5.622921, {ANY, T(e_mov, MEM, ecx)}},
        {F, -5.62814, {ANY, ANY, T(e_test, edx, IMM)}},
        {P, -5.675864, {T(e_and, al, IMM), T(e_nop), T(e_nop)}},
        {P, -5.755232, {T(e_mov, eax, ebx)}},
        {F, -5.818181, {T(e_mov, MEM, eax), T(e_mov, MEM, eax), T(e_mov, MEM, eax)}},
        {F, -6.009922, {T(e_mov, ecx, MEM), ANY, T(e_mov, MEM, ecx)}},
        {P, -6.046115, {T(e_dec, MEM), ANY, T(e_lea, edi, edi)}},
        {F, -6.18073, {T(e_sub, ecx, IMM)}},
        {F, -6.540841, {T(e_add, MEM, al)}},
        {F, -6.860705, {ANY, ANY, T(e_movq, xmm0, MEM)}},
        {F, -7.232735, {ANY, T(e_movdqa, MEM, xmm0)}},
        {P, -8.169587, {T(e_add, MEM, al), T(e_cmp, MEM, IMM), ANY}},
        {P, -8.490673, {T(e_mov, ebx, eax)}},
        {P, -8.526088, {T(e_jz, eip)}},
        {F, -11.258578, {T(e_nop)}},
    };
    return rows;
}

// The idiom text of a row: every term in full (entry id, first and second operand).
std::string idiomText(const Row &row) {
    std::string text;
    for (const Term &t : row.terms) {
        if (t.entry == NOARG)
            break;
        char buf[24];
        // This is the widest layout the Idiom constructor reads. Its 48 bits need at most 12 hex
        // digits, so with separator and terminator 14 characters go into buf.
        std::snprintf(buf, sizeof buf, "%s%" PRIx64, text.empty() ? "" : "_",
                      (std::uint64_t(t.entry) << 32) | (std::uint64_t(t.first.code) << 16) | t.second.code);
        text += buf;
    }
    return text;
}

} // namespace

// Any spec other than the two known ones leaves both tries empty. The sum then stays at the bias
// of 0, which gives a probability of 0.5, and the threshold of 1.0 rejects it.
IdiomModel::IdiomModel(std::string model_spec) : bias(0.0), threshold(1.0) {
    const std::vector<Row> *rows = nullptr;
    if (model_spec == "32-bit") {
        // The threshold corresponds to a sum of about 0.265, so idioms have to add about 12.068.
        // The row push ebp, mov ebp, esp (10.179057) falls short by itself, but the single push
        // ebp row (5.187184) matches the same code and lifts the two to 15.366241.
        bias = -11.803098;
        threshold = 0.56577812835;
        rows = &rows32();
    } else if (model_spec == "64-bit") {
        bias = -7.40046;
        threshold = 0.5604427516;
        rows = &rows64();
    }
    if (!rows)
        return;
    for (const Row &row : *rows) {
        const Idiom idiom(idiomText(row), row.weight, row.prefix);
        (row.prefix ? prefixTree : forwardTree).addIdiom(idiom);
    }
}

// ---------------------------------------------------------------------------------------------
// The calculator

ProbabilityCalculator::ProbabilityCalculator(CodeRegion *reg, CodeSource *source, Parser *p, std::string model_spec)
    : model(std::move(model_spec)), region(reg), codeSource(source), parser(p) {}

ProbabilityCalculator::~ProbabilityCalculator() = default;

// Fills data for the instruction at addr and returns false if there is none. Failures are cached
// as well, marked by a length of 0, so walks that overlap don't decode an address twice. Only the
// first two operands are kept, each reduced to one code.
bool ProbabilityCalculator::decodeInstruction(DecodeData &data, Address addr) {
    auto cached = decodeCache.find(addr);
    if (cached != decodeCache.end()) {
        data = cached->second;
        return data.len != 0;
    }
    auto fail = [&] {
        data = failedDecode;
        decodeCache.emplace(addr, data);
        return false;
    };
    const unsigned char *bytes = codeSource->instructionBytes(addr);
    if (!bytes)
        return fail();
    const std::size_t window = std::min(decodeWindow, codeSource->bytesAvailable(addr));
    Brennac::InstructionDecoder dec(bytes, window, codeSource->codeArchitecture());
    const Brennac::Instruction insn = dec.decode();
    if (!insn.isValid() || insn.size() == 0)
        return fail();
    data.len = static_cast<std::uint16_t>(insn.size());
    data.entryId = static_cast<std::uint16_t>(insn.getOperation().getID());
    std::uint16_t codes[2] = {NOARG, NOARG};
    const std::vector<Brennac::Operand> &ops = insn.operands();
    for (std::size_t k = 0; k < 2 && k < ops.size(); ++k) {
        const Brennac::Operand &op = ops[k];
        if (op.getValue()->size() == 0)
            return fail();
        // Memory is tested before registers because a memory operand also reads its address
        // registers. Without this order, [rax+rbx] would be coded as MULTIREG and miss the MEM
        // rows.
        if (op.readsMemory() || op.writesMemory()) {
            codes[k] = MEMARG;
            continue;
        }
        // The registers read and written, each once.
        std::set<Brennac::RegisterAST::Ptr> regs;
        op.getReadSet(regs);
        op.getWriteSet(regs);
        codes[k] = regs.empty() ? IMMARG : regs.size() == 1 ? registerCode((*regs.begin())->getID()) : MULTIREG;
    }
    data.firstArg = codes[0];
    data.secondArg = codes[1];
    decodeCache.emplace(addr, data);
    return true;
}

// Sums the weights of the forward idioms found from addr on, one instruction and one trie level
// deeper per call. Each end node on the way counts, so a short idiom and a longer one that extends
// it add up. valid is cleared when bytes needed for a longer idiom don't decode, and the caller
// then drops the whole candidate. cur serves only the log.
double ProbabilityCalculator::calcForwardWeights(int cur, Address addr, const IdiomPrefixTree *tree, bool &valid) {
    // Running off the end of the region stops the match with no weight but leaves valid alone,
    // unlike bytes that fail to decode.
    if (addr >= region->high())
        return 0;
    parsing_printf_int("\tStart matching at %lx for %dth idiom term\n", static_cast<unsigned long>(addr), cur);
    double w = 0;
    if (tree->endsIdiom) {
        w = tree->weight;
        parsing_printf_int("\t\tMatch forward idiom with weight %.6lf\n", w);
    }
    // A leaf returns before decoding, so bytes that no idiom asks about can't invalidate the
    // candidate.
    if (tree->isLeafNode())
        return w;
    DecodeData d;
    if (!decodeInstruction(d, addr)) {
        valid = false;
        return 0;
    }
    if (const IdiomPrefixTree::ChildrenType *children = tree->getChildrenByEntryID(d.entryId))
        for (const auto &child : *children) {
            if (!valid)
                return 0;
            if (child.first.match(IdiomTerm(child.first.entryId, d.firstArg, d.secondArg)))
                w += calcForwardWeights(cur + 1, addr + d.len, child.second, valid);
        }
    if (!valid)
        return 0;
    if (const IdiomPrefixTree::ChildrenType *children = tree->getWildCardChildren())
        for (const auto &child : *children) {
            w += calcForwardWeights(cur + 1, addr + d.len, child.second, valid);
            if (!valid)
                break;
        }
    return w;
}

// Several instructions of different lengths can end at the same address, so each possible
// predecessor is followed. The same trie node can then be reached by more than one route, and
// matched records the nodes already counted so that a weight enters the sum once.
double ProbabilityCalculator::calcBackwardWeights(int cur, Address addr, const IdiomPrefixTree *tree,
                                                  std::set<const IdiomPrefixTree *> &matched) {
    double w = 0;
    if (tree->endsIdiom && matched.insert(tree).second) {
        w = tree->weight;
        parsing_printf_int("\t\tBackward match idiom with weight %.6lf\n", w);
    }
    parsing_printf_int("\tStart matching at %lx for %dth idiom term\n", static_cast<unsigned long>(addr), cur);
    if (tree->isLeafNode())
        return w;
    const IdiomPrefixTree::ChildrenType *wild = tree->getWildCardChildren();
    for (unsigned back = 1; back <= longestPredecessor && addr >= region->low() + back; ++back) {
        const Address i = addr - back;
        DecodeData d;
        // A start counts only if its instruction ends exactly at addr: for addr 0x1005, a 5-byte
        // instruction at 0x1000 qualifies and a 2-byte one at 0x1001 does not. A failed decode
        // just moves on, because a start tried in the middle of an instruction says nothing about
        // the candidate.
        if (!decodeInstruction(d, i) || i + d.len != addr)
            continue;
        if (const IdiomPrefixTree::ChildrenType *children = tree->getChildrenByEntryID(d.entryId))
            for (const auto &child : *children)
                if (child.first.match(IdiomTerm(child.first.entryId, d.firstArg, d.secondArg)))
                    w += calcBackwardWeights(cur + 1, i, child.second, matched);
        if (wild)
            for (const auto &child : *wild)
                w += calcBackwardWeights(cur + 1, i, child.second, matched);
    }
    return w;
}

// The bias and both sets of weights go through the logistic function. In the 64-bit model the row
// push rbp, mov rbp, rsp alone gives -7.40046 + 14.852382 = 7.451922, a probability of about
// 0.9994. A stored score is returned as it stands, so changes made by Finalize survive a second
// call.
double ProbabilityCalculator::calcProbByMatchingIdioms(Address addr) {
    auto stored = fepProb.find(addr);
    if (stored != fepProb.end())
        return stored->second;
    const unsigned char *bytes = codeSource->instructionBytes(addr);
    // A leading zero byte or one-byte nop (0x90) is never scored as an entry. The 0 is returned
    // but not stored, so neither map gains an element here.
    if (!bytes || *bytes == 0x00 || *bytes == 0x90)
        return 0;
    double w = model.bias;
    bool valid = true;
    parsing_printf_int("Idiom matching at %lx, before forward matching w = %.6lf\n", static_cast<unsigned long>(addr),
                       w);
    w += calcForwardWeights(0, addr, &model.forwardTree, valid);
    parsing_printf_int("after forward matching w = %.6lf\n", w);
    if (!valid) {
        reachingProb[addr] = 0;
        fepProb[addr] = 0;
        return 0;
    }
    std::set<const IdiomPrefixTree *> matched;
    w += calcBackwardWeights(0, addr, &model.prefixTree, matched);
    parsing_printf_int("after backward matching w = %.6lf\n", w);
    const double p = 1 / (1 + std::exp(-w));
    reachingProb[addr] = p;
    fepProb[addr] = p;
    return p;
}

double ProbabilityCalculator::getFEPProb(Address addr) const {
    auto found = fepProb.find(addr);
    return found == fepProb.end() ? 0 : found->second;
}

double ProbabilityCalculator::getReachingProb(Address addr) const {
    auto found = reachingProb.find(addr);
    return found == reachingProb.end() ? 0 : found->second;
}

bool ProbabilityCalculator::isFEP(Address addr) const { return getFEPProb(addr) >= model.threshold; }

namespace {

typedef std::priority_queue<ProbAndAddr> CandidateHeap;

// Takes a snapshot: later changes to fepProb don't reach the heap, so a consumer that changes
// scores has to check each element again.
void acceptedCandidates(const ProbabilityCalculator::ProbMap &fepProb, double threshold, CandidateHeap &heap) {
    for (const auto &c : fepProb)
        if (c.second >= threshold)
            heap.emplace(c.first, c.second);
}

} // namespace

// Parses the accepted candidates from most to least probable and leaves the scores alone. Overlaps
// are not checked here, only in calcProbByEnforcingConstraints.
void ProbabilityCalculator::prioritizedGapParsing() {
    CandidateHeap heap;
    acceptedCandidates(fepProb, model.threshold, heap);
    for (; !heap.empty(); heap.pop())
        parser->parse_at(region, heap.top().addr, true, GAP);
}

// Settles conflicts greedily, most probable candidate first. Each one is parsed, its bytes and
// those of its callees are checked against earlier claims, and the outcome is either committed as
// a whole by Finalize or undone by Remove.
void ProbabilityCalculator::calcProbByEnforcingConstraints() {
    finalized.clear();
    for (Function *f : parser->obj().funcs()) {
        // Functions that exist already can't be displaced: 2.0 is above any probability, so a
        // candidate that covers one of their bytes runs into a conflict.
        finalized.insert(f);
        for (Block *b : f->blocks())
            for (Address i = b->start(); i < b->end(); ++i)
                reachingProb[i] = 2.0;
    }
    CandidateHeap heap;
    acceptedCandidates(fepProb, model.threshold, heap);
    for (; !heap.empty(); heap.pop()) {
        const ProbAndAddr c = heap.top();
        // The score may have changed since the heap was filled. If a more probable function has
        // claimed this address as part of its body, the entry score is now 0 and the candidate is
        // dropped before it is parsed.
        if (std::fabs(c.prob - getFEPProb(c.addr)) >= probEpsilon)
            continue;
        parser->parse_at(region, c.addr, true, GAP);
        Function *f = parser->findFuncByEntry(region, c.addr);
        assert(f != NULL);
        std::fprintf(stderr, "Enforcing constraints at %lx with prob %.6lf\n", static_cast<unsigned long>(c.addr),
                     c.prob);
        // Changes gather here and reach the shared maps only after the whole call tree has passed,
        // so a conflict deep in a callee needs no rollback of scores.
        ProbMap newFEPProb, newReachingProb;
        FuncSet visited;
        if (enforceOverlappingConstraints(f, c.addr, c.prob, newFEPProb, newReachingProb, visited))
            Finalize(newFEPProb, newReachingProb, visited);
        else
            Remove(visited);
    }
}

// Checks that f and the functions it calls can claim their bytes at cur_prob, the probability of
// the candidate that led to them. It returns false at the first conflict, and visited then holds
// the functions that Remove has to drop.
bool ProbabilityCalculator::enforceOverlappingConstraints(Function *f, Address cur_addr, double cur_prob,
                                                          ProbMap &newFEPProb, ProbMap &newReachingProb,
                                                          FuncSet &visited) {
    // Stopping at visited functions ends the recursion on call cycles. Returning before the insert
    // also keeps finalized functions out of visited, where Remove would delete them.
    if (finalized.count(f) || visited.count(f))
        return true;
    visited.insert(f);
    std::fprintf(stderr, "  in function at %lx\n", static_cast<unsigned long>(f->addr()));
    for (Block *b : f->blocks()) {
        if (b->region() != region)
            continue;
        std::fprintf(stderr, "  block [%lx,%lx)\n", static_cast<unsigned long>(b->start()),
                     static_cast<unsigned long>(b->end()));
        for (Address i = b->start(); i < b->end(); ++i) {
            // With cur_prob 0.9, a byte already claimed at 0.95 is a conflict, while one at 0.7 is
            // taken over at 0.9 and gets entry score 0. A byte without a score reads as 0 and is
            // taken over too; a tie changes nothing.
            const double reaching = getReachingProb(i);
            if (reaching - cur_prob >= probEpsilon) {
                std::fprintf(stderr, "    conflict with %lx with reaching prob %.6lf\n", static_cast<unsigned long>(i),
                             reaching);
                return false;
            }
            if (exceeds(cur_prob, reaching)) {
                newReachingProb[i] = cur_prob;
                newFEPProb[i] = 0;
            }
        }
    }
    for (Edge *e : f->callEdges()) {
        if (e->type() == CALL_FT)
            continue;
        const Address t = e->trg()->start();
        if (!reachingProb.count(t))
            continue;
        if (exceeds(cur_prob, getFEPProb(t)))
            newFEPProb[t] = cur_prob;
        if (exceeds(cur_prob, getReachingProb(t)))
            newReachingProb[t] = cur_prob;
        // The callee may not have been parsed yet, so a miss triggers a parse and a second lookup.
        // A target that still yields no function is skipped and doesn't fail the caller.
        Function *g = parser->findFuncByEntry(region, t);
        if (!g) {
            parser->parse_at(region, t, true, GAP);
            g = parser->findFuncByEntry(region, t);
        }
        if (!g)
            continue;
        if (!enforceOverlappingConstraints(g, cur_addr, cur_prob, newFEPProb, newReachingProb, visited))
            return false;
    }
    (void)cur_addr;
    return true;
}

// Overwrites the stored scores with the gathered ones. Adding visited to finalized puts these
// functions out of reach of Remove for the rest of the pass.
void ProbabilityCalculator::Finalize(ProbMap &newFEPProb, ProbMap &newReachingProb, FuncSet &visited) {
    for (const auto &p : newFEPProb)
        fepProb[p.first] = p.second;
    for (const auto &p : newReachingProb)
        reachingProb[p.first] = p.second;
    finalized.insert(visited.begin(), visited.end());
}

// Takes the functions of a failed candidate out of the parser; the caller simply discards the
// pending maps. The pointers in visited must not be used afterwards.
void ProbabilityCalculator::Remove(FuncSet &visited) {
    for (Function *f : visited)
        parser->remove_func(f);
}

} // namespace hd

// std::priority_queue hands out its greatest element first, so the most probable candidate comes
// out on top. Within the tolerance the lower address counts as greater: of 0x1000 and 0x2000 at
// the same probability, 0x1000 comes first.
bool ProbAndAddr::operator<(const ProbAndAddr &p) const {
    if (std::fabs(prob - p.prob) < 1e-8)
        return addr > p.addr;
    return prob < p.prob;
}

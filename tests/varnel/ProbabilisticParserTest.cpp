// Function-entry probabilities: idiom terms and texts, the trie, the two compiled-in models
// against the instructions the decoder gives for real bytes, scoring on small byte fixtures,
// the candidate heap and the constraint enforcement over the parser.
#include "ProbabilisticParser.h"

#include "CFGFactory.h"
#include "Parser.h"
#include "arch-x86.h"
#include "entryIDs.h"
#include "support/ByteProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <queue>

using namespace Travex;
using namespace Travex::Varnel;
using hd::IdiomTerm;

namespace {

// Operand codes as IdiomTerm holds them, shared by the tests below. The decoder reports the stack
// pointer as the second operand of push and pop, so a push of rbp is the term (e_push, rbp, rsp).
const std::uint16_t rbp = hd::registerCode(x86_64::rbp), rsp = hd::registerCode(x86_64::rsp);

// Turns a sum of weights into a probability, and log(p / (1 - p)) in the tests below undoes it.
// The 64-bit bias of -7.40046 alone gives about 0.000611, and the sum has to reach about 0.243 to
// meet that model's threshold of 0.5604.
double logistic(double w) { return 1 / (1 + std::exp(-w)); }

// A program over the given bytes with a calculator of the given model.
struct Code : Testing::ByteProgram {
    // The base is built first, so region, source and parser exist when calc receives them. The
    // base takes the entries before the address, the reverse of the order here. A model name that
    // is not one of the two compiled-in ones gives calc empty idiom trees.
    Code(Architecture arch, const std::string &bytes, const std::string &model, Address at = 0x1000,
         std::vector<Address> entries = {})
        : ByteProgram(arch, bytes, entries, at), calc(region, &source, &parser, model) {}

    // As a member of the derived struct, calc is destroyed before the base, so the source and
    // parser it was given outlive it.
    hd::ProbabilityCalculator calc;
};

// Each number between "_" is hexadecimal and is cut into 16-bit fields from the right. 12b00060010
// gives 0x12B, 0x0006 and 0x0010, while 1e1 has room for the entry id only and leaves both
// operands at 0xFFFF. A prefix idiom has its terms in reverse, so that the one nearest the
// candidate comes first.
TEST(IdiomText, NumbersBecomeTermsByTheirWidth) {
    struct Case {
        const char *text;
        bool prefix;
        std::vector<IdiomTerm> terms;
    } cases[] = {
        {"1e1_12b00060010", false, {{0x1E1, 0xFFFF, 0xFFFF}, {0x12B, 0x0006, 0x0010}}},
        {"1e1_12b00060010", true, {{0x12B, 0x0006, 0x0010}, {0x1E1, 0xFFFF, 0xFFFF}}},
        // Up to 32 bits: entry id and first operand.
        {"12b0006", false, {{0x12B, 0x0006, 0xFFFF}}},
        // Bits above 47 are dropped; so is an empty number after the last "_".
        {"7f0001000200aa_", false, {{0x0001, 0x0002, 0x00AA}}},
        {"aaaaffffffff", false, {hd::WILDCARD_TERM}},
    };
    // The trailing "_" case shows that an empty last number adds no term, and the last case that
    // the wildcard is written as an ordinary number. The weight 1.5 is exact in binary, so plain
    // equality is enough.
    for (const Case &c : cases) {
        const hd::Idiom i(c.text, 1.5, c.prefix);
        EXPECT_EQ(i.terms, c.terms) << c.text;
        EXPECT_EQ(i.prefix, c.prefix);
        EXPECT_EQ(i.weight, 1.5);
    }
}

// The limit is on the digits of one number, not on the whole text. 31 digits pass although they
// hold far more than the 48 bits that are kept, and a 32nd stops the program. The expected message
// is the text of an assertion, so the test needs a build with assertions on.
TEST(IdiomTextDeathTest, ANumberOfMoreThan31DigitsBeforeASeparatorStops) {
    EXPECT_DEATH(hd::Idiom(std::string(32, '1') + "_1", 0, false), "e-s < 32");
    EXPECT_EQ(hd::Idiom(std::string(31, '1') + "_1", 0, false).terms.size(), 2u);
}

// Matching is looser than equality in two ways: the wildcard matches from either side, and a nop
// ignores its operands. Otherwise the entry and both operands must be equal. A missing operand is
// a value like the others, so push(rbp) does not match push(rbp,rsp).
TEST(IdiomTerm, Matching) {
    const IdiomTerm push(e_push, rbp, rsp), pushOther(e_push, hd::registerCode(x86_64::rbx), rsp);
    const IdiomTerm nop(e_nop, hd::MEMARG, hd::NOARG), nop2(e_nop, rbp, hd::NOARG);
    struct Case {
        IdiomTerm a, b;
        bool match;
    } cases[] = {
        {hd::WILDCARD_TERM, push, true}, {push, hd::WILDCARD_TERM, true},
        // A nop term matches any nop whatever the operands, and only nops.
        {nop, nop2, true}, {nop, IdiomTerm(e_xchg, hd::NOARG, hd::NOARG), false},
        {push, push, true}, {push, pushOther, false}, {push, IdiomTerm(e_push, rbp, hd::NOARG), false},
        {push, IdiomTerm(e_pop, rbp, rsp), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.a.match(c.b), c.match) << c.a.human_format() << " / " << c.b.human_format();
    // The opcode test looks at the entry id alone and, like match, accepts the wildcard on either
    // side.
    EXPECT_TRUE(push.matchOpcode(e_push));
    EXPECT_TRUE(push.matchOpcode(hd::WILDCARD_ENTRY_ID));
    EXPECT_TRUE(hd::WILDCARD_TERM.matchOpcode(e_pop));
    EXPECT_FALSE(push.matchOpcode(e_pop));
}

// Terms are compared by entry id, then first operand, then second, which lets them serve as keys
// of the sets and maps below. An operand of 0xFFFF, the value left when the text gives none, sorts
// after the others.
TEST(IdiomTerm, OrderAndEquality) {
    EXPECT_LT(IdiomTerm(1, 9, 9), IdiomTerm(2, 0, 0));
    EXPECT_LT(IdiomTerm(1, 1, 9), IdiomTerm(1, 2, 0));
    EXPECT_LT(IdiomTerm(1, 1, 1), IdiomTerm(1, 1, 0xFFFF));
    EXPECT_FALSE(IdiomTerm(1, 1, 1) < IdiomTerm(1, 1, 1));
    EXPECT_FALSE(IdiomTerm(1, 1, 1) == IdiomTerm(1, 1, 2));
    // Fewer terms rank first; then term by term.
    const hd::Idiom one("1", 0, false), twoLow("1_2", 0, false), twoHigh("1_3", 0, false);
    // Both arguments are bools, so "less than" holds only for false < true. The line thus checks
    // two things at once: the two-term idiom does not rank before the one-term idiom, and the
    // one-term idiom does rank before the two-term one.
    EXPECT_LT(twoHigh < one, one < twoHigh);
    EXPECT_TRUE(twoLow < twoHigh);
    EXPECT_FALSE(twoLow < twoLow);
}

TEST(IdiomTerm, RegisterCodesTellFamiliesApart) {
    // rbp, ebp and bpl share the number 5; rip shares 0 with rax.
    std::set<std::uint16_t> codes = {hd::registerCode(x86_64::rbp), hd::registerCode(x86_64::ebp),
                                     hd::registerCode(x86_64::bpl), hd::registerCode(x86_64::rax),
                                     hd::registerCode(x86_64::rip)};
    // The set drops equal codes, so a size of 5 means that no two of these registers share one. A
    // shared code would let an idiom on rbp match an instruction that uses ebp or bpl.
    EXPECT_EQ(codes.size(), 5u);
    // The program counter gets a code outside its own number, because 0 is already the code's
    // number part for rax. tableText below has to treat 16 specially for the same reason.
    EXPECT_EQ(hd::registerCode(x86_64::rip), 16);
    // The code keeps enough to get the same register back, across widths, the extended registers,
    // vector registers and the special code of rip.
    for (MachRegister r : {x86_64::rax, x86_64::r15, x86_64::r9d, x86_64::al, x86_64::xmm31, x86_64::rip})
        EXPECT_EQ(hd::codeRegister(hd::registerCode(r)), r) << r.name();
    // A code that belongs to no register gives an invalid register, and the text form below still
    // has to cope with it.
    EXPECT_FALSE(hd::codeRegister(0x0F40).isValid());
}

TEST(IdiomTerm, TextForms) {
    struct Case {
        IdiomTerm t;
        const char *text;
    } cases[] = {
        {hd::WILDCARD_TERM, "*"},
        {{e_push, rbp, rsp}, "push x86_64::rbp,x86_64::rsp"},
        {{e_call, 16, hd::NOARG}, "call x86_64::rip"},
        {{e_ret_near, hd::MEMARG, hd::IMMARG}, "ret near MEM,IMM"},
        {{e_nop, hd::NOARG, hd::NOARG}, "nop"},
        {{e_mov, hd::MULTIREG, hd::CALLEESAVED}, "mov MULTIREG,Callee saved reg"},
        {{e_mov, hd::ARGUREG, hd::OTHERREG}, "mov Argu passing reg,Other reg"},
        // A code no register has.
        {{e_mov, 0x0F40, hd::NOARG}, "mov :<no register>"},
    };
    // Operands that stand for a class, such as MEMARG or CALLEESAVED, print as words and real
    // registers by their full name. A NOARG operand prints nothing, not even a comma.
    for (const Case &c : cases)
        EXPECT_EQ(c.t.human_format(), c.text);
    // The terms of an idiom are joined with "|" in their stored order.
    EXPECT_EQ(hd::Idiom("aaaaffffffff_15bffffffff", 0, false).human_format(), "*|nop");

    // An entry id without a name yields a placeholder text and a message on stderr, not a failure.
    // 0x7777 is 30583 in decimal. The comparison is with the whole captured output, so the message
    // must appear once and with nothing around it.
    testing::internal::CaptureStderr();
    const std::string text = IdiomTerm(0x7777, rbp, hd::NOARG).human_format();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "[UNMAPED]");
    EXPECT_EQ(err, "Found entryID not mapped in entryNames_BRN 30583\n");
}

// Idioms with the same leading terms share nodes, and each node files its children by entry id.
// The five insertions below make four idioms, because the fourth repeats the terms of the third.
TEST(IdiomPrefixTree, InsertionSharesPrefixesAndFilesByEntry) {
    hd::IdiomPrefixTree root;
    root.addIdiom(hd::Idiom("1e1_12b00060010", 2.0, false));
    root.addIdiom(hd::Idiom("1e1_aaaaffffffff", 3.0, false));
    root.addIdiom(hd::Idiom("1e1_12b00060011", 4.0, false));
    // The same terms again replace the weight.
    root.addIdiom(hd::Idiom("1e1_12b00060011", 5.0, false));
    root.addIdiom(hd::Idiom("aaaaffffffff", 6.0, false));

    ASSERT_NE(root.getChildrenByEntryID(0x1E1), nullptr);
    // Four of the insertions start with 0x1E1 and share this one child. 0x12B occurs only as a
    // second term, so the root has nothing filed under it.
    ASSERT_EQ(root.getChildrenByEntryID(0x1E1)->size(), 1u);
    EXPECT_EQ(root.getChildrenByEntryID(0x12B), nullptr);
    ASSERT_NE(root.getWildCardChildren(), nullptr);
    // The one-term wildcard idiom ends directly below the root, so its weight sits on that node.
    EXPECT_TRUE(root.getWildCardChildren()->front().second->endsIdiom);
    EXPECT_EQ(root.getWildCardChildren()->front().second->weight, 6.0);

    const hd::IdiomPrefixTree *first = root.getChildrenByEntryID(0x1E1)->front().second;
    // The weight belongs to the node where an idiom ends. No idiom consists of 0x1E1 alone, so
    // this node is only a step on the way to longer ones.
    EXPECT_FALSE(first->endsIdiom);
    const auto *second = first->getChildrenByEntryID(0x12B);
    ASSERT_NE(second, nullptr);
    // The children differ in the second operand, 0x10 and 0x11, and keep the order of insertion.
    // The repeated idiom added no third child but changed 4.0 to 5.0.
    ASSERT_EQ(second->size(), 2u);
    EXPECT_EQ((*second)[0].first, IdiomTerm(0x12B, 6, 0x10));
    EXPECT_EQ((*second)[0].second->weight, 2.0);
    EXPECT_EQ((*second)[1].second->weight, 5.0);
    EXPECT_TRUE((*second)[1].second->isLeafNode());

    // By opcode: the entry's children, then the wildcard ones.
    hd::IdiomPrefixTree::ChildrenType found;
    EXPECT_TRUE(first->findChildrenWithOpcode(0x12B, found));
    // Two children of entry 0x12B and one wildcard child. Matches and wildcards are gathered
    // together because an idiom may go on through either.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[2].first, hd::WILDCARD_TERM);
    hd::IdiomPrefixTree::ChildrenType none;
    // A leaf has neither children of that entry nor wildcard ones, so the search returns false.
    EXPECT_FALSE(second->front().second->findChildrenWithOpcode(0x12B, none));
    // By operands: the wildcard candidate matches whatever they are.
    hd::IdiomPrefixTree::ChildrenType withArgs;
    // The second stage filters what the opcode search found. With operands 6 and 0x11 the child
    // for 0x10 drops out, which leaves the child of weight 5.0 and the wildcard, in the order they
    // had.
    EXPECT_TRUE(first->findChildrenWithArgs(6, 0x11, found, withArgs));
    ASSERT_EQ(withArgs.size(), 2u);
    EXPECT_EQ(withArgs[0].second->weight, 5.0);
    EXPECT_EQ(withArgs[1].first, hd::WILDCARD_TERM);
}

// The idioms (end nodes) of a tree, with their term sequences as the tree holds them.
void collect(const hd::IdiomPrefixTree &t, std::vector<IdiomTerm> &path,
             std::map<std::vector<IdiomTerm>, double> &out) {
    // The flag is tested before going down, and the walk goes on afterwards, since an idiom can
    // also be the beginning of a longer one.
    if (t.endsIdiom)
        out[path] = t.weight;
    for (const auto &entry : t.childrenByEntry)
        for (const auto &child : entry.second) {
            // path holds the terms from the root to the current node. It has to be popped after
            // the recursion, or the next sibling would inherit the terms of this one.
            path.push_back(child.first);
            collect(*child.second, path, out);
            path.pop_back();
        }
}

// Keys follow the order of the tree: address order for a forward tree, and from the candidate
// backwards for a prefix tree. Lookups must spell their terms the same way.
std::map<std::vector<IdiomTerm>, double> idioms(const hd::IdiomPrefixTree &t) {
    std::vector<IdiomTerm> path;
    std::map<std::vector<IdiomTerm>, double> out;
    collect(t, path, out);
    return out;
}

TEST(IdiomModel, CompiledInModelsAndOtherNames) {
    const hd::IdiomModel m64("64-bit"), m32("32-bit");
    EXPECT_EQ(m64.bias, -7.40046);
    EXPECT_EQ(m64.threshold, 0.5604427516);
    EXPECT_EQ(m32.bias, -11.803098);
    EXPECT_EQ(m32.threshold, 0.56577812835);
    // These counts are of distinct term sequences, so an idiom that was lost, or that fell
    // together with another, changes them.
    EXPECT_EQ(idioms(m64.forwardTree).size(), 23u);
    EXPECT_EQ(idioms(m64.prefixTree).size(), 29u);
    EXPECT_EQ(idioms(m32.forwardTree).size(), 30u);
    EXPECT_EQ(idioms(m32.prefixTree).size(), 26u);
    // A name has to match exactly, including case and length. A trailing space, a cut name or a
    // capital letter gives an empty model instead of an error.
    for (const char *name : {"64-bit ", "64-bi", "", "32-Bit"}) {
        const hd::IdiomModel m(name);
        EXPECT_TRUE(m.forwardTree.isLeafNode() && m.prefixTree.isLeafNode()) << name;
        EXPECT_FALSE(m.forwardTree.endsIdiom || m.prefixTree.endsIdiom);
    }
    // Forward idiom 1 in address order; prefix idiom 3 stored from the candidate backwards.
    const std::uint16_t rcx = hd::registerCode(x86_64::rcx);
    // at() throws if no idiom has exactly these terms, so the line checks the sequence as well as
    // its weight.
    EXPECT_EQ(idioms(m64.forwardTree).at({{e_push, rbp, rsp}, {e_mov, rbp, rsp}}), 14.852382);
    // In address order this idiom reads pop %rcx, ret, nop and then the candidate. The nop is the
    // first key term because it lies directly before the candidate.
    EXPECT_EQ(idioms(m64.prefixTree)
                  .at({{e_nop, hd::NOARG, hd::NOARG}, {e_ret_near, hd::MEMARG, hd::NOARG}, {e_pop, rcx, rsp}}),
              12.550708);
    // The 32-bit model names x86 registers.
    const std::uint16_t ebp = hd::registerCode(x86::ebp), esp = hd::registerCode(x86::esp);
    // The same prologue as in the 64-bit model, but the terms hold codes of the x86 registers, and
    // the weight is the model's own.
    EXPECT_EQ(idioms(m32.forwardTree).at({{e_push, ebp, esp}, {e_mov, ebp, esp}}), 10.179057);
}

// A term as the model tables write it, its registers named in the given architecture:
// "push(rbp,rsp)", "ret near(MEM)", "nop".
std::string tableText(const IdiomTerm &t, Architecture arch) {
    // Turns an operand code into a bare register name. IMM and MEM are tested first because they
    // are no registers and cannot be rebuilt as one.
    auto arg = [arch](std::uint16_t c) -> std::string {
        if (c == hd::IMMARG)
            return "IMM";
        if (c == hd::MEMARG)
            return "MEM";
        // Code 16 cannot go through the rebuilding below, since rip's real number is not 16. On
        // 32-bit x86 the program counter takes the ordinary path.
        if (arch == Arch_x86_64 && c == 16)
            return "rip";
        // The high byte of the code goes to bits 16 and up of the register value, the low byte
        // stays as the register number, and the architecture supplies the rest. A code of 0x0F40
        // would become arch | 0x0F0000 | 0x40.
        const std::string name = MachRegister(static_cast<std::int32_t>(arch | (unsigned(c >> 8) << 16) | (c & 0xffu))).name();
        // Keeps what follows the last colon, so x86_64::rbp becomes rbp. For a name without a
        // colon rfind returns npos, and adding 1 wraps to 0, which keeps the whole name.
        return name.substr(name.rfind(':') + 1);
    };
    // at() throws for an entry id without a name, so an unnamed entry fails the test instead of
    // comparing as some placeholder.
    std::string s = NS_x86::entryNames_BRN.at(static_cast<entryID>(t.entryId));
    // The second operand is looked at only when there is a first one, so a term without operands
    // is just its name, such as "nop".
    if (t.firstArg != hd::NOARG)
        s += "(" + arg(t.firstArg) + (t.secondArg != hd::NOARG ? "," + arg(t.secondArg) : "") + ")";
    return s;
}

// Every distinct term of both models, from bytes the decoder reads: each decodes to exactly the
// term written beside it, that term is one of its model's, and together they give every term but
// the wildcard.
TEST(IdiomModel, EveryTermDecodesFromRealInstructionBytes) {
    // One row holds one instruction. The text column only labels failures, while the term column
    // is compared with what the decoder reports.
    struct Case {
        Architecture arch;
        const char *bytes;
        const char *text; // as the GNU assembler writes it
        const char *term; // as the model tables write it
    } cases[] = {
        {Arch_x86_64, "55", "push %rbp", "push(rbp,rsp)"},
        {Arch_x86_64, "48 89 e5", "mov %rsp,%rbp", "mov(rbp,rsp)"},
        {Arch_x86_64, "0f 1f 44 00 00", "nopl 0x0(%rax,%rax,1)", "nop(rax)"},
        {Arch_x86_64, "59", "pop %rcx", "pop(rcx,rsp)"},
        {Arch_x86_64, "c3", "ret", "ret near(MEM)"},
        {Arch_x86_64, "e8 00 00 00 00", "call .+5", "call(rip)"},
        {Arch_x86_64, "41 57", "push %r15", "push(r15,rsp)"},
        {Arch_x86_64, "41 56", "push %r14", "push(r14,rsp)"},
        {Arch_x86_64, "41 54", "push %r12", "push(r12,rsp)"},
        {Arch_x86_64, "41 55", "push %r13", "push(r13,rsp)"},
        {Arch_x86_64, "48 c7 c0 ff ff ff ff", "mov $-1,%rax", "mov(rax,IMM)"},
        {Arch_x86_64, "48 2d 00 10 00 00", "sub $0x1000,%rax", "sub(rax,IMM)"},
        {Arch_x86_64, "48 89 6c 24 f0", "mov %rbp,-0x10(%rsp)", "mov(MEM,rbp)"},
        {Arch_x86_64, "4c 89 64 24 f8", "mov %r12,-0x8(%rsp)", "mov(MEM,r12)"},
        {Arch_x86_64, "48 8d 2d 00 00 00 00", "lea 0x0(%rip),%rbp", "lea(rbp,rip)"},
        {Arch_x86_64, "56", "push %rsi", "push(rsi,rsp)"},
        {Arch_x86_64, "83 3d 00 00 00 00 00", "cmpl $0x0,0x0(%rip)", "cmp(MEM,IMM)"},
        {Arch_x86_64, "75 05", "jne .+7", "jnz(rip)"},
        {Arch_x86_64, "53", "push %rbx", "push(rbx,rsp)"},
        {Arch_x86_64, "00 c3", "add %al,%bl", "add(bl,al)"},
        {Arch_x86_64, "31 ed", "xor %ebp,%ebp", "xor(ebp,ebp)"},
        {Arch_x86_64, "5e", "pop %rsi", "pop(rsi,rsp)"},
        {Arch_x86_64, "0f 96 c0", "setbe %al", "setbe(al)"},
        {Arch_x86_64, "48 83 ec 18", "sub $0x18,%rsp", "sub(rsp,IMM)"},
        {Arch_x86_64, "4c 89 4c 24 08", "mov %r9,0x8(%rsp)", "mov(MEM,r9)"},
        {Arch_x86_64, "48 89 fe", "mov %rdi,%rsi", "mov(rsi,rdi)"},
        {Arch_x86_64, "e9 00 00 00 00", "jmp .+5", "jmp(rip)"},
        {Arch_x86_64, "89 37", "mov %esi,(%rdi)", "mov(MEM,esi)"},
        {Arch_x86_64, "c7 07 00 00 00 00", "movl $0x0,(%rdi)", "mov(MEM,IMM)"},
        {Arch_x86_64, "45 31 c9", "xor %r9d,%r9d", "xor(r9d,r9d)"},
        {Arch_x86_64, "48 89 fb", "mov %rdi,%rbx", "mov(rbx,rdi)"},
        {Arch_x86_64, "48 89 1c 24", "mov %rbx,(%rsp)", "mov(MEM,rbx)"},
        {Arch_x86_64, "c1 e8 04", "shr $0x4,%eax", "shr(eax,IMM)"},
        {Arch_x86_64, "01 18", "add %ebx,(%rax)", "add(MEM,ebx)"},
        {Arch_x86_64, "ff 08", "decl (%rax)", "dec(MEM)"},
        {Arch_x86_64, "0f 01 d0", "xgetbv (a row without an identity of its own: No_Entry)", "No_Entry"},
        {Arch_x86_64, "8b 07", "mov (%rdi),%eax", "mov(eax,MEM)"},
        {Arch_x86_64, "48 c7 c2 01 00 00 00", "mov $0x1,%rdx", "mov(rdx,IMM)"},
        {Arch_x86_64, "48 c7 c6 02 00 00 00", "mov $0x2,%rsi", "mov(rsi,IMM)"},
        {Arch_x86_64, "41 5c", "pop %r12", "pop(r12,rsp)"},
        {Arch_x86_64, "01 d0", "add %edx,%eax", "add(eax,edx)"},
        {Arch_x86_64, "50", "push %rax", "push(rax,rsp)"},
        {Arch_x86_64, "52", "push %rdx", "push(rdx,rsp)"},
        {Arch_x86_64, "48 89 3c 24", "mov %rdi,(%rsp)", "mov(MEM,rdi)"},
        {Arch_x86_64, "74 05", "je .+7", "jz(rip)"},
        {Arch_x86_64, "24 01", "and $0x1,%al", "and(al,IMM)"},
        {Arch_x86_64, "48 83 c4 08", "add $0x8,%rsp", "add(rsp,IMM)"},
        {Arch_x86_64, "31 c0", "xor %eax,%eax", "xor(eax,eax)"},
        {Arch_x86_64, "48 85 c0", "test %rax,%rax", "test(rax,rax)"},
        {Arch_x86_64, "00 00", "add %al,(%rax)", "add(MEM,al)"},
        {Arch_x86_64, "c1 18 03", "rcrl $0x3,(%rax)", "rcr(MEM,IMM)"},
        {Arch_x86_64, "48 85 ff", "test %rdi,%rdi", "test(rdi,rdi)"},
        {Arch_x86_64, "31 ff", "xor %edi,%edi", "xor(edi,edi)"},
        {Arch_x86_64, "48 8b 2c 24", "mov (%rsp),%rbp", "mov(rbp,MEM)"},
        {Arch_x86, "e8 00 00 00 00", "call .+5", "call(eip)"},
        {Arch_x86, "8d bc 27 00 00 00 00", "lea 0x0(%edi,%eiz,1),%edi", "lea(edi,edi)"},
        {Arch_x86, "c3", "ret", "ret near(MEM)"},
        {Arch_x86, "e9 00 00 00 00", "jmp .+5", "jmp(eip)"},
        {Arch_x86, "56", "push %esi", "push(esi,esp)"},
        {Arch_x86, "83 ec 1c", "sub $0x1c,%esp", "sub(esp,IMM)"},
        {Arch_x86, "55", "push %ebp", "push(ebp,esp)"},
        {Arch_x86, "89 e5", "mov %esp,%ebp", "mov(ebp,esp)"},
        {Arch_x86, "53", "push %ebx", "push(ebx,esp)"},
        {Arch_x86, "57", "push %edi", "push(edi,esp)"},
        {Arch_x86, "b8 01 00 00 00", "mov $0x1,%eax", "mov(eax,IMM)"},
        {Arch_x86, "c1 f8 02", "sar $0x2,%eax", "sar(eax,IMM)"},
        {Arch_x86, "8b 1c 24", "mov (%esp),%ebx", "mov(ebx,MEM)"},
        {Arch_x86, "83 3d 00 00 00 00 00", "cmpl $0x0,0x0", "cmp(MEM,IMM)"},
        {Arch_x86, "90", "nop", "nop"},
        {Arch_x86, "01 c9", "add %ecx,%ecx", "add(ecx,ecx)"},
        {Arch_x86, "8d 76 00", "lea 0x0(%esi),%esi", "lea(esi,esi)"},
        {Arch_x86, "44", "inc %esp", "inc(esp)"},
        {Arch_x86, "24 01", "and $0x1,%al", "and(al,IMM)"},
        {Arch_x86, "8b 10", "mov (%eax),%edx", "mov(edx,MEM)"},
        {Arch_x86, "8b 00", "mov (%eax),%eax", "mov(eax,MEM)"},
        {Arch_x86, "8b 08", "mov (%eax),%ecx", "mov(ecx,MEM)"},
        {Arch_x86, "31 c0", "xor %eax,%eax", "xor(eax,eax)"},
        {Arch_x86, "89 1c 24", "mov %ebx,(%esp)", "mov(MEM,ebx)"},
        {Arch_x86, "5e", "pop %esi", "pop(esi,esp)"},
        {Arch_x86, "66 58", "pop %ax", "pop(ax,esp)"},
        {Arch_x86, "00 c3", "add %al,%bl", "add(bl,al)"},
        {Arch_x86, "08 c3", "or %al,%bl", "or(bl,al)"},
        {Arch_x86, "83 00 01", "addl $0x1,(%eax)", "add(MEM,IMM)"},
        {Arch_x86, "00 00", "add %al,(%eax)", "add(MEM,al)"},
        {Arch_x86, "c7 00 00 00 00 00", "movl $0x0,(%eax)", "mov(MEM,IMM)"},
        {Arch_x86, "c1 18 03", "rcrl $0x3,(%eax)", "rcr(MEM,IMM)"},
        {Arch_x86, "89 d7", "mov %edx,%edi", "mov(edi,edx)"},
        {Arch_x86, "83 c4 10", "add $0x10,%esp", "add(esp,IMM)"},
        {Arch_x86, "66 51", "push %cx", "push(cx,esp)"},
        {Arch_x86, "89 08", "mov %ecx,(%eax)", "mov(MEM,ecx)"},
        {Arch_x86, "f7 c2 00 01 00 00", "test $0x100,%edx", "test(edx,IMM)"},
        {Arch_x86, "89 d8", "mov %ebx,%eax", "mov(eax,ebx)"},
        {Arch_x86, "89 00", "mov %eax,(%eax)", "mov(MEM,eax)"},
        {Arch_x86, "ff 08", "decl (%eax)", "dec(MEM)"},
        {Arch_x86, "83 e9 01", "sub $0x1,%ecx", "sub(ecx,IMM)"},
        {Arch_x86, "f3 0f 7e 00", "movq (%eax),%xmm0", "movq(xmm0,MEM)"},
        {Arch_x86, "66 0f 7f 00", "movdqa %xmm0,(%eax)", "movdqa(MEM,xmm0)"},
        {Arch_x86, "89 c3", "mov %eax,%ebx", "mov(ebx,eax)"},
        {Arch_x86, "74 05", "je .+7", "jz(eip)"},
    };
    // Both sets are kept per architecture and compared in both directions: each row must give a
    // term of its model, and each model term must have a row. A new idiom with a new term
    // therefore needs a new row above.
    std::map<Architecture, std::set<IdiomTerm>> modelTerms, decoded;
    for (Architecture arch : {Arch_x86_64, Arch_x86}) {
        const hd::IdiomModel m(arch == Arch_x86_64 ? "64-bit" : "32-bit");
        // Forward and prefix trees go into one set, because a term looks the same whichever tree
        // uses it. The wildcard is left out since no instruction decodes to it.
        for (const hd::IdiomPrefixTree *t : {&m.forwardTree, &m.prefixTree})
            for (const auto &idiom : idioms(*t))
                for (const IdiomTerm &term : idiom.first)
                    if (!(term == hd::WILDCARD_TERM))
                        modelTerms[arch].insert(term);
    }
    for (const Case &c : cases) {
        // The model name is unknown on purpose. Only the decoder is of interest here, and it needs
        // no idioms.
        Code code(c.arch, c.bytes, "none");
        hd::ProbabilityCalculator::DecodeData d;
        ASSERT_TRUE(code.calc.decodeInstruction(d, 0x1000)) << c.text;
        // The instruction must use up all the bytes of its row, so a row with a byte too many or
        // too few fails.
        EXPECT_EQ(d.len, Testing::hexBytes(c.bytes).size()) << c.text;
        const IdiomTerm t(d.entryId, d.firstArg, d.secondArg);
        // This compares the decoder's own term, before the nop rule below is applied. The nopl row
        // therefore says nop(rax), although the models contain only the bare nop.
        EXPECT_EQ(tableText(t, c.arch), c.term) << c.text;
        // A nop term stands for every nop.
        const IdiomTerm asTerm = d.entryId == e_nop ? IdiomTerm(e_nop, hd::NOARG, hd::NOARG) : t;
        // The lookup in the set is by equality, not by match, so a nop has to lose its operands
        // first or nop(rax) would not be found.
        EXPECT_TRUE(modelTerms[c.arch].count(asTerm)) << c.text << " decodes to " << t.human_format();
        decoded[c.arch].insert(asTerm);
    }
    // The other direction: it catches a model term that no row decodes to, for instance one whose
    // operand codes the decoder never produces for these bytes.
    for (Architecture arch : {Arch_x86_64, Arch_x86})
        for (const IdiomTerm &t : modelTerms[arch])
            EXPECT_TRUE(decoded[arch].count(t)) << (arch == Arch_x86 ? "32" : "64") << "-bit term "
                                                 << t.human_format() << " is decoded from no bytes";
}

TEST(ProbabilityCalculator, DecodingCachesResultsAndFailures) {
    // push %rbp at 0x1000, then an undecodable 0f 04 at 0x1001, then the last byte (c7: cut off).
    Code code(Arch_x86_64, "55 0f 04 c7", "64-bit");
    // The same object is used for all calls, so the checks below also show that a failure
    // overwrites what an earlier success left in it.
    hd::ProbabilityCalculator::DecodeData d;
    ASSERT_TRUE(code.calc.decodeInstruction(d, 0x1000));
    EXPECT_EQ(IdiomTerm(d.entryId, d.firstArg, d.secondArg), IdiomTerm(e_push, rbp, rsp));
    EXPECT_EQ(d.len, 1);
    // Three kinds of failure: bytes that are no instruction, an instruction cut off by the end of
    // the region, and an address outside it. Each reports entry 0xFFFF and length 0.
    for (Address a : {Address(0x1001), Address(0x1003), Address(0x2000)}) {
        EXPECT_FALSE(code.calc.decodeInstruction(d, a)) << std::hex << a;
        EXPECT_EQ(d.entryId, 0xFFFF);
        EXPECT_EQ(d.len, 0);
    }
    // One success and three failures. The address outside the region is cached too.
    EXPECT_EQ(code.calc.decodeCache.size(), 4u);
    // The cached failure answers again without decoding.
    code.calc.decodeCache[0x1000].len = 0;
    // Length 0 is the mark of a failure. The bytes at 0x1000 still decode, so false can only come
    // from the altered cache entry.
    EXPECT_FALSE(code.calc.decodeInstruction(d, 0x1000));
}

TEST(ProbabilityCalculator, AnEmptyModelScoresTheBiasWithoutDecoding) {
    Code code(Arch_x86_64, "55 48 89 e5 c3", "no such model");
    code.calc.model.bias = -7.40046;
    // With empty trees there is no weight to add, so the result is the logistic of the bias set
    // above. The next line finds the same value stored.
    EXPECT_DOUBLE_EQ(code.calc.calcProbByMatchingIdioms(0x1000), logistic(-7.40046));
    EXPECT_NEAR(code.calc.getFEPProb(0x1000), 0.000611, 1e-6);
    // Decoding happens only when a tree has a child that the instruction might match, so scoring
    // left the cache untouched.
    EXPECT_TRUE(code.calc.decodeCache.empty());
}

TEST(ProbabilityCalculator, FramePrologueAfterThreeNops) {
    // The nops take 0x1000 to 0x1002, so the candidate is the push at 0x1003. The prologue after
    // it matches forward, and the nops match backwards.
    Code code(Arch_x86_64, "90 90 90 55 48 89 e5 5d c3", "64-bit");
    const double p = code.calc.calcProbByMatchingIdioms(0x1003);
    // The sum is about 20.55, so 1 - p is near 1.2e-9 and has lost many digits to rounding. That
    // is why the tolerance is 1e-5 here and much tighter in tests whose p is not so close to 1.
    EXPECT_NEAR(std::log(p / (1 - p)), -7.40046 + 14.852382 + 13.101528, 1e-5);
    EXPECT_TRUE(code.calc.isFEP(0x1003));
    // Scoring also records the candidate's reaching probability, which starts out equal to its
    // own.
    EXPECT_EQ(code.calc.getReachingProb(0x1003), p);
    // Stored: asked again, the stored value comes back even when it was changed meanwhile.
    code.calc.fepProb[0x1003] = 0.25;
    EXPECT_EQ(code.calc.calcProbByMatchingIdioms(0x1003), 0.25);
    // The decision uses the stored value too: 0.25 is below the threshold of 0.5604, although the
    // bytes alone would score almost 1.
    EXPECT_FALSE(code.calc.isFEP(0x1003));
    // No idiom: the bias alone.
    Code plain(Arch_x86_64, "48 89 e5 c3", "64-bit");
    EXPECT_NEAR(plain.calc.calcProbByMatchingIdioms(0x1000), logistic(-7.40046), 1e-12);
    EXPECT_FALSE(plain.calc.isFEP(0x1000));
}

TEST(ProbabilityCalculator, NopAndZeroBytesAndUnmappedAddressesAreNeverStored) {
    Code code(Arch_x86_64, "90 00 00 55", "64-bit");
    // In order: a nop, a zero byte, the address just before the region and the one just after its
    // last byte. 00 00 would decode as an add, yet it is not considered as an entry.
    for (Address a : {Address(0x1000), Address(0x1001), Address(0x0fff), Address(0x1004)}) {
        EXPECT_EQ(code.calc.calcProbByMatchingIdioms(a), 0.0) << std::hex << a;
        // count() is used because operator[] would insert the very entry whose absence is being
        // checked.
        EXPECT_EQ(code.calc.fepProb.count(a), 0u);
        EXPECT_EQ(code.calc.reachingProb.count(a), 0u);
    }
    // The push in the same region does get a score and an entry, so the zeros above come from the
    // addresses themselves.
    EXPECT_GT(code.calc.calcProbByMatchingIdioms(0x1003), 0.0);
    EXPECT_EQ(code.calc.fepProb.count(0x1003), 1u);
}

TEST(ProbabilityCalculator, APrefixIdiomReachedThroughTwoPredecessorsCountsOnce) {
    // Before the candidate (ret at 0x1002) both 66 90 (at 0x1000) and 90 (at 0x1001) are nops
    // that end at it: the 32-bit prefix idiom "nop" matches along both.
    Code code(Arch_x86, "66 90 c3 cc cc cc", "32-bit");
    const double p = code.calc.calcProbByMatchingIdioms(0x1002);
    // Counted once the sum is -3.441947. Counted along both paths it would be 4.919204, which
    // would turn an unlikely candidate into an accepted one.
    EXPECT_NEAR(std::log(p / (1 - p)), -11.803098 + 8.361151, 1e-9);
}

TEST(ProbabilityCalculator, ForwardMatchesAtTheRegionEndAndUndecodableInstructions) {
    // push %r15 is the first term of forward idioms 5, 19 and 44; the region ends after it.
    Code atEnd(Arch_x86_64, "41 57", "64-bit");
    // The first term matches but no idiom is complete, so nothing is added to the bias.
    EXPECT_NEAR(atEnd.calc.calcProbByMatchingIdioms(0x1000), logistic(-7.40046), 1e-12);
    // push %r15; push %r14 (idiom 19): the match is taken only when the region goes on after it.
    Code twoPushes(Arch_x86_64, "41 57 41 56 c3", "64-bit");
    // The sum is 3.507703, a probability of about 0.97. The ret is in no term of this idiom, but
    // it gives the region a byte after the second push.
    EXPECT_NEAR(twoPushes.calc.calcProbByMatchingIdioms(0x1000), logistic(-7.40046 + 10.908163), 1e-12);
    Code twoPushesAtEnd(Arch_x86_64, "41 57 41 56", "64-bit");
    // The same two pushes without the ret: the idiom does not count, and the score falls from
    // about 0.97 to 0.0006.
    EXPECT_NEAR(twoPushesAtEnd.calc.calcProbByMatchingIdioms(0x1000), logistic(-7.40046), 1e-12);
    // An undecodable instruction where a forward idiom goes on makes the candidate 0, stored.
    Code broken(Arch_x86_64, "41 57 0f 04 c3", "64-bit");
    EXPECT_EQ(broken.calc.calcProbByMatchingIdioms(0x1000), 0.0);
    // Unlike the zero for a nop or an unmapped address, this zero is remembered, so the candidate
    // is not decoded and scored again.
    EXPECT_EQ(broken.calc.fepProb.count(0x1000), 1u);
    EXPECT_EQ(broken.calc.reachingProb.at(0x1000), 0.0);
    // Where no idiom goes on, the bytes after the first instruction are not read.
    Code unread(Arch_x86_64, "c3 0f 04", "64-bit");
    // The same bad bytes as above do no harm here, because no forward idiom needs the instruction
    // after the ret.
    EXPECT_GT(unread.calc.calcProbByMatchingIdioms(0x1000), 0.0);
}

TEST(ProbAndAddr, HeapOrder) {
    // first is the address that has to come out on top of the heap.
    struct Case {
        std::vector<ProbAndAddr> pairs;
        Address first;
    } cases[] = {
        // Within 1e-8 the lower address first.
        {{{0x20, 0.9}, {0x10, 0.9 + 1e-9}}, 0x10},
        {{{0x10, 0.9 + 1e-9}, {0x20, 0.9}}, 0x10},
        {{{0x10, 0.9}, {0x20, 0.91}}, 0x20},
        {{{0x20, 0.91}, {0x10, 0.9}, {0x30, 0.5}}, 0x20},
    };
    for (const Case &c : cases) {
        // A priority_queue puts its greatest element on top, so in a near tie the pair with the
        // lower address must compare as the greater one. The first two cases hold the same pairs
        // in opposite order and show that insertion order does not matter.
        std::priority_queue<ProbAndAddr> heap(c.pairs.begin(), c.pairs.end());
        EXPECT_EQ(heap.top().addr, c.first);
    }
}

TEST(ProbabilityCalculator, PrioritizedParsingParsesEveryAcceptedCandidate) {
    // Three copies of xor %eax,%eax; ret at 0x1000, 0x1004 and 0x1008, with one cc byte between
    // them. The code is the same each time, so only the probabilities set next can make a
    // difference.
    Code code(Arch_x86_64, "31 c0 c3 cc 31 c0 c3 cc 31 c0 c3", "64-bit");
    // The values are set by hand instead of being scored. 0.5 lies below the threshold of 0.5604,
    // and the third value equals it exactly, which pins down that a candidate at the threshold is
    // accepted.
    code.calc.fepProb = {{0x1000, 0.9}, {0x1004, 0.5}, {0x1008, code.calc.model.threshold}};
    code.calc.prioritizedGapParsing();
    EXPECT_NE(code.parser.findFuncByEntry(code.region, 0x1000), nullptr);
    EXPECT_EQ(code.parser.findFuncByEntry(code.region, 0x1004), nullptr);
    // A fatal check, because the next line dereferences the result. The source GAP tells functions
    // found this way from those parsed from given entries.
    ASSERT_NE(code.parser.findFuncByEntry(code.region, 0x1008), nullptr);
    EXPECT_EQ(code.parser.findFuncByEntry(code.region, 0x1008)->src(), GAP);
}

TEST(ProbabilityCalculator, ConstraintEnforcement) {
    // 0x1000 known: push %rbp; mov %rsp,%rbp; pop %rbp; ret.
    // 0x1010 call 0x1020; ret.  0x1020 xor %eax,%eax; ret.
    Code code(Arch_x86_64,
              "55 48 89 e5 5d c3 cc cc cc cc cc cc cc cc cc cc "
              "e8 0b 00 00 00 c3 cc cc cc cc cc cc cc cc cc cc "
              "31 c0 c3",
              "64-bit", 0x1000, {0x1000});
    // The known function must be parsed before the constraints are enforced, so that its bytes are
    // already taken when the candidates are tried.
    code.parser.parse();
    code.parser.finalize();
    Function *known = code.parser.findFuncByEntry(code.region, 0x1000);
    ASSERT_NE(known, nullptr);
    // Candidates: inside the known function (the best), the caller, a byte of the caller and
    // the callee (the worst).
    for (auto c : std::map<Address, double>{{0x1002, 0.99}, {0x1010, 0.95}, {0x1011, 0.9}, {0x1020, 0.7}})
        code.calc.fepProb[c.first] = code.calc.reachingProb[c.first] = c.second;
    // The order and the fate of the candidates show only in the messages on stderr, so they are
    // captured around this one call.
    testing::internal::CaptureStderr();
    code.calc.calcProbByEnforcingConstraints();
    const std::string err = testing::internal::GetCapturedStderr();

    // The candidate inside the known function conflicts with its bytes and is removed.
    EXPECT_EQ(code.parser.findFuncByEntry(code.region, 0x1002), nullptr);
    // 0x1002 has the highest probability and is tried first. It lies inside the three-byte mov at
    // 0x1001, and from there the bytes read as a different instruction, so its function overlaps
    // the known one.
    EXPECT_NE(err.find("Enforcing constraints at 1002 with prob 0.990000\n  in function at 1002\n"), std::string::npos)
        << err;
    // The bytes of the known function carry a reaching probability of 2, which is above any real
    // probability, so no candidate can win against them.
    EXPECT_NE(err.find("    conflict with 1002 with reaching prob 2.000000\n"), std::string::npos) << err;
    // The caller keeps its function and its callee; their bytes take its probability.
    Function *caller = code.parser.findFuncByEntry(code.region, 0x1010);
    // The call at 0x1010 is five bytes long with a displacement of 0x0b, so it leads to 0x1010 + 5
    // + 0x0b = 0x1020. Parsing the caller thus creates this function as well.
    Function *callee = code.parser.findFuncByEntry(code.region, 0x1020);
    ASSERT_NE(caller, nullptr);
    ASSERT_NE(callee, nullptr);
    // The known function counts as final along with the accepted caller and what it calls, while
    // the removed one at 0x1002 is gone.
    EXPECT_TRUE(code.calc.finalized.count(known) && code.calc.finalized.count(caller) &&
                code.calc.finalized.count(callee));
    // An accepted entry keeps its own probability. The other bytes its function covers drop to 0
    // as entries and take the 0.95 as their reaching probability, as 0x1011 shows, which had 0.9
    // before.
    EXPECT_EQ(code.calc.getFEPProb(0x1010), 0.95);
    EXPECT_EQ(code.calc.getFEPProb(0x1011), 0.0);
    EXPECT_EQ(code.calc.getReachingProb(0x1011), 0.95);
    // (The callee's entry is one of the bytes that the caller's function claims.)
    EXPECT_EQ(code.calc.getFEPProb(0x1020), 0.0);
    EXPECT_EQ(code.calc.getReachingProb(0x1020), 0.95);
    // The last byte of the callee was never a candidate, yet it is claimed through the call like
    // the entry before it.
    EXPECT_EQ(code.calc.getReachingProb(0x1022), 0.95);
    // This byte of the known function was no candidate either. Its value of 2 was filled in from
    // the function parsed beforehand.
    EXPECT_EQ(code.calc.getReachingProb(0x1003), 2.0);
    // The byte of the caller and the callee lost their own chance: neither was taken again.
    EXPECT_EQ(code.parser.findFuncByEntry(code.region, 0x1011), nullptr);
    EXPECT_EQ(err.find("Enforcing constraints at 1011"), std::string::npos);
    // 0.7 is above the threshold, so 0x1020 would have had its turn if the caller had not set its
    // entry probability to 0.
    EXPECT_EQ(err.find("Enforcing constraints at 1020"), std::string::npos);
}

TEST(ProbabilityCalculator, FinalizeAndRemove) {
    Code code(Arch_x86_64, "31 c0 c3 cc 31 c0 c3", "64-bit");
    code.parser.parse_at(code.region, 0x1000, true, GAP);
    code.parser.parse_at(code.region, 0x1004, true, GAP);
    Function *a = code.parser.findFuncByEntry(code.region, 0x1000);
    Function *b = code.parser.findFuncByEntry(code.region, 0x1004);
    code.calc.fepProb = {{0x1000, 0.3}, {0x1001, 0.4}};
    // The new values overlap the old at 0x1001 only, so the result shows replacement there,
    // addition at 0x1002 and an untouched entry at 0x1000.
    hd::ProbabilityCalculator::ProbMap fep = {{0x1001, 0.0}, {0x1002, 0.6}}, reaching = {{0x1001, 0.6}};
    hd::ProbabilityCalculator::FuncSet visited = {a};
    // Merges the results of one accepted candidate into the calculator: new values replace old
    // ones at the same address, and the visited functions join the finalized ones. reachingProb
    // and finalized were empty, so afterwards they equal what was passed in.
    code.calc.Finalize(fep, reaching, visited);
    EXPECT_EQ(code.calc.fepProb, (hd::ProbabilityCalculator::ProbMap{{0x1000, 0.3}, {0x1001, 0.0}, {0x1002, 0.6}}));
    EXPECT_EQ(code.calc.reachingProb, reaching);
    EXPECT_EQ(code.calc.finalized, visited);
    hd::ProbabilityCalculator::FuncSet gone = {b};
    // Removal has to take the function and its block out of the parse data. The checks look them
    // up by address instead of going through b, and the function at 0x1000 must still be the same
    // object.
    code.calc.Remove(gone);
    EXPECT_EQ(code.parser.findFuncByEntry(code.region, 0x1004), nullptr);
    EXPECT_EQ(code.obj.findBlockByEntry(code.region, 0x1004), nullptr);
    EXPECT_EQ(code.parser.findFuncByEntry(code.region, 0x1000), a);
}

} // namespace

// The stack-height tracker and the stack accesses against the frames gcc describes in its debug
// information, as libdw reads it: the call-frame address at every instruction, and the frame
// offset of every local. readelf's reading of the same data is checked to agree with libdw's.
#include "../support/ElfFixtures.h"
#include "Dereference.h"
#include "FrameFixtures.h"
#include "Operand.h"
#include "Register.h"
#include "StackAccess.h"
#include "entryIDs.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using namespace Travex;
using namespace Travex::Varnel;
typedef StackAnalysis::Height Height;

namespace {

using FrameFixtures::FrameLocal;

const char *const fixtureFunctions[] = {"many", "square", "sum", "caller", "vla", "main"};

struct Fixture : FrameFixtures::ParsedFrames {
    explicit Fixture(const std::string &build) : ParsedFrames(build) {
        fd = open(path.c_str(), O_RDONLY);
        dw = dwarf_begin(fd, DWARF_C_READ);
        EXPECT_NE(dw, nullptr);
    }
    ~Fixture() {
        if (dw) dwarf_end(dw);
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    Dwarf *dw = nullptr;
};

// The builds the oracles read: the general-purpose registers in DWARF's numbering.
struct Build {
    const char *name;
    std::vector<MachRegister> dwarfRegs;
    MachRegister sp;
    std::int64_t word;
    bool framePointer;  // -O0 keeps one throughout; -O2 only where the frame size varies
    // What the access oracle must at least compare, so that it cannot pass by finding nothing.
    int minAccesses, minStoresToLocals;
};
const Build builds[] = {
    {"O0", {x86_64::rax, x86_64::rdx, x86_64::rcx, x86_64::rbx, x86_64::rsi, x86_64::rdi, x86_64::rbp, x86_64::rsp,
            x86_64::r8, x86_64::r9, x86_64::r10, x86_64::r11, x86_64::r12, x86_64::r13, x86_64::r14, x86_64::r15},
     x86_64::rsp, 8, true, 60, 20},
    {"O2", {x86_64::rax, x86_64::rdx, x86_64::rcx, x86_64::rbx, x86_64::rsi, x86_64::rdi, x86_64::rbp, x86_64::rsp,
            x86_64::r8, x86_64::r9, x86_64::r10, x86_64::r11, x86_64::r12, x86_64::r13, x86_64::r14, x86_64::r15},
     x86_64::rsp, 8, false, 10, 4},
    {"O0-m32", {x86::eax, x86::ecx, x86::edx, x86::ebx, x86::esp, x86::ebp, x86::esi, x86::edi}, x86::esp, 4, true, 40, 10},
    // caller fills its array through a pointer stepped in a loop: the two heights meet at the
    // loop head, so the tracker knows none and the stores are no frame accesses.
    {"O2-m32", {x86::eax, x86::ecx, x86::edx, x86::ebx, x86::esp, x86::ebp, x86::esi, x86::edi}, x86::esp, 4, false, 25, 0},
};

// libdw's call-frame address at pc when it is a general-purpose register plus an offset.
bool cfaRule(Dwarf_CFI *cfi, const Build &bd, Address pc, MachRegister &reg, std::int64_t &offset) {
    Dwarf_Frame *frame = nullptr;
    if (dwarf_cfi_addrframe(cfi, pc, &frame) != 0 || !frame) return false;
    Dwarf_Op *ops = nullptr;
    size_t nops = 0;
    bool ok = dwarf_frame_cfa(frame, &ops, &nops) == 0 && nops == 1;
    // libdw states the rule as bregx (register, offset).
    Dwarf_Word dwreg = 0;
    if (ok && ops[0].atom == DW_OP_bregx) {
        dwreg = ops[0].number;
        offset = static_cast<std::int64_t>(ops[0].number2);
    } else if (ok && ops[0].atom >= DW_OP_breg0 && ops[0].atom <= DW_OP_breg31) {
        dwreg = ops[0].atom - DW_OP_breg0;
        offset = static_cast<std::int64_t>(ops[0].number);
    } else {
        ok = false;
    }
    ok = ok && dwreg < bd.dwarfRegs.size();
    if (ok) reg = bd.dwarfRegs[dwreg];
    free(frame);
    return ok;
}

std::string ruleText(const std::string &reg, std::int64_t off) {
    return reg + (off < 0 ? "" : "+") + std::to_string(off);
}

// binutils' reading of the same rule at pc (readelf's interpreted frame rows of .eh_frame):
// "reg+offset", "expression", or "" when no entry covers pc.
std::string readelfRule(const std::vector<TestSupport::FrameEntry> &entries, Address pc) {
    for (const TestSupport::FrameEntry &fde : entries) {
        if (pc < fde.low || pc >= fde.high) continue;
        const TestSupport::FrameRow *row = nullptr;
        for (const TestSupport::FrameRow &r : fde.rows)
            if (r.loc <= pc) row = &r;
        if (!row) return "";
        return row->cfaIsExpression ? "expression" : ruleText(row->cfaReg, row->cfaOffset);
    }
    return "";
}

// Whether insn copies one full register into another (mov %src, %dst); the two registers.
bool registerCopy(const Brennac::Instruction &insn, MachRegister &dst, MachRegister &src) {
    std::vector<Brennac::Operand> ops;
    insn.getOperands(ops);
    if (insn.getOperation().getID() != e_mov || ops.size() != 2) return false;
    auto d = boost::dynamic_pointer_cast<Brennac::RegisterAST>(ops[0].getValue());
    auto r = boost::dynamic_pointer_cast<Brennac::RegisterAST>(ops[1].getValue());
    if (!d || !r) return false;
    dst = d->getID();
    src = r->getID();
    return true;
}

} // namespace

// The tracked height of the register the call-frame address is stated through, at every
// instruction where libdw states it as register + offset: word - offset (the call-frame address
// is the entry stack pointer + one word). 32-bit main realigns its stack (and $-16,%esp), so its
// stack pointer has no constant height until it leaves through the call-frame address it saved
// in the realigned frame (push %ecx ... pop %ecx; lea -0x4(%ecx),%esp); libdw states the rule
// through ecx, then the stack pointer again, and both are compared.
TEST(StackFrames, TrackedPointersMatchTheCallFrameAddress) {
    for (const Build &bd : builds) {
        SCOPED_TRACE(bd.name);
        Fixture fx(bd.name);
        ASSERT_TRUE(fx.source && fx.dw);
        Dwarf_CFI *cfi = dwarf_getcfi_elf(dwarf_getelf(fx.dw));
        ASSERT_NE(cfi, nullptr);
        int compared = 0, comparedOther = 0, crossChecked = 0;
        const auto frames = TestSupport::readelfFrames(fx.path, ".eh_frame");
        ASSERT_FALSE(frames.empty());
        for (const char *name : fixtureFunctions) {
            Function *f = fx.function(name);
            ASSERT_NE(f, nullptr) << name;
            StackAnalysis sa(f);
            for (Block *b : f->blocks()) {
                std::map<Address, Brennac::Instruction> insns;
                b->getInsns(insns);
                for (const auto &e : insns) {
                    MachRegister reg;
                    std::int64_t off;
                    const bool rule = cfaRule(cfi, bd, e.first, reg, off);
                    // libdw and readelf read the frame data alike.
                    std::string name = reg.name();
                    name = name.substr(name.find("::") + 2);
                    EXPECT_EQ(readelfRule(frames, e.first),
                              rule ? ruleText(name, off) : "expression")
                        << std::hex << e.first;
                    ++crossChecked;
                    if (!rule) continue;
                    Height tracked = reg == bd.sp ? sa.findSP(b, e.first) : sa.find(b, e.first, Absloc(reg));
                    EXPECT_EQ(tracked, Height(bd.word - off))
                        << name << " 0x" << std::hex << e.first << ": " << e.second.format() << " " << reg.name();
                    ++(reg == bd.sp ? compared : comparedOther);
                }
            }
        }
        dwarf_cfi_end(cfi); // the ELF reader's frame data is the caller's to free
        std::cout << bd.name << ": " << compared << " stack-pointer and " << comparedOther
                  << " other call-frame rules compared; libdw and readelf agree at " << crossChecked
                  << " instructions\n";
        EXPECT_GT(compared, 10); // at -O0 only the prologues are stack-pointer based
        if (bd.framePointer) {
            EXPECT_GT(comparedOther, 50);
        }
    }
}

// Every access to the stack frame, wherever libdw states the call-frame address through the
// access's base register, reaches the frame offset libdw gives: word - cfa offset + displacement,
// one word lower for a push (the entry stack pointer is height 0 and sits one word below the
// call-frame address). The same holds for the addresses of frame slots that lea computes (the
// accesses found with analyzeDefinition). Every variable that the debug information places in
// the frame (DW_OP_fbreg k, of its type's size, at height k + word) is reached by at least one
// of them, and at -O0 on x86-64 every parameter passed in a register is stored to its slot.
TEST(StackFrames, AccessesReachTheFrameOffsetsOfTheDebugInformation) {
    for (const Build &bd : builds) {
        SCOPED_TRACE(bd.name);
        Fixture fx(bd.name);
        ASSERT_TRUE(fx.source && fx.dw);
        Dwarf_CFI *cfi = dwarf_getcfi_elf(dwarf_getelf(fx.dw));
        ASSERT_NE(cfi, nullptr);
        auto locals = FrameFixtures::frameLocals(fx.path, bd.word);
        int checked = 0, addresses = 0, storesToLocals = 0, frameLocals = 0;
        std::map<std::string, std::set<std::int64_t>> storedAt;
        for (const char *name : fixtureFunctions) {
            Function *f = fx.function(name);
            ASSERT_NE(f, nullptr) << name;
            const std::vector<FrameLocal> &vars = locals[name];
            std::set<std::string> stored, reached;
            // A frame offset that an access or an address reaches, as the oracle places it.
            auto lands = [&](std::int64_t at, bool store) {
                for (const FrameLocal &v : vars) {
                    const std::int64_t h = v.fbreg + bd.word;
                    if (at < h || at >= h + v.size) continue;
                    reached.insert(v.name);
                    if (!store) continue;
                    stored.insert(v.name);
                    storedAt[std::string(name) + "." + v.name].insert(at);
                    ++storesToLocals;
                }
            };
            StackAnalysis sa(f);
            for (Block *b : f->blocks()) {
                std::map<Address, Brennac::Instruction> insns;
                b->getInsns(insns);
                for (auto e = insns.begin(); e != insns.end(); ++e) {
                    const Brennac::Instruction &insn = e->second;
                    MachRegister cfaReg, dst, src;
                    std::int64_t off;
                    const bool rule = cfaRule(cfi, bd, e->first, cfaReg, off);
                    // A copy of the register the call-frame address is stated through (mov
                    // %rsp,%r13 at -O2 passes caller's name on): the copy's height after it.
                    auto next = std::next(e);
                    if (rule && next != insns.end() && registerCopy(insn, dst, src) && src == cfaReg) {
                        EXPECT_EQ(sa.find(b, next->first, Absloc(dst)), Height(bd.word - off))
                            << name << " 0x" << std::hex << e->first << ": " << insn.format();
                        ++addresses;
                        lands(bd.word - off, false);
                    }
                    const bool memory = insn.readsMemory() || insn.writesMemory();
                    const bool lea = insn.getOperation().getID() == e_lea;
                    if (!memory && !lea) continue;
                    Accesses accesses;
                    std::set<Address> exclude;
                    EXPECT_TRUE(getAccesses(f, b, e->first, insn, &accesses, exclude, lea))
                        << name << " 0x" << std::hex << e->first << ": " << insn.format();
                    for (auto &r : accesses)
                        for (StackAccess *a : r.second) {
                            std::unique_ptr<StackAccess> owned(a);
                            // A push also names the registers of what it pushes; only its stack
                            // pointer addresses the slot written.
                            const bool saved = a->type == StackAccess::SAVED;
                            if (!rule || cfaReg != r.first || (saved && r.first != bd.sp)) continue;
                            const std::int64_t at = bd.word - off + a->disp - (saved ? bd.word : 0);
                            EXPECT_EQ(a->readHeight, Height(at))
                                << name << " 0x" << std::hex << e->first << ": " << insn.format()
                                << " " << a->format();
                            ++(lea ? addresses : checked);
                            lands(at, a->type == StackAccess::WRITE || a->type == StackAccess::READWRITE);
                        }
                }
            }
            for (const FrameLocal &v : vars) {
                ++frameLocals;
                // 32-bit main never touches argv ((void)argv): its slot is the caller's, above
                // the return address, and no instruction of main addresses it.
                if (bd.word == 4 && std::string(name) == "main" && v.name == "argv") {
                    EXPECT_FALSE(reached.count(v.name));
                    continue;
                }
                EXPECT_TRUE(reached.count(v.name))
                    << name << "." << v.name << " at fbreg " << v.fbreg << " is reached by no access";
                // Parameters below the call-frame address came in registers and are spilled at -O0.
                if (bd.word == 8 && bd.framePointer && v.param && v.fbreg < 0) {
                    EXPECT_TRUE(stored.count(v.name)) << name << "." << v.name << " never stored";
                }
            }
        }
        dwarf_cfi_end(cfi);
        std::cout << bd.name << ": " << checked << " frame accesses and " << addresses
                  << " frame addresses checked, " << storesToLocals << " stores to named locals, "
                  << frameLocals << " frame variables\n";
        EXPECT_GE(checked, bd.minAccesses);
        EXPECT_GE(storesToLocals, bd.minStoresToLocals);
        // square's x, at DW_OP_fbreg -36, is stored by mov %edi,-0x14(%rbp) with rbp at -8.
        if (std::string(bd.name) == "O0") {
            EXPECT_EQ(storedAt["square.x"], std::set<std::int64_t>{-28});
        }
    }
}

namespace {

// binutils' reading of the frame variables: readelf's dump of the debug information, the
// variables and parameters it names itself with a DW_OP_fbreg location, by function.
std::map<std::string, std::map<std::string, std::pair<std::int64_t, bool>>> readelfFrameLocals(const std::string &path) {
    std::istringstream in(TestSupport::runTool({"readelf", "--debug-dump=info", path}));
    static const std::regex die(R"(^\s*<(\d+)><[0-9a-f]+>: Abbrev Number: \d+ \((DW_TAG_\w+)\))");
    static const std::regex name(R"(DW_AT_name\s*:\s*(?:\(indirect[^)]*\):\s*)?(\S+)\s*$)");
    static const std::regex location(R"(DW_AT_location\s*:.*\(DW_OP_fbreg: (-?\d+)(; DW_OP_deref)?\)\s*$)");
    std::map<std::string, std::map<std::string, std::pair<std::int64_t, bool>>> out;
    std::string line, function, tag, var;
    int depth = 0;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, die)) {
            depth = std::stoi(m[1]);
            tag = m[2];
            var.clear();
            if (depth == 1) function.clear();
        } else if (std::regex_search(line, m, name)) {
            if (depth == 1 && tag == "DW_TAG_subprogram") function = m[1];
            var = m[1];
        } else if (std::regex_search(line, m, location) && !function.empty() && !var.empty() &&
                   (tag == "DW_TAG_variable" || tag == "DW_TAG_formal_parameter")) {
            out[function][var] = {std::stoll(m[1]), m[2].matched};
        }
    }
    return out;
}

} // namespace

// libdw and readelf read the same frame offsets for the variables: every one readelf names with
// a frame location is libdw's too, and at -O0, where no variable is named through another, the
// two lists are the same.
TEST(StackFrames, FrameVariablesReadAlikeByLibdwAndReadelf) {
    for (const Build &bd : builds) {
        SCOPED_TRACE(bd.name);
        const std::string path = std::string(TRAVEX_FRAMES_DIR) + "/frames-" + bd.name;
        auto byLibdw = FrameFixtures::frameLocals(path, bd.word);
        auto byReadelf = readelfFrameLocals(path);
        int compared = 0;
        for (const char *name : fixtureFunctions) {
            std::map<std::string, std::pair<std::int64_t, bool>> libdw;
            for (const FrameLocal &l : byLibdw[name])
                libdw[l.name] = {l.fbreg, l.indirect};
            for (const auto &v : byReadelf[name]) {
                EXPECT_EQ(libdw.count(v.first) ? libdw[v.first] : std::make_pair(std::int64_t(1), false), v.second)
                    << name << "." << v.first;
                ++compared;
            }
            if (bd.framePointer) {
                EXPECT_EQ(libdw.size(), byReadelf[name].size()) << name;
            }
        }
        EXPECT_GE(compared, bd.framePointer ? 20 : 2);
        std::cout << bd.name << ": " << compared << " frame variables read alike\n";
    }
}

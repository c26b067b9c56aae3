// The stack-height tracker and the stack accesses against the frames gcc describes in its debug
// information: the call-frame address at every instruction, and the frame offset of every local.
#include "CFG.h"
#include "CodeSource.h"
#include "Dereference.h"
#include "Operand.h"
#include "Parser.h"
#include "Register.h"
#include "StackAccess.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <string>

using namespace Travex;
using namespace Travex::Varnel;
typedef StackAnalysis::Height Height;

namespace {

const char *const fixtureFunctions[] = {"many", "square", "sum", "caller", "vla", "main"};

struct Fixture {
    explicit Fixture(const std::string &path) {
        std::string error;
        source = CodeSource::fromElf(path, error);
        EXPECT_TRUE(source) << error;
        if (!source) return;
        obj.reset(new CodeObject(source.get()));
        parser.reset(new Parser(*obj));
        parser->parse();
        fd = open(path.c_str(), O_RDONLY);
        dw = dwarf_begin(fd, DWARF_C_READ);
        EXPECT_NE(dw, nullptr);
    }
    ~Fixture() {
        if (dw) dwarf_end(dw);
        if (fd >= 0) close(fd);
    }
    Function *function(const std::string &name) {
        for (Function *f : parser->sorted_funcs())
            if (f->name() == name) return f;
        return nullptr;
    }
    std::unique_ptr<CodeSource> source;
    std::unique_ptr<CodeObject> obj;
    std::unique_ptr<Parser> parser;
    int fd = -1;
    Dwarf *dw = nullptr;
};

// libdw's call-frame address at pc when it is register dwreg (7 the stack pointer, 6 the frame
// pointer) plus an offset.
bool cfaFromRegister(Dwarf_CFI *cfi, Address pc, unsigned dwreg, std::int64_t &offset) {
    Dwarf_Frame *frame = nullptr;
    if (dwarf_cfi_addrframe(cfi, pc, &frame) != 0 || !frame) return false;
    Dwarf_Op *ops = nullptr;
    size_t nops = 0;
    bool ok = dwarf_frame_cfa(frame, &ops, &nops) == 0 && nops == 1;
    // libdw states the rule as bregx (register, offset).
    if (ok && ops[0].atom == DW_OP_bregx && ops[0].number == dwreg)
        offset = static_cast<std::int64_t>(ops[0].number2);
    else if (ok && ops[0].atom == DW_OP_breg0 + dwreg)
        offset = static_cast<std::int64_t>(ops[0].number);
    else
        ok = false;
    free(frame);
    return ok;
}

// A local in the frame: its height (the entry stack pointer is 0) and its size in bytes.
struct Local {
    std::int64_t height;
    std::int64_t size;
};

// The named locals and parameters of a function that live at DW_OP_fbreg k (the frame base is
// the call-frame address, one word above the entry stack pointer).
void collectLocals(Dwarf_Die *die, std::int64_t word, std::map<std::string, Local> &out,
                   std::set<std::string> &registerParams) {
    Dwarf_Die child;
    if (dwarf_child(die, &child) != 0) return;
    do {
        int tag = dwarf_tag(&child);
        if (tag == DW_TAG_lexical_block) collectLocals(&child, word, out, registerParams);
        if (tag != DW_TAG_variable && tag != DW_TAG_formal_parameter) continue;
        Dwarf_Attribute attr;
        Dwarf_Op *expr = nullptr;
        size_t len = 0;
        if (!dwarf_attr(&child, DW_AT_location, &attr) || dwarf_getlocation(&attr, &expr, &len) != 0 ||
            len != 1 || expr[0].atom != DW_OP_fbreg || !dwarf_diename(&child))
            continue;
        std::int64_t k = static_cast<std::int64_t>(expr[0].number);
        Dwarf_Attribute typeAttr;
        Dwarf_Die type;
        Dwarf_Word size = 0;
        if (!dwarf_attr(&child, DW_AT_type, &typeAttr) || !dwarf_formref_die(&typeAttr, &type) ||
            dwarf_aggregate_size(&type, &size) != 0)
            size = 1;
        out[dwarf_diename(&child)] = Local{k + word, static_cast<std::int64_t>(size)};
        // Parameters below the call-frame address came in registers and are spilled at -O0.
        if (tag == DW_TAG_formal_parameter && k < 0) registerParams.insert(dwarf_diename(&child));
    } while (dwarf_siblingof(&child, &child) == 0);
}

std::map<std::string, std::map<std::string, Local>> localsOf(
    Dwarf *dw, std::int64_t word, std::map<std::string, std::set<std::string>> &registerParams) {
    std::map<std::string, std::map<std::string, Local>> locals;
    Dwarf_Off off = 0, next;
    size_t hsize;
    while (dwarf_nextcu(dw, off, &next, &hsize, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu, fn;
        if (dwarf_offdie(dw, off + hsize, &cu) && dwarf_child(&cu, &fn) == 0) {
            do {
                if (dwarf_tag(&fn) == DW_TAG_subprogram && dwarf_diename(&fn))
                    collectLocals(&fn, word, locals[dwarf_diename(&fn)],
                                  registerParams[dwarf_diename(&fn)]);
            } while (dwarf_siblingof(&fn, &fn) == 0);
        }
        off = next;
    }
    return locals;
}

// The builds the oracles read, with their registers' DWARF numbers.
struct Build {
    const char *name;
    unsigned spReg, fpReg;
    MachRegister sp, fp;
    std::int64_t word;
    bool framePointer;  // -O0 keeps one throughout; -O2 only where the frame size varies
    // What the access oracle must at least compare, so that it cannot pass by finding nothing.
    int minAccesses, minStoresToLocals;
};
const Build builds[] = {
    {"O0", 7, 6, x86_64::rsp, x86_64::rbp, 8, true, 60, 20},
    {"O2", 7, 6, x86_64::rsp, x86_64::rbp, 8, false, 10, 4},
    {"O0-m32", 4, 5, x86::esp, x86::ebp, 4, true, 40, 10},
    // caller fills its array through a pointer stepped in a loop: the two heights meet at the
    // loop head, so the tracker knows none and the stores are no frame accesses.
    {"O2-m32", 4, 5, x86::esp, x86::ebp, 4, false, 25, 0},
};

} // namespace

TEST(StackFrames, TrackedPointersMatchTheCallFrameAddress) {
    for (const Build &bd : builds) {
        const char *opt = bd.name;
        SCOPED_TRACE(opt);
        Fixture fx(std::string(TRAVEX_FRAMES_DIR) + "/frames-" + opt);
        ASSERT_TRUE(fx.source && fx.dw);
        Elf *elf = dwarf_getelf(fx.dw);
        Dwarf_CFI *cfi = dwarf_getcfi_elf(elf);
        ASSERT_NE(cfi, nullptr);
        int compared = 0, comparedFp = 0;
        for (const char *name : fixtureFunctions) {
            Function *f = fx.function(name);
            ASSERT_NE(f, nullptr) << name;
            StackAnalysis sa(f);
            for (Block *b : f->blocks()) {
                std::map<Address, Brennac::Instruction> insns;
                b->getInsns(insns);
                for (const auto &e : insns) {
                    std::int64_t off;
                    // The call-frame address is the entry stack pointer + one word.
                    if (cfaFromRegister(cfi, e.first, bd.fpReg, off)) {
                        EXPECT_EQ(sa.find(b, e.first, Absloc(bd.fp)), Height(bd.word - off))
                            << name << " 0x" << std::hex << e.first << ": " << e.second.format();
                        ++comparedFp;
                    }
                    if (!cfaFromRegister(cfi, e.first, bd.spReg, off)) continue;
                    Height sp = sa.findSP(b, e.first);
                    // 32-bit main realigns its stack (and $-16,%esp) and leaves through a
                    // pointer saved below the realigned frame: from there on the tracker knows
                    // no height, and must say so rather than give a wrong one.
                    if (bd.word == 4 && std::string(name) == "main" && sp.isTop()) continue;
                    EXPECT_EQ(sp, Height(bd.word - off))
                        << name << " 0x" << std::hex << e.first << ": " << e.second.format();
                    ++compared;
                }
            }
        }
        dwarf_cfi_end(cfi); // the ELF reader's frame data is the caller's to free
        EXPECT_GT(compared, 10); // at -O0 only the prologues are stack-pointer based
        if (bd.framePointer) {
            EXPECT_GT(comparedFp, 50);
        }
    }
}

// Every access to the stack frame, wherever libdw states the call-frame address through the
// access's base register, reaches the frame offset libdw gives: word - cfa offset + displacement,
// one word lower for a push (the entry stack pointer is height 0 and sits one word below the
// call-frame address). Accesses that land in a named local (DW_OP_fbreg k, of its type's size)
// are counted, and at -O0 on x86-64 every parameter passed in a register is stored to its slot.
TEST(StackFrames, AccessesReachTheFrameOffsetsOfTheDebugInformation) {
    for (const Build &bd : builds) {
        SCOPED_TRACE(bd.name);
        Fixture fx(std::string(TRAVEX_FRAMES_DIR) + "/frames-" + bd.name);
        ASSERT_TRUE(fx.source && fx.dw);
        Dwarf_CFI *cfi = dwarf_getcfi_elf(dwarf_getelf(fx.dw));
        ASSERT_NE(cfi, nullptr);
        std::map<std::string, std::set<std::string>> registerParams;
        auto locals = localsOf(fx.dw, bd.word, registerParams);
        int checked = 0, storesToLocals = 0;
        for (const char *name : fixtureFunctions) {
            Function *f = fx.function(name);
            ASSERT_NE(f, nullptr) << name;
            const auto &vars = locals[name];
            std::set<std::string> stored;
            for (Block *b : f->blocks()) {
                std::map<Address, Brennac::Instruction> insns;
                b->getInsns(insns);
                for (const auto &e : insns) {
                    if (!e.second.readsMemory() && !e.second.writesMemory()) continue;
                    Accesses accesses;
                    std::set<Address> exclude;
                    EXPECT_TRUE(getAccesses(f, b, e.first, e.second, &accesses, exclude))
                        << name << " 0x" << std::hex << e.first << ": " << e.second.format();
                    for (auto &r : accesses)
                        for (StackAccess *a : r.second) {
                            std::unique_ptr<StackAccess> owned(a);
                            // A push also names the registers of what it pushes; only its stack
                            // pointer addresses the slot written.
                            const bool saved = a->type == StackAccess::SAVED;
                            const unsigned dwreg = r.first == bd.sp ? bd.spReg
                                                   : r.first == bd.fp && !saved ? bd.fpReg : ~0u;
                            std::int64_t off;
                            if (!cfaFromRegister(cfi, e.first, dwreg, off)) continue;
                            const std::int64_t at = bd.word - off + a->disp - (saved ? bd.word : 0);
                            EXPECT_EQ(a->readHeight, Height(at))
                                << name << " 0x" << std::hex << e.first << ": " << e.second.format()
                                << " " << a->format();
                            ++checked;
                            if (a->type != StackAccess::WRITE && a->type != StackAccess::READWRITE)
                                continue;
                            for (const auto &v : vars)
                                if (at >= v.second.height && at < v.second.height + v.second.size) {
                                    stored.insert(v.first);
                                    ++storesToLocals;
                                }
                        }
                }
            }
            if (bd.word == 8 && bd.framePointer)
                for (const std::string &p : registerParams[name])
                    EXPECT_TRUE(stored.count(p)) << name << "." << p << " never stored";
        }
        dwarf_cfi_end(cfi);
        std::cout << bd.name << ": " << checked << " frame accesses checked, " << storesToLocals
                  << " stores to named locals\n";
        EXPECT_GE(checked, bd.minAccesses);
        EXPECT_GE(storesToLocals, bd.minStoresToLocals);
    }
}

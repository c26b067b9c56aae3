// The x86 flag table: its rows as liveness needs them, the group rows that resolve through
// the locations record, identities without a row, and the one-time build under threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "arch-x86.h"

using namespace NS_x86;
namespace x86 = Travex::x86;

namespace {

// Checks which flags an instruction entry reports as read and written, and whether it has a row at
// all. An entry that is zero but for its identity is enough to query a row directly; group opcodes
// need a locations record as well, set by hand in one test and filled by the decoder in another.
// Since flagsUsed adds to the sets it is given, the tests start each query from sets of known
// content and compare the whole result, so an extra flag fails as surely as a lost one. The last
// tests cover filling a table and sharing it between threads.
ia32_entry rowOf(entryID id) {
    ia32_entry e{};
    e.id = id;
    return e;
}

// The rows for jcc, setcc and cmovcc are expected to report this whole set whatever their
// condition: jb is listed with all five flags although it tests CF alone. The fcmov rows are exact
// instead, so fcmovb reads just CF.
const flagSet COND = {x86::of, x86::sf, x86::zf, x86::pf, x86::cf};
// COND plus AF, the six flags that ordinary arithmetic writes.
const flagSet STD = {x86::of, x86::sf, x86::zf, x86::af, x86::pf, x86::cf};
// RF is left out, so a row that also writes RF, such as iret or rsm, inserts it into a copy of
// this set.
const flagSet ALL = {x86::of, x86::sf, x86::zf, x86::af, x86::pf, x86::cf,
                     x86::tf, x86::if_, x86::df, x86::nt_};

// These queries pass no locations record, so each identity has to find its row by itself.
TEST(X86Flags, RowsThatLivenessDependsOn) {
    struct Case {
        const char* what;
        entryID id;
        flagSet read;
        flagSet written;
    } cases[] = {
        {"adc reads the carry", e_adc, {x86::cf}, STD},
        {"cmc reads the carry it complements", e_cmc, {x86::cf}, {x86::cf}},
        {"pushf stores every flag", e_pushf, ALL, {}},
        {"pushfd stores every flag", e_pushfd, ALL, {}},
        {"lahf loads five flags", e_lahf, {x86::sf, x86::zf, x86::af, x86::pf, x86::cf}, {}},
        {"sahf stores five flags and reads none", e_sahf, {},
         {x86::sf, x86::zf, x86::af, x86::pf, x86::cf}},
        {"movsb steps by DF", e_movsb, {x86::df}, {}},
        {"movsd (string) steps by DF", e_movsd, {x86::df}, {}},
        {"movsw steps by DF", e_movsw, {x86::df}, {}},
        // Under repe and repne the string compares and scans stop on ZF.
        {"cmpsb steps by DF", e_cmpsb, {x86::df, x86::zf}, STD},
        {"cmpsd (string) steps by DF", e_cmpsd, {x86::df, x86::zf}, STD},
        {"cmpsw steps by DF", e_cmpsw, {x86::df, x86::zf}, STD},
        {"scasb steps by DF", e_scasb, {x86::df, x86::zf}, STD},
        {"scasd steps by DF", e_scasd, {x86::df, x86::zf}, STD},
        {"scasw steps by DF", e_scasw, {x86::df, x86::zf}, STD},
        {"fcmovb reads CF", e_fcmovb, {x86::cf}, {}},
        {"fcmovbe reads CF and ZF", e_fcmovbe, {x86::cf, x86::zf}, {}},
        {"fcmove reads ZF", e_fcmove, {x86::zf}, {}},
        {"fcmovne reads ZF", e_fcmovne, {x86::zf}, {}},
        {"fcmovu reads PF", e_fcmovu, {x86::pf}, {}},
        {"fcmovnu reads PF", e_fcmovnu, {x86::pf}, {}},
        {"fcmovnb reads CF", e_fcmovnb, {x86::cf}, {}},
        {"fcmovnbe reads CF and ZF", e_fcmovnbe, {x86::cf, x86::zf}, {}},
        {"bt leaves ZF alone", e_bt, {}, {x86::of, x86::sf, x86::af, x86::pf, x86::cf}},
        {"bts leaves ZF alone", e_bts, {}, {x86::of, x86::sf, x86::af, x86::pf, x86::cf}},
        {"btr leaves ZF alone", e_btr, {}, {x86::of, x86::sf, x86::af, x86::pf, x86::cf}},
        {"btc leaves ZF alone", e_btc, {}, {x86::of, x86::sf, x86::af, x86::pf, x86::cf}},
        {"jb (72)", e_jb, COND, {}},
        {"jb (the second identity)", e_jnae, COND, {}},
        {"jnb (73)", e_jnb, COND, {}},
        {"jnb (the second identity)", e_jae, COND, {}},
        {"setz", e_setz, COND, {}},
        {"cmovbe", e_cmovbe, COND, {}},
        {"popcnt writes six and reads none", e_popcnt, {}, STD},
        {"inc keeps the carry", e_inc, {}, {x86::of, x86::sf, x86::zf, x86::af, x86::pf}},
        {"dec keeps the carry", e_dec, {}, {x86::of, x86::sf, x86::zf, x86::af, x86::pf}},
        {"loope reads ZF", e_loope, {x86::zf}, {}},
        // Interrupt delivery clears IF and RF beside TF and NT; iret loads every flag back.
        {"into reads OF", e_into, {x86::of}, {x86::tf, x86::if_, x86::nt_, x86::rf}},
        {"iret reads NT", e_iret, {x86::nt_}, [] { flagSet s = ALL; s.insert(x86::rf); return s; }()},
        {"popf writes every flag but RF", e_popf, {}, ALL},
        {"rsm writes RF too", e_rsm, {}, [] { flagSet s = ALL; s.insert(x86::rf); return s; }()},
        {"cld", e_cld, {}, {x86::df}},
        {"sti", e_sti, {}, {x86::if_}},
        {"salc reads CF", e_salc, {x86::cf}, {}},
        {"rcr reads CF", e_rcr, {x86::cf}, {x86::of, x86::cf}},
        {"ptest", e_ptest, {}, STD},
        {"ucomisd", e_ucomisd, {}, STD},
    };
    for (const Case& c : cases) {
        // Declared inside the loop because flagsUsed never empties them; flags of one case would
        // otherwise leak into the next.
        flagSet read, written;
        EXPECT_TRUE(rowOf(c.id).flagsUsed(read, written)) << c.what;
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
    }
}

// A lookup that finds nothing must return false and change neither set, so a caller can keep
// accumulating over several instructions.
TEST(X86Flags, IdentitiesWithoutRowLeaveTheSetsAlone) {
    // Moves, stack and address arithmetic, SSE, AVX and x87 arithmetic, and the SSE compares
    // that write a mask register rather than flags.
    for (entryID id : {e_mov, e_lea, e_push, e_pop, e_addps, e_vaddps, e_fadd, e_cmpss,
                       e_cmpsd_sse, e_fp_generic, No_Entry}) {
        // Each set starts with a different flag, which exposes clearing, adding and swapping
        // alike; empty sets would hide a lookup that clears them.
        flagSet read = {x86::rf}, written = {x86::tf};
        EXPECT_FALSE(rowOf(id).flagsUsed(read, written)) << "identity " << id;
        EXPECT_EQ(read, flagSet{x86::rf}) << "identity " << id;
        EXPECT_EQ(written, flagSet{x86::tf}) << "identity " << id;
    }
}

// The sbb row reads CF and writes the six of STD. Starting from DF and IF, the read set must end
// as DF and CF, and the written set as seven flags.
TEST(X86Flags, FlagsAreAddedToWhatTheSetsHold) {
    flagSet read = {x86::df}, written = {x86::if_};
    ASSERT_TRUE(rowOf(e_sbb).flagsUsed(read, written));
    EXPECT_EQ(read, (flagSet{x86::df, x86::cf}));
    flagSet expected = STD;
    expected.insert(x86::if_);
    EXPECT_EQ(written, expected);
}

// One opcode covers operations with different flags: reg 3 is rcr, which reads CF and writes OF
// and CF, while reg 4 is shl, which reads nothing and writes all six of STD.
TEST(X86Flags, GroupRowsResolveThroughTheLocations) {
    // D3 is the shift group: ModR/M.reg picks rol, ror, rcl, rcr, shl, shr, (shl), sar.
    const ia32_entry& d3 = oneByteMap[0xD3];
    struct Case {
        unsigned reg;
        flagSet read;
        flagSet written;
    } cases[] = {
        {0, {x86::cf}, {x86::of, x86::cf}}, {1, {x86::cf}, {x86::of, x86::cf}},
        {2, {x86::cf}, {x86::of, x86::cf}}, {3, {x86::cf}, {x86::of, x86::cf}},
        {4, {}, STD}, {5, {}, STD}, {7, {}, STD},
    };
    for (const Case& c : cases) {
        ia32_locations loc;
        // The reg field is the only one set by hand here; it is what selects the operation within
        // the group.
        loc.modrmReg = static_cast<unsigned char>(c.reg);
        flagSet read, written;
        EXPECT_TRUE(d3.flagsUsed(read, written, &loc)) << "reg " << c.reg;
        EXPECT_EQ(read, c.read) << "reg " << c.reg;
        EXPECT_EQ(written, c.written) << "reg " << c.reg;
    }
    // Without a locations record the group row has no identity of its own.
    flagSet read, written;
    // The false return must also leave both sets empty, not filled with the flags of some member
    // of the group.
    EXPECT_FALSE(d3.flagsUsed(read, written));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(written.empty());
}

TEST(X86Flags, DecodedInstructionsFindTheirRows) {
    // Rows without identity answer from facts of their own; rows they once shared with an
    // operation that touches no flags (vphminposuw beside vptest, invpcid beside invept, the
    // other register forms of 0F 01) keep answering false.
    struct Case {
        const char* what;
        // The choice can hang on the last bits of ModR/M: 0F 01 D6 and 0F 01 D0 both have mod 3
        // and reg 2 and differ only in rm, 6 against 0, yet xtest has a row and xgetbv has none.
        std::vector<unsigned char> bytes;
        // Tells an instruction without a row from one whose row has empty sets, which the sets
        // alone could not show.
        bool hasRow;
        flagSet read;
        flagSet written;
    } cases[] = {
        {"adc %rcx,%rax", {0x48, 0x11, 0xC8}, true, {x86::cf}, STD},
        {"sete %al", {0x0F, 0x94, 0xC0}, true, COND, {}},
        {"rep movsb", {0xF3, 0xA4}, true, {x86::df}, {}},
        {"pushf", {0x9C}, true, ALL, {}},
        {"rol %cl,%rax", {0x48, 0xD3, 0xC0}, true, {x86::cf}, {x86::of, x86::cf}},
        {"mov %rcx,%rax", {0x48, 0x89, 0xC8}, false, {}, {}},
        {"addps %xmm1,%xmm0", {0x0F, 0x58, 0xC1}, false, {}, {}},
        {"adcx %rcx,%rax", {0x66, 0x48, 0x0F, 0x38, 0xF6, 0xC1}, true, {x86::cf}, {x86::cf}},
        {"adox %rcx,%rax", {0xF3, 0x48, 0x0F, 0x38, 0xF6, 0xC1}, true, {x86::of}, {x86::of}},
        {"rdseed %eax", {0x0F, 0xC7, 0xF8}, true, {}, STD},
        {"vmptrld (%rax)", {0x0F, 0xC7, 0x30}, true, {}, STD},
        {"vmptrst (%rax)", {0x0F, 0xC7, 0x38}, true, {}, STD},
        {"xtest", {0x0F, 0x01, 0xD6}, true, {}, STD},
        {"vmcall", {0x0F, 0x01, 0xC1}, true, {}, [] { flagSet s = ALL; s.insert(x86::rf); return s; }()},
        {"testui", {0xF3, 0x0F, 0x01, 0xED}, true, {}, {x86::cf}},
        {"xgetbv", {0x0F, 0x01, 0xD0}, false, {}, {}},
        {"vptest %xmm1,%xmm0", {0xC4, 0xE2, 0x79, 0x17, 0xC1}, true, {}, STD},
        {"vphminposuw %xmm1,%xmm0", {0xC4, 0xE2, 0x79, 0x41, 0xC1}, false, {}, {}},
        {"invept (%rax),%rax", {0x66, 0x0F, 0x38, 0x80, 0x00}, true, {}, STD},
        {"invpcid (%rax),%rax", {0x66, 0x0F, 0x38, 0x82, 0x00}, false, {}, {}},
        {"tzcnt %rcx,%rax", {0xF3, 0x48, 0x0F, 0xBC, 0xC1}, true, {}, STD},
        {"fcomi %st(1)", {0xDB, 0xF1}, true, {}, STD},
        {"syscall keeps the flags in r11", {0x0F, 0x05}, true, ALL,
         [] { flagSet s = ALL; s.insert(x86::rf); return s; }()},
    };
    for (const Case& c : cases) {
        // The longest case has six bytes, so zeros always follow the instruction.
        unsigned char window[16] = {0};
        std::copy(c.bytes.begin(), c.bytes.end(), window);
        ia32_locations loc;
        // The decode below asks for no capabilities, so the memory access and condition records
        // are passed as null; the locations are still needed to resolve group rows.
        ia32_instruction insn(nullptr, nullptr, &loc);
        ia32_decode(0, window, insn, true);
        // Fatal, unlike the other checks, because the entry is dereferenced below.
        ASSERT_NE(insn.entry, nullptr) << c.what;
        // Also shows that none of the zero padding was taken as part of the instruction.
        EXPECT_EQ(insn.size, c.bytes.size()) << c.what;
        flagSet read, written;
        // The record must be the one this decode filled: for 48 D3 C0 the reg field is 0, which
        // makes the group row answer as rol.
        EXPECT_EQ(insn.entry->flagsUsed(read, written, &loc), c.hasRow) << c.what;
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
    }
}

// Seeds two identities before the fill. The entry for add has a row, so its RF must give way to no
// reads and six writes; mov has none, so its seeded value must survive.
TEST(X86Flags, InitFillsATableAndTheLaterValueWins) {
    flagTable table;
    table[e_add] = flagInfo({x86::rf}, {});
    table[e_mov] = flagInfo({x86::rf}, {x86::rf});
    ia32_instruction::initFlagTable(table);
    EXPECT_EQ(table.at(e_add).readFlags.size(), 0u);
    EXPECT_EQ(table.at(e_add).writtenFlags.size(), 6u);
    EXPECT_EQ(table.at(e_mov).readFlags, std::vector<Travex::MachRegister>{x86::rf});
    // The extra one is mov; add was replaced in place and does not raise the count. Giving mov a
    // row of its own would break this line and the one above.
    EXPECT_EQ(table.size(), ia32_instruction::getFlagTable().size() + 1);
}

TEST(X86Flags, ThreadsShareOneTable) {
    std::atomic<bool> go{false};
    // Sized up front so that each thread writes only its own slot and no lock is needed.
    std::vector<const flagTable*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop goes on changing it while the threads run.
    for (unsigned i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // Holds every thread here until all eight exist, so that their calls for the table
            // fall as close together as possible. The acquire pairs with the release store below.
            while (!go.load(std::memory_order_acquire)) {
            }
            seen[i] = &ia32_instruction::getFlagTable();
            flagSet read, written;
            // The result is ignored; the call adds concurrent lookups to the concurrent requests
            // for the table.
            rowOf(e_adc).flagsUsed(read, written);
        });
    go.store(true, std::memory_order_release);
    // The joins must come before the slots are read, as they make the threads' writes visible
    // here.
    for (auto& t : threads)
        t.join();
    // Equal addresses prove that one table is shared, where equal contents could come from
    // separate copies.
    for (const flagTable* t : seen)
        EXPECT_EQ(t, seen[0]);
    EXPECT_FALSE(seen[0]->empty());
}

} // namespace

// The x86 flag table: for each instruction identity that touches the status or control
// flags, the flags it reads and the flags it writes; and the flag facts of the rows without
// an identity (adcx, adox, rdseed, the VMX forms...), which are keyed by the row.

#include "arch-x86.h"

#include <mutex>
#include <unordered_map>

namespace NS_x86 {

namespace {

using Travex::MachRegister;
using Flags = std::vector<MachRegister>;

// Readable names for the rows below.
enum : unsigned {
    OF = 1u << 0, SF = 1u << 1, ZF = 1u << 2, AF = 1u << 3, PF = 1u << 4, CF = 1u << 5,
    TF = 1u << 6, IF = 1u << 7, DF = 1u << 8, NT = 1u << 9, RF = 1u << 10,
    // The arithmetic flags, which most rows write.
    STD = OF | SF | ZF | AF | PF | CF,
    // What the condition codes of jcc, setcc and cmovcc are built from.
    COND = OF | SF | ZF | PF | CF,
    // The flags that pushf stores and popf loads.
    ALL = STD | TF | IF | DF | NT
};
// The bits above are those of the listing's flags= attribute (ia32_rowFlags).
static_assert(OF == 1 && CF == 1u << 5 && RF == 1u << 10, "flag bits of the row facts");

struct Row {
    entryID id;
    unsigned read;
    unsigned written;
};

const Row rows[] = {
    {e_aaa, AF, STD},
    {e_aad, 0, STD},
    {e_aam, 0, STD},
    {e_aas, AF, STD},
    {e_adc, CF, STD},
    {e_add, 0, STD},
    {e_and, 0, STD},
    {e_arpl, 0, ZF},
    {e_bsf, 0, STD},
    {e_bsr, 0, STD},
    // The bit tests leave ZF alone.
    {e_bt, 0, OF | SF | AF | PF | CF},
    {e_bts, 0, OF | SF | AF | PF | CF},
    {e_btr, 0, OF | SF | AF | PF | CF},
    {e_btc, 0, OF | SF | AF | PF | CF},
    {e_clc, 0, CF},
    {e_cld, 0, DF},
    {e_cli, 0, IF},
    {e_cmc, CF, CF},
    {e_cmovbe, COND, 0},
    {e_cmove, COND, 0},
    {e_cmovnae, COND, 0},
    {e_cmovnb, COND, 0},
    {e_cmovnbe, COND, 0},
    {e_cmovne, COND, 0},
    {e_cmovng, COND, 0},
    {e_cmovnge, COND, 0},
    {e_cmovnl, COND, 0},
    {e_cmovno, COND, 0},
    {e_cmovns, COND, 0},
    {e_cmovo, COND, 0},
    {e_cmovpe, COND, 0},
    {e_cmovpo, COND, 0},
    {e_cmovs, COND, 0},
    {e_cmp, 0, STD},
    // The string compares step by DF, and under a repeat prefix stop on ZF: the table cannot
    // see the prefix, so ZF counts as read.
    {e_cmpsb, DF | ZF, STD},
    {e_cmpsd, DF | ZF, STD},
    // No row for cmpss: the SSE compare writes a mask into its register, no flags, and a
    // write reported here would let liveness drop flags that are live across it.
    {e_cmpsw, DF | ZF, STD},
    {e_cmpxch, 0, STD},
    {e_cmpxch8b, 0, ZF},
    {e_comisd, 0, STD},
    {e_comiss, 0, STD},
    {e_daa, AF | CF, STD},
    {e_das, AF | CF, STD},
    {e_dec, 0, OF | SF | ZF | AF | PF},
    {e_div, AF | CF, STD},
    {e_fcmovb, CF, 0},
    {e_fcmovbe, CF | ZF, 0},
    {e_fcmove, ZF, 0},
    {e_fcmovne, ZF, 0},
    {e_fcmovu, PF, 0},
    {e_fcmovnu, PF, 0},
    {e_fcmovnb, CF, 0},
    {e_fcmovnbe, CF | ZF, 0},
    {e_idiv, 0, STD},
    {e_imul, 0, STD},
    {e_inc, 0, OF | SF | ZF | AF | PF},
    {e_insb, DF, 0},
    {e_insw, DF, 0},
    {e_insd, DF, 0},
    // An interrupt gate also clears IF, and the processor clears RF on delivery.
    {e_int, 0, TF | IF | NT | RF},
    {e_int3, 0, TF | IF | NT | RF},
    {e_int80, 0, TF | IF | NT | RF},
    {e_into, OF, TF | IF | NT | RF},
    {e_ucomisd, 0, STD},
    {e_ucomiss, 0, STD},
    {e_iret, NT, ALL | RF},
    {e_jb, COND, 0},
    {e_jnae, COND, 0},
    {e_jbe, COND, 0},
    {e_jl, COND, 0},
    {e_jle, COND, 0},
    {e_jnb, COND, 0},
    {e_jae, COND, 0},
    {e_jnbe, COND, 0},
    {e_jnl, COND, 0},
    {e_jnle, COND, 0},
    {e_jno, COND, 0},
    {e_jnp, COND, 0},
    {e_jns, COND, 0},
    {e_jnz, COND, 0},
    {e_jo, COND, 0},
    {e_jp, COND, 0},
    {e_js, COND, 0},
    {e_jz, COND, 0},
    {e_lahf, SF | ZF | AF | PF | CF, 0},
    {e_lar, 0, ZF},
    {e_lodsb, DF, 0},
    {e_lodsd, DF, 0},
    {e_lodsw, DF, 0},
    {e_loope, ZF, 0},
    {e_loopn, ZF, 0},
    {e_lsl, 0, ZF},
    {e_movsb, DF, 0},
    {e_movsd, DF, 0},
    {e_movsw, DF, 0},
    {e_mul, 0, STD},
    {e_neg, 0, STD},
    {e_or, 0, STD},
    {e_outsb, DF, 0},
    {e_outsw, DF, 0},
    {e_outsd, DF, 0},
    {e_popf, 0, ALL},
    // popfd (and popfq) clears RF too.
    {e_popfd, 0, ALL | RF},
    {e_pushf, ALL, 0},
    {e_pushfd, ALL, 0},
    {e_rcl, CF, OF | CF},
    {e_rcr, CF, OF | CF},
    {e_rol, CF, OF | CF},
    {e_ror, CF, OF | CF},
    {e_rsm, 0, ALL | RF},
    {e_sahf, 0, SF | ZF | AF | PF | CF},
    {e_sar, 0, STD},
    {e_shr, 0, STD},
    {e_salc, CF, 0},
    {e_sbb, CF, STD},
    {e_setb, COND, 0},
    {e_setbe, COND, 0},
    {e_setl, COND, 0},
    {e_setle, COND, 0},
    {e_setnb, COND, 0},
    {e_setnbe, COND, 0},
    {e_setnl, COND, 0},
    {e_setnle, COND, 0},
    {e_setno, COND, 0},
    {e_setnp, COND, 0},
    {e_setns, COND, 0},
    {e_setnz, COND, 0},
    {e_seto, COND, 0},
    {e_setp, COND, 0},
    {e_sets, COND, 0},
    {e_setz, COND, 0},
    {e_shld, 0, STD},
    {e_shrd, 0, STD},
    {e_shl_sal, 0, STD},
    {e_stc, 0, CF},
    {e_std, 0, DF},
    {e_sti, 0, IF},
    {e_stosb, DF, 0},
    {e_stosd, DF, 0},
    {e_stosw, DF, 0},
    {e_sub, 0, STD},
    {e_test, 0, STD},
    {e_verr, 0, ZF},
    {e_verw, 0, ZF},
    {e_xadd, 0, STD},
    {e_xor, 0, STD},
    {e_scasb, DF | ZF, STD},
    {e_scasw, DF | ZF, STD},
    {e_scasd, DF | ZF, STD},
    {e_pcmpestri, 0, STD},
    {e_pcmpestrm, 0, STD},
    {e_pcmpistri, 0, STD},
    {e_pcmpistrm, 0, STD},
    {e_popcnt, 0, STD},
    {e_ptest, 0, STD},
    // Bit counts and the bit-manipulation rows: each leaves a defined or undefined value in
    // all six arithmetic flags.
    {e_tzcnt, 0, STD},
    {e_lzcnt, 0, STD},
    {e_andn, 0, STD},
    {e_bextr, 0, STD},
    {e_blsi, 0, STD},
    {e_blsmsk, 0, STD},
    {e_blsr, 0, STD},
    {e_bzhi, 0, STD},
    // CF tells whether a value came; the other five are cleared.
    {e_rdrand, 0, STD},
    // The x87 compares into EFLAGS set ZF, PF and CF and clear the other three.
    {e_fcomi, 0, STD},
    {e_fcomip, 0, STD},
    {e_fucomi, 0, STD},
    {e_fucomip, 0, STD},
    {e_vcomisd, 0, STD},
    {e_vcomiss, 0, STD},
    {e_vucomisd, 0, STD},
    {e_vucomiss, 0, STD},
    // As ptest: ZF and CF from the test, the other four cleared.
    {e_vtestpd, 0, STD},
    {e_vtestps, 0, STD},
    {e_kortestb, 0, STD},
    {e_kortestw, 0, STD},
    {e_kortestd, 0, STD},
    {e_kortestq, 0, STD},
    {e_ktestb, 0, STD},
    {e_ktestw, 0, STD},
    {e_ktestd, 0, STD},
    {e_ktestq, 0, STD},
    // syscall keeps the flags in r11 and clears those its mask names; sysret loads them back
    // from r11; sysenter clears IF and RF.
    {e_syscall, ALL, ALL | RF},
    {e_sysret, 0, ALL | RF},
    {e_sysenter, 0, IF | RF},
    // The VMX instructions report success or failure in the six arithmetic flags.
    {e_vmread, 0, STD},
    {e_vmwrite, 0, STD},
};

// The register forms of 0F 01 share one row for each mandatory prefix; the ModR/M byte tells
// them apart.
struct RegisterFormRow {
    const ia32_entry* row;
    unsigned char modrm;
    unsigned read;
    unsigned written;
};
const RegisterFormRow group10RegisterRows[] = {
    // vmcall, vmlaunch and vmresume leave to the other side, which may change every flag;
    // vmxoff and pconfig report in the arithmetic flags, xtest in ZF (the others cleared).
    {&group10Register, 0xC1, 0, ALL | RF},
    {&group10Register, 0xC2, 0, ALL | RF},
    {&group10Register, 0xC3, 0, ALL | RF},
    {&group10Register, 0xC4, 0, STD},
    {&group10Register, 0xC5, 0, STD},
    {&group10Register, 0xD6, 0, STD},
    // The trust-domain module calls.
    {&group10Register66, 0xCD, 0, STD},
    {&group10Register66, 0xCE, 0, STD},
    {&group10Register66, 0xCF, 0, STD},
    // uiret loads the flags from the stack; testui and the F3 FA form report in CF; the
    // reverse-map and page-validation forms report in all six or all but CF.
    {&group10RegisterF3, 0xEC, 0, STD},
    {&group10RegisterF3, 0xED, 0, CF},
    {&group10RegisterF3, 0xFA, 0, CF},
    {&group10RegisterF3, 0xFE, 0, STD & ~CF},
    {&group10RegisterF3, 0xFF, 0, STD & ~CF},
    {&group10RegisterF2, 0xFE, 0, STD & ~CF},
    {&group10RegisterF2, 0xFF, 0, STD},
};

// The flags of a mask, in the order OF, SF, ZF, AF, PF, CF, TF, IF, DF, NT, RF.
Flags expand(unsigned mask) {
    static const MachRegister order[] = {
        Travex::x86::of, Travex::x86::sf, Travex::x86::zf, Travex::x86::af,
        Travex::x86::pf, Travex::x86::cf, Travex::x86::tf, Travex::x86::if_,
        Travex::x86::df, Travex::x86::nt_, Travex::x86::rf,
    };
    Flags out;
    for (unsigned i = 0; i < sizeof order / sizeof order[0]; ++i)
        if (mask & (1u << i))
            out.push_back(order[i]);
    return out;
}

// The flag facts of the rows without identity, keyed by the row and, for the register forms
// of 0F 01, by the ModR/M byte too. Built once, beside the identity table.
struct RowFacts {
    std::unordered_map<const ia32_entry*, flagInfo> rows;
    // Keyed by the row's prefix column (0 to 3) times 256 plus the ModR/M byte.
    std::unordered_map<unsigned, flagInfo> group10;
};

// The prefix column of a register-form row of 0F 01, or -1 for other rows.
int group10Column(const ia32_entry* row) {
    const ia32_entry* columns[] = {&group10Register, &group10Register66, &group10RegisterF3,
                                   &group10RegisterF2};
    for (int i = 0; i < 4; ++i)
        if (row == columns[i])
            return i;
    return -1;
}

const RowFacts& rowFacts() {
    static const RowFacts* facts = [] {
        auto* f = new RowFacts;
        for (unsigned i = 0; i < rowFlagFactCount; ++i)
            f->rows[rowFlagFacts[i].row] =
                flagInfo(expand(rowFlagFacts[i].read), expand(rowFlagFacts[i].written));
        for (const RegisterFormRow& r : group10RegisterRows)
            f->group10[group10Column(r.row) * 256u + r.modrm] =
                flagInfo(expand(r.read), expand(r.written));
        return f;
    }();
    return *facts;
}

// The facts of a row without identity, or nullptr.
const flagInfo* factsOfRow(const ia32_entry* row, const ia32_locations* loc) {
    const RowFacts& facts = rowFacts();
    int column = group10Column(row);
    if (column >= 0) {
        if (!loc)
            return nullptr;
        auto found = facts.group10.find(column * 256u + loc->modrmByte);
        return found == facts.group10.end() ? nullptr : &found->second;
    }
    auto found = facts.rows.find(row);
    return found == facts.rows.end() ? nullptr : &found->second;
}

} // namespace

void ia32_instruction::initFlagTable(flagTable& table) {
    for (const Row& r : rows)
        table[r.id] = flagInfo(expand(r.read), expand(r.written));
}

const flagTable& ia32_instruction::getFlagTable() {
    // Built once and never freed: liveness may ask from destructors of static objects too.
    static std::once_flag once;
    static flagTable* table = nullptr;
    std::call_once(once, [] {
        auto* t = new flagTable;
        initFlagTable(*t);
        table = t;
    });
    return *table;
}

bool ia32_entry::flagsUsed(flagSet& read, flagSet& written, ia32_locations* loc) const {
    const flagInfo* info = nullptr;
    if (id == No_Entry)
        info = factsOfRow(this, loc);
    if (!info) {
        const flagTable& table = ia32_instruction::getFlagTable();
        auto found = table.find(getID(loc));
        if (found == table.end())
            return false;
        info = &found->second;
    }
    read.insert(info->readFlags.begin(), info->readFlags.end());
    written.insert(info->writtenFlags.begin(), info->writtenFlags.end());
    return true;
}

} // namespace NS_x86

// The x86 flag table: for each instruction identity that touches the status or control
// flags, the flags it reads and the flags it writes.

#include "arch-x86.h"

#include <mutex>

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
    {e_int, 0, TF | NT},
    {e_int3, 0, TF | NT},
    {e_int80, 0, TF | NT},
    {e_into, OF, TF | NT},
    {e_ucomisd, 0, STD},
    {e_ucomiss, 0, STD},
    {e_iret, NT, STD | TF | IF | DF},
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
    {e_popfd, 0, ALL},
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
    const flagTable& table = ia32_instruction::getFlagTable();
    auto found = table.find(getID(loc));
    if (found == table.end())
        return false;
    read.insert(found->second.readFlags.begin(), found->second.readFlags.end());
    written.insert(found->second.writtenFlags.begin(), found->second.writtenFlags.end());
    return true;
}

} // namespace NS_x86

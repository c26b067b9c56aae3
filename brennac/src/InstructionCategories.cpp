// Categories of instruction identities of every architecture.

#include "InstructionCategories.h"

namespace Travex {
namespace Brennac {

InsnCategory entryToCategory(entryID id) {
    switch (id) {
    case e_call:
    case aarch64_op_bl:
    case aarch64_op_blr:
        return cat_call;
    case e_ret_far:
    case e_ret_near:
    case aarch64_op_ret:
        return cat_return;
    // The jcc family, jcxz, jmp, the 0F B8 jump (jmpe), loop, loope and loopn.
    case e_jb: case e_jnae: case e_jbe: case e_jcxz: case e_jl: case e_jle: case e_jmp:
    case e_jmpe: case e_jnb: case e_jae: case e_jnbe: case e_jnl: case e_jnle: case e_jno:
    case e_jnp: case e_jns: case e_jnz: case e_jo: case e_jp: case e_js: case e_jz:
    case e_loop: case e_loope: case e_loopn:
    case power_op_bclr: case power_op_bcctr: case power_op_bc: case power_op_b:
    case aarch64_op_b_cond: case aarch64_op_b_uncond: case aarch64_op_br:
    case aarch64_op_cbnz: case aarch64_op_cbz: case aarch64_op_tbnz: case aarch64_op_tbz:
        return cat_branch;
    // The string compare cmpsd (40) is one; the SSE compare (41) is not.
    case e_cmp: case e_cmppd: case e_cmpps: case e_cmpsb: case e_cmpsd: case e_cmpss:
    case e_cmpsw: case e_cmpxch: case e_cmpxch8b:
        return cat_compare;
    case e_prefetch: case e_prefetchNTA: case e_prefetchT0: case e_prefetchT1:
    case e_prefetchT2: case e_prefetch_w: case e_prefetchw:
        return cat_prefetch;
    case e_sysenter:
        return cat_sysenter;
    case e_syscall:
        return cat_syscall;
    default:
        break;
    }
    // The PowerPC decoder's four compare identities (they have no name in this system).
    switch (static_cast<unsigned>(id)) {
    case 1200: case 1351: case 1395: case 1453:
        return cat_compare;
    default:
        return cat_none;
    }
}

} // namespace Brennac
} // namespace Travex

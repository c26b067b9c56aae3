// The calling convention's argument registers, per address width.
#ifndef TRAVEX_CORE_ABI_H
#define TRAVEX_CORE_ABI_H

#include "MachRegister.h"

#include <map>
#include <vector>

namespace Travex {

class ABI {
public:
    /** The convention of code with addresses of width bytes: x86-64 passes its first six
     *  arguments in rdi, rsi, rdx, rcx, r8, r9; 32-bit x86 passes them all on the stack. */
    static const ABI *getABI(unsigned width) {
        static const ABI abi64({x86_64::rdi, x86_64::rsi, x86_64::rdx, x86_64::rcx, x86_64::r8,
                                x86_64::r9});
        static const ABI abi32({});
        return width == 8 ? &abi64 : &abi32;
    }
    const std::vector<MachRegister> &getParameterRegisters() const { return params_; }
    /** Each parameter register's argument position. */
    const std::map<MachRegister, int> &getIndexMap() const { return index_; }

private:
    explicit ABI(std::vector<MachRegister> params) : params_(std::move(params)) {
        for (std::size_t i = 0; i < params_.size(); ++i) index_[params_[i]] = static_cast<int>(i);
    }
    std::vector<MachRegister> params_;
    std::map<MachRegister, int> index_;
};

} // namespace Travex

#endif

// The symbol lookups that name the function holding an address.
#ifndef DRUMMEL_SYMLOOKUP_H
#define DRUMMEL_SYMLOOKUP_H

#include "Address.h"

#include <string>

namespace Travex {
namespace Drummel {

class ProcessState;
class Walker;

class SymbolLookup {
    friend class Walker;

public:
    explicit SymbolLookup(std::string exec_name = "");
    virtual ~SymbolLookup();
    virtual bool lookupAtAddr(Address addr, std::string &out_name, void *&out_value) = 0;
    /** The walker that owns the lookup; it must be set. */
    virtual Walker *getWalker();
    virtual ProcessState *getProcessState();

protected:
    Walker *walker;
    std::string executable_path;
};

/** The lookup through the process's library tracker and each library's symbol reader. */
class SymDefaultLookup : public SymbolLookup {
public:
    explicit SymDefaultLookup(std::string exec_name);
    ~SymDefaultLookup() override;
    bool lookupAtAddr(Address addr, std::string &out_name, void *&out_value) override;
};

/** The lookup through the symbol-table library, which is not part of this toolkit: making one
 *  is a violated precondition. */
class DrmSymtab : public SymbolLookup {
public:
    explicit DrmSymtab(std::string exec_name);
    ~DrmSymtab() override;
    bool lookupAtAddr(Address addr, std::string &out_name, void *&out_value) override;
};

} // namespace Drummel
} // namespace Travex

#endif

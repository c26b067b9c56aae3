// One callable per architecture code, for the stand-ins whose work a caller may replace for
// one architecture: the decoder implementations, and the assignments and expansion trees of
// an architecture that has no rules here.
//
// Not locked: install before the work that reads the table starts, and restore afterwards.
// Its owners keep it in a static that is never freed, as the stand-ins are reached from
// destructors of static objects.
#ifndef TRAVEX_CORE_ARCHITECTURETABLE_H
#define TRAVEX_CORE_ARCHITECTURETABLE_H

#include "Architecture.h"

#include <map>
#include <utility>

namespace Travex {

template <class F>
class ArchitectureTable {
public:
    /** Installs f for a (an empty f removes what is there) and returns the one it replaces. */
    F set(Architecture a, F f) {
        F old;
        auto found = table_.find(a);
        if (found != table_.end()) {
            old = std::move(found->second);
            table_.erase(found);
        }
        if (f)
            table_[a] = std::move(f);
        return old;
    }

    /** What is installed for a; null when nothing is. */
    const F *find(Architecture a) const {
        auto found = table_.find(a);
        return found == table_.end() ? nullptr : &found->second;
    }

private:
    std::map<Architecture, F> table_;
};

} // namespace Travex

#endif

#include "StackAnalysis.h"

#include <mutex>

namespace Travex {

namespace {
std::mutex tablesLock;
std::map<const Varnel::Function *, const StackAnalysis::Table *> &tables() {
    static auto *t = new std::map<const Varnel::Function *, const StackAnalysis::Table *>;
    return *t;
}
} // namespace

StackAnalysis::StackAnalysis(const Varnel::Function *f) : table_(nullptr) {
    std::lock_guard<std::mutex> g(tablesLock);
    auto it = tables().find(f);
    if (it != tables().end()) table_ = it->second;
}

void StackAnalysis::useTable(const Varnel::Function *f, const Table *t) {
    std::lock_guard<std::mutex> g(tablesLock);
    if (t) tables()[f] = t;
    else tables().erase(f);
}

StackAnalysis::DefHeightMap StackAnalysis::findDefHeightPairs(Varnel::Block *, Address addr) const {
    if (!table_) return {};
    auto it = table_->at.find(addr);
    return it == table_->at.end() ? DefHeightMap() : it->second;
}

StackAnalysis::DefHeightSet StackAnalysis::findDefHeight(Varnel::Block *b, Address addr,
                                                         const Absloc &loc) const {
    DefHeightMap m = findDefHeightPairs(b, addr);
    auto it = m.find(loc);
    return it == m.end() ? DefHeightSet() : it->second;
}

namespace {
StackAnalysis::Height joined(const StackAnalysis::DefHeightSet &s) {
    if (s.empty()) return StackAnalysis::Height::top();
    StackAnalysis::Height h = s.begin()->height;
    for (const auto &d : s)
        if (d.height != h) return StackAnalysis::Height::top();
    return h;
}
} // namespace

StackAnalysis::Height StackAnalysis::find(Varnel::Block *b, Address addr, const Absloc &loc) const {
    return joined(findDefHeight(b, addr, loc));
}

StackAnalysis::Height StackAnalysis::findSP(Varnel::Block *b, Address addr) const {
    DefHeightMap m = findDefHeightPairs(b, addr);
    for (MachRegister sp : {x86_64::rsp, x86::esp}) {
        auto it = m.find(Absloc(sp));
        if (it != m.end()) return joined(it->second);
    }
    return Height::top();
}

std::map<Absloc, StackAnalysis::Height> StackAnalysis::findDefinedHeights(Varnel::Block *b,
                                                                         Address addr) const {
    std::map<Absloc, Height> out;
    for (const auto &e : findDefHeightPairs(b, addr)) out[e.first] = joined(e.second);
    return out;
}

} // namespace Travex

#include "CFG.h"
#include "Instrumenter.h"
#include "OffsetVector.h"
#include "StackAccess.h"
#include "StackLocation.h"
#include "StackMod.h"

using Travex::StackAccess;
using Travex::StackLocation;
using Travex::StackMod;
typedef Travex::StackAnalysis::Height Height;

namespace {

bool sameLocation(const StackLocation *a, const StackLocation *b) {
    return a->isNull == b->isNull && a->isStackMemory == b->isStackMemory && a->off == b->off &&
           a->size == b->size && a->type == b->type && a->reg == b->reg;
}

// Where a modification puts a slot [off, off + size): an insertion pushes the slots wholly below
// its end further down, a removal pulls those wholly below its start up, a move carries those
// wholly inside its source. A slot that a boundary cuts stays where it is.
std::int64_t displaced(const StackMod *mod, std::int64_t off, int size) {
    switch (mod->type()) {
    case StackMod::INSERT: {
        auto *m = static_cast<const Travex::Insert *>(mod);
        return off + size <= m->high() ? off - m->size() : off;
    }
    case StackMod::REMOVE: {
        auto *m = static_cast<const Travex::Remove *>(mod);
        return off + size <= m->low() ? off + m->size() : off;
    }
    case StackMod::MOVE: {
        auto *m = static_cast<const Travex::Move *>(mod);
        return off >= m->srcLow() && off + size <= m->srcHigh() ? off + (m->destLow() - m->srcLow()) : off;
    }
    default:
        return off;
    }
}

} // namespace

StackLocation *TMap::findInMap(const StackLocation *loc) const {
    for (const auto &e : *this)
        if (sameLocation(e.first, loc))
            return e.second;
    return nullptr;
}

std::set<StackLocation *> TMap::objects() const {
    std::set<StackLocation *> out;
    for (const auto &e : *this) {
        out.insert(e.first);
        out.insert(e.second);
    }
    return out;
}

func_instance::~func_instance() {
    releaseStackMod();
    if (tMap) {
        for (StackLocation *l : tMap->objects())
            delete l;
        delete tMap;
    }
    for (StackMod *m : adopted_)
        delete m;
}

void func_instance::createOffsetVector() {
    ++createOffsetVectorCalls;
    releaseStackMod();
    offVec = new Travex::OffsetVector;
    offsetVectorBuilt = true;
    bool valid = parsed_ && !forceInvalidOffsetVector;
    auto place = [&](Height start, int size, StackAccess::StackAccessType type) {
        StackLocation *found = nullptr;
        if (offVec->find(start, found))
            return;
        vectorLocations_.push_back(new StackLocation(start, size, type));
        offVec->insert(start, Height(start.height() + size), vectorLocations_.back(), false);
    };
    // The variables the debug information names first, so that an access inside one of them
    // belongs to it.
    for (auto *vs : {&params, &vars})
        for (Travex::Quillet::localVar *v : *vs)
            place(Height(v->offset), v->size,
                  vs == &params ? StackAccess::DEBUGINFO_PARAM : StackAccess::DEBUGINFO_LOCAL);
    if (!parsed_) {
        offsetVectorValid = false;
        return;
    }
    for (Travex::Varnel::Block *b : parsed_->blocks()) {
        std::map<Travex::Address, Travex::Brennac::Instruction> insns;
        b->getInsns(insns);
        for (const auto &i : insns) {
            Accesses found;
            std::set<Travex::Address> exclude;
            if (!Travex::getAccesses(parsed_, b, i.first, i.second, &found, exclude))
                valid = false;
            for (const auto &r : found)
                for (StackAccess *a : r.second)
                    place(a->readHeight, Travex::getAccessSize(i.second), a->type);
            if (!found.empty())
                accesses_[i.first] = found;
        }
    }
    offsetVectorValid = valid;
}

func_instance::Accesses *func_instance::getAccesses(Travex::Address a) {
    auto i = accesses_.find(a);
    return i == accesses_.end() ? nullptr : &i->second;
}

void func_instance::addMod(StackMod *mod, TMap *m) {
    addModLog.push_back(mod);
    applied.insert(mod);
    for (StackLocation *l : vectorLocations_) {
        StackLocation *now = m->findInMap(l);
        const StackLocation *base = now ? now : l;
        std::int64_t off = displaced(mod, base->off.height(), base->size);
        if (off == base->off.height())
            continue;
        auto *moved = new StackLocation(Height(off), base->size, base->type);
        if (now) {
            for (auto &e : *m)
                if (e.second == now)
                    e.second = moved;
            // A location made for this map alone (not for the installed one) is replaced.
            if (!tMap || !tMap->objects().count(now))
                delete now;
        } else {
            (*m)[new StackLocation(*l)] = moved;
        }
    }
}

void func_instance::removeMod(StackMod *mod) {
    removeModLog.push_back(mod);
    applied.erase(mod);
}

bool func_instance::randomize(TMap *m, bool seeded, int seed) {
    randomizeLog.push_back(RandomizeCall{m, seeded, seed});
    if (randomizeAnswer)
        randomized = true;
    return randomizeAnswer;
}

void func_instance::freeStackMod() {
    ++freeStackModCalls;
    releaseStackMod();
}

void func_instance::releaseStackMod() {
    delete offVec;
    offVec = nullptr;
    for (auto &a : accesses_)
        for (auto &r : a.second)
            for (StackAccess *s : r.second)
                delete s;
    accesses_.clear();
    for (StackLocation *l : vectorLocations_)
        delete l;
    vectorLocations_.clear();
    offsetVectorBuilt = false;
    offsetVectorValid = false;
}

void func_instance::adoptStackMod(StackMod *mod) { adopted_.push_back(mod); }

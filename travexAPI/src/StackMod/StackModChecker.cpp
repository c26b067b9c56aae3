/*
 * Decides whether a set of stack modifications can be applied to one function and, if so,
 * generates and installs the snippets. addModsInternal drives this: it pairs entry changes with
 * exit ones, folds them into range maps, pads for alignment, checks how the stack grows along the
 * paths to the exits, then inserts snippets while recording the new layout in a working copy of
 * the location map. The function's recorded accesses are tested against that copy. Either the copy
 * replaces the installed map, or snippets and registrations are taken back. Block heights and
 * growthUnsafe outlive a call and are reused by the next one.
 */
#include "StackModChecker.h"

#include "CFG.h"
#include "Instrumenter.h"
#include "OffsetVector.h"
#include "StackLocation.h"
#include "StackModExpr.h"
#include "stackmodsDebug.h"

#include <algorithm>
#include <memory>

namespace Travex {

using Varnel::Block;
using Varnel::Edge;

namespace {

// Instrumentation timing and order codes handed to the address space.
constexpr int callPreInsn = 0;
constexpr int callPostInsn = 1;
constexpr int orderFirstAtPoint = 0;
constexpr int orderLastAtPoint = 1;

// Both ends are excluded, so a boundary that only touches a range does not split it. For the range
// [-24, -8), -16 is inside, while -24 and -8 are not.
bool strictlyInside(long v, long start, long end) { return start < v && v < end; }

// Edges that stay inside the function and neither call nor return.
bool isIntraprocedural(const Edge *e) {
    return !e->interproc() && !e->sinkEdge() && e->type() != Varnel::CALL && e->type() != Varnel::RET;
}

// Deletes the locations that from holds and keep does not.
void deleteLocationsNotIn(const TMap *from, const TMap *keep) {
    if (!from)
        return;
    // Two maps can point to the same location objects, so whatever keep still holds must survive.
    // With keep null this set stays empty and all of from's locations are deleted.
    std::set<StackLocation *> kept;
    if (keep)
        kept = keep->objects();
    for (StackLocation *l : from->objects())
        if (!kept.count(l))
            delete l;
}

} // namespace

StackModChecker::~StackModChecker() {
    // The height vectors are allocated in processBlock and owned by this map, so they are freed
    // here.
    for (auto &b : blockHeights)
        delete b.second;
    blockHeights.clear();
    normalRanges.clear();
    cleanupRanges.clear();
}

Varnel::Function *StackModChecker::parsed() const { return funcInstance->ifunc(); }

std::string StackModChecker::getName() const { return parsed()->name(); }

// While a set is being generated this yields the working copy, so the safety check sees the
// positions that the set would bring about and not the installed ones.
TMap *StackModChecker::locationMap() const { return working_ ? working_ : funcInstance->getTMap(); }

// The list mixes the caller's modifications with those created by the checker. Members of mods are
// skipped because the caller keeps them; the rest are either handed to funcInstance or deleted, so
// the list's own pointers must not be used afterwards.
void StackModChecker::releaseOwn(const std::vector<StackMod *> &list, const std::set<StackMod *> &mods,
                                 bool keepRegistered) {
    for (StackMod *m : list) {
        if (mods.count(m))
            continue;
        // A NORMAL modification may be registered with funcInstance, which then has to keep it
        // alive. The CLEANUP partners only served to generate exit snippets and can go.
        if (keepRegistered && m->order() == StackMod::NORMAL)
            funcInstance->adoptStackMod(m);
        else
            delete m;
    }
}

// Returns true only when the whole set has been installed; one failing member rejects all of them.
// The set is a copy, but its pointers are the caller's: they are not deleted here on either
// result, though a CANARY among them has its range filled in by init.
bool StackModChecker::addModsInternal(std::set<StackMod *> mods) {
    Varnel::Function *pf = parsed();
    Architecture arch = pf->isrc()->codeArchitecture();
    if (arch != Arch_x86 && arch != Arch_x86_64) {
        stackmods_printf_int("Stack modifications only implemented for x86 and x86_64!\n");
        return false;
    }
    if (!funcInstance->proc()->edit()) {
        stackmods_printf_int("Stack modifications only implemented for binary rewriting mode\n");
        return false;
    }
    if (funcInstance->isRandomized()) {
        stackmods_printf_int("RANDOMIZE has already been applied to this function; additional modifications not allowed\n");
        return false;
    }

    stackmods_printf_int("addMods called with:\n");
    for (StackMod *m : mods)
        stackmods_printf_int("\t %s\n", m->format().c_str());

    // Parameters and variables are registered only when no offset vector exists yet, and they must
    // all be added before createOffsetVector is called to build one.
    if (!funcInstance->hasOffsetVector()) {
        for (Quorin_localVar *p : *function->getParams())
            if (p)
                funcInstance->addParam(p->getSymtabVar());
        for (Quorin_localVar *v : *function->getVars())
            if (v)
                funcInstance->addVar(v->getSymtabVar());
        funcInstance->createOffsetVector();
    }
    if (!funcInstance->hasValidOffsetVector()) {
        stackmods_printf_int("Function %s cannot be modified, addMods returning false\n", getName().c_str());
        funcInstance->freeStackMod();
        return false;
    }

    // Pairing and admission.
    std::vector<StackMod *> list;
    // For use before any snippet is inserted: there is nothing to undo in the function yet, so it
    // is enough to delete the modifications made here and free the analysis state. Later failures
    // need the longer rollback at the end.
    auto refuse = [&] {
        releaseOwn(list, mods, false);
        funcInstance->freeStackMod();
        return false;
    };
    bool growthCheckNeeded = false;
    for (auto i = mods.begin(); i != mods.end(); ++i) {
        StackMod *m = *i;
        stackmods_printf_int("Checking paired modifications for %s\n", m->format().c_str());
        switch (m->type()) {
        case StackMod::INSERT:
        case StackMod::REMOVE: {
            auto *r = static_cast<RangeMod *>(m);
            // What is done on entry has to be reversed on the way out, so an INSERT of [-24, -8)
            // gets a CLEANUP REMOVE of [-24, -8), and a REMOVE gets a CLEANUP INSERT over the same
            // range.
            StackMod *pair = m->type() == StackMod::INSERT
                                 ? static_cast<StackMod *>(new Remove(StackMod::CLEANUP, r->low(), r->high()))
                                 : static_cast<StackMod *>(new Insert(StackMod::CLEANUP, r->low(), r->high()));
            stackmods_printf_int("\t Adding paired %s\n", pair->format().c_str());
            list.push_back(pair);
            growthCheckNeeded = true;
            break;
        }
        // A MOVE leaves the frame size as it was, so it needs no partner at the exits, but it
        // still depends on the stack having a simple shape.
        case StackMod::MOVE:
            growthCheckNeeded = true;
            break;
        case StackMod::CANARY: {
            auto *c = static_cast<Canary *>(m);
            // The slot is 4 bytes on x86 and 32 on x86_64. The latter equals the alignment used
            // below, so a canary that stands alone there needs no padding: 32 % 32 is 0.
            if (arch == Arch_x86)
                c->init(-8, -4);
            else
                c->init(-40, -8);
            // Looking only at later members is enough, since the first CANARY that the outer loop
            // reaches will see any other one behind it.
            for (auto j = std::next(i); j != mods.end(); ++j)
                if ((*j)->type() == StackMod::CANARY) {
                    stackmods_printf_int("Found 2 CANARY modifications, not allowed\n");
                    return refuse();
                }
            if (funcInstance->hasCanary()) {
                stackmods_printf_int("Found existing CANARY modification, not allowed\n");
                return refuse();
            }
            break;
        }
        case StackMod::RANDOMIZE:
            // Randomizing rearranges the whole frame, so it must be the only member of its set and
            // the first change to the function. The check at the top of this method likewise
            // refuses anything that comes after it.
            if (mods.size() != 1 || funcInstance->getModsApplied()) {
                stackmods_printf_int("Found RANDOMIZE with other modifications, not allowed\n");
                return refuse();
            }
            break;
        default:
            stackmods_printf_int("addMods called with unknown stack modification type, returning false\n");
            return refuse();
        }
    }
    // Snippets are generated in list order. The CLEANUP partners are already in front, the canary
    // follows them, and the remaining members come last. The set is sorted by pointer value, so
    // the order among those says nothing about the caller's wishes.
    for (auto i = mods.rbegin(); i != mods.rend(); ++i)
        if ((*i)->type() == StackMod::CANARY) {
            list.push_back(*i);
            break;
        }
    for (auto i = mods.rbegin(); i != mods.rend(); ++i)
        if ((*i)->type() != StackMod::CANARY)
            list.push_back(*i);

    for (std::size_t i = 0; i < list.size(); ++i)
        if (!accumulateStackRanges(list[i]))
            return refuse();
    // With an alignment of 1 each remainder is 0, so x86 never gets padding; on x86_64 each
    // contiguous run is brought to a multiple of 32 bytes.
    int alignment = arch == Arch_x86_64 ? 32 : 1;
    // The NORMAL call must come first: it fills normalPadding_, from which the CLEANUP call builds
    // the matching removals.
    if (!alignStackRanges(alignment, StackMod::NORMAL, list) || !alignStackRanges(alignment, StackMod::CLEANUP, list))
        return refuse();

    stackmods_printf_int("final set of modifications:\n");
    for (StackMod *m : list)
        stackmods_printf_int("\t %s\n", m->format().c_str());

    StackAnalysis sa(pf);
    // growthUnsafe is remembered, so once the stack's shape has been rejected, later sets with an
    // INSERT, REMOVE or MOVE are refused without repeating the path search. CANARY and RANDOMIZE
    // do not depend on this check.
    if (growthCheckNeeded && (growthUnsafe || !checkStackGrowth(sa))) {
        growthUnsafe = true;
        stackmods_printf_int("Found that the stack grows and shrinks multiple times in this function; INSERT,REMOVE,MOVE disallowed\n");
        return refuse();
    }

    // Generation, against a working copy of the location map.
    TMap *installed = funcInstance->getTMap();
    // Changes go to a copy so that a failure can drop them and leave the installed map as it was.
    // A function with no map yet starts from an empty one.
    std::unique_ptr<TMap> working(installed ? new TMap(*installed) : new TMap);
    working_ = working.get();
    Quorin_addressSpace *as = function->getAddSpace();
    std::vector<QuorinSnippetHandle *> handles;
    bool error = false;
    StackMod *canaryRecord = nullptr;
    // Inserts at one point; a failure is an error of the set.
    auto insert = [&](const Quorin_snippet &s, Quorin_point *p, int timing, int order) {
        // A negative timing selects the overload without a timing argument, which leaves that
        // choice to the library.
        QuorinSnippetHandle *h = timing < 0 ? as->insertSnippet(s, *p, order) : as->insertSnippet(s, *p, timing, order);
        if (!h) {
            stackmods_printf_int("\t\t insertSnippet failed\n");
            error = true;
            return false;
        }
        // The handles are kept because the rollback needs them to delete each snippet inserted so
        // far.
        handles.push_back(h);
        return true;
    };
    // The function's first entry point, where a modification of the whole frame goes; a
    // function without one is an error of the set (null).
    auto entryPoint = [&](const char *what) -> Quorin_point * {
        std::vector<Quorin_point *> *entry = function->findPoint(Quorin_function::entryPoints);
        if (!entry || entry->empty()) {
            error = true;
            return nullptr;
        }
        stackmods_printf_int("\t Generating %s at function entry (0x%lx)\n", what,
                             static_cast<unsigned long>((*entry)[0]->getAddress()));
        return (*entry)[0];
    };
    for (StackMod *m : list) {
        stackmods_printf_int("Generating snippet for %s\n", m->format().c_str());
        switch (m->type()) {
        case StackMod::INSERT:
        case StackMod::REMOVE: {
            auto *r = static_cast<RangeMod *>(m);
            std::vector<Quorin_point *> points;
            long disp = 0;
            if (!findInsertOrRemovePoints(sa, m, points, disp)) {
                stackmods_printf_int("\t findInsertOrRemovePoints failed\n");
                error = true;
                break;
            }
            for (Quorin_point *p : points) {
                unsigned long at = static_cast<unsigned long>(p->getAddress());
                if (m->type() == StackMod::INSERT) {
                    Quorin_stackInsertExpr s(r->size());
                    stackmods_printf_int("\t Generating INSERT of size %d at 0x%lx\n", r->size(), at);
                    // This break leaves only the loop over points. The error flag set by insert is
                    // what later turns the whole set down, so the code that follows may still
                    // register the modification; the rollback removes it again.
                    if (!insert(s, p, callPreInsn, orderLastAtPoint))
                        break;
                } else {
                    Quorin_stackRemoveExpr s(r->size());
                    stackmods_printf_int("\t Generating REMOVE of size %d at 0x%lx\n", r->size(), at);
                    if (!insert(s, p, -1, orderFirstAtPoint))
                        break;
                }
            }
            // Only the entry side describes the frame as the function body sees it. The CLEANUP
            // partner just restores the stack before leaving, so it must not shift any location in
            // the map.
            if (m->order() == StackMod::NORMAL)
                funcInstance->addMod(m, working.get());
            break;
        }
        case StackMod::MOVE: {
            Quorin_point *at = entryPoint("MOVE");
            if (!at)
                break;
            Quorin_stackMoveExpr s;
            if (insert(s, at, -1, orderFirstAtPoint) && m->order() == StackMod::NORMAL)
                funcInstance->addMod(m, working.get());
            break;
        }
        case StackMod::CANARY: {
            auto *c = static_cast<Canary *>(m);
            std::vector<Quorin_point *> insertPoints, checkPoints;
            if (!findCanaryPoints(insertPoints, checkPoints)) {
                error = true;
                break;
            }
            // When the single entry point and the single check point share an address, the canary
            // is skipped without raising an error: no snippet is inserted and nothing is recorded
            // for it.
            if (insertPoints.size() == 1 && checkPoints.size() == 1 &&
                insertPoints[0]->getAddress() == checkPoints[0]->getAddress())
                break;
            // A failure function supplied by the caller wins. Otherwise the objects of the image
            // are searched in turn and the first match for __stack_chk_fail is used.
            Quorin_function *failFunc = c->failFunc();
            if (!failFunc) {
                std::vector<Quorin_object *> objects;
                if (Quorin_image *image = as->getImage())
                    image->getObjects(objects);
                if (objects.empty())
                    stackmods_printf_int("findCanaryFailureFunction: could not find any Quorin_objects\n");
                for (Quorin_object *o : objects) {
                    std::vector<Quorin_function *> found;
                    o->findFunction("__stack_chk_fail", found, false, true, false, false);
                    if (!found.empty()) {
                        failFunc = found[0];
                        break;
                    }
                }
            }
            // Without a function to call on failure no check can be generated.
            if (!failFunc) {
                error = true;
                break;
            }
            for (Quorin_point *p : checkPoints) {
                stackmods_printf_int("\t Generating CANARY CHECK at 0x%lx\n", static_cast<unsigned long>(p->getAddress()));
                Quorin_canaryCheckExpr s(failFunc, false, 0);
                if (!insert(s, p, callPostInsn, orderFirstAtPoint))
                    break;
            }
            for (Quorin_point *p : insertPoints) {
                Quorin_canaryExpr s;
                stackmods_printf_int("\t Generating CANARY at 0x%lx\n", static_cast<unsigned long>(p->getAddress()));
                if (!insert(s, p, callPreInsn, orderFirstAtPoint))
                    break;
            }
            // The canary is recorded as a plain INSERT over its slot, because isAccessSafe
            // understands only INSERT, REMOVE and MOVE and would reject a CANARY as an unknown
            // type.
            canaryRecord = new Insert(c->low(), c->high());
            funcInstance->addMod(canaryRecord, working.get());
            funcInstance->setCanary(true);
            break;
        }
        case StackMod::RANDOMIZE: {
            auto *rnd = static_cast<Randomize *>(m);
            Quorin_stackRandomizeExpr s;
            Quorin_point *at = entryPoint("RANDOMIZE");
            if (!at || !insert(s, at, -1, orderFirstAtPoint))
                break;
            // An unseeded request passes -1 in place of a seed. A false result counts as an error,
            // so the snippet that has just been inserted is withdrawn as well.
            if (funcInstance->randomize(working.get(), rnd->isSeeded(), rnd->isSeeded() ? rnd->seed() : -1)) {
                stackmods_printf_int("Function %s randomized\n", getName().c_str());
            } else {
                stackmods_printf_int("Function %s notrandom\n", getName().c_str());
                error = true;
            }
            break;
        }
        default:
            error = true;
        }
    }
    // Appending waits until the generation loop is over, as push_back during a range-for over the
    // same vector could invalidate its iterators. Once in the list, the record is covered by
    // removeMod and releaseOwn like the others.
    if (canaryRecord)
        list.push_back(canaryRecord);

    bool safe = false;
    if (error) {
        stackmods_printf_int("One or more modifications were not successfully added. All modifications from the current set will be removed.\n");
    } else if (!(safe = areModificationsSafe())) {
        stackmods_printf_int("Modifications are not safe. Will not be added.\n");
        stackmods_printf_int("One or more modifications were not successfully added. All modifications from the current set will be removed.\n");
    }
    // This must follow the safety check, which reads the new positions through locationMap().
    // Clearing it on both paths also keeps it from pointing at a map that is about to be handed
    // over or destroyed.
    working_ = nullptr;
    if (safe) {
        // The old map's locations that the new one no longer holds go with it (the two share the
        // ones this set did not move).
        funcInstance->replaceTMap(working.release());
        // The new map has to be in place already, since it decides which of the old locations are
        // still in use. The old map object itself is deleted only after its contents have been
        // compared.
        deleteLocationsNotIn(installed, funcInstance->getTMap());
        delete installed;
        funcInstance->freeStackMod();
        funcInstance->setModsApplied(true);
        // This comes last because the pointers in the list may be deleted by it. The checker's own
        // NORMAL modifications, such as padding and the canary record, pass to funcInstance.
        releaseOwn(list, mods, true);
        return true;
    }

    // Rollback: snippets are taken out first, then registrations, then the locations that only the
    // working copy holds. A snippet that cannot be deleted is reported, and the remaining steps
    // still run.
    for (QuorinSnippetHandle *h : handles)
        if (!as->deleteSnippet(h))
            stackmods_printf_int("deleteSnippet failed; this is odd.\n");
    for (StackMod *m : list)
        funcInstance->removeMod(m);
    funcInstance->freeStackMod();
    // The roles are swapped compared with the success path: here the installed map is the one that
    // stays. The working map object is freed by its unique_ptr on return.
    deleteLocationsNotIn(working.get(), installed);
    releaseOwn(list, mods, false);
    return false;
}

bool StackModChecker::accumulateStackRanges(StackMod *mod) {
    switch (mod->type()) {
    case StackMod::MOVE: {
        auto *m = static_cast<Move *>(mod);
        // A MOVE counts as an insertion at its destination and a removal at its source. The order
        // matters when they overlap: moving [-16, -8) to [-12, -4) first stores INSERT [-12, -4),
        // then REMOVE [-16, -8) cuts that down to INSERT [-8, -4).
        accumulateRange(StackMod::NORMAL, m->destLow(), m->destHigh(), StackMod::INSERT);
        accumulateRange(StackMod::NORMAL, m->srcLow(), m->srcHigh(), StackMod::REMOVE);
        return true;
    }
    case StackMod::CANARY: {
        auto *c = static_cast<Canary *>(mod);
        accumulateRange(StackMod::NORMAL, c->low(), c->high(), StackMod::INSERT);
        return true;
    }
    // No fixed byte range belongs to a RANDOMIZE, so it is accepted without touching the range
    // maps.
    case StackMod::RANDOMIZE:
        return true;
    case StackMod::INSERT:
    case StackMod::REMOVE: {
        auto *r = static_cast<RangeMod *>(mod);
        accumulateRange(mod->order(), r->low(), r->high(), mod->type());
        return true;
    }
    }
    return false;
}

// The new range [b, c) of kind t joins every range of its kind that it overlaps or touches, and
// takes its bytes out of the ranges of the other kind that it overlaps.
void StackModChecker::accumulateRange(StackMod::MOrder order, int b, int c, StackMod::MType t) {
    // Empty and inverted ranges are dropped, which keeps zero-length entries out of the maps.
    if (b >= c)
        return;
    rangeMap &m = order == StackMod::NORMAL ? normalRanges : cleanupRanges;
    int lo = b, hi = c;
    // Changes are collected here and applied after the loop, since erasing the current entry would
    // invalidate the iterator that the loop stands on.
    std::vector<int> erased;
    std::vector<std::pair<int, std::pair<int, StackMod::MType>>> pieces;
    for (const auto &r : m) {
        int e = r.first, f = r.second.first;
        StackMod::MType d = r.second.second;
        if (d == t) {
            // The comparisons include equality so that neighbours merge: with INSERT [-24, -16)
            // stored, a new INSERT [-16, -8) gives one INSERT [-24, -8).
            if (e <= c && b <= f) {
                lo = std::min(lo, e);
                hi = std::max(hi, f);
                erased.push_back(e);
            }
        } else if (e < c && b < f) {
            // Here the comparisons are strict, so ranges of different kinds may touch and stay
            // separate. A stored REMOVE [-32, -8) hit by a new INSERT [-24, -16) leaves the pieces
            // REMOVE [-32, -24) and REMOVE [-16, -8).
            erased.push_back(e);
            if (e < b)
                pieces.push_back({e, {b, d}});
            if (c < f)
                pieces.push_back({c, {f, d}});
        }
    }
    // Erasing must precede inserting: a left-hand piece reuses the key of the range it came from,
    // and map::insert does nothing when the key is already present.
    for (int e : erased)
        m.erase(e);
    for (const auto &p : pieces)
        m.insert(p);
    m[lo] = {hi, t};
}

// On return last is the final member of the run, not one past it. The run starts at first, which
// must be a valid entry, and continues while each range begins exactly where the one before ends,
// whatever their kinds.
void StackModChecker::findContiguousRange(const rangeMap &m, rangeMap::const_iterator first,
                                          rangeMap::const_iterator &last) const {
    last = first;
    for (auto next = std::next(first); next != m.end() && next->first == last->second.first; ++next)
        last = next;
}

bool StackModChecker::alignStackRanges(int alignment, StackMod::MOrder order, std::vector<StackMod *> &mods) {
    if (order == StackMod::CLEANUP) {
        // The exits take away exactly what the entry padded.
        for (const auto &p : normalPadding_)
            mods.insert(mods.begin(), new Remove(StackMod::CLEANUP, p.first, p.second));
        return true;
    }
    if (order != StackMod::NORMAL)
        return false;
    // Padding left from an earlier call must not be removed again at the exits for this set.
    normalPadding_.clear();
    for (auto i = normalRanges.cbegin(); i != normalRanges.cend();) {
        rangeMap::const_iterator last;
        findContiguousRange(normalRanges, i, last);
        int net = 0;
        for (auto j = i;; ++j) {
            net += j->second.first - j->first;
            if (j == last)
                break;
        }
        int r = net % alignment;
        if (r != 0) {
            // The padding fills the run up to the next multiple and sits at its upper end. For an
            // inserted run [-40, -20) and an alignment of 32, the remainder is 20, so 12 bytes are
            // added as INSERT [-32, -20).
            int p = alignment - r;
            int e = last->second.first;
            mods.push_back(new Insert(StackMod::NORMAL, e - p, e));
            normalPadding_.push_back({e - p, e});
        }
        i = std::next(last);
    }
    return true;
}

// Heights are gathered for all blocks first, because both the loop below and checkPath look them
// up. The costly path search runs only if some block other than the entry and the exits changes
// the stack height; those are expected to set up and tear down the frame.
bool StackModChecker::checkStackGrowth(const StackAnalysis &sa) {
    Varnel::Function *pf = parsed();
    for (Block *b : pf->blocks())
        processBlock(sa, b);
    std::vector<Block *> exits = pf->exitBlocks();
    std::set<Block *> exitSet(exits.begin(), exits.end());
    bool pathCheckNeeded = false;
    for (Block *b : pf->blocks()) {
        if (b == pf->entry() || exitSet.count(b))
            continue;
        auto h = blockHeights.find(b);
        if (h == blockHeights.end())
            return false;
        if (h->second->size() > 1)
            pathCheckNeeded = true;
    }
    return !pathCheckNeeded || checkAllPaths(sa);
}

// Stores the sequence of stack heights in a block with consecutive repeats removed, so -8, -8,
// -16, -16, -8 becomes -8, -16, -8. The block's start is always included, hence the vector is
// never empty. A block measured before is not measured again.
void StackModChecker::processBlock(const StackAnalysis &sa, Block *b) {
    if (blockHeights.count(b))
        return;
    auto *heights = new std::vector<Height>;
    heights->push_back(sa.findSP(b, b->start()));
    for (Address a : b->insnAddrs()) {
        Height h = sa.findSP(b, a);
        if (h != heights->back())
            heights->push_back(h);
    }
    blockHeights[b] = heights;
}

// Tries the paths from the entry to the exits within a budget of block visits. Running out of
// budget gives false, so a function too complex to verify is treated like one with an unsuitable
// stack. Without an entry block there is no path to object to.
bool StackModChecker::checkAllPaths(const StackAnalysis &sa) {
    Varnel::Function *pf = parsed();
    if (!pf->entry())
        return true;
    std::vector<Block *> exits = pf->exitBlocks();
    std::set<Block *> exitSet(exits.begin(), exits.end());
    std::set<Block *> onPath;
    std::vector<Block *> path;
    visits_ = 0;
    bool ok = checkAllPathsInternal(pf->entry(), onPath, path, exitSet, sa);
    if (visits_ > pathVisitBudget)
        stackmods_printf_int("\t checkAllPaths gave up after %zu block visits; the stack's shape is taken as unsafe\n",
                             pathVisitBudget);
    return ok;
}

bool StackModChecker::checkAllPathsInternal(Block *b, std::set<Block *> &onPath, std::vector<Block *> &path,
                                            const std::set<Block *> &exitBlocks, const StackAnalysis &sa) {
    // Every call is counted, repeated visits included, because the number of paths can double at
    // each branch: twenty if/else diamonds in a row already give about a million.
    if (++visits_ > pathVisitBudget)
        return false;
    // Coming back to a block on the current path closes a loop. The walk stops there without an
    // objection, which keeps the recursion finite and each path free of repeated blocks.
    if (onPath.count(b))
        return true;
    onPath.insert(b);
    path.push_back(b);
    bool ok = true;
    if (exitBlocks.count(b)) {
        // An exit block ends the path even if it has further edges, and only complete paths are
        // judged. A branch that ends without reaching an exit passes.
        ok = checkPath(path);
    } else {
        for (Edge *e : b->targets()) {
            if (!isIntraprocedural(e))
                continue;
            if (!checkAllPathsInternal(e->trg(), onPath, path, exitBlocks, sa)) {
                ok = false;
                break;
            }
        }
    }
    // The block is released on the way back so that other paths can run through it; a permanent
    // visited mark would skip all but the first of them.
    onPath.erase(b);
    path.pop_back();
    return ok;
}

// Accepts a path whose stack first grows and then shrinks, with level stretches allowed. The stack
// grows towards lower heights, so -8, -16, -8 passes, while -8, -16, -8, -16 fails at the last
// value because it grows again after shrinking.
bool StackModChecker::checkPath(const std::vector<Block *> &path) const {
    if (path.empty())
        return false;
    auto first = blockHeights.find(path.front());
    if (first == blockHeights.end() || first->second->empty())
        return false;
    std::int64_t current = first->second->front().height();
    bool shrunk = false;
    for (Block *b : path) {
        auto h = blockHeights.find(b);
        if (h == blockHeights.end())
            return false;
        for (const Height &height : *h->second) {
            std::int64_t v = height.height();
            if (v < current && shrunk)
                return false;
            if (v > current)
                shrunk = true;
            current = v;
        }
    }
    return true;
}

// Collects the places where a range modification gets its snippets: NORMAL ones are sought forward
// from the entry, CLEANUP ones backward from the exits. The boundary affects only dispFromRSP, not
// which points are chosen. False means that the modification cannot be placed.
bool StackModChecker::findInsertOrRemovePoints(const StackAnalysis &sa, StackMod *mod,
                                               std::vector<Quorin_point *> &points, long &dispFromRSP) {
    if (mod->type() != StackMod::INSERT && mod->type() != StackMod::REMOVE)
        return false;
    auto *r = static_cast<RangeMod *>(mod);
    int boundary = mod->type() == StackMod::INSERT || mod->order() == StackMod::CLEANUP ? r->high() : r->low();

    std::vector<Quorin_basicBlockLoop *> loops;
    if (Quorin_flowGraph *cfg = function->getCFG())
        cfg->getLoops(loops);
    auto inLoop = [&](Address a) {
        for (Quorin_basicBlockLoop *l : loops)
            if (l->containsAddress(a))
                return true;
        return false;
    };

    Varnel::Function *pf = parsed();
    std::set<Quorin_point *> found;
    std::vector<Block *> work;
    std::set<Block *> visited;
    // Takes the first instruction with a point, in the order given; false when it lies in a loop.
    auto firstPoint = [&](Block *b, bool backwards, bool &sawPoint) {
        std::vector<Address> addrs = b->insnAddrs();
        if (backwards)
            std::reverse(addrs.begin(), addrs.end());
        sawPoint = false;
        for (Address a : addrs) {
            Quorin_point *p = nullptr;
            if (!checkInsn(b, a, boundary, sa, p, dispFromRSP))
                continue;
            // A snippet inside a loop would adjust the stack on each iteration instead of once, so
            // the whole search fails here and does not look for a later instruction.
            if (inLoop(a))
                return false;
            found.insert(p);
            sawPoint = true;
            return true;
        }
        return true;
    };

    // From the blocks on the work list (the last first), forward over out-edges or backward over
    // in-edges, until each path meets a point; a block is looked at once.
    auto walk = [&](bool backwards) {
        while (!work.empty()) {
            Block *b = work.back();
            work.pop_back();
            // Blocks can be queued several times through different edges, so the check is made
            // when one is taken off the list. It also ends the walk in cyclic graphs.
            if (!visited.insert(b).second)
                continue;
            bool sawPoint;
            if (!firstPoint(b, backwards, sawPoint))
                return false;
            // A path stops at its first point, since going on would place a second snippet on the
            // same path.
            if (sawPoint)
                continue;
            for (Edge *e : backwards ? b->sources() : b->targets())
                if (isIntraprocedural(e))
                    work.push_back(backwards ? e->src() : e->trg());
        }
        return true;
    };

    if (mod->order() == StackMod::NORMAL) {
        Block *entry = pf->entry();
        Quorin_point *p = nullptr;
        std::vector<Quorin_point *> *entryPoints = function->findPoint(Quorin_function::entryPoints);
        // The common case: if the entry block's first instruction has a point, the function's
        // entry points are used directly and no walk is needed.
        if (entry && checkInsn(entry, entry->start(), boundary, sa, p, dispFromRSP) && entryPoints &&
            !entryPoints->empty()) {
            points = *entryPoints;
            return true;
        }
        if (entry)
            work.push_back(entry);
        if (!walk(false))
            return false;
    } else if (mod->order() == StackMod::CLEANUP) {
        work = pf->returnBlocks();
        // Leaving through a jump to another function skips the return blocks, so the source blocks
        // of such edges are starting places too. They are call edges of a jump type whose target
        // is the sink.
        for (Edge *e : pf->callEdges())
            if ((e->type() == Varnel::DIRECT || e->type() == Varnel::INDIRECT) && e->sinkEdge())
                work.push_back(e->src());
        if (!walk(true))
            return false;
    } else {
        return false;
    }
    if (found.empty())
        return false;
    // The set has already merged points reached from several starting blocks, so none of them
    // receives the snippet twice.
    points.assign(found.begin(), found.end());
    return true;
}

// Reports whether the address has a usable point. The displacement is written only if the stack
// height is known and below the boundary, and otherwise keeps its value; a boundary of -8 and a
// height of -24 give 16.
bool StackModChecker::checkInsn(Block *b, Address a, int boundary, const StackAnalysis &sa, Quorin_point *&point,
                                long &dispFromRSP) {
    Quorin_addressSpace *as = function->getAddSpace();
    Quorin_image *image = as ? as->getImage() : nullptr;
    std::vector<Quorin_point *> points;
    if (!image || !image->findPoints(a, points) || points.empty())
        return false;
    point = nullptr;
    if (points.size() == 1) {
        point = points[0];
    } else {
        // Code shared between functions can have one point per function at the same address, so
        // the one belonging to this function is picked, and having none among them counts as no
        // point.
        for (Quorin_point *p : points)
            if (p->getFunction() == function) {
                point = p;
                break;
            }
        if (!point)
            return false;
    }
    Height h = sa.findSP(b, a);
    if (!h.isTop() && !h.isBottom() && h.height() < boundary)
        dispFromRSP = static_cast<long>(boundary - h.height());
    return true;
}

bool StackModChecker::findCanaryPoints(std::vector<Quorin_point *> &insertPoints,
                                       std::vector<Quorin_point *> &checkPoints) {
    std::vector<Quorin_point *> *entry = function->findPoint(Quorin_function::entryPoints);
    if (!entry || entry->empty())
        return false;
    insertPoints = *entry;
    // Checks belong only where control really leaves the frame: at the last instruction of an exit
    // block that returns or jumps out to the sink. Other exit points are filtered out by address
    // below.
    std::set<Address> exitInsns;
    for (Block *b : parsed()->exitBlocks())
        for (Edge *e : b->targets())
            if (e->type() == Varnel::RET ||
                (e->sinkEdge() && (e->type() == Varnel::DIRECT || e->type() == Varnel::INDIRECT)))
                exitInsns.insert(b->last());
    std::vector<Quorin_point *> *exit = function->findPoint(Quorin_function::exitPoints);
    if (!exit || exit->empty())
        return false;
    for (Quorin_point *p : *exit)
        if (exitInsns.count(p->getAddress()))
            checkPoints.push_back(p);
    return true;
}

// Tests each recorded stack access of the function, not just those near the new ranges, and stops
// at the first unsafe one. Instructions without recorded accesses are passed over.
bool StackModChecker::areModificationsSafe() {
    for (Block *b : parsed()->blocks()) {
        std::map<Address, Brennac::Instruction> insns;
        b->getInsns(insns);
        for (const auto &i : insns) {
            func_instance::Accesses *accesses = funcInstance->getAccesses(i.first);
            if (!accesses)
                continue;
            for (const auto &r : *accesses)
                for (StackAccess *a : r.second)
                    if (!isAccessSafe(i.second, a))
                        return false;
        }
    }
    return true;
}

// An access is safe if no modification boundary falls strictly within the bytes it covers, as it
// would then reach across bytes that no longer lie together. For an access to [-24, -8), INSERT
// [-32, -24) only touches it and passes, while INSERT [-32, -16) is unsafe because -16 lies
// inside.
bool StackModChecker::isAccessSafe(const Brennac::Instruction &insn, StackAccess *access) {
    OffsetVector *offVec = funcInstance->getOffsetVector();
    StackLocation *loc = nullptr;
    long oldStart, oldEnd;
    if (offVec && offVec->find(access->readHeight, loc)) {
        oldStart = static_cast<long>(loc->off.height());
        oldEnd = oldStart + loc->size;
    } else {
        // Without a known location the range is estimated from the instruction's access size.
        // Clearing loc also skips the map lookup below, so the old and new ranges stay equal.
        loc = nullptr;
        stackmods_printf_int("\t could not find entry in offVec for this access to %ld, defaulting to getAccessSize\n",
                             static_cast<long>(access->readHeight.height()));
        oldStart = static_cast<long>(access->readHeight.height());
        oldEnd = oldStart + getAccessSize(insn);
    }
    long newStart = oldStart, newEnd = oldEnd;
    if (loc && locationMap()) {
        // A location missing from the map, or mapped to itself, has not moved and keeps its old
        // range.
        StackLocation *moved = locationMap()->findInMap(loc);
        if (moved && moved != loc) {
            newStart = static_cast<long>(moved->off.height());
            newEnd = newStart + moved->size;
        }
    }
    auto unsafe = [](StackMod *m, long start, long end, const char *why) {
        stackmods_printf_int("\t\t %s, access range [%ld, %ld)\n", m->format().c_str(), start, end);
        stackmods_printf_int("%s", why);
        return false;
    };
    for (StackMod *m : *funcInstance->getMods()) {
        switch (m->type()) {
        case StackMod::INSERT:
        case StackMod::REMOVE: {
            auto *r = static_cast<RangeMod *>(m);
            // Insertions and removals are compared with the access at its new position.
            if (strictlyInside(r->low(), newStart, newEnd) || strictlyInside(r->high(), newStart, newEnd))
                return unsafe(m, newStart, newEnd,
                              m->type() == StackMod::INSERT ? "\t\t Insert inside the access range. Unsafe.\n"
                                                            : "\t\t Remove inside the access range. Unsafe.\n");
            break;
        }
        case StackMod::MOVE: {
            auto *mv = static_cast<Move *>(m);
            long s = mv->size();
            // The source of a move is given in terms of the old layout, so it is compared with the
            // old range, and the destination below with the new one. Cutting through either end of
            // the block would separate bytes that the access needs together.
            if (strictlyInside(mv->srcLow(), oldStart, oldEnd) || strictlyInside(mv->srcLow() + s, oldStart, oldEnd))
                return unsafe(m, oldStart, oldEnd, "\t\t Move source inside the access range. Unsafe.\n");
            if (strictlyInside(mv->destLow(), newStart, newEnd) || strictlyInside(mv->destLow() + s, newStart, newEnd))
                return unsafe(m, newStart, newEnd, "\t\t Move dest inside the access range. Unsafe.\n");
            break;
        }
        default:
            // A type that cannot be judged is treated as unsafe, which makes the caller roll back
            // the set.
            return unsafe(m, newStart, newEnd, "\t\t Unknown modification type.\n");
        }
    }
    return true;
}

} // namespace Travex

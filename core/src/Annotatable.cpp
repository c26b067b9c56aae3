/*
 * Keeps a process-wide register of annotation classes and one table of values shared by all
 * sparsely annotated objects. A class's id is its index in the register and also picks its slot in
 * the table. Each filled slot maps an object's address to its value.
 */
#include "Annotatable.h"

#include <atomic>

namespace Travex {

namespace {

std::atomic<bool> debugFlag{false};

// Both registries live as long as the process: annotated objects may be destroyed by the
// destructors of other static objects.
std::vector<AnnotationClassBase *> &classes() {
    static std::vector<AnnotationClassBase *> *const c = new std::vector<AnnotationClassBase *>;
    return *c;
}

} // namespace

bool annotation_debug_flag() { return debugFlag.load(std::memory_order_relaxed); }

void setAnnotationDebugFlag(bool on) { debugFlag.store(on, std::memory_order_relaxed); }

// The id is the size before push_back, hence the new entry's index: the third class registered
// gets id 2.
AnnotationClassBase::AnnotationClassBase(const std::string &name)
    : id_(static_cast<AnnotationClassID>(classes().size())), name_(name) {
    classes().push_back(this);
}

// The entry is nulled, not erased, so the other ids keep matching their positions.
AnnotationClassBase::~AnnotationClassBase() { classes()[id_] = nullptr; }

AnnotationClassBase *AnnotationClassBase::findAnnotationClass(unsigned id) {
    return id < classes().size() ? classes()[id] : nullptr;
}

AnnotatableSparse::annos_t *AnnotatableSparse::getAnnos() {
    static annos_t *const annos = new annos_t;
    return annos;
}

bool AnnotatableSparse::addAnnotation(void *value, const AnnotationClassBase &cls) {
    annos_t &annos = *getAnnos();
    // Id 3 on an empty table grows it to four slots, all null until used.
    if (annos.size() <= cls.getID())
        annos.resize(cls.getID() + 1, nullptr);
    if (!annos[cls.getID()])
        annos[cls.getID()] = new annos_by_type_t;
    (*annos[cls.getID()])[this] = value;
    return true;
}

// Looks up without creating anything; a null result can also be a stored null value.
void *AnnotatableSparse::getAnnotation(const AnnotationClassBase &cls) const {
    const annos_t &annos = *getAnnos();
    if (cls.getID() >= annos.size() || !annos[cls.getID()])
        return nullptr;
    annos_by_type_t::const_iterator it = annos[cls.getID()]->find(this);
    return it == annos[cls.getID()]->end() ? nullptr : it->second;
}

} // namespace Travex

// Stand-in for the toolkit's sparse annotations: any annotatable object can carry one value per
// annotation class, kept in process-wide tables (one table per class, keyed by the object's
// address) rather than in the object itself.
//
// The destructor below is the dataflow library's own code: an object that goes away takes its
// entries out of every table, so that a later object at the same address starts bare.
#ifndef TRAVEX_CORE_ANNOTATABLE_H
#define TRAVEX_CORE_ANNOTATABLE_H

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace Travex {

typedef unsigned AnnotationClassID;

/** Whether annotation debugging is on (off until switched on with setAnnotationDebugFlag). */
bool annotation_debug_flag();
void setAnnotationDebugFlag(bool on);

/** A named class of annotations; each new class takes the next id, from 0. Classes are never
 *  freed. */
class AnnotationClassBase {
public:
    explicit AnnotationClassBase(const std::string &name);
    /** The id stays taken; findAnnotationClass answers null for it from then on. */
    ~AnnotationClassBase();
    AnnotationClassBase(const AnnotationClassBase &) = delete;
    AnnotationClassBase &operator=(const AnnotationClassBase &) = delete;

    AnnotationClassID getID() const { return id_; }
    const char *getName() const { return name_.c_str(); }

    /** The class with that id, or null. */
    static AnnotationClassBase *findAnnotationClass(unsigned id);

private:
    AnnotationClassID id_;
    std::string name_;
};

class AnnotatableSparse {
public:
    typedef std::unordered_map<const void *, void *> annos_by_type_t;
    /** Table i belongs to annotation class i; a class without any annotation yet has none. */
    typedef std::vector<annos_by_type_t *> annos_t;

    /** The process-wide tables; never freed, so objects may be destroyed at any time. */
    static annos_t *getAnnos();

    AnnotatableSparse() = default;
    // An annotation belongs to the object it was put on, not to its copies.
    AnnotatableSparse(const AnnotatableSparse &) {}
    AnnotatableSparse &operator=(const AnnotatableSparse &) { return *this; }

    bool addAnnotation(void *value, const AnnotationClassBase &cls);
    void *getAnnotation(const AnnotationClassBase &cls) const;

    virtual ~AnnotatableSparse() {
        // The count is read again on every round: classes may be added meanwhile.
        for (unsigned i = 0; i < getAnnos()->size(); ++i) {
            annos_by_type_t *table = (*getAnnos())[i];
            if (!table)
                continue;
            annos_by_type_t::iterator it = table->find(this);
            if (it == table->end())
                continue;
            if (annotation_debug_flag()) {
                AnnotationClassBase *cls = AnnotationClassBase::findAnnotationClass(i);
                std::fprintf(stderr, "%s[%d]:  Sparse(%p) dtor remove %s-%d\n", __FILE__, 530,
                             static_cast<const void *>(this), cls ? cls->getName() : "bad_anno_id",
                             static_cast<int>(i));
            }
            table->erase(it);
            if (table->find(this) != table->end())
                std::fprintf(stderr, "%s[%d]:  FIXME:  REMOVE FAILED\n", __FILE__, 543);
        }
    }
};

} // namespace Travex

#endif

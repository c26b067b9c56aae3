// Attributes: values of any type attached to an object under small integer numbers.
#ifndef TINDLE_ATTRIBUTE_H
#define TINDLE_ATTRIBUTE_H

#include <boost/any.hpp>

#include <cstddef>
#include <map>
#include <stdexcept>

namespace Tindle {
namespace Attribute {

/** An attribute's number. */
typedef std::size_t Id;

/** Base class of objects that carry attributes. */
class Storage {
    std::map<Id, boost::any> values_;

public:
    bool attributeExists(Id id) const { return values_.find(id) != values_.end(); }

    void setAttribute(Id id, const boost::any &value) { values_[id] = value; }

    void eraseAttribute(Id id) { values_.erase(id); }

    std::size_t nAttributes() const { return values_.size(); }

    /** The value of an attribute as a T; std::domain_error when the object has no such
     *  attribute, boost::bad_any_cast when it holds another type. */
    template <class T> T getAttribute(Id id) const {
        auto found = values_.find(id);
        if (found == values_.end())
            throw std::domain_error("key lookup failure; key is not in map domain");
        return boost::any_cast<T>(found->second);
    }
};

} // namespace Attribute
} // namespace Tindle

#endif

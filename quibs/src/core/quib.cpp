/*
 * Gives an object its initial name and id from its own address; renaming later leaves the id
 * unchanged.
 */
#include "core/quib.h"

#include "text/format.h"

namespace Quibs {

Quib::Quib()
    : name_(Format(u"0x%08p", static_cast<const void*>(this))),
      id_(static_cast<int64_t>(reinterpret_cast<intptr_t>(this))) {}

Quib::~Quib() = default;

void Quib::SetName(const WideString& name) {
    if (&name == &name_) {
        return;
    }
    name_ = name;
}

}  // namespace Quibs

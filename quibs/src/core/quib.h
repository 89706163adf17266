#pragma once

#include <cstdint>

#include "text/wide_string.h"

namespace Quibs {

// Root class of the engine's managed objects (the application object, runnables and their
// manager, network servers and clients). Every such object carries a name and a 64-bit id, both
// made from its own address at construction: the name is the engine formatter's "0x%08p" of the
// address, the id is the address widened with sign extension. The name is informational; nothing
// parses it.
//
// Thread rule: construction, SetName and destruction on the owner's thread; Id may be read from
// any thread (it never changes), Name only while nobody renames the object.
class Quib {
public:
    Quib();
    Quib(const Quib&) = delete;
    Quib& operator=(const Quib&) = delete;
    virtual ~Quib();

    // Makes name a copy of the argument's characters (an empty argument leaves the name empty).
    // Given the object's own name, nothing happens.
    virtual void SetName(const WideString& name);

    const WideString& Name() const { return name_; }
    int64_t Id() const { return id_; }

private:
    WideString name_;
    int64_t id_;
};

}  // namespace Quibs

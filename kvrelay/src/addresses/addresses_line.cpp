/*
 * Filters an adapter list down to the addresses worth showing and joins them into one line.
 * AddressesLine takes both its selection and its order from UsableAdapters, whose pointers hold
 * only while the caller's vector lives unchanged.
 */
#include "addresses/addresses_line.h"

#include "console/visible_text.h"

#include <algorithm>

namespace {

bool Usable(const Quibs::Platform::NetAdapter& adapter) {
    return adapter.up && adapter.address != "0.0.0.0" && !adapter.address.empty() &&
           adapter.address.rfind("169.254.", 0) != 0;
}

}  // namespace

std::vector<const Quibs::Platform::NetAdapter*> UsableAdapters(
    const std::vector<Quibs::Platform::NetAdapter>& adapters) {
    std::vector<const Quibs::Platform::NetAdapter*> usable;
    for (const Quibs::Platform::NetAdapter& adapter : adapters) {
        if (Usable(adapter)) {
            usable.push_back(&adapter);
        }
    }
    std::stable_partition(usable.begin(), usable.end(),
                          [](const Quibs::Platform::NetAdapter* adapter) { return adapter->defaultRoute; });
    return usable;
}

std::string AddressesLine(const std::vector<Quibs::Platform::NetAdapter>& adapters, const std::string& announced) {
    const std::vector<const Quibs::Platform::NetAdapter*> usable = UsableAdapters(adapters);

    const bool others = std::any_of(usable.begin(), usable.end(),
                                    [&announced](const auto* adapter) { return adapter->address != announced; });
    if (!announced.empty() && !others) {
        return std::string();
    }
    // Only an empty announced address gets here with nothing usable: any_of over an empty list is
    // false, so a non-empty one has already returned above.
    if (usable.empty()) {
        return "Addresses of this computer: none (no network adapter has an IPv4 address)";
    }
    std::string line = "Addresses of this computer: ";
    for (size_t i = 0; i < usable.size(); ++i) {
        if (i > 0) {
            line += ", ";
        }
        const std::string& label = !usable[i]->label.empty() ? usable[i]->label : usable[i]->name;
        line += usable[i]->address + " (" + VisibleText(label) + ")";
    }
    return line;
}

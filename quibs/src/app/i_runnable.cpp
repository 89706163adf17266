/*
 * Takes a dying runnable off its manager's list, if it has one, and supplies an empty activation
 * hook.
 */
#include "app/i_runnable.h"

#include "app/runnable_manager.h"

namespace Quibs {

IRunnable::~IRunnable() {
    RunnableManager* manager = manager_.load();
    if (manager != nullptr) {
        manager->Unlist(this);
    }
    manager_.store(nullptr);
}

void IRunnable::OnActivate(bool /*active*/) {}

}  // namespace Quibs

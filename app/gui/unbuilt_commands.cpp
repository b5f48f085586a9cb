#include "app/gui/unbuilt_commands.h"

namespace {

// Function-local: the registrations run during static initialisation, in
// any order with this unit.
std::vector<int>& Ids() {
    static std::vector<int> ids;
    return ids;
}

}  // namespace

UnbuiltCommandRegistration::UnbuiltCommandRegistration(int id) { Ids().push_back(id); }

const std::vector<int>& UnbuiltCommandIds() { return Ids(); }

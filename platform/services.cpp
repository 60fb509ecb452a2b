// Failure path of the service registry.
#include "platform/services.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void Services::MissingService(const char* name) {
    std::fprintf(stderr, "no service installed for interface %s\n", name);
    std::abort();
}

}  // namespace platform

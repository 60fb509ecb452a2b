// Runtime permissions the test grants by hand, remembering every request.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/permissions.h"

namespace testsupport {

class FakePermissions final : public platform::Permissions {
public:
    bool HasUserAuthorizedPermission(const std::string& permission) override {
        return granted.count(permission) != 0;
    }
    void RequestUserPermission(const std::string& permission) override {
        requested.push_back(permission);
    }
    std::set<std::string> granted;
    std::vector<std::string> requested;
};

}  // namespace testsupport

// Exceptions of the face and hand models.
#pragma once

#include <stdexcept>

namespace facehand {

/// An operation that a landmark model does not offer (what() says what to use instead).
class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace facehand

#pragma once

namespace meterly {

// The failure kinds of the quota sources.
enum class UsageError {
    invalidResponse, // an unusable answer, an input too large, or a child that ended early
    remote, // the tool answered with an error
    timeout, // the conversation's deadline passed
};

} // namespace meterly

#pragma once

#include "core/model/Provider.h"
#include "core/model/UsageSnapshot.h"
#include "core/time/Instant.h"

#include <string>
#include <variant>

namespace meterly {

// What one provider's gauge shows. The cases keep their declaration order in
// `Kind`; equality compares the case and its payload.
class UsageState {
public:
    enum class Kind { unavailable, unsupported, live, demo, loading, authRequired, freePlan };

    static UsageState unavailable(std::string text) { return UsageState(Unavailable{std::move(text)}); }
    static UsageState unsupported(Provider provider) { return UsageState(Unsupported{provider}); }
    static UsageState live(UsageSnapshot snapshot) { return UsageState(Live{std::move(snapshot)}); }
    static UsageState demo(UsageSnapshot snapshot) { return UsageState(Demo{std::move(snapshot)}); }
    static UsageState loading() { return UsageState(Loading{}); }
    static UsageState authRequired() { return UsageState(AuthRequired{}); }
    static UsageState freePlan() { return UsageState(FreePlan{}); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }

    // The payloads; each is null or empty for the other cases.
    const std::string* unavailableText() const;
    std::optional<Provider> unsupportedProvider() const;
    // The snapshot of a `live` or `demo` state.
    const UsageSnapshot* snapshot() const;

    std::string summary() const;

    friend bool operator==(const UsageState&, const UsageState&) = default;

private:
    struct Unavailable {
        std::string text;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct Unsupported {
        Provider provider;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct Live {
        UsageSnapshot snapshot;
        friend bool operator==(const Live&, const Live&) = default;
    };
    struct Demo {
        UsageSnapshot snapshot;
        friend bool operator==(const Demo&, const Demo&) = default;
    };
    struct Loading {
        friend bool operator==(const Loading&, const Loading&) = default;
    };
    struct AuthRequired {
        friend bool operator==(const AuthRequired&, const AuthRequired&) = default;
    };
    struct FreePlan {
        friend bool operator==(const FreePlan&, const FreePlan&) = default;
    };
    using Value = std::variant<Unavailable, Unsupported, Live, Demo, Loading, AuthRequired, FreePlan>;

    explicit UsageState(Value value)
        : m_value(std::move(value))
    {
    }

    Value m_value;
};

// The sample state previews draw for a provider.
UsageState demoState(Provider provider, Instant now);

} // namespace meterly

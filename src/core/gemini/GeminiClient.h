#pragma once

#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/time/Instant.h"
#include "core/tools/ToolLocator.h"
#include "platform/ChildProcess.h"
#include "platform/HostPaths.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace meterly {

// Reads a Google account's daily Gemini limits from Code Assist, the service
// the Gemini CLI asks, with the CLI's own sign-in: its token file is read,
// never written or copied, and the token goes to the Code Assist endpoint
// alone. An expired token is renewed by the CLI itself (`gemini models list`,
// which asks no model), so Meterly never holds the CLI's OAuth client. Every
// outcome is a state.
struct GeminiClient {
    static constexpr double kDefaultTimeout = 15;
    static constexpr const char* kDefaultEndpoint = "https://cloudcode-pa.googleapis.com";

    // The folder that holds the CLI's `.gemini` (GEMINI_CLI_HOME, else the home).
    std::filesystem::path home;
    // The CLI, for renewing a token; none where it is not found.
    std::optional<std::filesystem::path> executable;
    std::optional<std::string> launchProblem;
    // Set for the CLI: the account's GEMINI_CLI_HOME when it is not the default.
    ChildProcess::Variables variables;
    std::string endpoint = kDefaultEndpoint; // CODE_ASSIST_ENDPOINT, as the CLI honours it
    std::string project; // GOOGLE_CLOUD_PROJECT, which the CLI prefers to the service's
    // GEMINI_FORCE_ENCRYPTED_FILE_STORAGE: the CLI keeps its tokens elsewhere.
    bool encryptedStorage = false;
    std::filesystem::path workingDirectory;
    double timeout = kDefaultTimeout; // seconds, for the whole read
    std::function<Instant()> clock = &currentInstant;

    // What one account's reads keep between them: the project the service
    // named, until the account signs in as someone else.
    struct Memory {
        std::mutex lock;
        std::string who;
        std::string project;
    };

    // A client for `account`'s sign-in with the CLI that ToolLocator finds.
    static GeminiClient located(const HostPaths& paths, const Account& account);
    // The same with the CLI already looked for.
    static GeminiClient located(const HostPaths& paths, const Account& account, const ToolLocation& location);

    UsageState read(Memory& memory) const;

    // How the CLI's settings say it signs in ("oauth-personal", "gemini-api-key",
    // "vertex-ai", …); empty when they do not say.
    std::string signInType() const;
    // Whether the home holds a sign-in with Google (the CLI's settings say so,
    // or its token file is there).
    bool signedInWithGoogle() const;
    // The account's email, from the CLI's google_accounts.json.
    std::string who() const;

    std::filesystem::path tokenFile() const { return home / ".gemini/oauth_creds.json"; }

    static constexpr const char* kNotSignedIn = "Not signed in · run gemini and choose Login with Google";
    static constexpr const char* kEncrypted = "Gemini keeps its sign-in encrypted; Meterly cannot read it";
};

} // namespace meterly

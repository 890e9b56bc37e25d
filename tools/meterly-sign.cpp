// Makes a signing key pair and signs release archives, so that a maintainer
// can publish a release that installed copies of Meterly accept.
//
//   meterly-sign keygen SECRET_FILE
//       writes a new secret key to SECRET_FILE (mode 0600, never over an
//       existing file) and prints the public key for MeterlyUpdatePublicKey
//   meterly-sign sign SECRET_FILE ARCHIVE
//       prints the base64 Ed25519 signature of ARCHIVE's bytes
//   meterly-sign feed SECRET_FILE ARCHIVE VERSION DISPLAY_VERSION URL [NOTES]
//       prints the update feed for ARCHIVE, published at URL
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string base64(const unsigned char* bytes, std::size_t size)
{
    // The macro's length includes a terminating NUL: 32 bytes give 44 characters with padding, so
    // 45 are reserved and the last is dropped below.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// An empty file gives an empty string; nullopt means that the file could not be opened.
std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::vector<unsigned char>> readSecretKey(const std::string& path)
{
    const auto text = readFile(path);
    if (!text)
        return std::nullopt;
    std::vector<unsigned char> key(crypto_sign_SECRETKEYBYTES);
    std::size_t length = 0;
    std::string trimmed = *text;
    // keygen ends the file with a newline, and the decoder is given no characters to ignore, so
    // line ends have to go first.
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    // Text that is not base64 or decodes to more than the key's size fails in the call; a shorter
    // result passes it and is caught by the length check.
    if (sodium_base642bin(key.data(), key.size(), trimmed.data(), trimmed.size(), nullptr, &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != key.size())
        return std::nullopt;
    return key;
}

// size is set only on success, from the same bytes that were signed, so the feed's length and
// signature describe one reading of the archive. Errors go to stderr, which keeps stdout for the
// result.
std::optional<std::string> sign(const std::string& secretFile, const std::string& archive, std::size_t& size)
{
    const auto key = readSecretKey(secretFile);
    if (!key) {
        std::cerr << "meterly-sign: " << secretFile << " holds no secret key\n";
        return std::nullopt;
    }
    const auto bytes = readFile(archive);
    if (!bytes) {
        std::cerr << "meterly-sign: cannot read " << archive << "\n";
        return std::nullopt;
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(
        signature, nullptr, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), key->data());
    size = bytes->size();
    return base64(signature, sizeof signature);
}

int usage()
{
    std::cerr << "usage: meterly-sign keygen SECRET_FILE\n"
                 "       meterly-sign sign SECRET_FILE ARCHIVE\n"
                 "       meterly-sign feed SECRET_FILE ARCHIVE VERSION DISPLAY_VERSION URL [NOTES]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to precede the other libsodium calls. A positive result means it was already
    // initialised, so only a negative one is a failure.
    if (sodium_init() < 0) {
        std::cerr << "meterly-sign: libsodium did not start\n";
        return 1;
    }
    // The program name is left out but the command counts: "sign SECRET_FILE ARCHIVE" is three
    // arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") {
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(publicKey, secretKey);
        // O_EXCL makes the existence check and the creation one step, so an existing key cannot be
        // overwritten. The mode applies from creation, leaving no moment with wider permissions.
        const int fd = ::open(args[1].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::perror(("meterly-sign: " + args[1]).c_str());
            return 1;
        }
        const std::string text = base64(secretKey, sizeof secretKey) + "\n";
        sodium_memzero(secretKey, sizeof secretKey);
        // A short write counts as a failure, since a truncated key would be useless.
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // close() comes first in the condition so that the descriptor is closed even when the
        // write failed. The public key is printed only once both have succeeded.
        if (::close(fd) != 0 || !written) {
            std::cerr << "meterly-sign: cannot write " << args[1] << "\n";
            return 1;
        }
        std::cout << base64(publicKey, sizeof publicKey) << "\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "sign") {
        std::size_t size = 0;
        const auto signature = sign(args[1], args[2], size);
        if (!signature)
            return 1;
        std::cout << *signature << "\n";
        return 0;
    }
    if ((args.size() == 6 || args.size() == 7) && args[0] == "feed") {
        std::size_t size = 0;
        const auto signature = sign(args[1], args[2], size);
        if (!signature)
            return 1;
        nlohmann::json feed = {{"version", args[3]}, {"displayVersion", args[4]}, {"url", args[5]}, {"length", size},
            {"signature", *signature}};
        // Without the seventh argument the feed has no notes key at all, rather than an empty one.
        if (args.size() == 7)
            feed["notes"] = args[6];
        std::cout << feed.dump(2) << "\n";
        return 0;
    }
    // Reached by an unknown command, a wrong number of arguments or none; the exit status 2 sets
    // this apart from the 1 of a failed operation.
    return usage();
}

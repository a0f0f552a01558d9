#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// SHA-256 (FIPS 180-4), fed in pieces.
class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    std::array<std::uint8_t, 32> digest();  // ends the computation
    std::string hex();                      // the digest in lower-case hexadecimal

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

// SHA-1, only for name-based UUIDs (version 5), which are defined on it.
std::array<std::uint8_t, 20> sha1(std::string_view data);

// The SHA-256 of a file's bytes in hexadecimal; throws std::system_error naming the file.
std::string sha256File(const std::filesystem::path& file);

// A name-based UUID (version 5) of `name` in the namespace `namespaceUuid` (text form).
std::string uuid5(const std::string& namespaceUuid, std::string_view name);

}  // namespace platform

/*
 * Computes SHA-256 in pieces and SHA-1 in one pass, both the same way: the input is padded by
 * padding to whole 64-byte blocks, and each block is read as big-endian 32-bit words, expanded and
 * mixed into a running state. Sha256 keeps a 64-byte buffer between update calls and must get
 * digest (or hex) last. sha256File streams a file through it in 1 MiB reads. uuid5 hashes a
 * namespace's bytes and a name with sha1, then sets the UUID version and variant bits in the
 * result.
 */
#include "platform/hash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// Every call here passes n from 1 to 31; an n of 0 would shift by 32, which is undefined for a
// 32-bit value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr std::uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Bytes 01 02 03 04 give 0x01020304: the first byte is the most significant.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The message padding shared by both hashes: 0x80, zeros, then the bit length (big-endian).
std::vector<std::uint8_t> padding(std::uint64_t length, std::size_t used) {
    // The 0x80 byte is the first of the filler. With used below 56 the filler ends at byte 56 of
    // the current block; otherwise it spills into a second block. With used 0 the result is 56 + 8
    // = 64 bytes; with used 56 it is 64 + 8 = 72, so 56 + 72 fills two blocks.
    std::vector<std::uint8_t> pad(1, 0x80);
    pad.resize(((used < 56) ? 56 - used : 120 - used), 0);
    const std::uint64_t bits = length * 8;
    for (int i = 7; i >= 0; --i) pad.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return pad;
}

// Each byte becomes two digits, high half first: 0xa5 gives "a5".
std::string toHex(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

// The eight starting words of the state; block adds each block's result into them.
Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::block(const std::uint8_t* p) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = bigEndian32(p + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                 kSha256Rounds[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
}

void Sha256::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += size;
    // A partly filled buffer is topped up first. If the input still does not fill it, it is kept
    // for the next call.
    if (used_ > 0) {
        const std::size_t take = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
        if (used_ < buffer_.size()) return;
        block(buffer_.data());
        used_ = 0;
    }
    // Whole blocks are hashed straight from the caller's memory; only a remainder under 64 bytes
    // is copied.
    for (; size >= 64; p += 64, size -= 64) block(p);
    std::memcpy(buffer_.data(), p, size);
    used_ = size;
}

std::array<std::uint8_t, 32> Sha256::digest() {
    // padding needs the byte count before padding is added. update also counts the padding bytes,
    // so length_ is put back afterwards. The buffer then ends empty, with h_ holding the final
    // state.
    const std::vector<std::uint8_t> pad = padding(length_, used_);
    const std::uint64_t length = length_;
    update(pad.data(), pad.size());
    length_ = length;
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    return out;
}

std::string Sha256::hex() {
    const auto d = digest();
    return toHex(d.data(), d.size());
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<std::uint8_t> message(data.begin(), data.end());
    // The whole message and its padding are held at once, so the size is a multiple of 64 and
    // every block below is complete.
    const std::vector<std::uint8_t> pad = padding(data.size(), data.size() % 64);
    message.insert(message.end(), pad.begin(), pad.end());
    for (std::size_t at = 0; at < message.size(); at += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = bigEndian32(&message[at + 4 * i]);
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> out{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

std::string sha256File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), file.string());
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets eof and fail. gcount still gives the bytes it
    // did read, so they are hashed before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // eof alone is the normal end; only a bad stream is reported, as an I/O error.
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), file.string());
    return hash.hex();
}

std::string uuid5(const std::string& namespaceUuid, std::string_view name) {
    std::string bytes;
    // Two hex digits make one byte and dashes are skipped, so a 36-character namespace gives 16
    // bytes; i + 1 < size keeps a pair from running past the end.
    for (std::size_t i = 0; i + 1 < namespaceUuid.size(); ++i) {
        if (namespaceUuid[i] == '-') continue;
        bytes += static_cast<char>(std::stoi(namespaceUuid.substr(i, 2), nullptr, 16));
        ++i;
    }
    bytes.append(name.begin(), name.end());
    std::array<std::uint8_t, 20> d = sha1(bytes);
    // Only the first 16 of SHA-1's 20 bytes are used. The high half of byte 6 becomes 5 and the
    // top two bits of byte 8 become 10.
    d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);
    d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
    std::string hex = toHex(d.data(), 16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

}  // namespace platform

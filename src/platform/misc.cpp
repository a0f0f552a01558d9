/*
 * Makes random UUIDs, picks the time written into books from SOURCE_DATE_EPOCH or the clock,
 * formats it as UTC text, and transliterates text to ASCII through one shared ICU transliterator.
 * readSourceDateEpoch is the only parser of the variable, and every function that needs the time
 * reads it afresh on each call.
 */
#include "platform/misc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "platform/text.h"

namespace platform {

std::string uuid4() {
    // Each thread gets its own generator, seeded from eight random_device draws on first use, so
    // calls need no lock.
    static thread_local std::mt19937_64 rng{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    unsigned char b[16];
    // Two 64-bit draws fill the 16 bytes, low byte first.
    for (int i = 0; i < 16; i += 8) {
        uint64_t v = rng();
        for (int j = 0; j < 8; ++j) b[i + j] = static_cast<unsigned char>(v >> (8 * j));
    }
    // The high half of byte 6 becomes 4 (the version); the top two bits of byte 8 become 10 (the
    // variant).
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 36 characters and the terminating NUL.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

namespace {

// The variable's value when it is a well-formed time; its text otherwise.
struct EpochSetting {
    std::optional<std::int64_t> value;
    std::optional<std::string> malformed;
};

EpochSetting readSourceDateEpoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    // Empty counts as unset, not as malformed, so it raises no problem.
    if (!text || !*text) return {};
    const std::string value = text;
    // Digits only: no sign, blank, fraction or exponent, which strtoll would half accept.
    bool digits = true;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) return {std::nullopt, value};
    errno = 0;
    char* end = nullptr;
    // Digits alone can still overflow long long, as 20 nines do; strtoll then sets ERANGE and the
    // text is reported as malformed.
    const long long seconds = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return {std::nullopt, value};
    return {seconds, std::nullopt};
}

}  // namespace

std::optional<std::int64_t> sourceDateEpoch() { return readSourceDateEpoch().value; }

std::string sourceDateEpochProblem() {
    const EpochSetting setting = readSourceDateEpoch();
    if (!setting.malformed) return {};
    return "SOURCE_DATE_EPOCH \"" + toValidUtf8(*setting.malformed) +
           "\" is not a whole number of seconds since 1970 written in digits alone; it is ignored, and "
           "the books get the current time.";
}

std::int64_t bookTime() {
    return sourceDateEpoch().value_or(static_cast<std::int64_t>(std::time(nullptr)));
}

ClampedTime bookTimeWithin(std::int64_t earliest, std::int64_t latest) {
    const std::int64_t t = bookTime();
    // With earliest 0 and latest 100, a time of -5 gives {0, true} and 50 gives {50, false}.
    if (t < earliest) return {earliest, true};
    if (t > latest) return {latest, true};
    return {t, false};
}

std::string utcTimestamp() { return utcTimestamp(bookTime()); }

std::string utcTimestamp(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string transliterateToAscii(const std::string& text) {
    static std::mutex mutex;
    static std::unique_ptr<icu::Transliterator> translit = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        return U_FAILURE(status) ? nullptr : std::move(t);
    }();
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    {
        // Every thread shares the one transliterator, so calls take turns here, while the UTF-8
        // conversions stay outside the lock. If it could not be created, the text comes back
        // unchanged.
        std::lock_guard lock(mutex);
        if (translit) translit->transliterate(u);
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace platform

// The digests behind receipts and reproducible identifiers, against published values.
#include <gtest/gtest.h>

#include <string>

#include "platform/hash.h"
#include "support/test_env.h"

TEST(Hash, Sha256MatchesTheStandardsVectorsAcrossBlockBoundaries) {
    const struct {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        platform::Sha256 whole;
        whole.update(c.input);
        EXPECT_EQ(whole.hex(), c.hex) << c.input.size() << " bytes";
        // Fed in uneven pieces, the digest is the same.
        platform::Sha256 pieces;
        for (std::size_t at = 0; at < c.input.size(); at += 63) pieces.update(c.input.substr(at, 63));
        EXPECT_EQ(pieces.hex(), c.hex) << c.input.size() << " bytes in pieces";
    }
}

TEST(Hash, FileDigestAndNameBasedUuid) {
    fftest::TestDir dir;
    fftest::writeFile(dir / "f", "abc");
    EXPECT_EQ(platform::sha256File(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THROW(platform::sha256File(dir / "missing"), std::system_error);
    // The example of RFC 4122's name-based UUIDs: "python.org" in the DNS namespace.
    EXPECT_EQ(platform::uuid5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"),
              "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

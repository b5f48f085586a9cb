// RFC 4648 text encodings of bytes: base16 (upper-case digits), base32 and
// base64 with "=" as the pad character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

void Base16Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
void Base32Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
void Base64Encode(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

// Decoders return false for text they cannot decode.  Base16 and base32 text
// whose length is not a multiple of 2 or 8 decodes to nothing (true, empty
// output), as existing files expect; base64 text of a wrong length fails.
// A character outside the alphabet, or padding anywhere but at the end,
// fails for all three.
bool Base16Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out);
bool Base32Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out);
bool Base64Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out);

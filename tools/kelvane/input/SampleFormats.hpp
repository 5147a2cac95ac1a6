// What the format codes of the tool's readers and writers mean: with libsndfile, its container
// and encoding codes; without it (the Windows tool), the tool's own codes for WAV encodings.
#pragma once

#include <cstdint>
#include <string>

namespace kelvanetool {

#ifdef KELVANE_HAVE_SNDFILE
// "WAV (Microsoft), Signed 24 bit PCM"
std::string describeFormat(int format);
// The encoding alone: "Signed 24 bit PCM"
std::string encodingName(int format);
// The width of an integer PCM encoding, 0 for any other.
uint32_t pcmBits(int format);
bool isFloatEncoding(int format);
// The bits of a sample as a WAV file stores it: what the tool's own writer writes.
uint32_t storedBits(int format);
// A WAV or RF64 file of an encoding the tool's own writer writes (any PCM width, 32- or 64-bit float).
bool ownWav(int format);
// A lossy encoding: Vorbis, Opus, MPEG layers I to III.
bool isLossyEncoding(int format);
#else
// The Windows tool's own codes for an encoding: 1000 and over float, else the PCM width.
int encodingCode(bool isFloat, uint32_t bits);
// "WAV PCM 24", "WAV float 32"
std::string encodingName(int code);
#endif

} // namespace kelvanetool

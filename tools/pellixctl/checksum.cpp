// SHA-256 through the system's BCrypt provider (see checksum.h).
#include "checksum.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

namespace pellix::tools {

namespace {
bool succeeded(NTSTATUS status) { return status >= 0; }

// The algorithm provider, opened once for the whole run.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    return opened;
  }();
  return provider;
}
}  // namespace

std::optional<std::string> sha256Hex(std::string_view bytes) {
  const BCRYPT_ALG_HANDLE provider = sha256Provider();
  if (provider == nullptr) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!succeeded(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)))
    return std::nullopt;
  bool done = true;
  // BCryptHashData takes at most 4 GiB at a time; a dump is far smaller, but take it in parts.
  for (std::size_t at = 0; done && at < bytes.size(); at += 1u << 20) {
    const std::string_view part = bytes.substr(at, 1u << 20);
    done = succeeded(BCryptHashData(
        hash, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())), static_cast<ULONG>(part.size()), 0));
  }
  unsigned char digest[32] = {};
  done = done && succeeded(BCryptFinishHash(hash, digest, sizeof digest, 0));
  BCryptDestroyHash(hash);
  if (!done) return std::nullopt;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

}  // namespace pellix::tools

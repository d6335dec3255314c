#pragma once
// The one error type of the encryption package. No case carries a message
// text: every caller maps a case to its own error code.
#include <string>
#include <system_error>

namespace velun_crypto::error {

// An input/output failure of a source or sink: the system error, and for
// failures that are not system errors (a cancelled transfer) a short text.
struct IoError {
  std::error_code code;
  std::string text;
};

struct CryptoError {
  enum class Kind {
    InvalidKeyEncoding,
    RandomUnavailable,
    RecoveryKeyMalformed,
    RecoveryKeyChecksum,
    UnsupportedWrappedKeyVersion,
    WrappedKeyMalformed,
    InvalidStreamHeader,
    UnsupportedStreamVersion,
    StreamTruncated,
    DecryptionFailed,
    EncryptionFailed,
    StreamTooLong,
    Io,
  };
  Kind kind;
  IoError io;  // set only for Kind::Io

  static CryptoError of(Kind kind) { return CryptoError{kind, {}}; }
  static CryptoError io_error(IoError error) { return CryptoError{Kind::Io, std::move(error)}; }
  bool operator==(Kind other) const { return kind == other; }
};

}  // namespace velun_crypto::error

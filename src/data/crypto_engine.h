#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstddef>

#include "data/time_stamp.h"

namespace ondrel {

// The cryptography's libraries (OpenSSL, libsodium) live in a module of
// their own, loaded at their first use: no first screen needs them, and
// loading them costs every start. Nothing thrown crosses between them.
struct CryptoEngine {
    TimeStampQuery (*makeTimeStampQuery)(const QByteArray& data);
    TimeStampAnswer (*readTimeStampReply)(const QByteArray& reply, const TimeStampQuery& query,
                                          const QByteArray& data);
    QString (*checkTimeStamp)(const QByteArray& reply, const QByteArray& data,
                              const QString& caFile, bool* otherData);
    QDateTime (*timeStampTime)(const QByteArray& reply);
    // Argon2id in libsodium's string form; false when it could not be made.
    bool (*hashPassword)(const QByteArray& password, bool cheap, QString* hash);
    bool (*passwordMatches)(const QByteArray& hash, const QByteArray& password);
    // A SHA-256 over parts in turn: begin, add each, end (which frees it and
    // gives the digest, empty when any step failed).
    void* (*sha256Begin)();
    bool (*sha256Add)(void* hash, const char* data, std::size_t size);
    QByteArray (*sha256End)(void* hash);
};

inline constexpr char kCryptoEngineEntry[] = "ondrel_crypto_engine";
using CryptoEngineFn = const CryptoEngine* (*)();

// The module's engine; an AppError saying why when it cannot be loaded.
const CryptoEngine& Crypto();

}  // namespace ondrel

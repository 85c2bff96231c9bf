/*
 * Loads the crypto module once per process and forwards every time-stamp operation to the engine
 * it provides. Crypto throws AppError when the module is missing. The other functions instead
 * return an empty query, an invalid time, or a problem text naming the module.
 */
#include "data/time_stamp.h"

#include "core/app_error.h"
#include "core/modules.h"
#include "data/crypto_engine.h"

namespace ondrel {

namespace {

const CryptoEngine* LoadCrypto(QString* why) {
    // Both statics are set on the first call only. Every later call returns the same engine
    // pointer and the first attempt's reason, so loading is never retried.
    static QString problem;
    static const CryptoEngine* engine = [] {
#ifdef ONDREL_CRYPTO_MODULE_BUILT
        const char* built = ONDREL_CRYPTO_MODULE_BUILT;
#else
        const char* built = nullptr;
#endif
        // The looked-up entry point is called once. Its result is the engine, and a missing entry
        // gives nullptr.
        const auto entry = reinterpret_cast<CryptoEngineFn>(ModuleEntry(
            QStringLiteral("libondrel_crypto.so"), built, kCryptoEngineEntry, &problem));
        return entry ? entry() : nullptr;
    }();
    *why = problem;
    return engine;
}

QString MissingCrypto(const QString& why) {
    return QStringLiteral("暗号の部品（libondrel_crypto.so）を読み込めません: ") + why;
}

}  // namespace

const CryptoEngine& Crypto() {
    QString why;
    const CryptoEngine* engine = LoadCrypto(&why);
    if (!engine) throw AppError(err::CannotCreateObject, MissingCrypto(why));
    return *engine;
}

TimeStampQuery MakeTimeStampQuery(const QByteArray& data) {
    QString why;
    const CryptoEngine* engine = LoadCrypto(&why);
    // Without the module, the query's der and nonce are both empty.
    return engine ? engine->makeTimeStampQuery(data) : TimeStampQuery{};
}

TimeStampAnswer ReadTimeStampReply(const QByteArray& reply, const TimeStampQuery& query,
                                   const QByteArray& data) {
    QString why;
    const CryptoEngine* engine = LoadCrypto(&why);
    // The time stays invalid and the problem names the missing module.
    if (!engine) return TimeStampAnswer{{}, MissingCrypto(why)};
    return engine->readTimeStampReply(reply, query, data);
}

QString CheckTimeStamp(const QByteArray& reply, const QByteArray& data, const QString& caFile,
                       bool* otherData) {
    // Cleared first, so a caller never sees a leftover true when the module is missing.
    if (otherData) *otherData = false;
    QString why;
    const CryptoEngine* engine = LoadCrypto(&why);
    return engine ? engine->checkTimeStamp(reply, data, caFile, otherData) : MissingCrypto(why);
}

QDateTime TimeStampTime(const QByteArray& reply) {
    QString why;
    const CryptoEngine* engine = LoadCrypto(&why);
    // A missing module gives the same invalid time as a reply that holds none.
    return engine ? engine->timeStampTime(reply) : QDateTime();
}

}  // namespace ondrel

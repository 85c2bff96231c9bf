// The program's cryptography, in a module of its own (see crypto_engine.h):
// time stamps through OpenSSL, password hashes through libsodium.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sodium.h>

#include <QFile>
#include <QTimeZone>
#include <memory>

#include "data/crypto_engine.h"

namespace ondrel {

namespace {

// A unique_ptr whose deleter is the given OpenSSL free function, held as a type constant, so no
// deleter object is stored and leaving the scope frees the object.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

// OpenSSL's own words for what failed, after ours.
QString WithReason(const QString& what) {
    // Takes the oldest queued error, then clears the queue so a later message does not pick up
    // leftovers. A code of 0 means OpenSSL queued nothing, and the caller's words stand alone.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    // The text is cut to fit the 256-byte buffer and always ends with a NUL.
    ERR_error_string_n(code, text, sizeof text);
    return what + QStringLiteral("（") + QString::fromLatin1(text) + QStringLiteral("）");
}

// A one-shot digest; it returns empty on failure, which MakeTimeStampQuery tests for.
QByteArray Sha256(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sha256(), nullptr) !=
        1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

// The integer's full DER form: tag, length and content. This is how the nonce is carried in
// TimeStampQuery, and d2i_ASN1_INTEGER in ReadTimeStampReply reads it back.
QByteArray IntegerBytes(const ASN1_INTEGER* n) {
    if (!n) return {};
    unsigned char* out = nullptr;
    const int length = i2d_ASN1_INTEGER(n, &out);
    QByteArray bytes =
        length > 0 ? QByteArray(reinterpret_cast<const char*>(out), length) : QByteArray();
    OPENSSL_free(out);
    return bytes;
}

Owned<TS_RESP, TS_RESP_free> ParseReply(const QByteArray& reply) {
    const auto* p = reinterpret_cast<const unsigned char*>(reply.constData());
    // Null when the bytes do not parse as a DER time-stamp response.
    return Owned<TS_RESP, TS_RESP_free>(d2i_TS_RESP(nullptr, &p, long(reply.size())));
}

// The reply's imprint equal to `data`'s, and with a store, its signature and
// the chain of trust to the store's certificates.
QString Verify(TS_RESP* resp, const QByteArray* data, X509_STORE* store,
               const ASN1_INTEGER* nonce) {
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> ctx(TS_VERIFY_CTX_new());
    if (!ctx) return WithReason(QStringLiteral("検証の準備ができません"));
    // The checks follow from the arguments: the version always, the imprint only with data, and
    // the signature and chain only with a store. The nonce is compared separately afterwards.
    int flags = TS_VFY_VERSION;
    if (data) {
        flags |= TS_VFY_DATA;
        // The context owns the BIO from here.
        TS_VERIFY_CTX_set_data(ctx.get(), BIO_new_mem_buf(data->constData(), int(data->size())));
    }
    if (store) {
        flags |= TS_VFY_SIGNATURE;
        // The context frees what it is given; the store stays the caller's.
        X509_STORE_up_ref(store);
        TS_VERIFY_CTX_set_store(ctx.get(), store);
    }
    TS_VERIFY_CTX_set_flags(ctx.get(), flags);
    if (TS_RESP_verify_response(ctx.get(), resp) != 1)
        return WithReason(QStringLiteral("タイムスタンプが検証できません"));
    // The answer to this query, not a replayed one.
    if (nonce) {
        const ASN1_INTEGER* got = TS_TST_INFO_get_nonce(TS_RESP_get_tst_info(resp));
        // A reply without a nonce counts as a mismatch.
        if (!got || ASN1_INTEGER_cmp(got, nonce) != 0)
            return QStringLiteral("タイムスタンプが問い合わせへの答えではありません（nonce）");
    }
    return {};
}

QDateTime TimeOf(TS_RESP* resp) {
    const TS_TST_INFO* info = TS_RESP_get_tst_info(resp);
    const ASN1_GENERALIZEDTIME* at = info ? TS_TST_INFO_get_time(info) : nullptr;
    struct tm t {};
    if (!at || ASN1_TIME_to_tm(at, &t) != 1) return {};
    // tm_year counts from 1900 and tm_mon from 0. The token's time becomes a UTC QDateTime, or an
    // invalid one when the time is missing or unreadable.
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                     QTime(t.tm_hour, t.tm_min, t.tm_sec), QTimeZone::utc());
}

// Builds a DER request with a SHA-256 imprint of the data, a random 64-bit nonce and cert_req set,
// so the server includes its certificate. On any failure q stays empty.
TimeStampQuery MakeTimeStampQuery(const QByteArray& data) {
    TimeStampQuery q;
    Owned<TS_REQ, TS_REQ_free> req(TS_REQ_new());
    Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR, X509_ALGOR_free> algo(X509_ALGOR_new());
    const QByteArray digest = Sha256(data);
    unsigned char random[8];
    Owned<BIGNUM, BN_free> number(BN_new());
    if (!req || !imprint || !algo || digest.isEmpty() || !number ||
        RAND_bytes(random, sizeof random) != 1)
        return q;
    X509_ALGOR_set0(algo.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    // The eight random bytes are read as a big-endian unsigned number.
    BN_bin2bn(random, sizeof random, number.get());
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(BN_to_ASN1_INTEGER(number.get(), nullptr));
    // These OpenSSL setters store copies, so each Owned object here still frees its own original.
    if (!nonce || TS_REQ_set_version(req.get(), 1) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(),
                               reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                               int(digest.size())) != 1 ||
        TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 ||
        TS_REQ_set_nonce(req.get(), nonce.get()) != 1 || TS_REQ_set_cert_req(req.get(), 1) != 1)
        return q;
    unsigned char* out = nullptr;
    const int length = i2d_TS_REQ(req.get(), &out);
    if (length > 0) q.der = QByteArray(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    // The nonce travels with the query so that the reply can be matched against it.
    q.nonce = IntegerBytes(nonce.get());
    return q;
}

TimeStampAnswer ReadTimeStampReply(const QByteArray& reply, const TimeStampQuery& query,
                                   const QByteArray& data) {
    TimeStampAnswer a;
    auto resp = ParseReply(reply);
    if (!resp) {
        a.problem = WithReason(QStringLiteral("タイムスタンプの応答として読めません"));
        return a;
    }
    // GRANTED_WITH_MODS is also accepted; any other status is reported by its number.
    const long status =
        ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get())));
    if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS) {
        a.problem =
            QStringLiteral("タイムスタンプを発行してもらえませんでした（状態 %1）").arg(status);
        return a;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(query.nonce.constData());
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(
        d2i_ASN1_INTEGER(nullptr, &p, long(query.nonce.size())));
    if (!nonce) {
        a.problem = QStringLiteral("問い合わせが正しくありません");
        return a;
    }
    // No store here: only the imprint against the data and the nonce are checked; the signer is
    // not checked.
    if (const QString why = Verify(resp.get(), &data, nullptr, nonce.get()); !why.isEmpty()) {
        a.problem = why;
        return a;
    }
    a.time = TimeOf(resp.get());
    return a;
}

QDateTime TimeStampTime(const QByteArray& reply) {
    auto resp = ParseReply(reply);
    return resp ? TimeOf(resp.get()) : QDateTime();
}

QString CheckTimeStamp(const QByteArray& reply, const QByteArray& data, const QString& caFile,
                       bool* otherData) {
    // The first Verify checks only the signature and chain. The second checks only the imprint, so
    // otherData is true just when a correctly signed token covers different data.
    if (otherData) *otherData = false;
    auto resp = ParseReply(reply);
    if (!resp) return WithReason(QStringLiteral("タイムスタンプの応答として読めません"));
    Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), QFile::encodeName(caFile).constData()) != 1)
        return WithReason(QStringLiteral("信頼する証明書を読めません: ") + caFile);
    // The signer first: a sound token over other data is told as such.
    if (QString why = Verify(resp.get(), nullptr, store.get(), nullptr); !why.isEmpty()) return why;
    QString why = Verify(resp.get(), &data, nullptr, nullptr);
    if (otherData) *otherData = !why.isEmpty();
    return why;
}

bool SodiumReady() {
    // A function-local static, so sodium_init runs once even across threads; a result of 0 or 1
    // counts as ready, and -1 as failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool HashPassword(const QByteArray& password, bool cheap, QString* hash) {
    char out[crypto_pwhash_STRBYTES];
    // cheap selects libsodium's minimum work and memory limits; otherwise its interactive ones are
    // used.
    const unsigned long long ops =
        cheap ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t memory = cheap ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (!SodiumReady() ||
        crypto_pwhash_str(out, password.constData(), size_t(password.size()), ops, memory) != 0)
        return false;
    *hash = QString::fromLatin1(out);
    return true;
}

bool PasswordMatches(const QByteArray& hash, const QByteArray& password) {
    // A stored string must fit within crypto_pwhash_STRBYTES including its NUL; QByteArray's data
    // always ends with a NUL, which the verify call reads up to.
    if (!SodiumReady() || hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                    size_t(password.size())) == 0;
}

// OpenSSL's digest: several times Qt's on a gigabyte of pages.
void* Sha256Begin() {
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    // On a failed init the context is freed, so a null result never leaves anything to free.
    if (hash && EVP_DigestInit_ex(hash, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(hash);
        return nullptr;
    }
    return hash;
}

bool Sha256Add(void* hash, const char* data, std::size_t size) {
    return hash && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(hash), data, size) == 1;
}

// The context is freed whether or not the final step succeeds, so every handle from Begin is
// released here exactly once.
QByteArray Sha256End(void* hash) {
    if (!hash) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(hash), digest, &length) == 1;
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(hash));
    return ok ? QByteArray(reinterpret_cast<const char*>(digest), int(length)) : QByteArray();
}

// The initializers are positional and must follow the order of CryptoEngine's fields.
const CryptoEngine kEngine{MakeTimeStampQuery, ReadTimeStampReply, CheckTimeStamp,
                           TimeStampTime,      HashPassword,       PasswordMatches,
                           Sha256Begin,        Sha256Add,          Sha256End};

}  // namespace

}  // namespace ondrel

// C linkage and default visibility export this under the name in kCryptoEngineEntry, so the loader
// can find it by that string; it returns the single static table.
extern "C" __attribute__((visibility("default"))) const ondrel::CryptoEngine*
ondrel_crypto_engine() {
    return &ondrel::kEngine;
}

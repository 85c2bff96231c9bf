/*
 * Keeps one person's unstored memo drafts in a JSON file on the workstation and writes that file
 * on a background thread. DraftBook holds the signed-in person's list in memory. Each Keep or Drop
 * hands a full copy of that list to DraftWriter::Put, which files it under the file's path,
 * replacing any copy not yet written, and wakes the single writer thread. That thread takes one
 * path at a time and calls WriteDrafts without holding the lock. Open and DropOf read a file, so
 * they call Flush first so that queued writes reach the disk before the read.
 */
#include "core/drafts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ondrel {

namespace {

// DecodeDrafts accepts a file only when its "format" equals this tag exactly.
const QString kFormat = QStringLiteral("ondrel-drafts-1");

QJsonObject ToJson(const Draft& d) {
    QJsonArray texts;
    for (const QString& t : d.memo.LText) texts.append(t);
    return QJsonObject{
        {QStringLiteral("chart"), d.chart.value},
        {QStringLiteral("base"), d.base.value},
        {QStringLiteral("page"), d.page},
        {QStringLiteral("key"), d.memo.MainKey},
        {QStringLiteral("version"), d.memo.RowVersion},
        {QStringLiteral("date"), d.memo.CreDate},
        {QStringLiteral("texts"), texts},
        {QStringLiteral("typedAt"), d.typedAt.toString(Qt::ISODate)},
    };
}

// Missing fields read as 0, and page as -1. An entry without a page, with a text count other than
// kCategoryCount, or with chart 0 is refused. FormCode, KarteNo and KarteNoBranch are not stored;
// they are rebuilt from page, base and chart.
std::optional<Draft> FromJson(const QJsonObject& o) {
    Draft d;
    d.chart = FullChartNo(o.value(QStringLiteral("chart")).toInt());
    d.base = BaseChartNo(o.value(QStringLiteral("base")).toInt());
    d.page = o.value(QStringLiteral("page")).toInt(-1);
    d.memo.MainKey = o.value(QStringLiteral("key")).toInt();
    d.memo.RowVersion = o.value(QStringLiteral("version")).toInt();
    d.memo.CreDate = o.value(QStringLiteral("date")).toString();
    d.typedAt = QDateTime::fromString(o.value(QStringLiteral("typedAt")).toString(), Qt::ISODate);
    const QJsonArray texts = o.value(QStringLiteral("texts")).toArray();
    if (d.page < 0 || d.page >= kCategoryCount || texts.size() != kCategoryCount ||
        d.chart.value == 0) {
        return std::nullopt;
    }
    for (int i = 0; i < kCategoryCount; ++i) d.memo.LText[size_t(i)] = texts[i].toString();
    d.memo.FormCode = d.page;
    d.memo.KarteNo = d.base;
    d.memo.KarteNoBranch = d.chart;
    return d;
}

// Removes every draft of the chart. It returns true only when one was removed, so callers write
// only when the list changed.
bool EraseChart(std::vector<Draft>& drafts, FullChartNo chart) {
    return std::erase_if(drafts, [&](const Draft& d) { return d.chart == chart; }) > 0;
}

// Must be called right after the failing call, before anything else can overwrite errno.
QString SystemError(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// write() may take fewer bytes than asked, so this loops. EINTR is retried, and a return of 0
// counts as failure so that the loop cannot spin.
bool WriteAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// Syncs the folder so that the rename itself survives a power cut. A folder that cannot be opened
// is skipped, since the file's bytes were already synced.
void SyncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

QByteArray EncodeDrafts(const std::vector<Draft>& drafts) {
    QJsonArray list;
    for (const Draft& d : drafts) list.append(ToJson(d));
    return QJsonDocument(
               QJsonObject{{QStringLiteral("format"), kFormat}, {QStringLiteral("drafts"), list}})
        .toJson(QJsonDocument::Compact);
}

// Bytes that do not parse give an empty object, so the format check fails and the list is empty. A
// single bad entry is skipped, not the whole file.
std::vector<Draft> DecodeDrafts(const QByteArray& bytes) {
    std::vector<Draft> drafts;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.object().value(QStringLiteral("format")).toString() != kFormat) return drafts;
    for (const QJsonValue v : doc.object().value(QStringLiteral("drafts")).toArray()) {
        if (auto d = FromJson(v.toObject())) drafts.push_back(std::move(*d));
    }
    return drafts;
}

// Beside the installed program's folder, not in it: drafts are the OS
// user's, whichever program folder they belong to.
QString DraftFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/ondrel-drafts");
}

// For example, login "abc" becomes "616263" and an empty login becomes "_". The folder part is the
// first 16 hex digits of the SHA-256 of its absolute path, giving ".../ondrel-drafts/<16
// hex>-616263.json".
QString DraftFilePath(const QString& programFolder, const QString& login) {
    // Names of the folder and the person as hashes: any login is a safe file name.
    const QByteArray folder = QCryptographicHash::hash(QDir(programFolder).absolutePath().toUtf8(),
                                                       QCryptographicHash::Sha256);
    const QByteArray person = login.toUtf8().toHex();
    return DraftFolder() + u'/' + QString::fromLatin1(folder.toHex().left(16)) + u'-' +
           (person.isEmpty() ? QStringLiteral("_") : QString::fromLatin1(person)) +
           QStringLiteral(".json");
}

// A missing or unreadable file reads as no drafts.
std::vector<Draft> ReadDrafts(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return DecodeDrafts(f.readAll());
}

QString WriteDrafts(const QString& path, const std::vector<Draft>& drafts) {
    const QByteArray name = QFile::encodeName(path);
    if (drafts.empty()) {
        // A file that is already gone (ENOENT) counts as success.
        if (::unlink(name.constData()) != 0 && errno != ENOENT) return SystemError(path);
        return {};
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return QStringLiteral("%1: フォルダーを作れません").arg(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the old file in one step.
    const QByteArray temp = name + ".new";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return SystemError(path);
    // fsync comes before rename, so the final name never points at bytes not yet on disk.
    const bool ok = WriteAll(fd, EncodeDrafts(drafts)) && ::fsync(fd) == 0;
    // The error text is taken before close, which may change errno.
    const QString error = ok ? QString() : SystemError(path);
    ::close(fd);
    if (!ok || ::rename(temp.constData(), name.constData()) != 0) {
        // After a failed rename the error comes from rename's errno, and the temporary file is
        // removed either way.
        const QString why = ok ? SystemError(path) : error;
        ::unlink(temp.constData());
        return why;
    }
    SyncFolder(folder);
    return {};
}

// The thread starts in the initializer. thread_ is declared last, so the mutex, maps and flags
// exist before Run runs.
DraftWriter::DraftWriter() : thread_([this] { Run(); }) {}

// Run returns only when pending_ is empty, so files still queued are written before join returns.
DraftWriter::~DraftWriter() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DraftWriter::Put(const QString& path, std::vector<Draft> drafts) {
    {
        const std::lock_guard lock(mutex_);
        // A second Put for the same path before it is written replaces the first; only the newest
        // list reaches the disk.
        pending_[path] = std::move(drafts);
    }
    wake_.notify_all();
}

void DraftWriter::Flush() {
    std::unique_lock lock(mutex_);
    // writing_ covers the gap after a path leaves pending_ but before its write ends; without it,
    // Flush could return mid-write.
    idle_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

std::optional<QString> DraftWriter::Failure() {
    const std::lock_guard lock(mutex_);
    return error_;
}

void DraftWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, nothing left
        // The entry is removed from the map, so a Put for the same path during the write adds a
        // new entry that is written afterwards.
        auto next = pending_.extract(pending_.begin());
        writing_ = true;
        // The lock is released for the disk work, so Put and Failure never wait on the disk.
        lock.unlock();
        const QString error = WriteDrafts(next.key(), next.mapped());
        lock.lock();
        writing_ = false;
        // error_ reflects only the most recent write, of any path.
        if (error.isEmpty()) {
            error_.reset();
        } else {
            error_ = error;
        }
        if (pending_.empty()) idle_.notify_all();
    }
}

void DraftBook::Open(const QString& login) {
    writer_.Flush();  // what was put for this file is read back, not an older copy
    login_ = login;
    drafts_ = ReadDrafts(DraftFilePath(programFolder_, login));
}

const Draft* DraftBook::Of(FullChartNo chart) const {
    const auto at = std::find_if(drafts_.begin(), drafts_.end(),
                                 [&](const Draft& d) { return d.chart == chart; });
    return at == drafts_.end() ? nullptr : &*at;
}

// Keeps one draft per patient: the old one goes, the new one is appended, and the whole list is
// queued.
void DraftBook::Keep(Draft draft) {
    EraseChart(drafts_, draft.chart);
    drafts_.push_back(std::move(draft));
    Write();
}

void DraftBook::Drop(FullChartNo chart) {
    if (EraseChart(drafts_, chart)) Write();
}

// Another person's file is read, changed and queued directly; the book's own list is untouched.
void DraftBook::DropOf(const QString& login, FullChartNo chart) {
    if (login == login_) {
        Drop(chart);
        return;
    }
    writer_.Flush();
    const QString path = DraftFilePath(programFolder_, login);
    std::vector<Draft> drafts = ReadDrafts(path);
    if (EraseChart(drafts, chart)) writer_.Put(path, std::move(drafts));
}

// Puts a copy of drafts_, so later edits to the list do not reach the queued write.
void DraftBook::Write() { writer_.Put(DraftFilePath(programFolder_, login_), drafts_); }

}  // namespace ondrel

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/records.h"

namespace ondrel {

// What a page held that was never stored, kept on the workstation so that a
// crash, a power cut or a server away at 保存 loses nothing typed: one memo
// per patient. `memo.MainKey` 0: a new memo not in the records yet.
struct Draft {
    FullChartNo chart;
    BaseChartNo base;
    int page = 0;
    CommonRecord memo;  // its RowVersion: the version the text was typed on
    QDateTime typedAt;
};

// The drafts of one person, in the file the program keeps for them.
QByteArray EncodeDrafts(const std::vector<Draft>& drafts);
// Nothing from a file that is not ours or is cut short.
std::vector<Draft> DecodeDrafts(const QByteArray& bytes);

// One file per OS user (under their data folder), program folder and person
// (`login` empty with sign-in off).
QString DraftFolder();
QString DraftFilePath(const QString& programFolder, const QString& login);
std::vector<Draft> ReadDrafts(const QString& path);
// Written whole or not at all (a new file renamed over the old, synced),
// 0600 in a 0700 folder; an empty list removes the file. An error's text,
// empty when written.
QString WriteDrafts(const QString& path, const std::vector<Draft>& drafts);

// Writes draft files off the caller's thread: typing never waits for the
// disk. Only the newest content of each file is written; a failure is kept
// for the caller to tell.
class DraftWriter {
  public:
    DraftWriter();
    ~DraftWriter();  // writes what is pending first
    DraftWriter(const DraftWriter&) = delete;
    DraftWriter& operator=(const DraftWriter&) = delete;

    void Put(const QString& path, std::vector<Draft> drafts);
    // Returns once everything put so far is on disk (or failed).
    void Flush();
    // Why the last write failed; none once one succeeds again.
    std::optional<QString> Failure();

  private:
    void Run();
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::map<QString, std::vector<Draft>> pending_;
    bool writing_ = false;
    bool stop_ = false;
    std::optional<QString> error_;
    std::thread thread_;
};

// The drafts of the person at work, as the window keeps them: the one the
// pages hold now (replaced as they type) and those left from an earlier run,
// each offered once when its patient is opened.
class DraftBook {
  public:
    DraftBook(DraftWriter& writer, QString programFolder)
        : writer_(writer), programFolder_(std::move(programFolder)) {}

    // Whose drafts these are now: read from their file.
    void Open(const QString& login);
    const QString& Login() const { return login_; }
    // The draft of this patient, if any.
    const Draft* Of(FullChartNo chart) const;
    // The draft of the memo a page holds now, replacing that patient's.
    void Keep(Draft draft);
    // The patient's draft is gone (saved or discarded on purpose).
    void Drop(FullChartNo chart);
    // A person's draft of a patient dropped in their file, whoever is at work.
    void DropOf(const QString& login, FullChartNo chart);

  private:
    void Write();
    DraftWriter& writer_;
    QString programFolder_;
    QString login_;
    std::vector<Draft> drafts_;
};

}  // namespace ondrel

#pragma once

#include <QString>

namespace ondrel {

class DbConnection;

// The whole system database as read-only HTML pages in a new (or empty)
// folder: index.html (every patient), one page per patient (the seven
// categories, each memo newest first with its author, confirmation and
// amendments), README.txt and SHA256SUMS; files 0600 in 0700 folders, no
// outside file of any kind. Empty on success, else what went wrong with the
// folder; a database that cannot be read throws as any read.
struct BundleReport {
    qint64 patients = 0, memos = 0;
};
QString WriteBundle(DbConnection& cn, const QString& folder, BundleReport* report = nullptr);

}  // namespace ondrel
